// Lock files that spreadsheet programs keep beside a workbook they have open.
#include "workbook/lock_files.h"

#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "workbook/texts.h"

#include <sys/stat.h>

namespace belvora {

namespace {

// Byte offsets of the first characters of a UTF-8 text, as many as asked for and present.
std::vector<size_t> CharacterStarts(std::string_view text, size_t count) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size() && starts.size() < count; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    return starts;
}

size_t CharacterCount(std::string_view text) {
    size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

bool IsLockFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace

std::vector<std::string> LockFileNames(std::string_view workbookName) {
    std::vector<std::string> names;
    if (workbookName.empty())
        return names;
    names.push_back(".~lock." + std::string(workbookName) + "#");
    names.push_back("~$" + std::string(workbookName));
    // Office keeps the owner file's name as long as the workbook's: from a stem of seven
    // characters on, "~$" takes the place of the first one (seven) or two (eight or more).
    const size_t dot = workbookName.rfind('.');
    const size_t stem = CharacterCount(workbookName.substr(0, dot));
    const std::vector<size_t> starts = CharacterStarts(workbookName, 3);
    if (stem >= 7 && starts.size() == 3)
        names.push_back("~$" + std::string(workbookName.substr(starts[stem == 7 ? 1 : 2])));
    return names;
}

std::optional<std::filesystem::path> FindLockFile(const std::filesystem::path& workbook) {
    std::vector<std::filesystem::path> files{workbook};
    const std::filesystem::path target = ResolveFileLinks(workbook);
    if (target != workbook)
        files.push_back(target);
    for (const auto& file : files) {
        for (const auto& name : LockFileNames(file.filename().string())) {
            const std::filesystem::path lock = file.parent_path() / name;
            if (IsLockFile(lock))
                return lock;
        }
    }
    return std::nullopt;
}

void CheckNotOpenElsewhere(const std::filesystem::path& workbook) {
    if (const auto lock = FindLockFile(workbook))
        throw Error(FormatText(texts::kWorkbookOpenElsewhere, {workbook.string(), lock->string()}));
}

} // namespace belvora
