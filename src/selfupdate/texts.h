// The self-update's user-visible texts.
#pragma once

namespace belvora::texts {

// Check phase.
inline constexpr const char* kSearchingUpdates = "Поиск доступных обновлений...";
// A declined offer ends in the same result, kUpdateNothing, so only this message tells the user
// the difference.
inline constexpr const char* kNoUpdatesFound = "Обновлений не найдено!";
// A silent check suppresses this box but not kSelfUpdateError, so the choice between the two
// decides whether the user sees the failure.
inline constexpr const char* kUpdateCheckError = "Ошибка поиска обновлений!\r\r%s";
inline constexpr const char* kSelfUpdateError = "Ошибка системы самообновления программы!\r\r%s";
// The placeholder takes seconds. The name in brackets points to the setting and must follow its
// spelling.
inline constexpr const char* kCheckTimedOut =
    "Поиск обновлений не завершился за %s с (UpdateCheckTimeout).";
inline constexpr const char* kCheckStopped = "Поиск обновлений прерван.";
// Shown in place of a description when no description file is found; it is ordinary content, not
// an error.
inline constexpr const char* kNoDescription = "< Описание обновления не доступно >";

// Installation phase.
inline constexpr const char* kInstallingUpdate = "Загрузка и установка обновления \"%s\"...";
// Sha256FileHex raises this for every failed open, so a file that exists but may not be read is
// reported the same way.
inline constexpr const char* kFileNotFound = "Файл \"%s\" не найден!";
inline constexpr const char* kBadChecksum = "Неверная контрольная сумма скачанного файла.";
inline constexpr const char* kInstallError = "Ошибка установки обновления!\r\r%s";
// Belongs to kUpdateInstalled: the new files are in place, but the running process still executes
// the old program.
inline constexpr const char* kInstallDone =
    "Установка обновления \"%s\" успешно выполнена.\r\rДля завершения установки необходимо "
    "перезапустить программу!";

// Refusals of this host's safe forms.
inline constexpr const char* kPlainHttpRefused =
    "Адрес \"%s\" отклонён: файлы обновления загружаются только по защищённому соединению "
    "(https://).";
// Thrown without formatting, also when the setting holds nothing but commas and blanks.
inline constexpr const char* kNoUpdateKey =
    "Не задан открытый ключ проверки обновлений (UpdatePublicKey).";
// Receives the offending item with its outer blanks removed, which shows which key of a list is
// wrong.
inline constexpr const char* kBadUpdateKey = "Неверный открытый ключ проверки обновлений: %s";
inline constexpr const char* kBadSignature =
    "Подпись файла обновлений \"%s\" неверна или отсутствует.";
inline constexpr const char* kNoSha256 =
    "Для обновления не задана контрольная сумма SHA256 (раздел [%s]).";
// Speaks of the value written in the section, whereas kBadChecksum speaks of the downloaded file.
inline constexpr const char* kBadSha256 = "Неверная контрольная сумма SHA256 в разделе [%s].";
// The place in the description comes first, the name second. Both are text, so a swap would go
// unnoticed by the compiler.
inline constexpr const char* kUnsafeName =
    "Недопустимое имя файла в описании обновления (%s): \"%s\".";
// Takes the file, the limit in bytes and what that limit is called, in this order; for a
// description file that is 1048576 and kDescriptionSizeLimit.
inline constexpr const char* kFileTooLarge = "Файл \"%s\" слишком велик (более %s байт, %s).";
// What the size errors call the limits of update files.
inline constexpr const char* kDescriptionSizeLimit =
    "предел размера файла описания обновлений, 1 МиБ";
// Names a setting, unlike the description limit, so the reader learns which value governs the
// refusal.
inline constexpr const char* kPackageSizeLimit = "параметр MaxPackageSize";
inline constexpr const char* kLinkInUpdate =
    "Распакованный файл \"%s\" не является обычным файлом или папкой (символическая ссылка?).";

inline constexpr const char* kHardLinkInUpdate =
    "Распакованный файл \"%s\" имеет несколько имён (жёсткая ссылка).";
inline constexpr const char* kBadUnpackedName = "Недопустимое имя распакованного файла \"%s\".";
inline constexpr const char* kUnpackedTooDeep =
    "Распакованные файлы вложены слишком глубоко или их слишком много (\"%s\").";
inline constexpr const char* kUpdateRunning =
    "Обновление программы уже выполняется (папка \"%s\" занята другим обновлением).";
inline constexpr const char* kWorkFolderNotPrivate =
    "Рабочая папка обновления \"%s\" принадлежит другому пользователю или доступна другим.";
// The path comes first and the reason second, as in kCreateFailed.
inline constexpr const char* kRemoveFailed = "Не удалось удалить \"%s\": %s";
inline constexpr const char* kCreateFailed = "Не удалось создать \"%s\": %s";
// A label for the operation, not a full message: the cause has to be supplied beside it.
inline constexpr const char* kInstallFileOp = "Установка файла \"%s\"";
inline constexpr const char* kNotAFolder = "\"%s\" не является папкой.";
inline constexpr const char* kNotAFile = "\"%s\" не является обычным файлом.";
// Has no placeholder, so the file must be named by the text around it.
inline constexpr const char* kCopyDiffers = "Копия файла отличается от исходного файла.";
// Folder, bytes needed, bytes free: with 500 needed and 200 free, swapped figures would make the
// refusal look absurd.
inline constexpr const char* kNoSpace =
    "Недостаточно места на диске в \"%s\": нужно %s байт, свободно %s байт.";
inline constexpr const char* kJournalDamaged = "Журнал установки обновления \"%s\" повреждён.";
// The second placeholder is the list's name, which RunUpdateCommands receives as listName.
inline constexpr const char* kExecMissing =
    "Программа \"%s\" из списка %s не найдена среди распакованных файлов.";
inline constexpr const char* kBadVersion =
    "Неверный номер версии \"%s\": нужны четыре числа из цифр, без знака и ведущих нулей.";
// Both spellings are inserted, such as [App] and [app], because one alone would not show the
// clash.
inline constexpr const char* kAmbiguousSection =
    "Разделы [%s] и [%s] описания обновлений различаются только регистром букв.";

// The progress window and the new-version dialog.
inline constexpr const char* kProgressExists = "Окно индикатора уже создано!";
inline constexpr const char* kProgressDesignedText = "Подождите пожалуйста...";
inline constexpr const char* kProgressCaption = "FormProgress";
// Concerns windows opened with withStop; ProgressScope passes false.
inline constexpr const char* kProgressStop = "Отмена";
inline constexpr const char* kProgressStopHint = "Прервать операцию";
inline constexpr const char* kInformerCaption = "Найдена новая версия программы";
inline constexpr const char* kInformerVersionCur = "Текущая версия программы:";
inline constexpr const char* kInformerVersionNew = "Новая версия программы:";
inline constexpr const char* kInformerVersionDsc = "Описание версии:";
inline constexpr const char* kInformerInstall = "Установить";
inline constexpr const char* kInformerInstallHint = "Установить это обновление";
// Refusing makes ShowInformer return false, and the check then ends in kUpdateNothing.
inline constexpr const char* kInformerCancelHint = "Отказаться от обновления";

} // namespace belvora::texts
