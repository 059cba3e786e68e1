// User-visible texts of the support library.
#pragma once

namespace belvora::texts {

inline constexpr const char* kRangeCheckError = "Ошибка выхода за границы (Range check)";

inline constexpr const char* kCaptionError = "Ошибка";
inline constexpr const char* kCaptionInformation = "Информация";
inline constexpr const char* kCaptionAttention = "Внимание!";
inline constexpr const char* kCaptionWarning = "Предупреждение";
inline constexpr const char* kConfirmDeleteRecord = "Удалить выделенную запись?";

} // namespace belvora::texts
