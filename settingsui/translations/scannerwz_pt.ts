<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_PT" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Definições do dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Definições do controlador</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Definições de aplicações</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Atual</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Esta opção só pode ser alterada quando as propriedades do digitalizador são abertas a partir do Painel de controlo do Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Necessita de privilégios de administrador para alterar esta definição.</translation>
    </message>
</context>
</TS>
