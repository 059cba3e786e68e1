// The program's own version, kept in a fixed-size record that packaging stamps into a built
// executable without rebuilding it, as a version resource can be edited.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace belvora {

// Room for the version text in the record, its terminating zero included.
inline constexpr std::size_t kVersionTextSize = 48;

// The record's "FileVersion" text; when that is empty, the four numbers compiled in, joined
// as "%d.%d.%d.%d" (major, minor, release, build).
std::string GetProgramVersion();

// Writes versionText into the record inside the executable file (its one occurrence of the
// record's tag), in place. belvora::Error when the file holds no record or more than one, or
// the text does not fit.
void StampVersionRecord(const std::filesystem::path& executable, std::string_view versionText);

} // namespace belvora
