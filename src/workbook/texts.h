// User-visible texts of the workbook access layer.
#pragma once

namespace belvora::texts {

// Reports handed to the exception-report hook; %s is the file or the requested sheet name.
inline constexpr const char* kExcelConnectError = "Ошибка подключения к Microsoft Excel!";
inline constexpr const char* kExcelCreateBookError = "Ошибка создания книги Microsoft Excel!";
inline constexpr const char* kExcelOpenBookError = "Ошибка чтения книги из файла \"%s\"!";
inline constexpr const char* kExcelAddSheetError = "Ошибка создания листа Microsoft Excel!";
inline constexpr const char* kExcelOpenSheetError = "Ошибка открытия листа \"%s\"!";

// Failures that only lead into the reports above.
inline constexpr const char* kExcelBookNotActive =
    "Рабочая книга Microsoft Excel не создана или не активна";
inline constexpr const char* kExcelSheetNotFound = "Лист \"%s\" не найден!";

// Automation failures of this platform's own making.
inline constexpr const char* kAutomationEmptyReference =
    "Обращение к объекту автоматизации, который не создан или уже освобожден";
inline constexpr const char* kAutomationUnknownProgId =
    "Сервер автоматизации \"%s\" не зарегистрирован";
inline constexpr const char* kAutomationForeignObject =
    "Объект передан серверу автоматизации, которому он не принадлежит";
inline constexpr const char* kAutomationSheetIndex = "Лист с номером %s отсутствует в книге";
inline constexpr const char* kAutomationCellIndex = "Недопустимый адрес ячейки (%s)";
inline constexpr const char* kAutomationArrayShape =
    "Размер массива значений не совпадает с размером диапазона %s";
inline constexpr const char* kAutomationColumnWidth = "Недопустимая ширина столбца: %s";
inline constexpr const char* kAutomationApplicationEnded =
    "Сервер автоматизации уже завершил работу";

// A workbook that another program has open. Arguments: the workbook, its lock file.
inline constexpr const char* kWorkbookOpenElsewhere =
    "Книга \"%s\" открыта в другой программе (%s): закройте её и повторите загрузку";

} // namespace belvora::texts
