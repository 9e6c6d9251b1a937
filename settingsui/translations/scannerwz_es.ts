<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Configuración del dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Configuración del controlador</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Configuración de aplicaciones</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Actual</translation>
    </message>
    <message>
        <source>The Tapflow function to be used for the scan. &quot;Current&quot; uses the function number displayed on the scanner.</source>
        <translation>La función de Tapflow que se usará para el escaneo. &quot;Actual&quot; usa el número de función que muestra el escáner.</translation>
    </message>
    <message>
        <source>Select &quot;%1&quot; to enable this option</source>
        <translation>Seleccione &quot;%1&quot; para activar esta opción</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Otra aplicación está usando el escáner.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>No hay conexión con el dispositivo</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Este valor no se puede ajustar</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Este valor no se puede guardar</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Este valor no se puede restablecer</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Introduzca los minutos que desea que el escáner espere antes de apagarse</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Guardar los cambios del campo de apagado</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Restablecer el tiempo de apagado predeterminado</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the pad has been replaced</source>
        <translation>Restablezca el contador de escaneos a 0 después de sustituir la almohadilla</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Restablezca el contador de escaneos a 0 después de sustituir los rodillos</translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation>No calibrado</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Calibrado</translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation>Iniciando la calibración ...</translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation>Esperando a que finalice la calibración del escáner ...</translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation>La calibración se completó correctamente</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation>Se produjo un error durante la calibración.
Vuelva a ejecutar la calibración.</translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>Es necesario calibrar el escáner.
El proceso de calibración se ha iniciado automáticamente.
La calibración termina cuando el indicador de estado se ilumina en azul.</translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation>Esperando a que finalice la inicialización del escáner ...</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is missing.</source>
        <translation>No se puede iniciar el calibrador: falta %1.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is not a program this computer runs.</source>
        <translation>No se puede iniciar el calibrador: %1 no es un programa que este equipo pueda ejecutar.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: the scanner&apos;s installation names no device. Reinstall the scanner&apos;s software.</source>
        <translation>No se puede iniciar el calibrador: la instalación del escáner no indica ningún dispositivo. Vuelva a instalar el software del escáner.</translation>
    </message>
    <message>
        <source>The calibrator could not prepare the scanner for the %1, although the scanner answers: try again; if it fails again, reinstall the scanner&apos;s software.</source>
        <translation>El calibrador no pudo preparar el escáner para la %1, aunque el escáner responde: vuelva a intentarlo; si falla de nuevo, vuelva a instalar el software del escáner.</translation>
    </message>
    <message>
        <source>The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>No se puede acceder al escáner, por lo que la %1 no puede empezar: compruebe que está conectado y encendido, y que el servicio del escáner está en ejecución.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again.</source>
        <translation>El escáner no inició la %1: compruebe que está conectado y encendido y vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program, so the %1 cannot start: try again when that program has finished.</source>
        <translation>El escáner está ocupado con otro programa, por lo que la %1 no puede empezar: vuelva a intentarlo cuando ese programa haya terminado.</translation>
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
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Esta opción solo se puede cambiar cuando las propiedades del escáner se abren desde el Panel de control de Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Necesita privilegios de administrador para cambiar esta configuración.</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Número de serie:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Versión de LLD:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Versión del controlador:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Primer escaneo el:</translation>
    </message>
    <message>
        <source>Pad scan:</source>
        <translation>Escaneos (almohadilla):</translation>
    </message>
    <message>
        <source>XXXX</source>
        <translation>XXXX</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this count.</source>
        <translation>Necesita privilegios de administrador para restablecer este contador.</translation>
    </message>
    <message>
        <source>Roller scan:</source>
        <translation>Escaneos (rodillos):</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Simplex scan:</source>
        <translation>Escaneos a una cara:</translation>
    </message>
    <message>
        <source>Duplex scan:</source>
        <translation>Escaneos a doble cara:</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Atascos:</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>Select this option to let the scanner detect a page that is scanned through at an angle.</source>
        <translation>Seleccione esta opción para que el escáner detecte una página que pasa torcida.</translation>
    </message>
    <message>
        <source>Enable the detection of excessive document skew</source>
        <translation>Activar la detección de inclinación excesiva del documento</translation>
    </message>
    <message>
        <source>When selected, front-fed pages will exit from the back of the scanner. When unselected, front-fed paper will exit from the front of the scanner.</source>
        <translation>Si se selecciona, las páginas de alimentación frontal saldrán por la parte trasera del escáner. Si no se selecciona, saldrán por la parte delantera.</translation>
    </message>
    <message>
        <source>Exit front-feed paper through back</source>
        <translation>Expulsar el papel de alimentación frontal por detrás</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Apagado:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minuto(s)</translation>
    </message>
    <message>
        <source>Calibrate the scanner</source>
        <translation>Calibrar el escáner</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Calibrar</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter.</source>
        <translation>Necesita privilegios de administrador para restablecer este contador.</translation>
    </message>
</context>
<context>
    <name>AppsConfig</name>
    <message>
        <source>Tapflow 4 settings</source>
        <translation>Configuración de Tapflow 4</translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.
</source>
        <translation>Escanear automáticamente cuando se inserta un documento por la parte delantera del escáner.
</translation>
    </message>
    <message>
        <source>Turn on Feedwake™ for front-feed scanning</source>
        <translation>Activar Feedwake™ para el escaneo con alimentación frontal</translation>
    </message>
    <message>
        <source>Function:</source>
        <translation>Función:</translation>
    </message>
</context>
</TS>
