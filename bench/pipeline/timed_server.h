// An automation server for benchmarks: the native engine behind a layer that adds up the time
// spent writing cells, opening and saving workbooks.
#pragma once

#include "workbook/automation.h"

#include <chrono>
#include <string>

namespace belvora::bench {

using Clock = std::chrono::steady_clock;

struct WorkbookTimes {
    Clock::duration open{};  // Workbooks.Open and Workbooks.Add
    Clock::duration write{}; // every range and cell member: values, formats, borders
    Clock::duration save{};  // Save and SaveAs
};

inline constexpr const char* kTimedProgId = "Timed.Application";

// Registers the timed server under kTimedProgId for its lifetime; every instance it creates
// adds to times.
class TimedServer {
public:
    explicit TimedServer(WorkbookTimes& times);
    ~TimedServer();
    TimedServer(const TimedServer&) = delete;
    TimedServer& operator=(const TimedServer&) = delete;
};

} // namespace belvora::bench
