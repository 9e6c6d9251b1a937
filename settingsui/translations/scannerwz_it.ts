<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Impostazioni dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Impostazioni driver</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Impostazioni applicazioni</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Corrente</translation>
    </message>
    <message>
        <source>The Tapflow function to be used for the scan. &quot;Current&quot; uses the function number displayed on the scanner.</source>
        <translation>La funzione Tapflow da usare per la scansione. &quot;Corrente&quot; usa il numero di funzione mostrato sullo scanner.</translation>
    </message>
    <message>
        <source>Select &quot;%1&quot; to enable this option</source>
        <translation>Selezionare &quot;%1&quot; per attivare questa opzione</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Lo scanner è in uso da parte di un&apos;altra applicazione.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Nessuna connessione con il dispositivo</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Questo valore non può essere modificato</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Questo valore non può essere salvato</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Questo valore non può essere reimpostato</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Immettere il numero di minuti che lo scanner deve attendere prima di spegnersi</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Salva le modifiche nel campo di spegnimento</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Ripristina il tempo di spegnimento predefinito</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the pad has been replaced</source>
        <translation>Azzerare il contatore delle scansioni dopo la sostituzione del pad</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Azzerare il contatore delle scansioni dopo la sostituzione dei rulli</translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation>Non calibrato</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Calibrato</translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation>Inizializzazione della calibrazione ...</translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation>In attesa del completamento della calibrazione dello scanner ...</translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation>Calibrazione completata correttamente</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation>Si è verificato un errore durante la calibrazione.
Eseguire di nuovo la calibrazione.</translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>È necessario calibrare lo scanner.
La calibrazione è stata avviata automaticamente.
La calibrazione è terminata quando la spia di stato è blu.</translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation>In attesa del completamento dell&#x27;inizializzazione dello scanner ...</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is missing.</source>
        <translation>Impossibile avviare il calibratore: %1 è mancante.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is not a program this computer runs.</source>
        <translation>Impossibile avviare il calibratore: %1 non è un programma eseguibile su questo computer.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: the scanner&apos;s installation names no device. Reinstall the scanner&apos;s software.</source>
        <translation>Impossibile avviare il calibratore: l&apos;installazione dello scanner non indica alcun dispositivo. Reinstallare il software dello scanner.</translation>
    </message>
    <message>
        <source>The calibrator could not prepare the scanner for the %1, although the scanner answers: try again; if it fails again, reinstall the scanner&apos;s software.</source>
        <translation>Il calibratore non è riuscito a preparare lo scanner per la %1, sebbene lo scanner risponda: riprovare; se non riesce di nuovo, reinstallare il software dello scanner.</translation>
    </message>
    <message>
        <source>The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Lo scanner non è raggiungibile, quindi la %1 non può iniziare: verificare che sia collegato e acceso e che il servizio dello scanner sia in esecuzione.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again.</source>
        <translation>Lo scanner non ha avviato la %1: verificare che sia collegato e acceso, quindi riprovare.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program, so the %1 cannot start: try again when that program has finished.</source>
        <translation>Lo scanner è occupato da un altro programma, quindi la %1 non può iniziare: riprovare quando quel programma ha terminato.</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>calibrazione</translation>
    </message>
    <message>
        <source>cleaning</source>
        <translation>pulizia</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Questa opzione può essere modificata solo se le proprietà dello scanner vengono aperte dal Pannello di controllo di Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Per modificare questa impostazione sono necessari privilegi di amministratore.</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Numero di serie:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Versione LLD:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Versione driver:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Prima scansione il:</translation>
    </message>
    <message>
        <source>Pad scan:</source>
        <translation>Scansioni (pad):</translation>
    </message>
    <message>
        <source>XXXX</source>
        <translation>XXXX</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this count.</source>
        <translation>Sono necessari privilegi di amministratore per azzerare questo contatore.</translation>
    </message>
    <message>
        <source>Roller scan:</source>
        <translation>Scansioni (rulli):</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Simplex scan:</source>
        <translation>Scansioni solo fronte:</translation>
    </message>
    <message>
        <source>Duplex scan:</source>
        <translation>Scansioni fronte/retro:</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Inceppamenti:</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>Select this option to let the scanner detect a page that is scanned through at an angle.</source>
        <translation>Selezionare questa opzione per consentire allo scanner di rilevare una pagina che passa inclinata.</translation>
    </message>
    <message>
        <source>Enable the detection of excessive document skew</source>
        <translation>Attiva il rilevamento dell&apos;inclinazione eccessiva del documento</translation>
    </message>
    <message>
        <source>When selected, front-fed pages will exit from the back of the scanner. When unselected, front-fed paper will exit from the front of the scanner.</source>
        <translation>Se selezionata, le pagine alimentate frontalmente escono dal retro dello scanner. Se non selezionata, escono dalla parte anteriore.</translation>
    </message>
    <message>
        <source>Exit front-feed paper through back</source>
        <translation>Espelli dal retro la carta alimentata frontalmente</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Spegnimento:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minuto/i</translation>
    </message>
    <message>
        <source>Calibrate the scanner</source>
        <translation>Calibra lo scanner</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Calibra</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter.</source>
        <translation>Sono necessari privilegi di amministratore per azzerare questo contatore.</translation>
    </message>
</context>
<context>
    <name>AppsConfig</name>
    <message>
        <source>Tapflow 4 settings</source>
        <translation>Impostazioni di Tapflow 4</translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.
</source>
        <translation>Esegui automaticamente la scansione quando un documento viene inserito nella parte anteriore dello scanner.
</translation>
    </message>
    <message>
        <source>Turn on Feedwake™ for front-feed scanning</source>
        <translation>Attiva Feedwake™ per la scansione con alimentazione frontale</translation>
    </message>
    <message>
        <source>Function:</source>
        <translation>Funzione:</translation>
    </message>
</context>
</TS>
