#pragma once
// A sum of doubles that does not depend on the order of its terms: the terms are kept exactly, as a
// few non-overlapping partial sums (Shewchuk, "Adaptive Precision Floating-Point Arithmetic", 1997,
// the algorithm of Python's math.fsum), and value() is the exact sum rounded once, to nearest, ties
// to even. 0.1 + 0.2 + 0.3 gives 0.6 and 1e16 + 1 + 1 gives 1.0000000000000002e16 in every order,
// where adding as doubles gives 0.6000000000000001 or 1e16 depending on the order.

#include <vector>

namespace server {

class ExactSum {
public:
    ExactSum &operator+=(double term);
    // The exact sum of the terms, correctly rounded. A term that is infinite or not a number makes
    // the sum what adding them as doubles gives; a sum beyond the largest double is infinite.
    double value() const;

private:
    std::vector<double> m_partials; // non-overlapping, increasing in magnitude
    double m_special = 0;           // the infinite and not-a-number terms, added as doubles
    bool m_hasSpecial = false;
    bool m_overflow = false; // an intermediate sum of finite terms overflowed
    double m_overflowSign = 0;
};

} // namespace server
