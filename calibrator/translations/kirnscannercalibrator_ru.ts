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
    <message>
        <source>The scanner cannot be reached: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Сканер недоступен: проверьте, что он подключён и включён и что служба сканера запущена.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again. If it fails again, this scanner does not offer the %1.</source>
        <translation>Сканер не начал операцию «%1»: проверьте, что он подключён и включён, и повторите попытку. Если снова не получится, этот сканер не поддерживает операцию «%1».</translation>
    </message>
    <message>
        <source>The scanner is busy with another program: try again when that program has finished.</source>
        <translation>Сканер занят другой программой: повторите попытку, когда эта программа завершит работу.</translation>
    </message>
    <message>
        <source>The scanner is not installed on this computer: reinstall the scanner&apos;s software.</source>
        <translation>Сканер не установлен на этом компьютере: переустановите программное обеспечение сканера.</translation>
    </message>
    <message>
        <source>The scanner stopped answering, so the end of the %1 cannot be shown: check that it is connected and switched on.</source>
        <translation>Сканер перестал отвечать, поэтому окончание операции «%1» показать нельзя: проверьте, что он подключён и включён.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is damaged: reinstall the scanner&apos;s software.</source>
        <translation>Модуль настроек сканера повреждён: переустановите программное обеспечение сканера.</translation>
    </message>
    <message>
        <source>The scanner&apos;s settings module is missing: reinstall the scanner&apos;s software.</source>
        <translation>Модуль настроек сканера отсутствует: переустановите программное обеспечение сканера.</translation>
    </message>
    <message>
        <source>The scanner&apos;s software is not installed completely: reinstall it.</source>
        <translation>Программное обеспечение сканера установлено не полностью: переустановите его.</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>калибровка</translation>
    </message>
    <message>
        <source>cleaning</source>
        <translation>очистка</translation>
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
