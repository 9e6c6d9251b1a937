<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>CHALWrapper</name>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Impossibile trovare lo scanner nel registro</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>CoCreateInstance non riuscito</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>SendHALControl non riuscito</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>LockScanner non riuscito</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Il modulo dello scanner non esiste</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Impossibile caricare il modulo dello scanner</translation>
    </message>
    <message>
        <source>The scanner cannot be reached: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Lo scanner non è raggiungibile: verificare che sia collegato e acceso e che il servizio dello scanner sia in esecuzione.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again. If it fails again, this scanner does not offer the %1.</source>
        <translation>Lo scanner non ha avviato la %1: verificare che sia collegato e acceso, quindi riprovare. Se non riesce di nuovo, questo scanner non offre la %1.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program: try again when that program has finished.</source>
        <translation>Lo scanner è occupato da un altro programma: riprovare quando quel programma ha terminato.</translation>
    </message>
    <message>
        <source>The scanner is not installed on this computer: reinstall the scanner&apos;s software.</source>
        <translation>Lo scanner non è installato su questo computer: reinstallare il software dello scanner.</translation>
    </message>
    <message>
        <source>The scanner stopped answering, so the end of the %1 cannot be shown: check that it is connected and switched on.</source>
        <translation>Lo scanner ha smesso di rispondere, quindi non è possibile mostrare la fine della %1: verificare che sia collegato e acceso.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is damaged: reinstall the scanner&apos;s software.</source>
        <translation>Il modulo delle impostazioni dello scanner è danneggiato: reinstallare il software dello scanner.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is missing: reinstall the scanner&apos;s software.</source>
        <translation>Il modulo delle impostazioni dello scanner è mancante: reinstallare il software dello scanner.</translation>
    </message>
    <message>
        <source>The scanner&apos;s software is not installed completely: reinstall it.</source>
        <translation>Il software dello scanner non è installato completamente: reinstallarlo.</translation>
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
    <name>KirnScannerCalibrator</name>
    <message>
        <source>Scanner Calibration</source>
        <translation>Calibrazione dello scanner</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Pulizia dello scanner</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Chiudi</translation>
    </message>
</context>
<context>
    <name>KirnScannerCalibratorClass</name>
    <message>
        <source>Do Not Translate</source>
        <translation>Do Not Translate</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>PushButton</source>
        <translation>PushButton</translation>
    </message>
</context>
</TS>
