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
    <message>
        <source>The scanner cannot be reached: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Le scanner est injoignable : vérifiez qu&apos;il est branché et allumé, et que le service du scanner est en cours d&apos;exécution.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again. If it fails again, this scanner does not offer the %1.</source>
        <translation>Le scanner n&apos;a pas démarré le %1 : vérifiez qu&apos;il est branché et allumé, puis réessayez. En cas de nouvel échec, ce scanner ne propose pas le %1.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program: try again when that program has finished.</source>
        <translation>Le scanner est occupé par un autre programme : réessayez lorsque ce programme aura terminé.</translation>
    </message>
    <message>
        <source>The scanner is not installed on this computer: reinstall the scanner&apos;s software.</source>
        <translation>Le scanner n&apos;est pas installé sur cet ordinateur : réinstallez le logiciel du scanner.</translation>
    </message>
    <message>
        <source>The scanner stopped answering, so the end of the %1 cannot be shown: check that it is connected and switched on.</source>
        <translation>Le scanner ne répond plus, la fin du %1 ne peut donc pas être affichée : vérifiez qu&apos;il est branché et allumé.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is damaged: reinstall the scanner&apos;s software.</source>
        <translation>Le module de paramètres du scanner est endommagé : réinstallez le logiciel du scanner.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is missing: reinstall the scanner&apos;s software.</source>
        <translation>Le module de paramètres du scanner est introuvable : réinstallez le logiciel du scanner.</translation>
    </message>
    <message>
        <source>The scanner&apos;s software is not installed completely: reinstall it.</source>
        <translation>Le logiciel du scanner n&apos;est pas installé complètement : réinstallez-le.</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>calibrage</translation>
    </message>
    <message>
        <source>cleaning</source>
        <translation>nettoyage</translation>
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
