// Fuzzing the INI facility: arbitrary text parsed, read, edited, written out and read again.
#include "support/errors.h"
#include "support/ini_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) {
            return c >= 'a' && c <= 'z' ? char(c - 32) : c;
        };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// The input's first three parts, split at 0x01 bytes, name the section, key and value to write;
// the rest is the document.
struct Input {
    std::string_view section, key, value, document;
};

Input Split(std::string_view data) {
    Input in;
    std::string_view* parts[] = {&in.section, &in.key, &in.value};
    for (std::string_view* part : parts) {
        const std::size_t at = data.find('\x01');
        if (at == std::string_view::npos) {
            in.document = data;
            return in;
        }
        *part = data.substr(0, at);
        data.remove_prefix(at + 1);
    }
    in.document = data;
    return in;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using belvora::IniFile;
    const Input in = Split(std::string_view(reinterpret_cast<const char*>(data), size));

    IniFile ini = IniFile::Parse(in.document);
    const std::string text = ini.Serialize();
    Check(IniFile::Parse(text).Serialize() == text);

    for (const std::string& section : ini.SectionNames()) {
        Check(ini.HasSection(section));
        for (const std::string& key : ini.KeyNames(section)) {
            Check(ini.HasKey(section, key));
            (void)ini.ReadString(section, key, "");
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
        }
    }

    IniFile edited = ini;
    try {
        edited.WriteString(in.section, in.key, in.value);
    } catch (const belvora::Error&) {
        Check(edited.Serialize() == text); // refused writes change nothing
        return 0;
    }
    const IniFile reread = IniFile::Parse(edited.Serialize());
    Check(reread.Serialize() == edited.Serialize());
    // A value comes back as written, blanks and quotes at its ends included.
    Check(reread.ReadString(in.section, in.key, "\x02missing") == in.value);
    // Every other key of every section reads as before.
    for (const std::string& section : ini.SectionNames())
        for (const std::string& key : ini.KeyNames(section))
            if (!SameName(section, in.section) || !SameName(key, in.key))
                Check(reread.ReadString(section, key, "\x02") == ini.ReadString(section, key, ""));

    IniFile erased = reread;
    erased.DeleteKey(in.section, in.key);
    Check(!IniFile::Parse(erased.Serialize()).HasKey(in.section, in.key));
    erased.EraseSection(in.section);
    Check(!IniFile::Parse(erased.Serialize()).HasSection(in.section));
    return 0;
}
