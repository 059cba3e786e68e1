// The chi-squared goodness-of-fit read and the special function under its p-value.
#pragma once

#include <span>

namespace belvora::stats {

// The regularized lower and upper incomplete gamma functions P(a, x) and Q(a, x) = 1 - P(a, x)
// for a > 0 and x >= 0; NaN outside that domain. Q is computed directly where it is small, so
// a far tail keeps its relative precision.
double RegularizedGammaP(double a, double x);
double RegularizedGammaQ(double a, double x);

// The probability that a chi-squared variable with `degrees` degrees of freedom exceeds
// `statistic`: Q(degrees / 2, statistic / 2). 1 for a statistic of 0 or below.
double ChiSquaredUpperTail(double statistic, int degrees);

struct ChiSquared {
    double statistic = 0;
    int degrees = 0;
    double p = 1;
};

// Observed counts against one expected count for every cell, with counts.size() - 1 degrees
// of freedom. An expected count of 0 or less gives statistic 0 and p 1.
ChiSquared ChiSquaredUniform(std::span<const long long> counts, double expected);

} // namespace belvora::stats
