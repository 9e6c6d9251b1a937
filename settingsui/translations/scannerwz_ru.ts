<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Параметры устройства</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Параметры драйвера</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Параметры приложений</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Текущий</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Этот параметр можно изменить, только если окно свойств сканера открыто из панели управления Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Для изменения этого параметра нужны права администратора.</translation>
    </message>
</context>
</TS>
