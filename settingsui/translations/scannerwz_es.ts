<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Configuración del dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Configuración del controlador</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Configuración de aplicaciones</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Actual</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Esta opción solo se puede cambiar cuando las propiedades del escáner se abren desde el Panel de control de Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Necesita privilegios de administrador para cambiar esta configuración.</translation>
    </message>
</context>
</TS>
