// Reading the update manifest and judging what it asks for.
#include "selfupdate/manifest.h"

#include "selfupdate/texts.h"
#include "support/ascii_case.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/ini_file.h"
#include "support/posix_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace belvora {

namespace {

// Turns manifest text into a TqSU_VerData and decides whether the version in it is newer and
// acceptable. ReadUpdateVersion reads a bounded file and hands the text to ReadUpdateVersionText,
// which copies the values out without judging them. The judging comes afterwards and separately:
// IsNewerVersion compares versions, and CheckOfferedUpdate applies IsConfinedName to names and to
// the items SplitUpdateList yields. A caller must therefore run CheckOfferedUpdate before it uses
// a name from the result as a path. The functions share no state and report refusals by throwing
// Error.
constexpr std::string_view kGlobalSection = "GlobalOptions";

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Empty text passes, so CheckOfferedUpdate also tests for exactly 64 characters.
bool IsHexDigits(std::string_view text) {
    for (char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit)
            return false;
    }
    return true;
}

} // namespace

// The size test follows each append, so at most one buffer beyond the limit is held in memory,
// even for an endless source. A file of exactly 1048576 bytes is accepted and one byte more is
// refused.
std::string ReadBoundedFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(FormatText(texts::kFileNotFound, {file.string()}));
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t got = ReadFully(fd, buffer, sizeof buffer).done;
        if (got == 0)
            break;
        text.append(buffer, got);
        if (text.size() > kMaxManifestBytes)
            break;
    }
    ::close(fd);
    // Tested after the close, so the descriptor is released on the refusing path too.
    if (text.size() > kMaxManifestBytes)
        throw Error(
            FormatText(texts::kFileTooLarge, {file.string(), std::to_string(kMaxManifestBytes)}));
    return text;
}

TqSU_VerData ReadUpdateVersion(const std::filesystem::path& manifestFile, std::string_view section,
                               std::string_view defaultVerId) {
    return ReadUpdateVersionText(ReadBoundedFile(manifestFile), section, defaultVerId);
}

TqSU_VerData ReadUpdateVersionText(std::string_view manifest, std::string_view section,
                                   std::string_view defaultVerId) {
    // Text from ReadBoundedFile is never this long; the cut matters for callers that pass their
    // own text.
    if (manifest.size() > kMaxManifestBytes)
        manifest = manifest.substr(0, kMaxManifestBytes);
    const IniFile ini = IniFile::Parse(manifest);
    // Names match ignoring case; two headers that match the same name leave it open which one
    // is meant.
    std::set<std::string> folded;
    for (const std::string& name : ini.SectionHeaders()) {
        // The set holds lowercased names, so a failed insert means an earlier header matches. With
        // "App" and later "APP", both fold to "app"; the inner loop then finds "App" again, so the
        // message shows both spellings.
        if (!folded.insert(AsciiLower(name)).second) {
            std::string first;
            for (const std::string& other : ini.SectionHeaders())
                if (EqualsIgnoringAsciiCase(other, name)) {
                    first = other;
                    break;
                }
            throw Error(FormatText(texts::kAmbiguousSection, {first, name}));
        }
    }
    auto own = [&](std::string_view key) {
        return ini.ReadString(section, key, "");
    };
    auto global = [&](std::string_view key) {
        return ini.ReadString(kGlobalSection, key, "");
    };
    TqSU_VerData data;
    // CheckForUpdates passes the running version as the default, so a section without "VerId"
    // compares as equal and offers no update.
    data.VerId = ini.ReadString(section, "VerId", defaultVerId);
    data.Description = own("Description");
    data.DownloadUrl = own("DownloadUrl");
    data.OriginalFileName = own("OriginalFileName");
    data.ChecksumCRC32 = own("ChecksumCRC32");
    data.GlobalDeleteBefore = global("DeleteBefore");
    data.GlobalDeleteAfter = global("DeleteAfter");
    data.GlobalExecBefore = global("ExecBefore");
    data.GlobalExecAfter = global("ExecAfter");
    data.DeleteBefore = own("DeleteBefore");
    data.DeleteAfter = own("DeleteAfter");
    data.ExecBefore = own("ExecBefore");
    data.ExecAfter = own("ExecAfter");
    data.Sha256 = own("SHA256");
    return data;
}

// Empty pieces are not counted: "1.2..3.45" has the words 1, 2, 3 and 45 and gives 45, while
// "1.2.3" gives 0.
int VersionBuild(std::string_view version) {
    int word = 0;
    std::size_t i = 0;
    while (i < version.size()) {
        const std::size_t end = version.find_first_of(",-._", i);
        const std::string_view piece =
            version.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (!piece.empty() && ++word == 4) {
            const std::string_view number = TrimBlanks(piece);
            int value = 0;
            const char* first = number.data();
            const char* last = first + number.size();
            // std::from_chars accepts no plus sign, so one is stepped over here. A lone "+" stays
            // in place and fails the conversion.
            if (number.size() > 1 && *first == '+')
                ++first;
            const auto [stop, error] = std::from_chars(first, last, value);
            // The number must fill the whole word: "45b" stops before the end and gives 0, as does
            // a value too large for int.
            return error == std::errc() && stop == last && first != last ? value : 0;
        }
        if (end == std::string_view::npos)
            break;
        i = end + 1;
    }
    return 0;
}

// Unlike VersionBuild, this counts empty pieces and refuses them, so "1.2..3" and "1.2.3.4." both
// give nothing. Blanks are dropped only around the whole text, not around a word.
std::optional<VersionNumbers> ParseVersionNumbers(std::string_view version) {
    version = TrimBlanks(version);
    VersionNumbers numbers{};
    std::size_t word = 0;
    std::size_t i = 0;
    for (;;) {
        // Taking the smaller of npos and the size lets the last word end at the end of the text,
        // which is also what ends the loop.
        const std::size_t end = std::min(version.find_first_of(",-._", i), version.size());
        const std::string_view piece = version.substr(i, end - i);
        const bool digits =
            !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        // The count is tested before numbers[word] is written, so a fifth word is refused instead
        // of landing past the array.
        if (word == numbers.size() || !digits || (piece.size() > 1 && piece.front() == '0'))
            return std::nullopt;
        // The digits are already checked, so what can still fail is the range: 4294967296 does not
        // fit 32 bits and gives nothing.
        const auto [stop, error] =
            std::from_chars(piece.data(), piece.data() + piece.size(), numbers[word]);
        if (error != std::errc() || stop != piece.data() + piece.size())
            return std::nullopt;
        ++word;
        if (end == version.size())
            break;
        i = end + 1;
    }
    if (word != numbers.size())
        return std::nullopt;
    return numbers;
}

bool IsNewerVersion(std::string_view current, std::string_view offered) {
    const auto running = ParseVersionNumbers(current);
    if (!running)
        throw Error(FormatText(texts::kBadVersion, {current}));
    const auto candidate = ParseVersionNumbers(offered);
    if (!candidate)
        throw Error(FormatText(texts::kBadVersion, {offered}));
    return *running < *candidate;
}

// " a.txt ;; b" gives "a.txt" and "b"; an empty list gives no items.
std::vector<std::string> SplitUpdateList(std::string_view list) {
    std::vector<std::string> items;
    while (true) {
        const std::size_t end = list.find(';');
        const std::string_view item = TrimBlanks(list.substr(0, end));
        if (!item.empty())
            items.emplace_back(item);
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return items;
}

bool IsConfinedName(std::string_view name, bool plainName) {
    // A quote could not be passed on a command line, so no name holds one.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos ||
        name.find('"') != std::string_view::npos)
        return false;
    if (plainName && name.find('/') != std::string_view::npos)
        return false;
    // The bound includes name.size() so that a trailing slash is caught: for "a/" the second round
    // starts at 2, finds an empty part and refuses. For "ab" the next start is 3 and the loop
    // ends.
    for (std::size_t i = 0; i <= name.size();) {
        const std::size_t end = std::min(name.find('/', i), name.size());
        const std::string_view part = name.substr(i, end - i);
        if (part.empty() || part == "." || part == "..")
            return false;
        i = end + 1;
    }
    return true;
}

// Stops at the first refusal. An empty list passes, since it yields no items, but an empty
// "OriginalFileName" does not.
void CheckOfferedUpdate(const TqSU_VerData& offered, std::string_view section) {
    // The version names the package and description files in the program's folders.
    if (!IsConfinedName(offered.VerId, true))
        throw Error(FormatText(texts::kUnsafeName, {"VerId", offered.VerId}));
    if (offered.Sha256.empty())
        throw Error(FormatText(texts::kNoSha256, {section}));
    if (offered.Sha256.size() != 64 || !IsHexDigits(offered.Sha256))
        throw Error(FormatText(texts::kBadSha256, {section}));
    if (!IsConfinedName(offered.OriginalFileName, true))
        throw Error(FormatText(texts::kUnsafeName, {"OriginalFileName", offered.OriginalFileName}));
    const struct {
        const char* key;
        const std::string* list;
        bool plainName;
    } lists[] = {
        {"GlobalOptions DeleteBefore", &offered.GlobalDeleteBefore, false},
        {"GlobalOptions DeleteAfter", &offered.GlobalDeleteAfter, false},
        {"GlobalOptions ExecBefore", &offered.GlobalExecBefore, true},
        {"GlobalOptions ExecAfter", &offered.GlobalExecAfter, true},
        {"DeleteBefore", &offered.DeleteBefore, false},
        {"DeleteAfter", &offered.DeleteAfter, false},
        {"ExecBefore", &offered.ExecBefore, true},
        {"ExecAfter", &offered.ExecAfter, true},
    };
    for (const auto& list : lists) {
        // Each item is judged alone, so one bad item refuses the whole update. "*.*" holds nothing
        // but wildcard characters and is refused; "*.tmp" passes.
        for (const std::string& item : SplitUpdateList(*list.list)) {
            // A Delete item of wildcards alone would take every file of the program folder.
            const bool everything =
                !list.plainName && item.find_first_not_of("*?.") == std::string::npos;
            if (!IsConfinedName(item, list.plainName) || everything)
                throw Error(FormatText(texts::kUnsafeName, {list.key, item}));
        }
    }
}

} // namespace belvora
