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
    <message>
        <source>The Tapflow function to be used for the scan. &quot;Current&quot; uses the function number displayed on the scanner.</source>
        <translation>A função do Tapflow a utilizar na digitalização. &quot;Atual&quot; utiliza o número de função apresentado no scanner.</translation>
    </message>
    <message>
        <source>Select &quot;%1&quot; to enable this option</source>
        <translation>Selecione &quot;%1&quot; para ativar esta opção</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>O scanner está a ser utilizado por outra aplicação.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Sem ligação ao dispositivo</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Este valor não pode ser ajustado</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Este valor não pode ser guardado</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Este valor não pode ser reposto</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Introduza o número de minutos que pretende que o scanner aguarde antes de se desligar</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Guardar as alterações no campo de desligar</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Repor o tempo de desligar predefinido</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the pad has been replaced</source>
        <translation>Reponha o contador de digitalizações a 0 depois de substituir a almofada</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Reponha o contador de digitalizações a 0 depois de substituir os rolos</translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation>Não calibrado</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Calibrado</translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation>Iniciando a calibração ...</translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation>Aguardando a conclusão da calibração do scanner ...</translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation>Calibração concluída com êxito</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation>Ocorreu um erro durante a calibração.
Execute a calibração novamente.</translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>O scanner precisa ser calibrado.
O processo de calibração foi iniciado automaticamente.
A calibração termina quando a luz de status ficar azul.</translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation>Aguardando a conclusão da inicialização do scanner ...</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is missing.</source>
        <translation>Não é possível iniciar o calibrador: %1 está ausente.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is not a program this computer runs.</source>
        <translation>Não é possível iniciar o calibrador: %1 não é um programa que este computador execute.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: the scanner&apos;s installation names no device. Reinstall the scanner&apos;s software.</source>
        <translation>Não é possível iniciar o calibrador: a instalação do scanner não indica nenhum dispositivo. Reinstale o software do scanner.</translation>
    </message>
    <message>
        <source>The calibrator could not prepare the scanner for the %1, although the scanner answers: try again; if it fails again, reinstall the scanner&apos;s software.</source>
        <translation>O calibrador não conseguiu preparar o scanner para a %1, embora o scanner responda: tente novamente; se falhar de novo, reinstale o software do scanner.</translation>
    </message>
    <message>
        <source>The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Não é possível acessar o scanner, por isso a %1 não pode começar: verifique se ele está conectado e ligado e se o serviço do scanner está em execução.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again.</source>
        <translation>O scanner não iniciou a %1: verifique se ele está conectado e ligado e tente novamente.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program, so the %1 cannot start: try again when that program has finished.</source>
        <translation>O scanner está ocupado com outro programa, por isso a %1 não pode começar: tente novamente quando esse programa terminar.</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>calibração</translation>
    </message>
    <message>
        <source>cleaning</source>
        <translation>limpeza</translation>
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
    <message>
        <source>Serial number:</source>
        <translation>Número de série:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Versão do LLD:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Versão do controlador:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Primeira digitalização em:</translation>
    </message>
    <message>
        <source>Pad scan:</source>
        <translation>Digitalizações (almofada):</translation>
    </message>
    <message>
        <source>XXXX</source>
        <translation>XXXX</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this count.</source>
        <translation>Necessita de privilégios de administrador para repor este contador.</translation>
    </message>
    <message>
        <source>Roller scan:</source>
        <translation>Digitalizações (rolos):</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Simplex scan:</source>
        <translation>Digitalizações simplex:</translation>
    </message>
    <message>
        <source>Duplex scan:</source>
        <translation>Digitalizações duplex:</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Encravamentos:</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Definições</translation>
    </message>
    <message>
        <source>Select this option to let the scanner detect a page that is scanned through at an angle.</source>
        <translation>Selecione esta opção para que o scanner detete uma página que passa inclinada.</translation>
    </message>
    <message>
        <source>Enable the detection of excessive document skew</source>
        <translation>Ativar a deteção de inclinação excessiva do documento</translation>
    </message>
    <message>
        <source>When selected, front-fed pages will exit from the back of the scanner. When unselected, front-fed paper will exit from the front of the scanner.</source>
        <translation>Quando selecionada, as páginas com alimentação frontal saem pela parte traseira do scanner. Quando não selecionada, saem pela parte frontal.</translation>
    </message>
    <message>
        <source>Exit front-feed paper through back</source>
        <translation>Ejetar o papel de alimentação frontal pela traseira</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Desligar:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minuto(s)</translation>
    </message>
    <message>
        <source>Calibrate the scanner</source>
        <translation>Calibrar o scanner</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Calibrar</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter.</source>
        <translation>Necessita de privilégios de administrador para repor este contador.</translation>
    </message>
</context>
<context>
    <name>AppsConfig</name>
    <message>
        <source>Tapflow 4 settings</source>
        <translation>Definições do Tapflow 4</translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.
</source>
        <translation>Digitalizar automaticamente quando um documento é inserido na parte frontal do scanner.
</translation>
    </message>
    <message>
        <source>Turn on Feedwake™ for front-feed scanning</source>
        <translation>Ativar o Feedwake™ para digitalização com alimentação frontal</translation>
    </message>
    <message>
        <source>Function:</source>
        <translation>Função:</translation>
    </message>
</context>
</TS>
