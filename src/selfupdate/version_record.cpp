// The stampable version record and its reader and stamper.
#include "selfupdate/version_record.h"

#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/version.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace belvora {

namespace {

// The tag is what the stamper looks for. It is written down only reversed and turned round
// into the record at compile time, so that the executable holds it exactly once.
struct VersionRecord {
    char tag[32];
    char fileVersion[kVersionTextSize];
};

constexpr char kReversedTag[] = "1v:drocer-noisrev-arovleb";

constexpr VersionRecord MakeRecord() {
    VersionRecord record{};
    constexpr std::size_t length = sizeof kReversedTag - 1;
    for (std::size_t i = 0; i < length; ++i)
        record.tag[i] = kReversedTag[length - 1 - i];
    const char* text = version::kFileVersion;
    for (std::size_t i = 0; text[i] != '\0' && i + 1 < kVersionTextSize; ++i)
        record.fileVersion[i] = text[i];
    return record;
}

// volatile: the stamped bytes are read at run time, never folded in at compile time.
[[gnu::used]] const volatile VersionRecord kVersionRecord = MakeRecord();

std::string RecordTag() {
    std::string tag;
    for (std::size_t i = 0; i < sizeof kVersionRecord.tag; ++i)
        tag += kVersionRecord.tag[i];
    return tag;
}

} // namespace

std::string GetProgramVersion() {
    std::string text;
    for (std::size_t i = 0; i < kVersionTextSize && kVersionRecord.fileVersion[i] != '\0'; ++i)
        text += kVersionRecord.fileVersion[i];
    if (!text.empty())
        return text;
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%d.%d.%d.%d", version::kMajor, version::kMinor,
                  version::kRelease, version::kBuild);
    return numbers;
}

void StampVersionRecord(const std::filesystem::path& executable, std::string_view versionText) {
    if (versionText.size() >= kVersionTextSize || versionText.find('\0') != std::string_view::npos)
        throw Error("version text too long for the record: " + std::string(versionText));
    std::string bytes = ReadWholeFile(executable);
    const std::string tag = RecordTag();
    const std::size_t at = bytes.find(tag);
    if (at == std::string::npos || bytes.find(tag, at + 1) != std::string::npos)
        throw Error("no single version record in " + executable.string());
    char* text = bytes.data() + at + sizeof kVersionRecord.tag;
    std::fill(text, text + kVersionTextSize, '\0');
    std::copy(versionText.begin(), versionText.end(), text);
    std::fstream file(executable, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at + sizeof kVersionRecord.tag));
    file.write(text, kVersionTextSize);
    if (!file.flush())
        throw Error("cannot write the version record of " + executable.string());
}

} // namespace belvora
