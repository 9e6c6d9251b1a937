<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>CHALWrapper</name>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Le scanner est introuvable dans le registre</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>Échec de CoCreateInstance</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>Échec de SendHALControl</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>Échec de LockScanner</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Le module du scanner n'existe pas</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Impossible de charger le module du scanner</translation>
    </message>
</context>
<context>
    <name>KirnScannerCalibrator</name>
    <message>
        <source>Scanner Calibration</source>
        <translation>Calibrage du scanner</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Nettoyage du scanner</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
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
