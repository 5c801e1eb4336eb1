#pragma once
// Decimal digits of a floating value as the original platform's runtime prints them. Its printer
// (Free Pascal's Str for an 80-bit value) first rounds the exact value to 21 significant digits,
// ties to even, and then rounds that digit string half up to the digits it prints: 17 for the
// number formatter, 15 for the general float-to-text form. Rounding twice is visible: the double
// nearest 0.105 is 0.10499999999999999611..., whose 17 digits read 0.10500000000000000, so the
// pattern "0.00" writes 0.11. The formatters round the printed digits once more, half up.

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace rtl::detail {

struct PrintedDigits {
    uint8_t digit[24]; // digit[0] is the leading digit (non-zero unless the value is zero)
    int count;         // digits printed, zero-padded: digit[0..count-1]
    int exponent;      // value = digit[0].digit[1]... x 10^exponent
    bool negative;
    bool zero;
    bool infinite;
    bool nan;
};

// Rounds buf[0..n) to nMax digits; n becomes the digits left. Returns 1 when the rounding carried
// out of the first digit (the exponent grows by one). Half up, unless halfEven. The half-up mode
// carries the printer's own rule that a 4 followed only by 9s up to an 8 or 9 in the next to last
// place rounds up as well.
inline int roundDigits(uint8_t *buf, int &n, int nMax, bool halfEven)
{
    int last = n;
    n = nMax;
    uint8_t round = buf[nMax];
    if (!halfEven && round == 4 && nMax < last - 3 && buf[last - 2] >= 8) {
        int i = last - 2;
        do
            --i;
        while (i != nMax && buf[i] == 9);
        if (i == nMax)
            round = 9;
    }
    if (round < 5)
        return 0;
    if (round == 5 && halfEven && (nMax == 0 || (buf[nMax - 1] & 1) == 0)) {
        uint8_t sticky = 0;
        while (last > nMax + 1 && sticky == 0)
            sticky = buf[--last];
        if (sticky == 0)
            return 0; // an exact half on an even digit stays
    }
    while (nMax > 0) {
        --nMax;
        if (++buf[nMax] < 10) {
            n = nMax + 1;
            return 0;
        }
    }
    buf[0] = 1;
    n = 1;
    return 1;
}

// The value's digits as the platform prints them with `printed` significant digits (2..21).
inline PrintedDigits printedDigits(long double value, int printed)
{
    PrintedDigits r{};
    r.negative = std::signbit(value);
    r.count = printed;
    if (std::isnan(value)) {
        r.nan = true;
        r.negative = false; // the printer writes a NaN without sign
        return r;
    }
    if (std::isinf(value)) {
        r.infinite = true;
        return r;
    }
    if (value == 0) {
        r.zero = true;
        return r;
    }
    // 40 significant digits of the exact binary value: enough to decide both roundings except
    // for values within 1e-40 of a tie, which an 80-bit value cannot reach.
    char text[64];
    const int len = std::snprintf(text, sizeof text, "%.39Le", std::fabs(value));
    uint8_t buf[48] = {};
    int n = 0;
    int i = 0;
    for (; i < len && text[i] != 'e'; ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            buf[n++] = static_cast<uint8_t>(text[i] - '0');
    }
    int exponent = 0;
    if (i < len) {
        const bool minus = text[i + 1] == '-';
        for (i += 2; i < len; ++i)
            exponent = exponent * 10 + (text[i] - '0');
        if (minus)
            exponent = -exponent;
    }
    // The printer generates every digit of the integer part, trailing zeros included, and the
    // fraction only up to its last non-zero digit; the count matters to its rounding rule.
    while (n > 1 && buf[n - 1] == 0)
        --n;
    if (exponent >= n)
        n = exponent + 1 < 40 ? exponent + 1 : 40;
    if (n > 21)
        exponent += roundDigits(buf, n, 21, true);
    if (n > printed)
        exponent += roundDigits(buf, n, printed, false);
    for (int k = 0; k < printed; ++k)
        r.digit[k] = k < n ? buf[k] : 0;
    r.exponent = exponent;
    return r;
}

} // namespace rtl::detail
