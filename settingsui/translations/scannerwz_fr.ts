<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Paramètres du périphérique</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Paramètres du pilote</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Paramètres des applications</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Actuel</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Cette option ne peut être modifiée que si les propriétés du scanner sont ouvertes depuis le Panneau de configuration de Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Vous devez disposer des droits d'administrateur pour modifier ce paramètre.</translation>
    </message>
</context>
</TS>
