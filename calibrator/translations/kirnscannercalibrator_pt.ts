<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_PT">
<context>
    <name>CHALWrapper</name>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Não foi possível encontrar o scanner no registo</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>Falha de CoCreateInstance</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>Falha de SendHALControl</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>Falha de LockScanner</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>O módulo do scanner não existe</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Não foi possível carregar o módulo do scanner</translation>
    </message>
    <message>
        <source>The scanner cannot be reached: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Não é possível acessar o scanner: verifique se ele está conectado e ligado e se o serviço do scanner está em execução.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again. If it fails again, this scanner does not offer the %1.</source>
        <translation>O scanner não iniciou a %1: verifique se ele está conectado e ligado e tente novamente. Se falhar de novo, este scanner não oferece a %1.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program: try again when that program has finished.</source>
        <translation>O scanner está ocupado com outro programa: tente novamente quando esse programa terminar.</translation>
    </message>
    <message>
        <source>The scanner is not installed on this computer: reinstall the scanner&apos;s software.</source>
        <translation>O scanner não está instalado neste computador: reinstale o software do scanner.</translation>
    </message>
    <message>
        <source>The scanner stopped answering, so the end of the %1 cannot be shown: check that it is connected and switched on.</source>
        <translation>O scanner parou de responder, por isso o fim da %1 não pode ser mostrado: verifique se ele está conectado e ligado.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is damaged: reinstall the scanner&apos;s software.</source>
        <translation>O módulo de configurações do scanner está danificado: reinstale o software do scanner.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is missing: reinstall the scanner&apos;s software.</source>
        <translation>O módulo de configurações do scanner está ausente: reinstale o software do scanner.</translation>
    </message>
    <message>
        <source>The scanner&apos;s software is not installed completely: reinstall it.</source>
        <translation>O software do scanner não está instalado por completo: reinstale-o.</translation>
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
    <name>KirnScannerCalibrator</name>
    <message>
        <source>Scanner Calibration</source>
        <translation>Calibração do scanner</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Limpeza do scanner</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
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
