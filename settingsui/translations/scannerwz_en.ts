<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Device settings</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Driver settings</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Application settings</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>The Tapflow function to be used for the scan. &quot;Current&quot; uses the function number displayed on the scanner.</source>
        <translation>The Tapflow function to be used for the scan. &quot;Current&quot; uses the function number displayed on the scanner.</translation>
    </message>
    <message>
        <source>Select &quot;%1&quot; to enable this option</source>
        <translation>Select &quot;%1&quot; to enable this option</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>The scanner is in use by another application.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>No connection with device</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>This value cannot be adjusted</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>This value cannot be set</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>This value cannot be reset</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Input the number of minutes you want the scanner to wait before it turns itself off</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Save any changes in the power off field</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Reset to the default power off timeout</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the pad has been replaced</source>
        <translation>Reset the scan count back to 0 after the pad has been replaced</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Reset the scan count back to 0 after the rollers have been replaced</translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation>Not Calibrated</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Calibrated</translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation>Initializing calibration ...</translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation>Waiting for scanner calibration to complete ...</translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation>Calibration completed successfully</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation>An error occurred during the calibration.
Please run the calibration again.</translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation>Waiting for scanner initialization to complete ...</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is missing.</source>
        <translation>The calibrator cannot be started: %1 is missing.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is not a program this computer runs.</source>
        <translation>The calibrator cannot be started: %1 is not a program this computer runs.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: the scanner&apos;s installation names no device. Reinstall the scanner&apos;s software.</source>
        <translation>The calibrator cannot be started: the scanner&apos;s installation names no device. Reinstall the scanner&apos;s software.</translation>
    </message>
    <message>
        <source>The calibrator could not prepare the scanner for the %1, although the scanner answers: try again; if it fails again, reinstall the scanner&apos;s software.</source>
        <translation>The calibrator could not prepare the scanner for the %1, although the scanner answers: try again; if it fails again, reinstall the scanner&apos;s software.</translation>
    </message>
    <message>
        <source>The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched on, and that the scanner service is running.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again.</source>
        <translation>The scanner did not start the %1: check that it is connected and switched on, then try again.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program, so the %1 cannot start: try again when that program has finished.</source>
        <translation>The scanner is busy with another program, so the %1 cannot start: try again when that program has finished.</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>calibration</translation>
    </message>
    <message>
        <source>cleaning</source>
        <translation>cleaning</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>You need administrative privileges to change this setting.</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>LLD version:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Driver version:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>First scan on:</translation>
    </message>
    <message>
        <source>Pad scan:</source>
        <translation>Pad scan:</translation>
    </message>
    <message>
        <source>XXXX</source>
        <translation>XXXX</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this count.</source>
        <translation>You need administrative privileges to reset this count.</translation>
    </message>
    <message>
        <source>Roller scan:</source>
        <translation>Roller scan:</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Simplex scan:</source>
        <translation>Simplex scan:</translation>
    </message>
    <message>
        <source>Duplex scan:</source>
        <translation>Duplex scan:</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Jam:</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Select this option to let the scanner detect a page that is scanned through at an angle.</source>
        <translation>Select this option to let the scanner detect a page that is scanned through at an angle.</translation>
    </message>
    <message>
        <source>Enable the detection of excessive document skew</source>
        <translation>Enable the detection of excessive document skew</translation>
    </message>
    <message>
        <source>When selected, front-fed pages will exit from the back of the scanner. When unselected, front-fed paper will exit from the front of the scanner.</source>
        <translation>When selected, front-fed pages will exit from the back of the scanner. When unselected, front-fed paper will exit from the front of the scanner.</translation>
    </message>
    <message>
        <source>Exit front-feed paper through back</source>
        <translation>Exit front-feed paper through back</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Power off:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minute(s)</translation>
    </message>
    <message>
        <source>Calibrate the scanner</source>
        <translation>Calibrate the scanner</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Calibrate</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter.</source>
        <translation>You need administrative privileges to reset this counter.</translation>
    </message>
</context>
<context>
    <name>AppsConfig</name>
    <message>
        <source>Tapflow 4 settings</source>
        <translation>Tapflow 4 settings</translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.
</source>
        <translation>Automatically scan when an item is inserted into the front of the scanner.
</translation>
    </message>
    <message>
        <source>Turn on Feedwake™ for front-feed scanning</source>
        <translation>Turn on Feedwake™ for front-feed scanning</translation>
    </message>
    <message>
        <source>Function:</source>
        <translation>Function:</translation>
    </message>
</context>
</TS>
