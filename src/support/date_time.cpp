// Date-times as the program's records keep them: days since 1899-12-30 in local time.
#include "support/date_time.h"

#include <cmath>
#include <cstdio>
#include <time.h>

namespace belvora {

namespace {

constexpr double kSecondsPerDay = 86400.0;

} // namespace

double LocalDateTimeOf(std::time_t seconds, long nanoseconds) {
    struct tm local {};
    long offset = 0;
    if (::localtime_r(&seconds, &local) != nullptr)
        offset = local.tm_gmtoff;
    const double shifted = static_cast<double>(seconds) + static_cast<double>(offset) +
                           static_cast<double>(nanoseconds) / 1e9;
    return kUnixEpochDateTime + shifted / kSecondsPerDay;
}

double DateTimeNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return LocalDateTimeOf(now.tv_sec, now.tv_nsec);
}

std::string DateTimeToText(double dateTime) {
    // Whole seconds, rounded, so that 0.99999 of a second does not show as the one before.
    const double seconds = std::round((dateTime - kUnixEpochDateTime) * kSecondsPerDay);
    const auto moment = static_cast<std::time_t>(seconds);
    struct tm parts {};
    if (::gmtime_r(&moment, &parts) == nullptr)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", parts.tm_mday,
                  parts.tm_mon + 1, parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

} // namespace belvora
