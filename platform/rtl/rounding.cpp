// The runtime's rounding helpers.

#include "platform/rtl/formatters.h"

#include <cmath>
#include <limits>

namespace rtl {

namespace {

// The values from -2^63 on and below 2^63 fit a 64-bit integer.
constexpr long double kTwoTo63 = 9223372036854775808.0L;

} // namespace

int64_t Trunc(long double value)
{
    // Outside the 64-bit range (and for NaN) the processor's "integer indefinite".
    if (!(std::fabs(value) < kTwoTo63))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

long double Frac(long double value)
{
    return value - std::trunc(value);
}

int64_t Round(long double value)
{
    if (!(std::fabs(value) < kTwoTo63))
        return std::numeric_limits<int64_t>::min();
    return std::llrint(value); // the default rounding mode: to nearest, ties to even
}

} // namespace rtl
