// The update manifest: the offered version of one program, its build number, and the checks
// that keep what a manifest names inside the program's own folders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

// The offered version as the manifest gives it. The Global fields come from section
// "GlobalOptions", the others from the program's section. Sha256 (key "SHA256") is this
// host's addition: the package's digest, which the download must match.
struct TqSU_VerData {
    std::string VerId;
    std::string Description;
    std::string DownloadUrl;
    std::string OriginalFileName;
    std::string ChecksumCRC32;
    std::string GlobalDeleteAfter;
    std::string GlobalDeleteBefore;
    std::string GlobalExecAfter;
    std::string GlobalExecBefore;
    std::string DeleteAfter;
    std::string DeleteBefore;
    std::string ExecAfter;
    std::string ExecBefore;
    std::string Sha256;
};

// A manifest longer than this is no manifest; reading stops there.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// A whole manifest, signature or description file; belvora::Error when it cannot be read or
// is longer than kMaxManifestBytes.
std::string ReadBoundedFile(const std::filesystem::path& file);

// Reads the program's section (names matched ignoring case); a missing "VerId" gives
// defaultVerId, every other missing value is empty. belvora::Error when two section headers
// match the same name.
TqSU_VerData ReadUpdateVersion(const std::filesystem::path& manifestFile, std::string_view section,
                               std::string_view defaultVerId);
TqSU_VerData ReadUpdateVersionText(std::string_view manifest, std::string_view section,
                                   std::string_view defaultVerId);

// The fourth word of a version text split at ',', '-', '.' and '_' (runs count as one), as a
// decimal number; 0 when there is no fourth word or it is no number.
int VersionBuild(std::string_view version);

// The four numbers of a version in strict form: four words of decimal digits (no sign, no
// blank, no leading zero), each two split by one of ',', '-', '.' and '_'; nothing otherwise.
using VersionNumbers = std::array<std::uint32_t, 4>;
std::optional<VersionNumbers> ParseVersionNumbers(std::string_view version);

// True when offered comes after current in the order of all four numbers; belvora::Error
// naming the text when either is not in strict form.
bool IsNewerVersion(std::string_view current, std::string_view offered);

// A list value split at ';', items trimmed of blanks, empty ones dropped.
std::vector<std::string> SplitUpdateList(std::string_view list);

// Raises belvora::Error when an offered update asks for what this host refuses: a "VerId"
// that is no plain name (it names files), no "SHA256"
// (or one that is not 64 hexadecimal digits), an "OriginalFileName" that is not a plain file
// name, a Delete item that is absolute, has a ".." component or is made of wildcards alone
// ("*", "*.*"), an Exec item that is not a plain file name. section names the program's section in
// the messages.
void CheckOfferedUpdate(const TqSU_VerData& offered, std::string_view section);

// A relative path of plain components (no "..", not absolute, no empty text, no quote); with
// plainName only one component.
bool IsConfinedName(std::string_view name, bool plainName);

} // namespace belvora
