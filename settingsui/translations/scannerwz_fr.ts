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
    <message>
        <source>The Tapflow function to be used for the scan. &quot;Current&quot; uses the function number displayed on the scanner.</source>
        <translation>La fonction Tapflow à utiliser pour la numérisation. « Actuelle » utilise le numéro de fonction affiché sur le scanner.</translation>
    </message>
    <message>
        <source>Select &quot;%1&quot; to enable this option</source>
        <translation>Sélectionnez « %1 » pour activer cette option</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Le scanner est utilisé par une autre application.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Aucune connexion avec le périphérique</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Cette valeur ne peut pas être ajustée</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Cette valeur ne peut pas être enregistrée</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Cette valeur ne peut pas être réinitialisée</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Saisissez le nombre de minutes pendant lesquelles le scanner doit attendre avant de s&apos;éteindre</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Enregistrer les modifications du champ de mise hors tension</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Rétablir le délai de mise hors tension par défaut</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the pad has been replaced</source>
        <translation>Remettez le compteur de numérisations à 0 après le remplacement du patin</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Remettez le compteur de numérisations à 0 après le remplacement des rouleaux</translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation>Non étalonné</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Étalonné</translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation>Initialisation de l&#x27;étalonnage ...</translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation>Attente de la fin de l&#x27;étalonnage du scanner ...</translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation>Étalonnage terminé avec succès</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation>Une erreur s&#x27;est produite pendant l&#x27;étalonnage.
Veuillez relancer l&#x27;étalonnage.</translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>Le scanner doit être étalonné.
L&#x27;étalonnage a démarré automatiquement.
L&#x27;étalonnage est terminé lorsque le voyant d&#x27;état est bleu.</translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation>Attente de la fin de l&#x27;initialisation du scanner ...</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is missing.</source>
        <translation>Impossible de démarrer le calibreur : %1 est introuvable.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is not a program this computer runs.</source>
        <translation>Impossible de démarrer le calibreur : %1 n&apos;est pas un programme que cet ordinateur peut exécuter.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: the scanner&apos;s installation names no device. Reinstall the scanner&apos;s software.</source>
        <translation>Impossible de démarrer le calibreur : l&apos;installation du scanner n&apos;indique aucun périphérique. Réinstallez le logiciel du scanner.</translation>
    </message>
    <message>
        <source>The calibrator could not prepare the scanner for the %1, although the scanner answers: try again; if it fails again, reinstall the scanner&apos;s software.</source>
        <translation>Le calibreur n&apos;a pas pu préparer le scanner pour le %1, bien que le scanner réponde : réessayez ; en cas de nouvel échec, réinstallez le logiciel du scanner.</translation>
    </message>
    <message>
        <source>The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Le scanner est injoignable, le %1 ne peut donc pas commencer : vérifiez qu&apos;il est branché et allumé, et que le service du scanner est en cours d&apos;exécution.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again.</source>
        <translation>Le scanner n&apos;a pas démarré le %1 : vérifiez qu&apos;il est branché et allumé, puis réessayez.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program, so the %1 cannot start: try again when that program has finished.</source>
        <translation>Le scanner est occupé par un autre programme, le %1 ne peut donc pas commencer : réessayez lorsque ce programme aura terminé.</translation>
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
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Cette option ne peut être modifiée que si les propriétés du scanner sont ouvertes depuis le Panneau de configuration de Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Vous devez disposer des droits d'administrateur pour modifier ce paramètre.</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Numéro de série :</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Version du LLD :</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Version du pilote :</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Première numérisation le :</translation>
    </message>
    <message>
        <source>Pad scan:</source>
        <translation>Numérisations (patin) :</translation>
    </message>
    <message>
        <source>XXXX</source>
        <translation>XXXX</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this count.</source>
        <translation>Vous devez disposer de privilèges d&apos;administrateur pour réinitialiser ce compteur.</translation>
    </message>
    <message>
        <source>Roller scan:</source>
        <translation>Numérisations (rouleaux) :</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Simplex scan:</source>
        <translation>Numérisations recto :</translation>
    </message>
    <message>
        <source>Duplex scan:</source>
        <translation>Numérisations recto verso :</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Bourrages :</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Select this option to let the scanner detect a page that is scanned through at an angle.</source>
        <translation>Sélectionnez cette option pour que le scanner détecte une page numérisée de travers.</translation>
    </message>
    <message>
        <source>Enable the detection of excessive document skew</source>
        <translation>Activer la détection d&apos;inclinaison excessive du document</translation>
    </message>
    <message>
        <source>When selected, front-fed pages will exit from the back of the scanner. When unselected, front-fed paper will exit from the front of the scanner.</source>
        <translation>Si cette option est sélectionnée, les pages chargées par l&apos;avant sortent à l&apos;arrière du scanner. Sinon, elles sortent à l&apos;avant.</translation>
    </message>
    <message>
        <source>Exit front-feed paper through back</source>
        <translation>Éjecter le papier chargé par l&apos;avant par l&apos;arrière</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Mise hors tension :</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minute(s)</translation>
    </message>
    <message>
        <source>Calibrate the scanner</source>
        <translation>Étalonner le scanner</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Étalonner</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter.</source>
        <translation>Vous devez disposer de privilèges d&apos;administrateur pour réinitialiser ce compteur.</translation>
    </message>
</context>
<context>
    <name>AppsConfig</name>
    <message>
        <source>Tapflow 4 settings</source>
        <translation>Paramètres de Tapflow 4</translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.
</source>
        <translation>Numériser automatiquement lorsqu&apos;un document est inséré à l&apos;avant du scanner.
</translation>
    </message>
    <message>
        <source>Turn on Feedwake™ for front-feed scanning</source>
        <translation>Activer Feedwake™ pour la numérisation par alimentation frontale</translation>
    </message>
    <message>
        <source>Function:</source>
        <translation>Fonction :</translation>
    </message>
</context>
</TS>
