// The installation settings, from the shipped file and the user's.
#include "support/installation.h"

#include "support/errors.h"
#include "support/file_locations.h"
#include "support/format_text.h"
#include "support/ini_file.h"
#include "support/texts.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

namespace belvora {

namespace {

// Builds one settings object by laying INI files over compiled-in defaults, in list order. Tables
// pair key names with pointers to members, so loading and the check in Require go through the same
// rows for text settings. Each file is read with the values gathered so far as its defaults, which
// is what lets a later file replace single keys. Limits and ExcelProgId take a path of their own,
// because for them a missing key must be told from an empty or bad one.
constexpr const char* kSection = "Installation";

struct Key {
    const char* name;
    std::string InstallationSettings::*field;
    const char* defaultValue;
};

// The compiled-in defaults; an installation overrides them in its .cfg file.
const Key kKeys[] = {
    {"SiteUrl", &InstallationSettings::SiteUrl, kDefaultSiteUrl},
    {"UpdateUrl", &InstallationSettings::UpdateUrl, "https://updates.belvora-loto.example"},
    {"UpdatePublicKey", &InstallationSettings::UpdatePublicKey, ""},
    {"CaFile", &InstallationSettings::CaFile, ""},
    {"ProjectSiteUrl", &InstallationSettings::ProjectSiteUrl, "https://www.belvora-loto.example"},
    {"BlogUrl", &InstallationSettings::BlogUrl, "https://blog.belvora-loto.example"},
    {"VideoUrl", &InstallationSettings::VideoUrl, "https://video.belvora-loto.example"},
    {"Social1Url", &InstallationSettings::Social1Url, "https://social1.belvora-loto.example"},
    {"Social2Url", &InstallationSettings::Social2Url, "https://social2.belvora-loto.example"},
    {"DownloadPageUrl", &InstallationSettings::DownloadPageUrl,
     "https://www.belvora-loto.example/download/"},
    {"SupportMail", &InstallationSettings::SupportMail, "support@belvora-loto.example"},
};

// Has no default column: the limits start from the member initialisers of InstallationSettings,
// whereas the text settings stay empty until the loader fills them from the other table.
struct LimitKey {
    const char* name;
    std::int64_t InstallationSettings::*field;
};

const LimitKey kLimitKeys[] = {
    {"RequestTimeout", &InstallationSettings::RequestTimeout},
    {"MaxPageSize", &InstallationSettings::MaxPageSize},
    {"UpdateCheckTimeout", &InstallationSettings::UpdateCheckTimeout},
    {"MaxPackageSize", &InstallationSettings::MaxPackageSize},
};

// A whole decimal number of at least 1; anything else is refused rather than taken for the
// default, so that a typing error cannot switch a limit off or make it unexpectedly short.
std::optional<std::int64_t> ParsePositive(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so 30s is caught by the end test; a
    // number too large for 64 bits is caught by the error code.
    if (error != std::errc() || end != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

} // namespace

const std::string& InstallationSettings::Require(std::string_view key) const {
    for (const Key& k : kKeys) {
        if (key == k.name) {
            const std::string& value = this->*k.field;
            if (value.empty()) {
                char message[1024];
                std::snprintf(message, sizeof message, texts::kSettingMissing, k.name,
                              SourceFile.c_str());
                throw Error(message);
            }
            // The reference points into this settings object and must not outlive it.
            return value;
        }
    }
    // Reached for the limits and ExcelProgId too, as only the text settings are in the table
    // searched.
    throw Error("unknown installation setting " + std::string(key));
}

std::vector<std::filesystem::path> InstallationSettingsFiles() {
    return ProgramFileLocations().installationSettings;
}

InstallationSettings LoadInstallationSettings(const std::vector<std::filesystem::path>& files) {
    InstallationSettings settings;
    for (const Key& k : kKeys)
        settings.*k.field = k.defaultValue;
    for (const std::filesystem::path& file : files) {
        const IniFile ini = IniFile::Load(file);
        // Set even when the file does not exist, so the last path of the list wins; an empty list
        // leaves it empty.
        settings.SourceFile = file;
        for (const Key& k : kKeys)
            settings.*k.field = ini.ReadString(kSection, k.name, settings.*k.field);
        for (const LimitKey& k : kLimitKeys) {
            if (!ini.HasKey(kSection, k.name))
                continue;
            // Read as text because ReadInteger would turn a bad number into its default without a
            // word and holds only 32 bits.
            const std::string text = ini.ReadString(kSection, k.name, "");
            const std::optional<std::int64_t> value = ParsePositive(text);
            if (!value)
                throw Error(FormatText(texts::kSettingNotPositive, {k.name, file.string(), text}));
            settings.*k.field = *value;
        }
        if (ini.HasKey(kSection, "ExcelProgId"))
            settings.ExcelProgId = ini.ReadString(kSection, "ExcelProgId", "");
    }
    return settings;
}

InstallationSettings LoadInstallationSettings(const std::filesystem::path& file) {
    return LoadInstallationSettings(std::vector{file});
}

} // namespace belvora
