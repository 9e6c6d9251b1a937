<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en_US">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Параметры устройства</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Параметры драйвера</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Параметры приложений</translation>
    </message>
</context>
<context>
    <name>JqScannerQTModule</name>
    <message>
        <source>Current</source>
        <translation>Текущий</translation>
    </message>
    <message>
        <source>The Tapflow function to be used for the scan. &quot;Current&quot; uses the function number displayed on the scanner.</source>
        <translation>Функция Tapflow для сканирования. «Текущая» использует номер функции, показанный на сканере.</translation>
    </message>
    <message>
        <source>Select &quot;%1&quot; to enable this option</source>
        <translation>Выберите «%1», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Сканер используется другим приложением.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Нет связи с устройством</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Это значение нельзя изменить</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Это значение нельзя сохранить</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Это значение нельзя сбросить</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Введите число минут, которое сканер должен ждать перед выключением</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Сохранить изменения в поле выключения</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Восстановить время выключения по умолчанию</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the pad has been replaced</source>
        <translation>Сбросьте счётчик сканирований до 0 после замены тормозной площадки</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Сбросьте счётчик сканирований до 0 после замены роликов</translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation>Не откалиброван</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Откалиброван</translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation>Подготовка к калибровке ...</translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation>Ожидание завершения калибровки сканера ...</translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation>Калибровка успешно завершена</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation>Во время калибровки произошла ошибка.
Запустите калибровку ещё раз.</translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>Сканер необходимо откалибровать.
Калибровка запущена автоматически.
Калибровка завершена, когда индикатор состояния горит синим.</translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation>Ожидание завершения инициализации сканера ...</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is missing.</source>
        <translation>Не удаётся запустить программу калибровки: отсутствует %1.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: %1 is not a program this computer runs.</source>
        <translation>Не удаётся запустить программу калибровки: %1 не является программой, которую может выполнить этот компьютер.</translation>
    </message>
    <message>
        <source>The calibrator cannot be started: the scanner&apos;s installation names no device. Reinstall the scanner&apos;s software.</source>
        <translation>Не удаётся запустить программу калибровки: в установке сканера не указано устройство. Переустановите программное обеспечение сканера.</translation>
    </message>
    <message>
        <source>The calibrator could not prepare the scanner for the %1, although the scanner answers: try again; if it fails again, reinstall the scanner&apos;s software.</source>
        <translation>Программе калибровки не удалось подготовить сканер к операции «%1», хотя сканер отвечает: повторите попытку; если снова не получится, переустановите программное обеспечение сканера.</translation>
    </message>
    <message>
        <source>The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched on, and that the scanner service is running.</source>
        <translation>Сканер недоступен, поэтому операция «%1» не может начаться: проверьте, что он подключён и включён и что служба сканера запущена.</translation>
    </message>
    <message>
        <source>The scanner did not start the %1: check that it is connected and switched on, then try again.</source>
        <translation>Сканер не начал операцию «%1»: проверьте, что он подключён и включён, и повторите попытку.</translation>
    </message>
    <message>
        <source>The scanner is busy with another program, so the %1 cannot start: try again when that program has finished.</source>
        <translation>Сканер занят другой программой, поэтому операция «%1» не может начаться: повторите попытку, когда эта программа завершит работу.</translation>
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
    <name>JqScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Этот параметр можно изменить, только если окно свойств сканера открыто из панели управления Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Для изменения этого параметра нужны права администратора.</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Серийный номер:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Версия LLD:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Версия драйвера:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Первое сканирование:</translation>
    </message>
    <message>
        <source>Pad scan:</source>
        <translation>Сканирования (площадка):</translation>
    </message>
    <message>
        <source>XXXX</source>
        <translation>XXXX</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this count.</source>
        <translation>Для сброса этого счётчика нужны права администратора.</translation>
    </message>
    <message>
        <source>Roller scan:</source>
        <translation>Сканирования (ролики):</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Simplex scan:</source>
        <translation>Односторонние сканирования:</translation>
    </message>
    <message>
        <source>Duplex scan:</source>
        <translation>Двусторонние сканирования:</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Замятия:</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Параметры</translation>
    </message>
    <message>
        <source>Select this option to let the scanner detect a page that is scanned through at an angle.</source>
        <translation>Выберите этот параметр, чтобы сканер обнаруживал страницу, проходящую под углом.</translation>
    </message>
    <message>
        <source>Enable the detection of excessive document skew</source>
        <translation>Включить обнаружение сильного перекоса документа</translation>
    </message>
    <message>
        <source>When selected, front-fed pages will exit from the back of the scanner. When unselected, front-fed paper will exit from the front of the scanner.</source>
        <translation>Если выбрано, страницы с передней подачей выходят сзади сканера. Если не выбрано, бумага с передней подачей выходит спереди.</translation>
    </message>
    <message>
        <source>Exit front-feed paper through back</source>
        <translation>Выводить бумагу с передней подачей назад</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Выключение:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> мин.</translation>
    </message>
    <message>
        <source>Calibrate the scanner</source>
        <translation>Откалибровать сканер</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Калибровать</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter.</source>
        <translation>Для сброса этого счётчика нужны права администратора.</translation>
    </message>
</context>
<context>
    <name>AppsConfig</name>
    <message>
        <source>Tapflow 4 settings</source>
        <translation>Параметры Tapflow 4</translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.
</source>
        <translation>Автоматически сканировать, когда документ вставлен в переднюю часть сканера.
</translation>
    </message>
    <message>
        <source>Turn on Feedwake™ for front-feed scanning</source>
        <translation>Включить Feedwake™ для сканирования с передней подачей</translation>
    </message>
    <message>
        <source>Function:</source>
        <translation>Функция:</translation>
    </message>
</context>
</TS>
