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
</context>
</TS>
