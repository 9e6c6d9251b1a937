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
    <message>
        <source>The scanner cannot be reached: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>The scanner cannot be reached: check that it is connected and switched on, and that the scanner service is running.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again. If it fails again, this scanner does not offer the %1.</source>
        <translation>The scanner did not start the %1: check that it is connected and switched on, then try again. If it fails again, this scanner does not offer the %1.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program: try again when that program has finished.</source>
        <translation>The scanner is busy with another program: try again when that program has finished.</translation>
    </message>
    <message>
        <source>The scanner is not installed on this computer: reinstall the scanner&apos;s software.</source>
        <translation>The scanner is not installed on this computer: reinstall the scanner&apos;s software.</translation>
    </message>
    <message>
        <source>The scanner stopped answering, so the end of the %1 cannot be shown: check that it is connected and switched on.</source>
        <translation>The scanner stopped answering, so the end of the %1 cannot be shown: check that it is connected and switched on.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is damaged: reinstall the scanner&apos;s software.</source>
        <translation>The scanner&apos;s settings module is damaged: reinstall the scanner&apos;s software.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is missing: reinstall the scanner&apos;s software.</source>
        <translation>The scanner&apos;s settings module is missing: reinstall the scanner&apos;s software.</translation>
    </message>
    <message>
        <source>The scanner&apos;s software is not installed completely: reinstall it.</source>
        <translation>The scanner&apos;s software is not installed completely: reinstall it.</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>calibration</translation>
    </message>
    <message>
        <source>cleaning</source>
        <translation>cleaning</translation>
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
