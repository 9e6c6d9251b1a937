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
    <message>
        <source>The scanner cannot be reached: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>No se puede acceder al escáner: compruebe que está conectado y encendido, y que el servicio del escáner está en ejecución.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again. If it fails again, this scanner does not offer the %1.</source>
        <translation>El escáner no inició la %1: compruebe que está conectado y encendido y vuelva a intentarlo. Si vuelve a fallar, este escáner no ofrece la %1.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program: try again when that program has finished.</source>
        <translation>El escáner está ocupado con otro programa: vuelva a intentarlo cuando ese programa haya terminado.</translation>
    </message>
    <message>
        <source>The scanner is not installed on this computer: reinstall the scanner&apos;s software.</source>
        <translation>El escáner no está instalado en este equipo: vuelva a instalar el software del escáner.</translation>
    </message>
    <message>
        <source>The scanner stopped answering, so the end of the %1 cannot be shown: check that it is connected and switched on.</source>
        <translation>El escáner dejó de responder, por lo que no se puede mostrar el final de la %1: compruebe que está conectado y encendido.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is damaged: reinstall the scanner&apos;s software.</source>
        <translation>El módulo de configuración del escáner está dañado: vuelva a instalar el software del escáner.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is missing: reinstall the scanner&apos;s software.</source>
        <translation>Falta el módulo de configuración del escáner: vuelva a instalar el software del escáner.</translation>
    </message>
    <message>
        <source>The scanner&apos;s software is not installed completely: reinstall it.</source>
        <translation>El software del escáner no está instalado por completo: vuelva a instalarlo.</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>calibración</translation>
    </message>
    <message>
        <source>cleaning</source>
        <translation>limpieza</translation>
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
