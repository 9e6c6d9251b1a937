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
