<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>CHALWrapper</name>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>No se encontró el escáner en el registro</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>CoCreateInstance ha fallado</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>SendHALControl ha fallado</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>LockScanner ha fallado</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>El módulo del escáner no existe</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>No se pudo cargar el módulo del escáner</translation>
    </message>
</context>
<context>
    <name>KirnScannerCalibrator</name>
    <message>
        <source>Scanner Calibration</source>
        <translation>Calibración del escáner</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Limpieza del escáner</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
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
