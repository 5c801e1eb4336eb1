#include "server/exactsum.h"

#include <cmath>
#include <utility>

namespace server {

ExactSum &ExactSum::operator+=(double x)
{
    if (!std::isfinite(x)) {
        m_special += x;
        m_hasSpecial = true;
        return *this;
    }
    // Each partial is added to x without error: hi is the rounded sum, lo exactly what rounding lost.
    std::size_t kept = 0;
    for (double y : m_partials) {
        if (std::fabs(x) < std::fabs(y))
            std::swap(x, y);
        const double hi = x + y;
        const double lo = y - (hi - x);
        if (lo != 0)
            m_partials[kept++] = lo;
        x = hi;
    }
    if (!std::isfinite(x)) {
        // Finite terms whose exact sum leaves the range of doubles.
        m_overflow = true;
        m_overflowSign = x;
        m_partials.clear();
        return *this;
    }
    m_partials.resize(kept);
    if (x != 0)
        m_partials.push_back(x);
    return *this;
}

double ExactSum::value() const
{
    if (m_hasSpecial)
        return m_special;
    if (m_overflow)
        return m_overflowSign;
    // From the largest partial down, until a step loses something: the rest cannot change the
    // rounding but for a tie, which the next partial's sign breaks.
    std::size_t n = m_partials.size();
    if (n == 0)
        return 0;
    double hi = m_partials[--n], lo = 0;
    while (n > 0) {
        const double x = hi, y = m_partials[--n];
        hi = x + y;
        lo = y - (hi - x);
        if (lo != 0)
            break;
    }
    if (n > 0 && ((lo < 0 && m_partials[n - 1] < 0) || (lo > 0 && m_partials[n - 1] > 0))) {
        // hi + lo lies exactly halfway between two doubles, and what is below tips it away from hi.
        const double y = lo * 2, x = hi + y;
        if (y == x - hi)
            hi = x;
    }
    return hi;
}

} // namespace server
