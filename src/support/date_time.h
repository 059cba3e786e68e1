// Date-times as the program's records keep them: days since 1899-12-30 in local time, the
// fraction being the time of day.
#pragma once

#include <ctime>
#include <string>

namespace belvora {

// The date-time of 1970-01-01 00:00.
inline constexpr double kUnixEpochDateTime = 25569.0;

// The current local date and time.
double DateTimeNow();

// A moment of the system clock (seconds and nanoseconds since 1970 UTC) as a local date-time.
double LocalDateTimeOf(std::time_t seconds, long nanoseconds);

// "dd.mm.yyyy hh:mm:ss", the Russian form of a date and time; 0 gives "30.12.1899 00:00:00".
std::string DateTimeToText(double dateTime);

} // namespace belvora
