<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_PT" sourcelanguage="en_US">
<context>
    <name>CJqScannerQTModuleBase</name>
    <message>
        <source>Default settings</source>
        <translation>Definições predefinidas</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Últimas definições utilizadas</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Atenção!</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Desligue e volte a ligar o digitalizador e clique em OK.</translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation>Isto altera o comportamento do controlador WIA. Pretende continuar?</translation>
    </message>
</context>
<context>
    <name>DriversConfig</name>
    <message>
        <source>General</source>
        <translation>Geral</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Bloquear definições</translation>
    </message>
    <message>
        <source>Select to prevent the interface options from being changed by a user.</source>
        <translation>Impede que um utilizador altere as opções da interface.</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Predefinição:</translation>
    </message>
    <message>
        <source>Select the profile to use when the interface options are locked.</source>
        <translation>Selecione o perfil a utilizar quando as opções estão bloqueadas.</translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation>Controlador TWAIN</translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation>Transferência automática</translation>
    </message>
    <message>
        <source>Scanning and transfer starts when the scanner detects media.</source>
        <translation>A digitalização e a transferência começam quando o digitalizador deteta papel.</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Fechar após transferência</translation>
    </message>
    <message>
        <source>The interface closes automatically when scanning is complete.</source>
        <translation>A interface fecha automaticamente quando a digitalização termina.</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Forçar sem interface</translation>
    </message>
    <message>
        <source>For use with applications that do not normally support UI-less mode.</source>
        <translation>Para aplicações que normalmente não suportam o modo sem interface.</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>A predefinição prevalece</translation>
    </message>
    <message>
        <source>The default preset will override any changes made by the calling application.</source>
        <translation>A predefinição substitui as alterações feitas pela aplicação que chama.</translation>
    </message>
    <message>
        <source>Fail open if scanner not present</source>
        <translation>Não abrir sem digitalizador</translation>
    </message>
    <message>
        <source>Prevents the driver from opening if the scanner is not connected.</source>
        <translation>Impede a abertura do controlador se o digitalizador não estiver ligado.</translation>
    </message>
    <message>
        <source>Enable user compression</source>
        <translation>Permitir compressão do utilizador</translation>
    </message>
    <message>
        <source>Allows the user to specify the type of compression used.</source>
        <translation>Permite ao utilizador escolher o tipo de compressão.</translation>
    </message>
    <message>
        <source>Remember compression</source>
        <translation>Memorizar compressão</translation>
    </message>
    <message>
        <source>Compression settings will be saved and loaded from presets and last used settings.</source>
        <translation>A compressão é guardada e carregada com as predefinições e as últimas definições.</translation>
    </message>
    <message>
        <source>Suppress TWCC_CAPSEQERROR</source>
        <translation>Suprimir TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>Return default value if there is a TWCC_CAPSEQERROR error</source>
        <translation>Devolver o valor predefinido num erro TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation>Controlador WIA</translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation>Usar interface WIA padrão</translation>
    </message>
    <message>
        <source>Use the Microsoft WIA interface instead of the scanner's custom interface.</source>
        <translation>Usar a interface WIA da Microsoft em vez da interface própria do digitalizador.</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>Emular WIA 1.0</translation>
    </message>
    <message>
        <source>Select to display the scanner's custom interface in WIA 1.0 applications.</source>
        <translation>Mostra a interface própria do digitalizador em aplicações WIA 1.0.</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Formulário</translation>
    </message>
</context>
</TS>
