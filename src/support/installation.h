// The installation settings: where the program's servers are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

// The results site when the installation names none; the real address is an installation setting.
inline constexpr const char* kDefaultSiteUrl = "https://www.belvora-loto.example";
// Far above what a real page takes; they only stop a server that never ends its answer.
inline constexpr std::int64_t kDefaultRequestTimeout = 300;
inline constexpr std::int64_t kDefaultMaxPageSize = std::int64_t{64} << 20;
// The update check as a whole, however many requests it makes, so that a slow update server
// cannot hold the program up for several request time-outs.
inline constexpr std::int64_t kDefaultUpdateCheckTimeout = 30;
// An update package is no page: it has a cap of its own.
inline constexpr std::int64_t kDefaultMaxPackageSize = std::int64_t{1} << 30;

struct InstallationSettings {
    std::string SiteUrl;         // base address of the operator's results site
    std::string UpdateUrl;       // base address of the update server
    std::string UpdatePublicKey; // base64 Ed25519 keys that update manifests are signed with
    std::string CaFile;          // extra trusted roots (PEM) for private servers and tests
    std::optional<std::string> ExcelProgId; // absent: the default ProgID; empty: none
    // Limits of one HTTP request: its whole duration, and the size of its decoded body.
    std::int64_t RequestTimeout = kDefaultRequestTimeout; // seconds
    std::int64_t MaxPageSize = kDefaultMaxPageSize;       // bytes
    // Limits of the self-update: the whole check's duration, and the package's size.
    std::int64_t UpdateCheckTimeout = kDefaultUpdateCheckTimeout; // seconds
    std::int64_t MaxPackageSize = kDefaultMaxPackageSize;         // bytes
    // Addresses shown in the about box.
    std::string ProjectSiteUrl;
    std::string BlogUrl;
    std::string VideoUrl;
    std::string Social1Url;
    std::string Social2Url;
    std::string DownloadPageUrl;
    std::string SupportMail;

    // Where the values were read from: the last file of the list, the one a user edits.
    std::filesystem::path SourceFile;

    // The value of a setting a command cannot do without; belvora::Error names the key and
    // the file when it is empty.
    const std::string& Require(std::string_view key) const;
};

// The files the running program's installation settings come from, the shipped ones first
// (support/file_locations.h decides them).
std::vector<std::filesystem::path> InstallationSettingsFiles();

// Reads section [Installation] of each file in turn, a key of a later file replacing the same
// key of an earlier one; keys no file has take the compiled-in defaults, a missing file adds
// nothing, an unreadable one raises belvora::Error naming it and the reason, and so does a limit
// that is not a whole number of at least 1 (naming the key, the file and the value).
InstallationSettings LoadInstallationSettings(const std::vector<std::filesystem::path>& files);
InstallationSettings LoadInstallationSettings(const std::filesystem::path& file);

} // namespace belvora
