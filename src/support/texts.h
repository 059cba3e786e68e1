// User-visible texts of the support library.
#pragma once

#include <cerrno>

namespace belvora::texts {

inline constexpr const char* kRangeCheckError = "Ошибка выхода за границы (Range check)";

inline constexpr const char* kCaptionError = "Ошибка";
inline constexpr const char* kCaptionInformation = "Информация";
inline constexpr const char* kCaptionAttention = "Внимание!";
inline constexpr const char* kCaptionWarning = "Предупреждение";
inline constexpr const char* kConfirmDeleteRecord = "Удалить выделенную запись?";

// Arguments: the key, the settings file.
inline constexpr const char* kSettingMissing = "Параметр \"%s\" не задан в файле настроек \"%s\"";
// Arguments: the key, the settings file, the value found.
inline constexpr const char* kSettingNotPositive =
    "Параметр \"%s\" в файле настроек \"%s\" должен быть целым числом больше нуля, а не "
    "\"%s\"";

// System error texts. Arguments: the system's message (and before it the error code).
inline constexpr const char* kSysErrorSuccess = "%s.";
inline constexpr const char* kSysErrorNumbered = "SysError #%d: \"%s\"!";
inline constexpr const char* kSysErrorPlain = "\"%s\"!";

// The system's reasons for a failure (errno values), worded to follow a colon in a message; the
// C library's own text is added after them in brackets (ErrnoText).
struct ErrnoReason {
    int code;
    const char* text;
};
inline constexpr ErrnoReason kErrnoReasons[] = {
    {0, "операция выполнена успешно"},
    {EPERM, "операция не разрешена"},
    {ENOENT, "нет такого файла или папки"},
    {EINTR, "операция прервана"},
    {EIO, "ошибка ввода-вывода"},
    {ENOEXEC, "файл не является программой"},
    {EBADF, "неверный дескриптор файла"},
    {EAGAIN, "ресурс временно недоступен"},
    {ENOMEM, "недостаточно памяти"},
    {EACCES, "нет прав доступа"},
    {EBUSY, "файл или устройство занято"},
    {EEXIST, "файл уже существует"},
    {EXDEV, "файл нельзя перенести на другую файловую систему одним переименованием"},
    {ENOTDIR, "часть пути не является папкой"},
    {EISDIR, "это папка, а не файл"},
    {EINVAL, "недопустимый аргумент"},
    {ENFILE, "в системе открыто слишком много файлов"},
    {EMFILE, "программа открыла слишком много файлов"},
    {ETXTBSY, "файл программы занят"},
    {EFBIG, "файл слишком велик"},
    {ENOSPC, "на диске нет свободного места"},
    {EROFS, "файловая система доступна только для чтения"},
    {EPIPE, "канал закрыт"},
    {ENAMETOOLONG, "слишком длинное имя файла"},
    {ENOTEMPTY, "папка не пуста"},
    {ELOOP, "слишком много символических ссылок в пути"},
    {EDQUOT, "превышена дисковая квота"},
    {ESTALE, "файл на сетевом диске больше не доступен"},
    {ETIMEDOUT, "время ожидания истекло"},
    {ECONNREFUSED, "соединение отвергнуто"},
};
// Any other errno value. Argument: the value.
inline constexpr const char* kErrnoReasonOther = "системная ошибка %s";
// The reason and, in brackets, the C library's text. Arguments: the two.
inline constexpr const char* kReasonWithTechnicalText = "%s (%s)";

// Waiting for a started program. Argument: the program's file name.
inline constexpr const char* kProcessWaitAborted =
    "Ожидание завершения процесса (файла) \"%s\" прервано!";
inline constexpr const char* kProcessWaitTimedOut =
    "Ожидание завершения процесса (файла) \"%s\" прервано в связи с превышением времени "
    "ожидания!";

// Reading a file for its checksum. Arguments: the file, the system's reason.
inline constexpr const char* kFileOpenForReadingFailed =
    "Не удалось открыть файл \"%s\" для чтения: %s";
inline constexpr const char* kFileReadFailed = "Ошибка чтения файла \"%s\": %s";

// Refusals of names and values that an INI file cannot hold back; the name or value follows.
inline constexpr const char* kBadSectionName = "Недопустимое имя раздела INI-файла: \"";
inline constexpr const char* kBadKeyName = "Недопустимое имя параметра INI-файла: \"";
inline constexpr const char* kBadValue =
    "Недопустимый перевод строки в значении параметра INI-файла: \"";

// Replacing a file. Arguments: the file, the reason.
inline constexpr const char* kFileReplaceFailed = "Не удалось записать файл \"%s\": %s";
// Reading a whole file. Arguments: the file, the reason.
inline constexpr const char* kWholeFileReadFailed = "Не удалось прочитать файл \"%s\": %s";
// Reasons of a failed replace.
inline constexpr const char* kFileChangedReason = "файл изменён другой программой после открытия";
inline constexpr const char* kLinkLoopReason = "слишком длинная цепочка символических ссылок";

// Creating a folder for the program's files. Arguments: the folder, the reason.
inline constexpr const char* kFolderCreateFailed = "Не удалось создать папку \"%s\": %s";
// Arguments: the program folder, the folder of the tasks, the folder of the window state.
inline constexpr const char* kReadOnlyFolderNotice =
    "Папка программы \"%s\" недоступна для записи. Список заданий и настройки сохраняются в "
    "папке \"%s\", положение окон - в папке \"%s\".";

} // namespace belvora::texts
