// Displayed text of a number under a number format, as Russian Excel shows it.
#include "workbook/xlsx/display_text.h"

#include "workbook/xlsx/styles.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace belvora::xlsx {

namespace {

constexpr int kGeneralWidth = 11;
constexpr const char* kGroupSeparator = "\xC2\xA0"; // no-break space, as the Russian locale
constexpr char kDecimalSeparator = ',';

// Excel rounds halves away from zero; printf would round them to even.
double RoundHalfAway(double value, int decimals) {
    if (decimals > 15 || !std::isfinite(value))
        return value;
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    if (std::fabs(scaled) >= 1e15)
        return value;
    // Nudge by the representation error so that 1.005 counts as the half it was typed as.
    const double nudged = scaled + std::copysign(std::fabs(scaled) * 4 * 2.2e-16, scaled);
    return std::round(nudged) / scale;
}

void StripFraction(std::string& text) {
    const size_t point = text.find('.');
    if (point == std::string::npos)
        return;
    size_t end = text.size();
    while (end > point + 1 && text[end - 1] == '0')
        --end;
    if (end == point + 1)
        --end;
    text.erase(end);
}

std::string Localise(std::string text) {
    for (char& c : text)
        if (c == '.')
            c = kDecimalSeparator;
    return text;
}

std::string Exponential(double magnitude, int room) {
    char buffer[64];
    // room = characters for the mantissa: one digit, the point, the decimals.
    int decimals = room - 2;
    std::snprintf(buffer, sizeof buffer, "%.*E", std::max(decimals, 0), magnitude);
    std::string text = buffer;
    const size_t e = text.find('E');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e);
    if (exponent.size() > 4) {
        // Three exponent digits leave one decimal less.
        std::snprintf(buffer, sizeof buffer, "%.*E", std::max(decimals - 1, 0), magnitude);
        text = buffer;
        mantissa = text.substr(0, text.find('E'));
        exponent = text.substr(text.find('E'));
    }
    StripFraction(mantissa);
    return mantissa + exponent;
}

// Serial date to civil date, counting as Excel does (1900-02-29 exists, day 0 is 1900-01-00).
struct DateParts {
    int year = 1900, month = 1, day = 0;
    int hour = 0, minute = 0, second = 0, millis = 0;
    int weekday = 0; // 0 = Sunday
};

void CivilFromDays(long long z, int& y, int& m, int& d) {
    // Days since 1970-01-01 to civil date (proleptic Gregorian).
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(year + (m <= 2));
}

bool SerialToParts(double serial, bool date1904, int fractionDigits, DateParts& parts) {
    if (date1904)
        serial += 1462;
    if (!(serial >= 0) || serial >= 2958466)
        return false;
    // Round to the precision shown: whole seconds unless the format shows fractions.
    long long unit = 1000;
    for (int i = 0; i < fractionDigits && unit > 1; ++i)
        unit /= 10;
    long long ms = std::llround(serial * 86400000.0);
    ms = (ms + unit / 2) / unit * unit;
    long long days = ms / 86400000;
    long long rest = ms % 86400000;
    parts.hour = static_cast<int>(rest / 3600000);
    parts.minute = static_cast<int>(rest / 60000 % 60);
    parts.second = static_cast<int>(rest / 1000 % 60);
    parts.millis = static_cast<int>(rest % 1000);
    parts.weekday = static_cast<int>((days + 6) % 7);
    if (days == 0) {
        parts.year = 1900;
        parts.month = 1;
        parts.day = 0;
    } else if (days == 60) {
        parts.year = 1900;
        parts.month = 2;
        parts.day = 29;
    } else {
        // Serial 1 is 1900-01-01, which is day -25567 counted from 1970-01-01.
        const long long fromEpoch = days - 25568 - (days > 60 ? 1 : 0);
        CivilFromDays(fromEpoch, parts.year, parts.month, parts.day);
    }
    return true;
}

std::string Pad(long long value, int width) {
    std::string text = std::to_string(value);
    while (static_cast<int>(text.size()) < width)
        text.insert(text.begin(), '0');
    return text;
}

// One section of a format code, split at ';' outside quotes and brackets.
std::vector<std::string> SplitSections(std::string_view code) {
    std::vector<std::string> sections(1);
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const size_t close = code.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? code.size() : close + 1;
            sections.back().append(code.substr(i, end - i));
            i = end - 1;
        } else if (c == '\\' && i + 1 < code.size()) {
            sections.back().append(code.substr(i, 2));
            ++i;
        } else if (c == ';') {
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    return sections;
}

struct DateToken {
    enum Kind { kLiteral, kYear, kMonth, kMinute, kDay, kHour, kSecond, kAmPm, kElapsed };
    Kind kind;
    int count = 0;
    std::string text; // literal text, or the AM/PM spelling, or the elapsed unit
};

// A date format section cut into its tokens, with what the whole section decides.
struct DateFormat {
    std::vector<DateToken> tokens;
    bool twelveHour = false;
    int fractionDigits = 0; // of the seconds, the most any token shows
};

DateFormat TokenizeDate(std::string_view section) {
    DateFormat format;
    std::vector<DateToken>& tokens = format.tokens;
    bool& twelveHour = format.twelveHour;
    int& fractionDigits = format.fractionDigits;
    for (size_t i = 0; i < section.size();) {
        const char c = section[i];
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        auto run = [&](char letter) {
            size_t j = i;
            while (j < section.size() &&
                   (section[j] == letter || section[j] == static_cast<char>(letter - 32)))
                ++j;
            const int n = static_cast<int>(j - i);
            i = j;
            return n;
        };
        if (c == '"') {
            const size_t close = section.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? section.size() : close;
            tokens.push_back(
                {DateToken::kLiteral, 0, std::string(section.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (c == '\\' && i + 1 < section.size()) {
            tokens.push_back({DateToken::kLiteral, 0, std::string(section.substr(i + 1, 1))});
            i += 2;
        } else if (c == '_' || c == '*') {
            if (c == '_')
                tokens.push_back({DateToken::kLiteral, 0, " "});
            i += 2;
        } else if (c == '[') {
            const size_t close = section.find(']', i);
            const size_t end = close == std::string_view::npos ? section.size() : close;
            const std::string inner = AsciiLower(section.substr(i + 1, end - i - 1));
            if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
                (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
                tokens.push_back(
                    {DateToken::kElapsed, static_cast<int>(inner.size()), inner.substr(0, 1)});
            i = end + 1;
        } else if (lower == 'y') {
            tokens.push_back({DateToken::kYear, run('y'), ""});
        } else if (lower == 'm') {
            tokens.push_back({DateToken::kMonth, run('m'), ""});
        } else if (lower == 'd') {
            tokens.push_back({DateToken::kDay, run('d'), ""});
        } else if (lower == 'h') {
            tokens.push_back({DateToken::kHour, run('h'), ""});
        } else if (lower == 's') {
            tokens.push_back({DateToken::kSecond, run('s'), ""});
            if (i < section.size() && section[i] == '.') {
                size_t j = i + 1;
                while (j < section.size() && section[j] == '0')
                    ++j;
                if (j > i + 1) {
                    tokens.back().text = std::to_string(j - i - 1);
                    fractionDigits = std::max(fractionDigits, static_cast<int>(j - i - 1));
                    i = j;
                }
            }
        } else if (AsciiLower(section.substr(i, 5)) == "am/pm") {
            tokens.push_back({DateToken::kAmPm, 5, ""});
            twelveHour = true;
            i += 5;
        } else if (AsciiLower(section.substr(i, 3)) == "a/p") {
            tokens.push_back({DateToken::kAmPm, 3, ""});
            twelveHour = true;
            i += 3;
        } else {
            tokens.push_back({DateToken::kLiteral, 0, std::string(1, c == '.' ? '.' : c)});
            ++i;
        }
    }
    return format;
}

// "m" next to hours or seconds means minutes.
void ResolveMinutes(std::vector<DateToken>& tokens) {
    for (size_t t = 0; t < tokens.size(); ++t) {
        if (tokens[t].kind != DateToken::kMonth || tokens[t].count > 2)
            continue;
        for (size_t p = t; p-- > 0;) {
            if (tokens[p].kind == DateToken::kLiteral)
                continue;
            if (tokens[p].kind == DateToken::kHour || tokens[p].kind == DateToken::kElapsed)
                tokens[t].kind = DateToken::kMinute;
            break;
        }
        for (size_t n = t + 1; n < tokens.size(); ++n) {
            if (tokens[n].kind == DateToken::kLiteral)
                continue;
            if (tokens[n].kind == DateToken::kSecond)
                tokens[t].kind = DateToken::kMinute;
            break;
        }
    }
}

void AppendDateToken(std::string& out, const DateToken& token, const DateParts& parts,
                     bool twelveHour, double serial, bool date1904) {
    switch (token.kind) {
    case DateToken::kLiteral:
        out += token.text;
        break;
    case DateToken::kYear:
        out += token.count <= 2 ? Pad(parts.year % 100, 2) : Pad(parts.year, 4);
        break;
    case DateToken::kMonth:
        if (token.count == 1)
            out += std::to_string(parts.month);
        else if (token.count == 2)
            out += Pad(parts.month, 2);
        else if (token.count == 3)
            out += texts::kMonthShort[parts.month - 1];
        else
            out += texts::kMonthLong[parts.month - 1];
        break;
    case DateToken::kMinute:
        out += Pad(parts.minute, token.count >= 2 ? 2 : 1);
        break;
    case DateToken::kDay:
        if (token.count <= 2)
            out += Pad(parts.day, token.count);
        else
            out +=
                token.count == 3 ? texts::kDayShort[parts.weekday] : texts::kDayLong[parts.weekday];
        break;
    case DateToken::kHour: {
        int hour = parts.hour;
        if (twelveHour)
            hour = hour % 12 == 0 ? 12 : hour % 12;
        out += Pad(hour, token.count >= 2 ? 2 : 1);
        break;
    }
    case DateToken::kSecond:
        out += Pad(parts.second, token.count >= 2 ? 2 : 1);
        if (!token.text.empty()) {
            const int digits = std::stoi(token.text);
            out += kDecimalSeparator;
            out += Pad(parts.millis, 3).substr(0, static_cast<size_t>(std::min(digits, 3)));
        }
        break;
    case DateToken::kAmPm:
        if (token.count == 5)
            out += parts.hour < 12 ? "AM" : "PM";
        else
            out += parts.hour < 12 ? "A" : "P";
        break;
    case DateToken::kElapsed: {
        const double total = (date1904 ? serial + 1462 : serial);
        const double seconds = std::floor(total * 86400.0 + 0.5);
        long long value = static_cast<long long>(seconds);
        if (token.text == "h")
            value /= 3600;
        else if (token.text == "m")
            value /= 60;
        out += Pad(value, token.count);
        break;
    }
    }
}

std::string FormatDate(double serial, std::string_view section, bool date1904) {
    DateFormat format = TokenizeDate(section);
    ResolveMinutes(format.tokens);
    DateParts parts;
    if (!SerialToParts(serial, date1904, format.fractionDigits, parts))
        return "########";
    std::string out;
    for (const auto& token : format.tokens)
        AppendDateToken(out, token, parts, format.twelveHour, serial, date1904);
    return out;
}

std::string GroupDigits(const std::string& digits) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += kGroupSeparator;
        out += digits[i];
    }
    return out;
}

// What a numeric section asks for: literals before and after the digits, digit places,
// scaling, grouping and exponent.
struct NumericFormat {
    std::string prefix, suffix;
    int integerZeros = 0, decimalsRequired = 0, decimalsOptional = 0, percent = 0, scaleDown = 0;
    bool grouping = false, seenDigit = false, seenPoint = false, exponent = false;
    int exponentDigits = 0;
    bool exponentPlus = false;
};

// Sections made of 0 # ? , . % E+ and literals; anything else gives false.
bool ParseNumericSection(std::string_view section, NumericFormat& f) {
    for (size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        std::string literal;
        if (c == '"') {
            const size_t close = section.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? section.size() : close;
            literal = std::string(section.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '\\' && i + 1 < section.size()) {
            literal = std::string(section.substr(++i, 1));
        } else if (c == '_') {
            literal = " ";
            ++i;
        } else if (c == '*') {
            ++i;
            continue;
        } else if (c == '[') {
            const size_t close = section.find(']', i);
            if (close == std::string_view::npos)
                return false;
            i = close;
            continue;
        } else if (f.exponent && (c == '0' || c == '#')) {
            ++f.exponentDigits;
            continue;
        } else if (c == '0' || c == '#' || c == '?') {
            if (!f.suffix.empty())
                return false;
            f.seenDigit = true;
            if (f.seenPoint)
                (c == '0' ? f.decimalsRequired : f.decimalsOptional) += 1;
            else if (c == '0')
                ++f.integerZeros;
            continue;
        } else if (c == '.') {
            f.seenPoint = true;
            continue;
        } else if (c == ',') {
            if (f.seenDigit && !f.seenPoint && i + 1 < section.size() &&
                (section[i + 1] == '0' || section[i + 1] == '#' || section[i + 1] == '?'))
                f.grouping = true;
            else if (f.seenDigit)
                ++f.scaleDown;
            continue;
        } else if (c == '%') {
            ++f.percent;
            literal = "%";
        } else if ((c == 'E' || c == 'e') && i + 1 < section.size() &&
                   (section[i + 1] == '+' || section[i + 1] == '-')) {
            f.exponent = true;
            f.exponentPlus = section[i + 1] == '+';
            ++i;
            continue;
        } else if (c == '/' || c == 'G' || c == 'g' || c == '@') {
            return false;
        } else {
            literal = std::string(1, c);
        }
        (f.seenDigit ? f.suffix : f.prefix) += literal;
    }
    return true;
}

// The value scaled and printed with the section's decimals, in exponent form when asked.
std::string NumberDigits(double value, const NumericFormat& f) {
    for (int p = 0; p < f.percent; ++p)
        value *= 100;
    for (int s = 0; s < f.scaleDown; ++s)
        value /= 1000;
    const int decimals = f.decimalsRequired + f.decimalsOptional;
    std::string number;
    char buffer[400];
    if (f.exponent) {
        std::snprintf(buffer, sizeof buffer, "%.*E", decimals, value);
        std::string text = buffer;
        const size_t e = text.find('E');
        std::string mantissa = text.substr(0, e);
        int exp = std::atoi(text.c_str() + e + 1);
        std::string expText = Pad(std::abs(exp), std::max(f.exponentDigits, 1));
        number = mantissa + "E" + (exp < 0 ? "-" : (f.exponentPlus ? "+" : "")) + expText;
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, RoundHalfAway(value, decimals));
        number = buffer;
    }
    return number;
}

// Split, trim optional decimals, pad or drop the integer part, group, add the literals.
std::string LayOutNumber(const std::string& number, const NumericFormat& f) {
    const int decimals = f.decimalsRequired + f.decimalsOptional;
    std::string mantissaPart = number, exponentPart;
    if (const size_t e = number.find('E'); e != std::string::npos) {
        mantissaPart = number.substr(0, e);
        exponentPart = number.substr(e);
    }
    std::string integer = mantissaPart, fraction;
    if (const size_t point = mantissaPart.find('.'); point != std::string::npos) {
        integer = mantissaPart.substr(0, point);
        fraction = mantissaPart.substr(point + 1);
    }
    while (static_cast<int>(fraction.size()) > f.decimalsRequired && !fraction.empty() &&
           fraction.back() == '0')
        fraction.pop_back();
    if (integer == "0" && f.integerZeros == 0)
        integer.clear();
    while (static_cast<int>(integer.size()) < f.integerZeros)
        integer.insert(integer.begin(), '0');
    if (f.grouping)
        integer = GroupDigits(integer);
    std::string out = f.prefix + integer;
    if (!fraction.empty() || (f.seenPoint && f.decimalsRequired > 0))
        out += kDecimalSeparator + fraction;
    else if (f.seenPoint && decimals == 0)
        out += kDecimalSeparator;
    out += exponentPart + f.suffix;
    return out;
}

bool FormatNumeric(double value, std::string_view section, std::string& out) {
    NumericFormat format;
    if (!ParseNumericSection(section, format))
        return false;
    if (!format.seenDigit) {
        // A section of text only ("zero" for zero, say) shows that text.
        out = format.prefix;
        return !format.prefix.empty();
    }
    out = LayOutNumber(NumberDigits(value, format), format);
    return true;
}

} // namespace

std::string GeneralText(double value) {
    if (value == 0 || !std::isfinite(value))
        return std::isfinite(value) ? "0" : texts::kNumError;
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    const int room = kGeneralWidth - (negative ? 1 : 0);
    const std::string sign = negative ? "-" : "";
    const int exp10 = static_cast<int>(std::floor(std::log10(magnitude)));
    if (exp10 >= room || exp10 <= -5)
        return sign + Localise(Exponential(magnitude, room - 4));
    const int decimals = std::max(exp10 >= 0 ? room - (exp10 + 1) - 1 : room - 2, 0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, RoundHalfAway(magnitude, decimals));
    std::string text = buffer;
    StripFraction(text);
    if (static_cast<int>(text.size()) > room)
        return sign + Localise(Exponential(magnitude, room - 4));
    return sign + Localise(text);
}

std::string FormatNumber(double value, std::string_view code, bool date1904) {
    if (!std::isfinite(value))
        return texts::kNumError;
    std::vector<std::string> sections = SplitSections(code);
    std::string section = sections[0];
    bool absolute = false;
    if (value < 0 && sections.size() >= 2) {
        section = sections[1];
        absolute = true;
    } else if (value == 0 && sections.size() >= 3) {
        section = sections[2];
    }
    if (IsDateTimeCode(section))
        return FormatDate(value, section, date1904);
    const std::string lower = AsciiLower(section);
    if (lower.find("general") != std::string::npos || section.empty() || section == "@")
        return GeneralText(absolute ? std::fabs(value) : value);
    std::string out;
    const double shown = absolute ? std::fabs(value) : value;
    if (FormatNumeric(std::fabs(shown), section, out)) {
        if (shown < 0)
            out.insert(out.begin(), '-');
        return out;
    }
    return GeneralText(value);
}

} // namespace belvora::xlsx
