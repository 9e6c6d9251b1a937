<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Geräteeinstellungen</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Treibereinstellungen</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Anwendungseinstellungen</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Aktuell</translation>
    </message>
    <message>
        <source>The Tapflow function to be used for the scan. &quot;Current&quot; uses the function number displayed on the scanner.</source>
        <translation>Die Tapflow-Funktion für den Scan. „Aktuell“ verwendet die am Scanner angezeigte Funktionsnummer.</translation>
    </message>
    <message>
        <source>Select &quot;%1&quot; to enable this option</source>
        <translation>Wählen Sie „%1“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Der Scanner wird von einer anderen Anwendung verwendet.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Keine Verbindung zum Gerät</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Dieser Wert kann nicht angepasst werden</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Dieser Wert kann nicht gespeichert werden</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Dieser Wert kann nicht zurückgesetzt werden</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Geben Sie ein, wie viele Minuten der Scanner warten soll, bevor er sich ausschaltet</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Änderungen im Feld „Ausschalten“ speichern</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Auf die Standardzeit bis zum Ausschalten zurücksetzen</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the pad has been replaced</source>
        <translation>Setzen Sie den Scanzähler nach dem Austausch des Trennpads auf 0 zurück</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Setzen Sie den Scanzähler nach dem Austausch der Rollen auf 0 zurück</translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation>Nicht kalibriert</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Kalibriert</translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation>Kalibrierung wird vorbereitet ...</translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation>Warten auf den Abschluss der Scannerkalibrierung ...</translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation>Kalibrierung erfolgreich abgeschlossen</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation>Bei der Kalibrierung ist ein Fehler aufgetreten.
Bitte führen Sie die Kalibrierung erneut aus.</translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>Der Scanner muss kalibriert werden.
Die Kalibrierung wurde automatisch gestartet.
Die Kalibrierung ist beendet, wenn die Statusanzeige blau leuchtet.</translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation>Warten auf den Abschluss der Scannerinitialisierung ...</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is missing.</source>
        <translation>Das Kalibrierprogramm kann nicht gestartet werden: %1 fehlt.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is not a program this computer runs.</source>
        <translation>Das Kalibrierprogramm kann nicht gestartet werden: %1 ist kein Programm, das dieser Computer ausführen kann.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: the scanner&apos;s installation names no device. Reinstall the scanner&apos;s software.</source>
        <translation>Das Kalibrierprogramm kann nicht gestartet werden: Die Installation des Scanners nennt kein Gerät. Installieren Sie die Scannersoftware erneut.</translation>
    </message>
    <message>
        <source>The calibrator could not prepare the scanner for the %1, although the scanner answers: try again; if it fails again, reinstall the scanner&apos;s software.</source>
        <translation>Das Kalibrierprogramm konnte den Scanner nicht für die %1 vorbereiten, obwohl der Scanner antwortet: Versuchen Sie es erneut; schlägt es wieder fehl, installieren Sie die Scannersoftware erneut.</translation>
    </message>
    <message>
        <source>The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Der Scanner ist nicht erreichbar, daher kann die %1 nicht beginnen: Prüfen Sie, ob er angeschlossen und eingeschaltet ist und ob der Scannerdienst läuft.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again.</source>
        <translation>Der Scanner hat die %1 nicht gestartet: Prüfen Sie, ob er angeschlossen und eingeschaltet ist, und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program, so the %1 cannot start: try again when that program has finished.</source>
        <translation>Der Scanner wird von einem anderen Programm verwendet, daher kann die %1 nicht beginnen: Versuchen Sie es erneut, wenn dieses Programm fertig ist.</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>Kalibrierung</translation>
    </message>
    <message>
        <source>cleaning</source>
        <translation>Reinigung</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Diese Option kann nur geändert werden, wenn die Scannereigenschaften über die Windows-Systemsteuerung geöffnet werden.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Sie benötigen Administratorrechte, um diese Einstellung zu ändern.</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Seriennummer:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>LLD-Version:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Treiberversion:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Erster Scan am:</translation>
    </message>
    <message>
        <source>Pad scan:</source>
        <translation>Scans (Trennpad):</translation>
    </message>
    <message>
        <source>XXXX</source>
        <translation>XXXX</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this count.</source>
        <translation>Sie benötigen Administratorrechte, um diesen Zähler zurückzusetzen.</translation>
    </message>
    <message>
        <source>Roller scan:</source>
        <translation>Scans (Rollen):</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Simplex scan:</source>
        <translation>Simplex-Scans:</translation>
    </message>
    <message>
        <source>Duplex scan:</source>
        <translation>Duplex-Scans:</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Papierstaus:</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Select this option to let the scanner detect a page that is scanned through at an angle.</source>
        <translation>Wählen Sie diese Option, damit der Scanner eine schräg eingezogene Seite erkennt.</translation>
    </message>
    <message>
        <source>Enable the detection of excessive document skew</source>
        <translation>Erkennung starker Schräglage des Dokuments einschalten</translation>
    </message>
    <message>
        <source>When selected, front-fed pages will exit from the back of the scanner. When unselected, front-fed paper will exit from the front of the scanner.</source>
        <translation>Wenn ausgewählt, werden vorn eingezogene Seiten hinten ausgegeben. Wenn nicht ausgewählt, wird vorn eingezogenes Papier vorn ausgegeben.</translation>
    </message>
    <message>
        <source>Exit front-feed paper through back</source>
        <translation>Vorn eingezogenes Papier hinten ausgeben</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Ausschalten nach:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> Minute(n)</translation>
    </message>
    <message>
        <source>Calibrate the scanner</source>
        <translation>Scanner kalibrieren</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Kalibrieren</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter.</source>
        <translation>Sie benötigen Administratorrechte, um diesen Zähler zurückzusetzen.</translation>
    </message>
</context>
<context>
    <name>AppsConfig</name>
    <message>
        <source>Tapflow 4 settings</source>
        <translation>Tapflow 4-Einstellungen</translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.
</source>
        <translation>Automatisch scannen, wenn ein Dokument vorne in den Scanner eingelegt wird.
</translation>
    </message>
    <message>
        <source>Turn on Feedwake™ for front-feed scanning</source>
        <translation>Feedwake™ für das Scannen mit Frontzufuhr einschalten</translation>
    </message>
    <message>
        <source>Function:</source>
        <translation>Funktion:</translation>
    </message>
</context>
</TS>
