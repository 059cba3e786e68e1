// The table of Windows language ids, their POSIX locale names and abbreviations.
#include "support/locale_lang.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace belvora {

namespace {

// Finds the three-letter abbreviation for a Windows language id in one fixed table. A concrete id
// is matched against the id column; the two default ids go through the environment instead, which
// yields a POSIX name that is matched against the name column. An empty string comes back when
// nothing matches. No result is kept, so a default id follows the environment at the time of the
// call.
struct Language {
    std::uint16_t id;
    std::string_view posixName; // language_TERRITORY; empty where another id owns the name
    std::string_view abbreviation;
};

// Row order matters for the territory fallback, which takes the first row of a language: de_LU
// gives DEU because de_DE stands before de_CH and de_AT. A new territory placed ahead of such a
// row would take over that role.
constexpr Language kLanguages[] = {
    {0x0401, "ar_SA", "ARA"}, {0x0402, "bg_BG", "BGR"}, {0x0403, "ca_ES", "CAT"},
    {0x0404, "zh_TW", "CHT"}, {0x0405, "cs_CZ", "CSY"}, {0x0406, "da_DK", "DAN"},
    {0x0407, "de_DE", "DEU"}, {0x0408, "el_GR", "ELL"}, {0x0409, "en_US", "ENU"},
    {0x040A, "", "ESP"}, // Spanish with the traditional sort; es_ES is the modern 0x0C0A
    {0x040B, "fi_FI", "FIN"}, {0x040C, "fr_FR", "FRA"}, {0x040D, "he_IL", "HEB"},
    {0x040E, "hu_HU", "HUN"}, {0x040F, "is_IS", "ISL"}, {0x0410, "it_IT", "ITA"},
    {0x0411, "ja_JP", "JPN"}, {0x0412, "ko_KR", "KOR"}, {0x0413, "nl_NL", "NLD"},
    {0x0414, "nb_NO", "NOR"}, {0x0415, "pl_PL", "PLK"}, {0x0416, "pt_BR", "PTB"},
    {0x0418, "ro_RO", "ROM"}, {0x0419, "ru_RU", "RUS"}, {0x041A, "hr_HR", "HRV"},
    {0x041B, "sk_SK", "SKY"}, {0x041C, "sq_AL", "SQI"}, {0x041D, "sv_SE", "SVE"},
    {0x041E, "th_TH", "THA"}, {0x041F, "tr_TR", "TRK"}, {0x0420, "ur_PK", "URD"},
    {0x0421, "id_ID", "IND"}, {0x0422, "uk_UA", "UKR"}, {0x0423, "be_BY", "BEL"},
    {0x0424, "sl_SI", "SLV"}, {0x0425, "et_EE", "ETI"}, {0x0426, "lv_LV", "LVI"},
    {0x0427, "lt_LT", "LTH"}, {0x0428, "tg_TJ", "TAJ"}, {0x0429, "fa_IR", "FAR"},
    {0x042A, "vi_VN", "VIT"}, {0x042B, "hy_AM", "HYE"}, {0x042C, "az_AZ", "AZE"},
    {0x042D, "eu_ES", "EUQ"}, {0x042F, "mk_MK", "MKI"}, {0x0436, "af_ZA", "AFK"},
    {0x0437, "ka_GE", "KAT"}, {0x0438, "fo_FO", "FOS"}, {0x0439, "hi_IN", "HIN"},
    {0x043E, "ms_MY", "MSL"}, {0x043F, "kk_KZ", "KKZ"}, {0x0440, "ky_KG", "KYR"},
    {0x0441, "sw_KE", "SWK"}, {0x0442, "tk_TM", "TUK"}, {0x0443, "uz_UZ", "UZB"},
    {0x0444, "tt_RU", "TTT"}, {0x0450, "mn_MN", "MON"}, {0x0456, "gl_ES", "GLC"},
    {0x0804, "zh_CN", "CHS"}, {0x0807, "de_CH", "DES"}, {0x0809, "en_GB", "ENG"},
    {0x080A, "es_MX", "ESM"}, {0x080C, "fr_BE", "FRB"}, {0x0810, "it_CH", "ITS"},
    {0x0813, "nl_BE", "NLB"}, {0x0814, "nn_NO", "NON"}, {0x0816, "pt_PT", "PTG"},
    {0x0818, "ro_MD", "ROD"}, {0x0819, "ru_MD", "RUM"}, {0x081A, "sr_RS@latin", "SRL"},
    {0x0C04, "zh_HK", "ZHH"}, {0x0C07, "de_AT", "DEA"}, {0x0C09, "en_AU", "ENA"},
    {0x0C0A, "es_ES", "ESN"}, {0x0C0C, "fr_CA", "FRC"}, {0x0C1A, "sr_RS", "SRB"},
    {0x1004, "zh_SG", "ZHI"}, {0x1009, "en_CA", "ENC"}, {0x100C, "fr_CH", "FRS"},
    {0x1409, "en_NZ", "ENZ"}, {0x1809, "en_IE", "ENI"}, {0x007F, "", "IVL"}, // invariant
};

// Neither default id has a row in the table, and both resolve through the same environment
// variables.
constexpr std::uint32_t kUserDefault = 0x0400;
constexpr std::uint32_t kSystemDefault = 0x0800;

// The process's message language as language_TERRITORY (with "@latin" kept), or empty.
std::string PosixLanguage() {
    // The order is the POSIX precedence, and an empty variable counts as unset. The first one with
    // text decides, even if the table does not know its language.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        std::string name = value;
        const auto at = name.find('@');
        const std::string modifier = at == std::string::npos ? "" : name.substr(at);
        // With neither mark present both positions are npos and the name stays whole.
        // sr_RS.UTF-8@latin becomes sr_RS plus @latin, while de_DE@euro loses its modifier.
        name = name.substr(0, std::min(name.find('.'), at));
        return modifier == "@latin" ? name + modifier : name;
    }
    return {};
}

std::string AbbreviationOfPosixName(const std::string& name) {
    if (name.empty() || name == "C" || name == "POSIX")
        return {};
    // The whole name is tried first, or en_GB would end up at en_US.
    for (const auto& language : kLanguages) {
        if (language.posixName == name)
            return std::string(language.abbreviation);
    }
    // A territory the table lacks: the first entry of the same language.
    const std::string code = name.substr(0, name.find('_')) + "_";
    // The underscore makes the whole language code match, and a bare code works too: de becomes
    // de_ and finds de_DE.
    for (const auto& language : kLanguages) {
        if (language.posixName.starts_with(code))
            return std::string(language.abbreviation);
    }
    return {};
}

} // namespace

std::string LocaleLangAbbrev(std::uint32_t id) {
    // Bits 16 to 19 hold the sort order and are masked off below, so 0x10407 is looked up as
    // 0x0407 and gives DEU; an id with higher bits set gets an empty result.
    if ((id >> 20) != 0)
        return {};
    const std::uint32_t language = id & 0xFFFF;
    if (language == kUserDefault || language == kSystemDefault)
        return AbbreviationOfPosixName(PosixLanguage());
    for (const auto& entry : kLanguages) {
        if (entry.id == language)
            return std::string(entry.abbreviation);
    }
    return {};
}

} // namespace belvora
