// Lock files that spreadsheet programs keep beside a workbook they have open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

// The names another program's lock file may have for a workbook file name: LibreOffice's
// ".~lock.NAME#" and Office's owner file "~$NAME", which for a long name (a stem of seven
// characters or more) overwrites the first one or two characters of NAME instead.
std::vector<std::string> LockFileNames(std::string_view workbookName);

// The lock file beside the workbook (beside the path as given and, for a symbolic link, beside
// the file it points to), or nothing when no other program has the workbook open.
std::optional<std::filesystem::path> FindLockFile(const std::filesystem::path& workbook);

// belvora::Error naming the workbook and the lock file when another program has it open.
void CheckNotOpenElsewhere(const std::filesystem::path& workbook);

} // namespace belvora
