<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>CJqScannerQTModuleBase</name>
    <message>
        <source>Default settings</source>
        <translation>Paramètres par défaut</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Derniers paramètres utilisés</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Attention !</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Éteignez puis rallumez le scanner et cliquez sur OK.</translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation>Cela modifiera le comportement du pilote WIA. Voulez-vous continuer ?</translation>
    </message>
</context>
<context>
    <name>DriversConfig</name>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Verrouiller les paramètres</translation>
    </message>
    <message>
        <source>Select to prevent the interface options from being changed by a user.</source>
        <translation>Empêche un utilisateur de modifier les options de l'interface.</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Préréglage par défaut :</translation>
    </message>
    <message>
        <source>Select the profile to use when the interface options are locked.</source>
        <translation>Choisissez le profil utilisé lorsque les options sont verrouillées.</translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation>Pilote TWAIN</translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation>Transfert automatique</translation>
    </message>
    <message>
        <source>Scanning and transfer starts when the scanner detects media.</source>
        <translation>La numérisation et le transfert démarrent dès que le scanner détecte un document.</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Fermer après le transfert</translation>
    </message>
    <message>
        <source>The interface closes automatically when scanning is complete.</source>
        <translation>L'interface se ferme automatiquement à la fin de la numérisation.</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Forcer sans interface</translation>
    </message>
    <message>
        <source>For use with applications that do not normally support UI-less mode.</source>
        <translation>Pour les applications qui ne prennent normalement pas en charge le mode sans interface.</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>Le préréglage prévaut</translation>
    </message>
    <message>
        <source>The default preset will override any changes made by the calling application.</source>
        <translation>Le préréglage par défaut remplace les modifications de l'application appelante.</translation>
    </message>
    <message>
        <source>Fail open if scanner not present</source>
        <translation>Ne pas ouvrir sans scanner</translation>
    </message>
    <message>
        <source>Prevents the driver from opening if the scanner is not connected.</source>
        <translation>Empêche l'ouverture du pilote si le scanner n'est pas connecté.</translation>
    </message>
    <message>
        <source>Enable user compression</source>
        <translation>Autoriser la compression utilisateur</translation>
    </message>
    <message>
        <source>Allows the user to specify the type of compression used.</source>
        <translation>Permet à l'utilisateur de choisir le type de compression.</translation>
    </message>
    <message>
        <source>Remember compression</source>
        <translation>Mémoriser la compression</translation>
    </message>
    <message>
        <source>Compression settings will be saved and loaded from presets and last used settings.</source>
        <translation>La compression est enregistrée et chargée avec les préréglages et les derniers paramètres.</translation>
    </message>
    <message>
        <source>Suppress TWCC_CAPSEQERROR</source>
        <translation>Supprimer TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>Return default value if there is a TWCC_CAPSEQERROR error</source>
        <translation>Renvoyer la valeur par défaut en cas d'erreur TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation>Pilote WIA</translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation>Interface WIA standard</translation>
    </message>
    <message>
        <source>Use the Microsoft WIA interface instead of the scanner's custom interface.</source>
        <translation>Utiliser l'interface WIA de Microsoft au lieu de celle du scanner.</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>Émuler WIA 1.0</translation>
    </message>
    <message>
        <source>Select to display the scanner's custom interface in WIA 1.0 applications.</source>
        <translation>Affiche l'interface du scanner dans les applications WIA 1.0.</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Formulaire</translation>
    </message>
</context>
</TS>
