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
