// Readable test failures for draw records.
#pragma once

#include "loaders/records.h"

#include <ostream>

namespace belvora {

inline void PrintTo(const TDrawData& d, std::ostream* os) {
    *os << d.DrawNum << " \"" << d.DrawDate << "\" [";
    for (int n : d.Numbers)
        *os << n << " ";
    *os << "] [";
    for (int n : d.Extras)
        *os << n << " ";
    *os << "]";
}

} // namespace belvora
