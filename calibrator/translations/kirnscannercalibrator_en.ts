<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CHALWrapper</name>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Scanner could not be found in the registry</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>CoCreateInstance failed</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>SendHALControl failed</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>LockScanner failed</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>ScannerModule does not exist</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>ScannerModule could not be loaded</translation>
    </message>
</context>
<context>
    <name>KirnScannerCalibrator</name>
    <message>
        <source>Scanner Calibration</source>
        <translation>Scanner Calibration</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Scanner Cleaning</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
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
