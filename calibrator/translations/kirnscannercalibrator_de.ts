<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CHALWrapper</name>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Der Scanner wurde in der Registrierung nicht gefunden</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>CoCreateInstance ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>SendHALControl ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>LockScanner ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Das Scannermodul ist nicht vorhanden</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Das Scannermodul konnte nicht geladen werden</translation>
    </message>
    <message>
        <source>The scanner cannot be reached: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Der Scanner ist nicht erreichbar: Prüfen Sie, ob er angeschlossen und eingeschaltet ist und ob der Scannerdienst läuft.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again. If it fails again, this scanner does not offer the %1.</source>
        <translation>Der Scanner hat die %1 nicht gestartet: Prüfen Sie, ob er angeschlossen und eingeschaltet ist, und versuchen Sie es erneut. Schlägt es wieder fehl, bietet dieser Scanner die %1 nicht an.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program: try again when that program has finished.</source>
        <translation>Der Scanner wird von einem anderen Programm verwendet: Versuchen Sie es erneut, wenn dieses Programm fertig ist.</translation>
    </message>
    <message>
        <source>The scanner is not installed on this computer: reinstall the scanner&apos;s software.</source>
        <translation>Der Scanner ist auf diesem Computer nicht installiert: Installieren Sie die Scannersoftware erneut.</translation>
    </message>
    <message>
        <source>The scanner stopped answering, so the end of the %1 cannot be shown: check that it is connected and switched on.</source>
        <translation>Der Scanner antwortet nicht mehr, daher kann das Ende der %1 nicht angezeigt werden: Prüfen Sie, ob er angeschlossen und eingeschaltet ist.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is damaged: reinstall the scanner&apos;s software.</source>
        <translation>Das Einstellungsmodul des Scanners ist beschädigt: Installieren Sie die Scannersoftware erneut.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is missing: reinstall the scanner&apos;s software.</source>
        <translation>Das Einstellungsmodul des Scanners fehlt: Installieren Sie die Scannersoftware erneut.</translation>
    </message>
    <message>
        <source>The scanner&apos;s software is not installed completely: reinstall it.</source>
        <translation>Die Scannersoftware ist nicht vollständig installiert: Installieren Sie sie erneut.</translation>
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
    <name>KirnScannerCalibrator</name>
    <message>
        <source>Scanner Calibration</source>
        <translation>Scannerkalibrierung</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Scannerreinigung</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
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
