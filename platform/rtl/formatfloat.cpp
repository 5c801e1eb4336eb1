// The number formatter: FormatFloat follows Free Pascal's FloatToTextFmt (the runtime the original
// platform's behaviour is checked against) step by step, quirks included; where a step is
// surprising the comment says so.

#include "platform/rtl/conversions_p.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/floatdigits_p.h"
#include "platform/rtl/formatters.h"

#include <cmath>
#include <limits>

namespace rtl {

namespace {

using detail::generalFloat;
using detail::PrintedDigits;
using detail::printedDigits;
using detail::TextBuffer;

// The platform's decimal form of a value about to be formatted: up to 18 digits as characters
// ('\0' ends them), the count of digits before the decimal point, and the sign.
struct FloatRec {
    int exponent;
    bool negative;
    char digits[19];
};

constexpr int kInfExponent = 32767;
constexpr int kNanExponent = -32768;

constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
                                  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};

int decimalLength(uint64_t v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Rounds to `decimals` places with plain long double arithmetic when the value is far enough
// from a half that the printer's 17-digit rounding (which moves it by less than one unit in the
// 17th digit) cannot change the outcome; false when the slow path must decide.
bool fastDecimal(FloatRec &rec, long double value, int decimals)
{
    if (decimals > 18 || !std::isfinite(value) || value == 0)
        return false;
    const long double y = std::fabs(value) * kPow10[decimals];
    // Below a half the result has no digits and its exponent would need the printed digits.
    if (!(y >= 0.5L && y < 1e15L))
        return false;
    const long double whole = std::floor(y);
    const long double fraction = y - whole; // exact
    uint64_t q = static_cast<uint64_t>(whole);
    const int nq = q == 0 ? 0 : decimalLength(q);
    // One unit of the 17th significant digit, in units of the last decimal, plus the product's
    // own rounding error.
    const long double margin = 1.0L / kPow10[17 - nq] + y * 0x1p-62L;
    if (!(std::fabs(fraction - 0.5L) > margin))
        return false;
    if (fraction > 0.5L)
        ++q;
    char tmp[20];
    int n = 0;
    while (q != 0) {
        tmp[n++] = char('0' + q % 10);
        q /= 10;
    }
    int k = 0;
    int first = 0;
    while (first < n && tmp[first] == '0') // trailing zeros of the number are not digits
        ++first;
    for (int i = n - 1; i >= first; --i)
        rec.digits[k++] = tmp[i];
    rec.digits[k] = 0;
    rec.exponent = n - decimals;
    rec.negative = value < 0;
    return true;
}

// FloatToDecimal: the printed 17 digits, rounded half up to `precision` significant digits or
// to `decimals` places, whichever keeps fewer.
void floatToDecimal(FloatRec &rec, long double value, int precision, int decimals)
{
    if (precision == 18 && fastDecimal(rec, value, decimals))
        return;
    const PrintedDigits d = printedDigits(value, 17);
    rec.negative = d.negative;
    rec.digits[0] = 0;
    if (d.nan) {
        rec.exponent = kNanExponent;
        return;
    }
    if (d.infinite) {
        rec.exponent = kInfExponent;
        return;
    }
    if (d.zero) {
        rec.exponent = 0;
        rec.negative = false;
        return;
    }
    for (int i = 0; i < 17; ++i)
        rec.digits[i] = char('0' + d.digit[i]);
    rec.digits[17] = rec.digits[18] = '0';
    rec.exponent = d.exponent + 1;
    int n = decimals + rec.exponent < precision ? decimals + rec.exponent : precision;
    if (n >= 19)
        n = 18;
    if (n == 0) {
        if (rec.digits[0] >= '5') {
            rec.digits[0] = '1';
            rec.digits[1] = 0;
            ++rec.exponent;
        } else {
            rec.digits[0] = 0;
        }
    } else if (n > 0) {
        if (rec.digits[n] >= '5') {
            do {
                rec.digits[n] = 0;
                --n;
                ++rec.digits[n];
            } while (n != 0 && rec.digits[n] > '9');
            if (rec.digits[0] > '9') {
                rec.digits[0] = '1';
                ++rec.exponent;
            }
        } else {
            rec.digits[n] = '0';
            while (n > -1 && rec.digits[n] == '0') {
                rec.digits[n] = 0;
                --n;
            }
        }
    } else {
        rec.digits[0] = 0;
    }
}

// The literals of a number pattern: the text between a quote mark (' or ") and the next mark of
// the same kind. A mark of the other kind inside a literal is not written either.
class Literals {
public:
    // Whether c is a quote mark; a mark opens or closes a literal.
    bool isMark(char16_t c)
    {
        if (c != u'"' && c != u'\'')
            return false;
        if (m_inside)
            m_inside = c != m_quote;
        else {
            m_inside = true;
            m_quote = c;
        }
        return true;
    }
    bool inside() const { return m_inside; }

private:
    bool m_inside = false;
    char16_t m_quote = 0;
};

// One section of a number pattern, analysed and written (FloatToTextFmt).
class NumberPattern {
public:
    NumberPattern(const QChar *section, int length, const TFormatSettings &fs)
        : m_section(section), m_length(length), m_fs(fs)
    {
        analyze();
    }

    bool prepare(long double value)
    {
        int precision, decimals;
        if (m_scientific) {
            precision = m_requestedDigits;
            decimals = 9999;
        } else {
            precision = 18;
            decimals = m_requestedDigits - m_decimalPos + 1;
        }
        floatToDecimal(m_fv, value, precision, decimals);
        m_distToDecimal = m_decimalPos - 1;
        if (m_scientific) {
            m_padZeroes = 0;
        } else {
            m_padZeroes = m_fv.exponent - (m_decimalPos - 1);
            if (m_padZeroes >= 0)
                m_distToDecimal = m_fv.exponent;
        }
        m_available = -1;
        while (m_available < 18 && m_fv.digits[m_available + 1] != 0)
            ++m_available;
        m_zero = value == 0;
        // Values the pattern cannot show go to the general form instead.
        const int e = m_fv.exponent;
        return !((e >= 18 && !m_scientific) || e == 0x7FF || e == 0x800);
    }

    void write(TextBuffer &out, bool minusSign)
    {
        m_out = &out;
        m_current = 0;
        if (minusSign)
            out.add(u'-');
        Literals literals;
        for (int i = 1; i <= m_length; ++i) {
            char16_t c = at(i);
            if (literals.isMark(c)) {
                // the marks are not written
            } else if (literals.inside()) {
                out.add(c);
            } else {
                switch (c) {
                case u'0':
                case u'#': copyDigit(); break;
                case u'.':
                case u',': break; // placed by writeDigit
                case u'e':
                case u'E':
                    out.add(c);
                    if (m_scientific) {
                        ++i;
                        if (i <= m_length) {
                            c = at(i);
                            if (c == u'+' || c == u'-') {
                                writeExponent(c, m_fv.exponent - m_decimalPos + 1);
                                while (i < m_length && at(i + 1) == u'0')
                                    ++i;
                            }
                        }
                    } else if (i < m_length) {
                        ++i;
                        out.add(at(i));
                    }
                    break;
                default: out.add(c);
                }
            }
        }
    }

    const FloatRec &rec() const { return m_fv; }

private:
    char16_t at(int i) const { return m_section[i - 1].unicode(); } // 1-based, as the analysis reads

    void analyze()
    {
        m_firstDigit = std::numeric_limits<int>::max();
        Literals literals;
        for (int i = 1; i <= m_length; ++i) {
            char16_t c = at(i);
            if (!literals.isMark(c) && !literals.inside()) {
                switch (c) {
                case u'.':
                    if (m_decimalPos == 0)
                        m_decimalPos = m_requestedDigits + 1;
                    break;
                case u',': m_thousandSep = !m_fs.ThousandSeparator.isNull(); break;
                case u'e':
                case u'E':
                    ++i;
                    if (i < m_length) {
                        c = at(i);
                        m_scientific = c == u'-' || c == u'+';
                        if (m_scientific) {
                            while (i < m_length && at(i + 1) == u'0') {
                                ++m_expSize;
                                ++i;
                            }
                        }
                        if (m_expSize > 4)
                            m_expSize = 4;
                    }
                    break;
                case u'#': ++m_requestedDigits; break;
                case u'0':
                    if (m_requestedDigits < m_firstDigit)
                        m_firstDigit = m_requestedDigits + 1;
                    ++m_requestedDigits;
                    m_lastDigit = m_requestedDigits + 1;
                    break;
                default: break;
                }
            }
        }
        if (m_decimalPos == 0)
            m_decimalPos = m_requestedDigits + 1;
        m_lastDigit = m_decimalPos - m_lastDigit;
        if (m_lastDigit > 0)
            m_lastDigit = 0;
        m_firstDigit = m_decimalPos - m_firstDigit;
        if (m_firstDigit < 0)
            m_firstDigit = 0;
    }

    // Called for every digit written, and forced inline: the compiler's inlining budget grows with
    // the file's size, and in this file alone it made a call of it (FormatFloat 4% slower in
    // formatters_bench).
    Q_ALWAYS_INLINE void writeDigit(char16_t digit)
    {
        if (digit == 0)
            return;
        --m_distToDecimal;
        if (m_distToDecimal == -1) {
            m_out->add(m_fs.DecimalSeparator);
            m_out->add(digit);
        } else {
            m_out->add(digit);
            if (m_thousandSep && m_distToDecimal % 3 == 0 && m_distToDecimal > 1)
                m_out->add(m_fs.ThousandSeparator);
        }
    }

    char16_t nextDigit()
    {
        if (m_current <= m_available)
            return char16_t(m_fv.digits[m_current++]);
        if (m_distToDecimal <= m_lastDigit) {
            --m_distToDecimal; // an optional place past the last required one: nothing written
            return 0;
        }
        return u'0';
    }

    void copyDigit()
    {
        if (m_padZeroes == 0) {
            writeDigit(nextDigit());
        } else if (m_padZeroes < 0) {
            ++m_padZeroes;
            if (m_distToDecimal <= m_firstDigit)
                writeDigit(u'0');
            else
                --m_distToDecimal;
        } else {
            while (m_padZeroes > 0) {
                writeDigit(nextDigit());
                --m_padZeroes;
            }
            writeDigit(nextDigit());
        }
    }

    void writeExponent(char16_t sign, int exponent)
    {
        if (m_zero)
            exponent = 0;
        if (exponent < 0)
            m_out->add(u'-');
        else if (sign == u'+')
            m_out->add(u'+');
        const unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
        m_out->addNumber(magnitude, m_expSize);
    }

    const QChar *m_section;
    int m_length;
    const TFormatSettings &m_fs;
    bool m_thousandSep = false;
    bool m_scientific = false;
    int m_decimalPos = 0;
    int m_firstDigit = 0;
    int m_lastDigit = 0;
    int m_requestedDigits = 0;
    int m_expSize = 0;
    FloatRec m_fv{};
    bool m_zero = false;
    int m_available = -1;
    int m_current = 0;
    int m_padZeroes = 0;
    int m_distToDecimal = 0;
    TextBuffer *m_out = nullptr;
};

} // namespace

QString FormatFloat(const QString &format, long double value, const TFormatSettings &fs)
{
    // No pattern shows an infinity or a NaN (Free Pascal raises or writes an exponent of 32766).
    if (!std::isfinite(value))
        return generalFloat(value, fs.DecimalSeparator);
    const QChar *fmt = format.constData();
    const int length = static_cast<int>(format.size());

    // Sections: positive;negative;zero. The section is chosen by the sign of the value itself,
    // before rounding: -0.4 with "0;(0)" is "(0)".
    int positions[5] = {0, -1, -1, -1, -1};
    int sections = 1;
    {
        Literals literals;
        for (int i = 0; i < length; ++i) {
            const char16_t c = fmt[i].unicode();
            if (literals.isMark(c) || literals.inside() || c != u';')
                continue;
            if (sections > 3)
                throw Exception(QStringLiteral("Invalid float format"));
            positions[sections++] = i + 1;
        }
        if (positions[sections] == -1)
            positions[sections] = length + 1;
    }
    int s = value > 0 ? 1 : value < 0 ? 2 : 3;
    if (sections < s || positions[s] - positions[s - 1] == 0)
        s = 1;
    const int sectionLength = positions[s] - positions[s - 1] - 1;

    NumberPattern pattern(fmt + positions[s - 1], sectionLength, fs);
    const bool showable = pattern.prepare(value);
    if (sectionLength <= 0 || !showable)
        return generalFloat(value, fs.DecimalSeparator);
    TextBuffer out(sectionLength * 2 + 48);
    // Only the first section writes a minus sign; the others carry their own.
    pattern.write(out, pattern.rec().negative && s == 1);
    return out.toString();
}

} // namespace rtl
