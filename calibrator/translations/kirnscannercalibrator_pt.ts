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
