// Timing for the pipeline benchmarks: an automation server that adds up the time spent writing
// cells, opening and saving workbooks, and KENO with its fetching and reading timed.
#pragma once

#include "loaders/catalogue.h"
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

// KENO with its page fetching and its whole LoadDraws timed: parsing is the difference.
class TimedKeno : public TldrBelvora20x80 {
public:
    std::string GetPage(const std::string& url, bool utf8) override {
        const auto start = Clock::now();
        std::string page = TldrBelvora20x80::GetPage(url, utf8);
        fetch += Clock::now() - start;
        return page;
    }
    void LoadDraws(std::int32_t from, std::int32_t to, TDrawBuffer& buffer) override {
        const auto start = Clock::now();
        TldrBelvora20x80::LoadDraws(from, to, buffer);
        load += Clock::now() - start;
    }

    Clock::duration fetch{};
    Clock::duration load{};
};

} // namespace belvora::bench
