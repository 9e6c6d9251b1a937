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
</context>
</TS>
