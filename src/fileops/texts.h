// User-visible texts of the file-operations library.
#pragma once

namespace belvora::fileops::texts {

// Kind names of the operation log.
inline constexpr const char* kKindNames[] = {"HEADER",  "INFO",  "OK",  "SKIP",
                                             "WARNING", "ERROR", "STOP"};

// Arguments: a record's name and text.
inline constexpr const char* kTransactionText = "%s - %s";
inline constexpr const char* kAborted = "Операция прервана по команде пользователя или системы!";
// Arguments: total, done, kilobytes (%n), skipped, warnings, errors.
inline constexpr const char* kSummaryWithBytes =
    "Всего - %d, обработано - %d ( %n Kb ), пропущено - %d, предупреждений - %d, ошибок - %d.";
// Arguments: total, done, skipped, warnings, errors.
inline constexpr const char* kSummary =
    "Всего - %d, обработано - %d, пропущено - %d, предупреждений - %d, ошибок - %d.";
// Arguments: seconds.
inline constexpr const char* kPauseSeconds = "Пауза %d секунд...";
// Viewer messages. Arguments: the end time as text, the step's name, its text.
inline constexpr const char* kViewerWarning =
    "[%s] Предупреждение при выполнении операции \"%s\":\r\n%s!";
inline constexpr const char* kViewerError = "[%s] Ошибка при выполнении операции \"%s\":\r\n%s!";

// Arguments: the folder's name.
inline constexpr const char* kFolderNotFound = "Каталог \"%s\" не найден!";
inline constexpr const char* kFileNotFound = "Файл \"%s\" не найден!";

// Single-item operations. Names; arguments: file name, shown source folder, shown target folder
// (or shown source path and shown target path).
inline constexpr const char* kCopyNamed = "Копирование \"%s\" из \"%s\" в \"%s\"";
inline constexpr const char* kMoveNamed = "Перемещение \"%s\" из \"%s\" в \"%s\"";
inline constexpr const char* kCopyTo = "Копирование \"%s\" в \"%s\"";
inline constexpr const char* kMoveTo = "Перемещение \"%s\" в \"%s\"";
// Argument: the load factor in percent.
inline constexpr const char* kLoadFactor = " [к.н. %d %%]";
inline constexpr const char* kDeleteFile = "Удаление файла \"%s\"";
inline constexpr const char* kDeleteFolder = "Удаление каталога \"%s\"";
inline constexpr const char* kCreateFolder = "Создание каталога \"%s\"";

inline constexpr const char* kCopyOntoItself = "Нельзя копировать файл сам в себя!";
inline constexpr const char* kTargetIdentical = "Файл с заданными свойствами уже существует.";
inline constexpr const char* kFileReadOnly = "Файл имеет атрибут ReadOnly (Только чтение).";
inline constexpr const char* kFileHidden = "Файл имеет атрибут Hidden (Скрытый).";
inline constexpr const char* kFileSystem = "Файл имеет атрибут System (Системный).";
inline constexpr const char* kFolderReadOnly = "Каталог имеет атрибут ReadOnly (Только чтение).";
inline constexpr const char* kFolderHidden = "Каталог имеет атрибут Hidden (Скрытый).";
inline constexpr const char* kFolderSystem = "Каталог имеет атрибут System (Системный).";
inline constexpr const char* kFolderExists = "Каталог уже существует.";
inline constexpr const char* kFolderNotEmpty = "Каталог не пустой!";
// Arguments: the folder, the system's text.
inline constexpr const char* kCreateFolderFailed = "Ошибка создания каталога \"%s\": %s";
inline constexpr const char* kDeleteFolderFailed = "Ошибка удаления каталога \"%s\": %s";
// Argument: the system's text.
inline constexpr const char* kReadFailed = "Ошибка чтения файла: %s";
inline constexpr const char* kCreateFailed = "Ошибка создания файла: %s";
inline constexpr const char* kWriteFailed = "Ошибка записи файла: %s";
inline constexpr const char* kDeleteFailed = "Ошибка удаления файла: %s";
inline constexpr const char* kSetTimesFailed = "Ошибка изменения времени создания файла: %s";
inline constexpr const char* kSetAttributesFailed = "Ошибка изменения атрибутов файла: %s";
inline constexpr const char* kFilesDiffer = "Исходный и конечный файлы отличаются друг от друга!";
// Argument: kilobytes (%n).
inline constexpr const char* kCopied = "Успешно скопировано %n Kb.";
inline constexpr const char* kMoved = "Успешно перемещено %n Kb.";

// Symbolic links met by a batch copy. Argument: the link.
inline constexpr const char* kLinkLeavesTree =
    "Символическая ссылка \"%s\" указывает за пределы копируемого каталога и пропущена.";
inline constexpr const char* kLinkToFolder =
    "Символическая ссылка \"%s\" указывает на каталог и пропущена.";

// Searches and batch operations.
inline constexpr const char* kViewFolder = "Просмотр каталога %s";
inline constexpr const char* kFoldersFound = "Найдено %d каталог(ов).";
// Arguments: the masks, the folder.
inline constexpr const char* kSearchFiles = "Поиск файлов \"%s\" в каталоге \"%s\"";
inline constexpr const char* kItemsFound = "Найдено %d файл(ов) и (или) каталог(ов).";
inline constexpr const char* kDeleteEmptyFolders = "Удаление пустых каталогов \"%s\"";
inline constexpr const char* kDelete = "Удаление \"%s\"";
inline constexpr const char* kFolderIgnored = "Каталог игнорирован";
// Argument: the attempt.
inline constexpr const char* kAttempt = " (попытка %d)";
// Arguments: the attempt, the pause in seconds.
inline constexpr const char* kRetryNotice =
    "Во время выполнения операции произошла ошибка! Повторная попытка ( %d ) будет предпринята "
    "через %d секунд...";

} // namespace belvora::fileops::texts
