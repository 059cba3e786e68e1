// INI files held whole in memory and rewritten whole, keeping everything they do not touch.
#include "support/ini_file.h"

#include "support/ascii_case.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/texts.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace belvora {

namespace {

// Turns INI text into a flat list of lines and back into text. Parse classifies the lines and
// keeps each one's written text beside the name and value read from it; lookups scan the list by
// kind and name, edits replace, insert or erase entries, and Serialize joins the written texts
// again. Text and value of a key line must therefore change together. Nothing indexes the list, so
// a position from FindSection or FindKey holds only until lines before it are inserted or erased.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t npos = std::string::npos;

std::string_view Trim(std::string_view s) {
    // The cast matters where char is signed: bytes of UTF-8 letters would otherwise be negative,
    // compare below the blank and be cut off the ends of a value.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

bool IsQuoted(std::string_view s) {
    return s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\'');
}

// A value as read: trimmed, then one pair of quotes around the whole taken off, as Windows
// reads INI files; inside the quotes, blanks at either end are part of the value.
std::string_view ValueOf(std::string_view written) {
    written = Trim(written);
    return IsQuoted(written) ? written.substr(1, written.size() - 2) : written;
}

// A value as written: in quotes when reading it plain would change it.
std::string WrittenValue(std::string_view value) {
    // Only the outer pair comes off on reading, so quotes inside need no escape: 'x' with its own
    // quotes is written as "'x'" and reads back as 'x'.
    if (Trim(value) != value || IsQuoted(value))
        return "\"" + std::string(value) + "\"";
    return std::string(value);
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

bool IsHeader(std::string_view trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// Names are looked up trimmed, as they are read; a name that would not read back as itself is
// refused when writing.
void CheckSectionName(std::string_view section) {
    if (section.empty() || Trim(section) != section || HasLineBreak(section) ||
        section.find(']') != std::string_view::npos)
        throw Error(texts::kBadSectionName + std::string(section) + "\"");
}

void CheckKeyName(std::string_view key) {
    // A leading bracket is refused because the whole line could then look like a header: key [a
    // with value b] would be written as [a=b].
    if (key.empty() || Trim(key) != key || HasLineBreak(key) ||
        key.find('=') != std::string_view::npos || IsComment(key) || key.front() == '[')
        throw Error(texts::kBadKeyName + std::string(key) + "\"");
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
    text = Trim(text);
    // A bare 0x is too short for this branch and fails below at the x, as does a signed form such
    // as -0x10.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint64_t value = 0;
        for (char c : text.substr(2)) {
            int digit = 0;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(digit);
            // Checked after each digit, so the 64-bit accumulator cannot overflow however long the
            // text is.
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        // Values from 0x80000000 up come out negative: 0xFFFFFFFF gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is one above the largest positive result because the sign is not applied yet:
        // 2147483648 must pass here for -2147483648 to be readable, and without a minus it is
        // refused further down.
        if (value > 0x80000000LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 0x7FFFFFFFLL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        ini.byteOrderMark_ = true;
        // Left in place, the mark would stand before the first line's bracket, and a header there
        // would not be recognised, since Trim does not remove these bytes.
        text.remove_prefix(kByteOrderMark.size());
    }
    // The first line's ending sets the file's style (a text without any LF counts as CRLF when
    // it ends in CR). Only in a CRLF file is a CR taken off each line; elsewhere a stray CR
    // stays part of its line and is written back as it was.
    const std::size_t firstBreak = text.find('\n');
    ini.crlf_ = firstBreak == std::string_view::npos
                    ? !text.empty() && text.back() == '\r'
                    : firstBreak > 0 && text[firstBreak - 1] == '\r';
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (ini.crlf_ && !raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);

        Line line;
        line.text = raw;
        std::string_view trimmed = Trim(raw);
        if (IsHeader(trimmed)) {
            line.kind = LineKind::Section;
            line.name = Trim(trimmed.substr(1, trimmed.size() - 2));
            inSection = true;
        } else if (inSection && !IsComment(trimmed)) {
            // Key lines before the first header stay of kind Other: they are written back but
            // cannot be looked up. The first equals sign splits, so url=a=b has the value a=b, and
            // a line with nothing before the sign is no key.
            std::size_t eq = trimmed.find('=');
            if (eq != std::string_view::npos && !Trim(trimmed.substr(0, eq)).empty()) {
                line.kind = LineKind::Key;
                line.name = Trim(trimmed.substr(0, eq));
                line.value = ValueOf(trimmed.substr(eq + 1));
            }
        }
        ini.lines_.push_back(std::move(line));
    }
    return ini;
}

std::string IniFile::Serialize() const {
    const std::string_view eol = crlf_ ? "\r\n" : "\n";
    std::string out;
    if (byteOrderMark_)
        out += kByteOrderMark;
    for (const Line& line : lines_) {
        // The last line gets a line break too, even if the parsed text ended without one.
        out += line.text;
        out += eol;
    }
    return out;
}

IniFile IniFile::Load(const std::filesystem::path& path) {
    struct stat info {};
    // Only a path that does not exist, or that runs through something that is no directory, counts
    // as missing. Taking other failures for an empty document would let a later Save replace a
    // file that was merely unreadable.
    if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return IniFile();
    return Parse(ReadWholeFile(path));
}

void IniFile::Save(const std::filesystem::path& path) const {
    WriteFileAtomically(path, Serialize());
}

std::size_t IniFile::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == LineKind::Section && EqualsIgnoringAsciiCase(lines_[i].name, section))
            return i;
    return npos;
}

std::size_t IniFile::SectionEnd(std::size_t header) const {
    // The header must be a real index: npos would wrap round to 0 here, so callers test for it
    // first.
    std::size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != LineKind::Section)
        ++i;
    return i;
}

std::size_t IniFile::FindKey(std::size_t header, std::string_view key) const {
    if (header == npos)
        return npos;
    const std::size_t end = SectionEnd(header);
    // The search stops at the next header, so keys under a later repeat of the section are not
    // seen.
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == LineKind::Key && EqualsIgnoringAsciiCase(lines_[i].name, key))
            return i;
    return npos;
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    // A header counts only if looking up its name leads back to it, so [Main] followed by [MAIN]
    // gives just Main.
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == LineKind::Section && FindSection(lines_[i].name) == i)
            names.push_back(lines_[i].name);
    return names;
}

std::vector<std::string> IniFile::SectionHeaders() const {
    std::vector<std::string> names;
    for (const Line& line : lines_)
        if (line.kind == LineKind::Section)
            names.push_back(line.name);
    return names;
}

bool IniFile::HasSection(std::string_view section) const {
    return FindSection(section) != npos;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    const std::size_t header = FindSection(section);
    if (header == npos)
        return names;
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == LineKind::Key && FindKey(header, lines_[i].name) == i)
            names.push_back(lines_[i].name);
    return names;
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
    return FindKey(FindSection(section), key) != npos;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const std::size_t at = FindKey(FindSection(section), key);
    return std::string(at == npos ? defaultValue : std::string_view(lines_[at].value));
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
    const std::size_t at = FindKey(FindSection(section), key);
    if (at == npos)
        return defaultValue;
    return ParseInteger(lines_[at].value).value_or(defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // Words such as true or yes are no integers and therefore give the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // The checks come before the first change, so a refused write does not leave a new empty
    // section behind.
    CheckSectionName(section);
    CheckKeyName(key);
    if (HasLineBreak(value))
        throw Error(texts::kBadValue + std::string(key) + "\"");

    std::size_t header = FindSection(section);
    if (header == npos) {
        if (!lines_.empty() && !Trim(lines_.back().text).empty())
            lines_.push_back(Line{});
        lines_.push_back(
            Line{LineKind::Section, "[" + std::string(section) + "]", std::string(section), {}});
        header = lines_.size() - 1;
    }
    const std::size_t at = FindKey(header, key);
    if (at != npos) {
        Line& line = lines_[at];
        line.value = value;
        // The name keeps the file's spelling, but the line's layout is made anew: writing 2 over
        // Key = 1 gives Key=2.
        line.text = line.name + "=" + WrittenValue(value);
        return;
    }
    // Starts right behind the header for a section without keys. With the header at 0, a key at 1,
    // a blank line at 2 and the next header at 3, the new key goes in at 2, ahead of the blank
    // line.
    std::size_t insertAt = header + 1;
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == LineKind::Key)
            insertAt = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  Line{LineKind::Key, std::string(key) + "=" + WrittenValue(value),
                       std::string(key), std::string(value)});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
    // Each erase shifts the lines behind it, so the section is looked up afresh. Its comments and
    // blank lines up to the next header go with it.
    for (std::size_t header = FindSection(section); header != npos; header = FindSection(section)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
    }
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    const std::size_t header = FindSection(section);
    // Removing only the first match would bring a repeated key's next value to light. The header's
    // index stays good because the erased lines lie after it.
    for (std::size_t at = FindKey(header, key); at != npos; at = FindKey(header, key))
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace belvora
