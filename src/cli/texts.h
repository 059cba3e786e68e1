// User-visible texts of the command-line front end.
#pragma once

namespace belvora::texts {

// The update command of a program that cannot replace itself.
inline constexpr const char* kUpdateByPackageManager =
    "Программа установлена пакетом: обновления устанавливаются менеджером пакетов (apt).";
// Argument: the program folder.
inline constexpr const char* kUpdateFolderReadOnly =
    "Папка программы \"%s\" недоступна для записи: обновить программу может только её владелец.";

} // namespace belvora::texts
