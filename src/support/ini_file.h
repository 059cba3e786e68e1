// INI files held whole in memory and rewritten whole, keeping everything they do not touch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

// An INI document as a list of lines, so that saving it changes only what was written:
// - sections and keys are found ignoring the case of ASCII letters, and keep the spelling
//   they stood under in the file;
// - comments (";" or "#"), blank lines, unknown sections and keys, and lines that are neither
//   stay where they were;
// - a new key goes right after the last key line of its section, a new section at the end;
// - keys and values are trimmed of spaces and control bytes on reading; a value then standing
//   in one pair of quotes ("..." or '...') is read without them, so that it may begin or end
//   with blanks, and a value that would not read back as itself is written in double quotes;
// - when a section occurs twice, the first occurrence is the one read and written; erasing
//   removes every occurrence, so an erased section can never surface again.
// Text is UTF-8; the file's line-break style (LF or CRLF) and a leading byte-order mark are kept.
class IniFile {
public:
    IniFile() = default;

    static IniFile Parse(std::string_view text);
    std::string Serialize() const;

    // A missing file reads as an empty document; any other failure raises belvora::Error
    // naming the file and the reason.
    static IniFile Load(const std::filesystem::path& path);
    // Replaces the file atomically; belvora::Error names the file and the reason on failure.
    void Save(const std::filesystem::path& path) const;

    // Section names as they stand, in file order, each name once.
    std::vector<std::string> SectionNames() const;
    bool HasSection(std::string_view section) const;
    // Every section header's name as it stands, in file order, repeated ones included.
    std::vector<std::string> SectionHeaders() const;
    // Key names of the section as they stand, in file order, each name once.
    std::vector<std::string> KeyNames(std::string_view section) const;
    bool HasKey(std::string_view section, std::string_view key) const;

    // A missing key gives the default; so does an integer that cannot be read. Integers are
    // decimal with an optional sign, or hexadecimal after "0x" (up to 32 bits, read as the
    // two's complement pattern). A Boolean is an integer that is not 0.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Names and values that the file format cannot hold back (line breaks anywhere, "=" or a
    // leading comment or bracket in a key, "]" in a section name, empty names) raise
    // belvora::Error and change nothing.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value); // "1" or "0"

    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    enum class LineKind : std::uint8_t { Other, Section, Key };
    struct Line {
        LineKind kind = LineKind::Other;
        std::string text; // the line as it is written out
        std::string name; // section or key name as it stands
        std::string value;
    };

    // Index of the first header line of the section, or npos.
    std::size_t FindSection(std::string_view section) const;
    // One past the section's last line (the next header or the end).
    std::size_t SectionEnd(std::size_t header) const;
    std::size_t FindKey(std::size_t header, std::string_view key) const;

    std::vector<Line> lines_;
    bool crlf_ = false;
    bool byteOrderMark_ = false;
};

} // namespace belvora
