// The process's high-water mark of resident memory, for tests that a hostile input cannot make
// the program hold more than a bounded amount.
#pragma once

#include <cstdint>
#include <sys/resource.h>

namespace belvora::testing {

// Peak resident set size of this process so far, in bytes.
inline std::int64_t PeakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::int64_t{usage.ru_maxrss} * 1024; // Linux reports kilobytes
}

} // namespace belvora::testing
