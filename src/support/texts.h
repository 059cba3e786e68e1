// User-visible texts of the support library.
#pragma once

namespace belvora::texts {

inline constexpr const char* kRangeCheckError = "Ошибка выхода за границы (Range check)";

} // namespace belvora::texts
