<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>CHALWrapper</name>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Сканер не найден в реестре</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>Ошибка CoCreateInstance</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>Ошибка SendHALControl</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>Ошибка LockScanner</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Модуль сканера не существует</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Не удалось загрузить модуль сканера</translation>
    </message>
</context>
<context>
    <name>KirnScannerCalibrator</name>
    <message>
        <source>Scanner Calibration</source>
        <translation>Калибровка сканера</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Очистка сканера</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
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
