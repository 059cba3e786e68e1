// Displayed text of a number under a number format, as Russian Excel shows it.
#pragma once

#include <string>
#include <string_view>

namespace belvora::xlsx {

// General format in a cell of standard width: at most 11 characters, decimal comma, whole
// numbers as digits, exponential form ("1E+11", "1,23457E-05") when the decimal form cannot
// show the number.
std::string GeneralText(double value);

// The number under a format code; date and time codes render the serial date (1900 or 1904
// date system). Codes the renderer does not know fall back to General.
std::string FormatNumber(double value, std::string_view code, bool date1904);

} // namespace belvora::xlsx
