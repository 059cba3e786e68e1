// The chi-squared read: the regularized incomplete gamma function by its power series below
// x = a + 1 and by its continued fraction above, where each converges fast.
#include "stats/chi_squared.h"

#include <cmath>
#include <limits>

namespace belvora::stats {

namespace {

constexpr int kMaxIterations = 100000;
constexpr double kEpsilon = 1e-16;
// Smaller than any term the continued fraction can meet, but not a denormal.
constexpr double kTiny = 1e-300;

// exp(-x) x^a / Gamma(a), in logarithms so that neither factor overflows on its own.
double Prefactor(double a, double x) {
    return std::exp(a * std::log(x) - x - std::lgamma(a));
}

// P(a, x) = e^-x x^a / Gamma(a + 1) * sum_n x^n / ((a + 1) ... (a + n)).
double LowerBySeries(double a, double x) {
    double term = 1.0 / a;
    double sum = term;
    for (int n = 1; n < kMaxIterations; ++n) {
        term *= x / (a + n);
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * kEpsilon)
            break;
    }
    return sum * Prefactor(a, x);
}

// Q(a, x) = e^-x x^a / Gamma(a) * 1 / (x + 1 - a - 1 (1 - a) / (x + 3 - a - ...)), evaluated by
// the modified Lentz method.
double UpperByContinuedFraction(double a, double x) {
    double b = x + 1.0 - a;
    double c = 1.0 / kTiny;
    double d = 1.0 / b;
    double fraction = d;
    for (int n = 1; n < kMaxIterations; ++n) {
        const double an = -n * (n - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < kTiny)
            d = kTiny;
        c = b + an / c;
        if (std::fabs(c) < kTiny)
            c = kTiny;
        d = 1.0 / d;
        const double step = d * c;
        fraction *= step;
        if (std::fabs(step - 1.0) < kEpsilon)
            break;
    }
    return fraction * Prefactor(a, x);
}

bool OutsideDomain(double a, double x) {
    return !(a > 0) || !(x >= 0) || std::isinf(a);
}

} // namespace

double RegularizedGammaP(double a, double x) {
    if (OutsideDomain(a, x))
        return std::numeric_limits<double>::quiet_NaN();
    if (x == 0)
        return 0;
    if (std::isinf(x))
        return 1;
    if (x < a + 1.0)
        return LowerBySeries(a, x);
    return 1.0 - UpperByContinuedFraction(a, x);
}

double RegularizedGammaQ(double a, double x) {
    if (OutsideDomain(a, x))
        return std::numeric_limits<double>::quiet_NaN();
    if (x == 0)
        return 1;
    if (std::isinf(x))
        return 0;
    if (x < a + 1.0)
        return 1.0 - LowerBySeries(a, x);
    return UpperByContinuedFraction(a, x);
}

double ChiSquaredUpperTail(double statistic, int degrees) {
    if (degrees <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (!(statistic > 0))
        return 1;
    return RegularizedGammaQ(degrees / 2.0, statistic / 2.0);
}

ChiSquared ChiSquaredUniform(std::span<const long long> counts, double expected) {
    ChiSquared result;
    result.degrees = static_cast<int>(counts.size()) - 1;
    if (!(expected > 0) || result.degrees <= 0)
        return result;
    for (long long count : counts) {
        const double deviation = static_cast<double>(count) - expected;
        result.statistic += deviation * deviation / expected;
    }
    result.p = ChiSquaredUpperTail(result.statistic, result.degrees);
    return result;
}

} // namespace belvora::stats
