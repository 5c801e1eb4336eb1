// The platform's text conversions. The number formatter, the date formatter and the date and
// time readers follow Free Pascal's SysUtils (the runtime the original platform's behaviour is
// checked against) step by step, quirks included; where a step is surprising the comment says so.

#include "platform/rtl/formatters.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/floatdigits_p.h"

#include <QVarLengthArray>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace rtl {

namespace {

using detail::PrintedDigits;
using detail::printedDigits;

constexpr bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
constexpr char16_t upperAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

// Output buffer of the formatters: one allocation when the QString is made, none before.
class TextBuffer {
public:
    explicit TextBuffer(qsizetype expected) { m_buf.reserve(expected); }
    void add(char16_t c) { m_buf.append(c); }
    void add(QChar c) { m_buf.append(c.unicode()); }
    void add(const QChar *text, qsizetype n)
    {
        for (qsizetype i = 0; i < n; ++i)
            m_buf.append(text[i].unicode());
    }
    void add(const QString &text) { add(text.constData(), text.size()); }
    // The value zero-padded on the left to at least `width` digits.
    void addNumber(unsigned value, int width)
    {
        // A 32-bit unsigned value has at most ten digits, so twelve places suffice. The digits are
        // collected last first and then written backwards.
        char16_t digits[12];
        int n = 0;
        // The do-while yields one digit even for zero, so widths 0 and 1 give the same text. With
        // width 2, 7 becomes 07, and 2024 keeps its four digits because the width only pads.
        do {
            digits[n++] = char16_t(u'0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = n; i < width; ++i)
            m_buf.append(u'0');
        while (n > 0)
            m_buf.append(digits[--n]);
    }
    QString toString() const { return QString(reinterpret_cast<const QChar *>(m_buf.constData()), m_buf.size()); }

private:
    QVarLengthArray<char16_t, 128> m_buf;
};

// ---------------------------------------------------------------------------------------------
// The general float-to-text form

// 15 significant digits; fixed notation for decimal exponents -5..14, otherwise d.dddE[-]x with
// trailing zeros, a '+' and leading exponent zeros removed.
QString generalFloat(long double value, QChar decimalSeparator)
{
    const PrintedDigits d = printedDigits(value, 15);
    if (d.nan)
        return QStringLiteral("Nan");
    if (d.infinite)
        return d.negative ? QStringLiteral("-Inf") : QStringLiteral("+Inf");
    if (d.zero)
        return QStringLiteral("0");
    // Moves back to the final non-zero digit, which drops the trailing zeros. The loop cannot run
    // past a leading zero, as a zero value has already returned. For 1200, last becomes 1 while
    // the exponent is 3.
    int last = d.count - 1;
    while (last > 0 && d.digit[last] == 0)
        --last;
    TextBuffer out(32);
    if (d.negative)
        out.add(u'-');
    const int e = d.exponent;
    if (e < 15 && e > -6) {
        if (e >= 0) {
            // Writes all e + 1 integer digits even when last lies before e: 1200 takes its two
            // final zeros from the padded array. With e at most 14 the index stays inside the 15
            // printed digits.
            for (int i = 0; i <= e; ++i)
                out.add(char16_t(u'0' + d.digit[i]));
            // The separator is written only when a digit follows it, so 1200 ends without one,
            // while 12.5 (last 2, e 1) gets the separator and a 5.
            if (last > e) {
                out.add(decimalSeparator);
                for (int i = e + 1; i <= last; ++i)
                    out.add(char16_t(u'0' + d.digit[i]));
            }
        } else {
            out.add(u'0');
            out.add(decimalSeparator);
            // Writes the -e - 1 zeros that stand between the separator and the first digit:
            // 0.00001234 has e = -5, so four zeros come before 1234.
            for (int i = e + 1; i < 0; ++i)
                out.add(u'0');
            for (int i = 0; i <= last; ++i)
                out.add(char16_t(u'0' + d.digit[i]));
        }
        return out.toString();
    }
    // Scientific form keeps one digit before the separator, and a lone digit takes no separator:
    // 1e15 is written 1E15 and 0.00000015 is written 1.5E-7.
    out.add(char16_t(u'0' + d.digit[0]));
    if (last > 0) {
        out.add(decimalSeparator);
        for (int i = 1; i <= last; ++i)
            out.add(char16_t(u'0' + d.digit[i]));
    }
    out.add(u'E');
    if (e < 0)
        out.add(u'-');
    out.addNumber(static_cast<unsigned>(e < 0 ? -e : e), 1);
    return out.toString();
}

// ---------------------------------------------------------------------------------------------
// The number formatter

// The platform's decimal form of a value about to be formatted: up to 18 digits as characters
// ('\0' ends them), the count of digits before the decimal point, and the sign.
struct FloatRec {
    // Digits before the decimal point, one more than PrintedDigits::exponent: 123.4 is held as
    // 1234 with exponent 3, and 0.05 as 5 with exponent -1.
    int exponent;
    bool negative;
    // Trailing zeros are cut off once the value is rounded; an empty string means that no digit
    // was left to show.
    char digits[19];
};

// This exponent and the next one mark an infinity and a NaN, with digits left empty. FormatFloat
// sends such values to generalFloat before it prepares a pattern.
constexpr int kInfExponent = 32767;
constexpr int kNanExponent = -32768;

constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
                                  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};

// Returns 1 for zero too, so fastDecimal has to treat a whole part of zero itself.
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
    // decimals is used as an index and must not be negative; prepare() derives it from placeholder
    // counts, which keeps it at 0 or above. Zero is left to the branch in floatToDecimal.
    if (decimals > 18 || !std::isfinite(value) || value == 0)
        return false;
    // Shifts the wanted decimals in front of the point, which turns the rounding into a choice
    // between two integers: 9.996 with two decimals gives y = 999.6.
    const long double y = std::fabs(value) * kPow10[decimals];
    // Below a half the result has no digits and its exponent would need the printed digits.
    if (!(y >= 0.5L && y < 1e15L))
        return false;
    const long double whole = std::floor(y);
    const long double fraction = y - whole; // exact
    uint64_t q = static_cast<uint64_t>(whole);
    // The printer's 17 digits cover nq integer digits of y and 17 - nq decimals. For y = 999.6, nq
    // is 3 and the margin is about 1e-14. As y is below 1e15, nq is at most 15 and the index into
    // kPow10 at least 2.
    const int nq = q == 0 ? 0 : decimalLength(q);
    // One unit of the 17th significant digit, in units of the last decimal, plus the product's
    // own rounding error.
    const long double margin = 1.0L / kPow10[17 - nq] + y * 0x1p-62L;
    if (!(std::fabs(fraction - 0.5L) > margin))
        return false;
    // A fraction of exactly a half has already gone to the slow path, so no tie rule is needed
    // here. q is at least 1 afterwards, because a y between 0.5 and 1 has been raised to 1.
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
    // n is the digit count after rounding, trailing zeros included, so a carry needs no extra
    // step: 9.996 with two decimals gives q = 1000, the digit 1 and exponent 4 - 2 = 2, which is
    // 10.00.
    rec.exponent = n - decimals;
    rec.negative = value < 0;
    return true;
}

// FloatToDecimal: the printed 17 digits, rounded half up to `precision` significant digits or
// to `decimals` places, whichever keeps fewer.
void floatToDecimal(FloatRec &rec, long double value, int precision, int decimals)
{
    // Scientific patterns pass 9999 decimals, which fastDecimal refuses, so the shortcut serves
    // fixed notation alone.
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
    // Fills the record up to 18 digits, so that digits[n] can be read when n is 18. The terminator
    // is set by the rounding below.
    rec.digits[17] = rec.digits[18] = '0';
    rec.exponent = d.exponent + 1;
    // n is the count of digits to keep: 99.96 (digits 9996, exponent 2) with one decimal keeps 3.
    // For a value smaller than one unit of the last place shown it is 0 or negative.
    int n = decimals + rec.exponent < precision ? decimals + rec.exponent : precision;
    if (n >= 19)
        n = 18;
    if (n == 0) {
        // Only the first digit decides whether the value reaches half a unit of the last place.
        // Without decimals, 0.6 (exponent 0) becomes the digit 1 with exponent 1, and 0.4 leaves
        // no digits.
        if (rec.digits[0] >= '5') {
            rec.digits[0] = '1';
            rec.digits[1] = 0;
            ++rec.exponent;
        } else {
            rec.digits[0] = 0;
        }
    } else if (n > 0) {
        if (rec.digits[n] >= '5') {
            // Cuts off each place that passes 9 and carries to the left: 9996 cut to three digits
            // becomes 1 with exponent 3, which is 100.0. The digit where the carry stops has just
            // been raised, so no trailing zero remains.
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
            // Setting the dropped place to '0' lets one loop remove it together with any zeros
            // before it. The leading digit is not zero, so the loop stops there at the latest.
            rec.digits[n] = '0';
            while (n > -1 && rec.digits[n] == '0') {
                rec.digits[n] = 0;
                --n;
            }
        }
    } else {
        // The value is below a tenth of the last place, so it cannot round up to anything.
        rec.digits[0] = 0;
    }
}

// One section of a number pattern, analysed and written (FloatToTextFmt).
class NumberPattern {
public:
    // The object keeps a pointer to the section's characters and a reference to the settings, so
    // both must outlive it. The order of calls is fixed: the constructor analyses the section,
    // prepare() rounds the value and sets the counters, and write() uses those counters up, so
    // another write needs another prepare().
    NumberPattern(const QChar *section, int length, const TFormatSettings &fs)
        : m_section(section), m_length(length), m_fs(fs)
    {
        analyze();
    }

    bool prepare(long double value)
    {
        int precision, decimals;
        if (m_scientific) {
            // In a scientific pattern each placeholder is a significant digit; the very large
            // decimals value leaves the choice of length to precision.
            precision = m_requestedDigits;
            decimals = 9999;
        } else {
            precision = 18;
            // The number of placeholders after the point: "#,##0.00" has 6 requested digits and
            // m_decimalPos 5, which gives 2.
            decimals = m_requestedDigits - m_decimalPos + 1;
        }
        floatToDecimal(m_fv, value, precision, decimals);
        // m_distToDecimal counts the places still to pass before the point. m_padZeroes is the
        // value's integer digits less the integer placeholders: 1200 with "0" gives 3 surplus
        // digits, while 0.05 with "0.00" gives -1 - 1 = -2, two places that have no digit of their
        // own.
        m_distToDecimal = m_decimalPos - 1;
        if (m_scientific) {
            m_padZeroes = 0;
        } else {
            m_padZeroes = m_fv.exponent - (m_decimalPos - 1);
            if (m_padZeroes >= 0)
                m_distToDecimal = m_fv.exponent;
        }
        // Ends as the index of the last digit present, or -1 when the value was rounded to
        // nothing.
        m_available = -1;
        while (m_available < 18 && m_fv.digits[m_available + 1] != 0)
            ++m_available;
        m_zero = value == 0;
        // Values the pattern cannot show go to the general form instead.
        const int e = m_fv.exponent;
        // Fixed notation stops at 18 integer digits: 1e17 has exponent 18 here, so the pattern "0"
        // writes it as 1E17. A scientific section has no such limit.
        return !((e >= 18 && !m_scientific) || e == 0x7FF || e == 0x800);
    }

    void write(TextBuffer &out, bool minusSign)
    {
        m_out = &out;
        m_current = 0;
        if (minusSign)
            out.add(u'-');
        bool inLiteral = false;
        char16_t quote = u' ';
        for (int i = 1; i <= m_length; ++i) {
            char16_t c = at(i);
            if (c == u'"' || c == u'\'') {
                if (inLiteral)
                    inLiteral = c != quote;
                else {
                    inLiteral = true;
                    quote = c;
                }
            } else if (inLiteral) {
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
        bool inQuote = false;
        char16_t quote = 0;
        for (int i = 1; i <= m_length; ++i) {
            char16_t c = at(i);
            if (c == u'"' || c == u'\'') {
                if (inQuote)
                    inQuote = c != quote;
                else {
                    inQuote = true;
                    quote = c;
                }
            } else if (!inQuote) {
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

    // Writes a digit along with whatever its place calls for. The decimal separator goes out with
    // the first digit after the point, so 2 with "0.##" has no separator at its end. An argument
    // of 0, as opposed to '0', is how nextDigit() reports an omitted place.
    void writeDigit(char16_t digit)
    {
        if (digit == 0)
            return;
        --m_distToDecimal;
        if (m_distToDecimal == -1) {
            m_out->add(m_fs.DecimalSeparator);
            m_out->add(digit);
        } else {
            m_out->add(digit);
            // A thousands separator follows a digit that leaves 3, 6, 9 and so on places before
            // the point: the 1 of 1234 leaves 3, giving 1,234. The test against 1 prevents a
            // separator after the last integer digit, where the distance is 0.
            if (m_thousandSep && m_distToDecimal % 3 == 0 && m_distToDecimal > 1)
                m_out->add(m_fs.ThousandSeparator);
        }
    }

    // Once the value's digits run out, integer places and required decimals are filled with '0'.
    // For the second decimal of 1.5, m_distToDecimal is -1: under "0.00" (m_lastDigit -2) it
    // becomes 0, under "0.##" (m_lastDigit 0) it is left out.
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

    // Serves one placeholder. While the value has fewer places than the pattern, it writes 0 from
    // the first required place on and otherwise only counts the place down: 0.5 with "#,##0.00"
    // passes three # silently and writes its 0 at the fourth placeholder.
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
            // The first placeholder takes all surplus digits and then its own: 1200 with "0"
            // writes 3 + 1 digits here, the last two supplied by nextDigit() as zeros. Later
            // placeholders find m_padZeroes at 0.
            while (m_padZeroes > 0) {
                writeDigit(nextDigit());
                --m_padZeroes;
            }
            writeDigit(nextDigit());
        }
    }

    void writeExponent(char16_t sign, int exponent)
    {
        // Zero has no digits and exponent 0, from which the caller's formula would make -1 under
        // "0.00E+00".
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
    // The 1-based number of the first placeholder after the point. It is 0 only during the scan,
    // as long as no point has been met.
    int m_decimalPos = 0;
    // After analyze(), the number of integer places that must be filled, counted back from the
    // point.
    int m_firstDigit = 0;
    // After analyze(), zero or negative: minus the number of decimals that must be written.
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

// ---------------------------------------------------------------------------------------------
// The date formatter

struct DateParts {
    // dayOfWeek and month count from 1, and formatDate subtracts 1 to index the name lists; day 1
    // is therefore the Sunday that those lists start with.
    uint16_t year, month, day, dayOfWeek, hour, minute, second, msec;
};

// word must be given in upper case, as only the pattern's side is converted. A pattern that ends
// before the word does is no match.
bool startsWithNoCase(const QChar *p, const QChar *end, const char *word)
{
    for (; *word; ++word, ++p) {
        if (p >= end || upperAscii(p->unicode()) != char16_t(*word))
            return false;
    }
    return true;
}

// An index outside the list gives an empty text. This happens with a default-constructed
// TFormatSettings, whose name lists have no entries.
QString nameAt(const QStringList &names, int index)
{
    return index >= 0 && index < names.size() ? names.at(index) : QString();
}

void formatDate(TextBuffer &out, const QString &format, int nesting, bool timeFlag, const DateParts &p,
                const TFormatSettings &fs)
{
    if (nesting > 1) // a nested pattern may not nest again
        return;
    const QChar *current = format.constData();
    const QChar *const end = current + format.size();

    // An unquoted am/pm marker anywhere in this pattern switches its hours to the 12-hour clock.
    bool clock12 = false;
    for (const QChar *q = current; q < end; ++q) {
        const char16_t c = q->unicode();
        if (c == u'\'' || c == u'"') {
            ++q;
            while (q < end && q->unicode() != c)
                ++q;
        } else if ((c == u'a' || c == u'A')
                   && (startsWithNoCase(q, end, "A/P") || startsWithNoCase(q, end, "AMPM")
                       || startsWithNoCase(q, end, "AM/PM"))) {
            clock12 = true;
            break;
        }
    }

    // 'm' means minutes right after an hour token (only letters and blanks count as tokens).
    char16_t lastToken = u' ';
    while (current < end) {
        const char16_t token = upperAscii(current->unicode());
        const QChar *p2 = current + 1;
        qsizetype count = 1;
        switch (token) {
        case u'\'':
        case u'"': {
            while (p2 < end && p2->unicode() != current->unicode())
                ++p2;
            // An unterminated literal runs to the end of the pattern.
            const qsizetype literal = (p2 < end ? p2 : end) - (current + 1);
            out.add(current + 1, literal);
            count = p2 - current + 1;
            break;
        }
        case u'A':
            if (startsWithNoCase(current, end, "AMPM")) {
                count = 4;
                out.add(p.hour < 12 ? fs.TimeAMString : fs.TimePMString);
            } else if (startsWithNoCase(current, end, "AM/PM")) {
                count = 5;
                out.add(current + (p.hour < 12 ? 0 : 3), 2); // in the case the pattern writes it
            } else if (startsWithNoCase(current, end, "A/P")) {
                count = 3;
                out.add(current + (p.hour < 12 ? 0 : 2), 1);
            } else {
                throw EConvertError(QStringLiteral("Illegal character in format string"));
            }
            break;
        case u'/': out.add(fs.DateSeparator); break;
        case u':': out.add(fs.TimeSeparator); break;
        case u' ':
        case u'C':
        case u'D':
        case u'H':
        case u'M':
        case u'N':
        case u'S':
        case u'T':
        case u'Y':
        case u'Z':
        case u'F': {
            while (p2 < end && upperAscii(p2->unicode()) == token)
                ++p2;
            count = p2 - current;
            switch (token) {
            case u' ': out.add(current, count); break;
            case u'Y':
                if (count > 2)
                    out.addNumber(p.year, 4);
                else
                    out.addNumber(p.year % 100, 2);
                break;
            case u'M':
                if (lastToken == u'H' || timeFlag)
                    out.addNumber(p.minute, count == 1 ? 0 : 2);
                else if (count <= 2)
                    out.addNumber(p.month, count == 1 ? 0 : 2);
                else
                    out.add(nameAt(count == 3 ? fs.ShortMonthNames : fs.LongMonthNames, p.month - 1));
                break;
            case u'D':
                switch (count) {
                case 1: out.addNumber(p.day, 0); break;
                case 2: out.addNumber(p.day, 2); break;
                case 3: out.add(nameAt(fs.ShortDayNames, p.dayOfWeek - 1)); break;
                case 4: out.add(nameAt(fs.LongDayNames, p.dayOfWeek - 1)); break;
                case 5: formatDate(out, fs.ShortDateFormat, nesting + 1, false, p, fs); break;
                default: formatDate(out, fs.LongDateFormat, nesting + 1, false, p, fs); break;
                }
                break;
            case u'H': {
                unsigned hour = p.hour;
                if (clock12) {
                    hour %= 12;
                    if (hour == 0)
                        hour = 12;
                }
                out.addNumber(hour, count == 1 ? 0 : 2);
                break;
            }
            case u'N': out.addNumber(p.minute, count == 1 ? 0 : 2); break;
            case u'S': out.addNumber(p.second, count == 1 ? 0 : 2); break;
            case u'Z': out.addNumber(p.msec, count == 1 ? 0 : 3); break;
            case u'T': formatDate(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, nesting + 1, true, p, fs); break;
            case u'C':
                formatDate(out, fs.ShortDateFormat, nesting + 1, false, p, fs);
                if (p.hour != 0 || p.minute != 0 || p.second != 0) {
                    out.add(u' ');
                    formatDate(out, fs.LongTimeFormat, nesting + 1, true, p, fs);
                }
                break;
            case u'F':
                formatDate(out, fs.ShortDateFormat, nesting + 1, false, p, fs);
                out.add(u' ');
                formatDate(out, fs.LongTimeFormat, nesting + 1, true, p, fs);
                break;
            }
            lastToken = token;
            break;
        }
        default:
            // Any other character is written as it stands. (Free Pascal writes letters here in
            // upper case; the original platform and the callers keep the pattern's own case.)
            out.add(*current);
            break;
        }
        current += count;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading dates and times

enum class DateRead { Ok, BadFormat, Invalid };

bool isTrailingBlank(char16_t c)
{
    return c == u' ' || c == 8 || c == 9 || c == 10 || c == 12 || c == 13;
}

// IntStrToDate: numbers separated by `separator`, assigned to day, month and year by the order of
// the letters d, m and y in `pattern`. Blanks are skipped (unless the separator is one); a missing
// year is the current one, a missing month too; two-digit years fall in the century window.
DateRead readDate(const QString &text, const QString &pattern, QChar separator, const TFormatSettings &fs, TDateTime &result,
                  bool &emptyText)
{
    const QChar *s = text.constData();
    qsizetype len = text.size();
    emptyText = false;
    while (len > 0 && isTrailingBlank(s[len - 1].unicode()))
        --len;
    if (len == 0) {
        emptyText = true;
        return DateRead::BadFormat;
    }
    int yp = 0, mp = 0, dp = 0, which = 0;
    for (qsizetype i = 0; i < pattern.size() && which < 3; ++i) {
        switch (upperAscii(pattern.at(i).unicode())) {
        case u'Y':
            if (yp == 0)
                yp = ++which;
            break;
        case u'M':
            if (mp == 0)
                mp = ++which;
            break;
        case u'D':
            if (dp == 0)
                dp = ++which;
            break;
        default: break;
        }
    }
    int64_t values[4] = {0, 0, 0, 0};
    int n = 0;
    bool yearHasMoreDigits = false;
    int64_t number = 0;
    int numberLength = 0;
    bool numberTooLong = false;
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t c = s[i].unicode();
        if (isDigit(c)) {
            ++numberLength;
            if (number > (std::numeric_limits<int64_t>::max() - 9) / 10)
                numberTooLong = true;
            else
                number = number * 10 + (c - u'0');
        }
        if (separator != u' ' && c == u' ')
            continue;
        if (c == separator.unicode() || (i == len - 1 && isDigit(c))) {
            if (++n > 3)
                return DateRead::BadFormat;
            if (n == yp && numberLength > 2)
                yearHasMoreDigits = true;
            if (numberLength == 0 || numberTooLong)
                return DateRead::BadFormat;
            values[n] = number;
            number = 0;
            numberLength = 0;
        } else if (!isDigit(c)) {
            return DateRead::BadFormat;
        }
    }
    if (which < 3 && n > which)
        return DateRead::BadFormat;
    // A date needs at least its day and its month: a lone number is no date.
    if (n < 2 && which >= 2)
        return DateRead::BadFormat;
    for (int i = 1; i <= 3; ++i)
        if (values[i] > 0xFFFF)
            return DateRead::Invalid;

    uint16_t thisYear, thisMonth, thisDay;
    DecodeDate(Date(), thisYear, thisMonth, thisDay);
    int64_t y, m, d;
    if (n == 3) {
        y = values[yp];
        m = values[mp];
        d = values[dp];
    } else {
        y = thisYear;
        if (n < 2) {
            d = values[1];
            m = thisMonth;
        } else if (dp < mp) {
            d = values[1];
            m = values[2];
        } else {
            d = values[2];
            m = values[1];
        }
    }
    if (y >= 0 && y < 100 && !yearHasMoreDigits) {
        const int windowStart = thisYear - fs.TwoDigitYearCenturyWindow;
        y += windowStart / 100 * 100;
        if (fs.TwoDigitYearCenturyWindow > 0 && y < windowStart)
            y += 100;
    }
    if (!TryEncodeDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), result))
        return DateRead::Invalid;
    return DateRead::Ok;
}

[[noreturn]] void throwDateError(DateRead error, const QString &text, bool emptyText)
{
    if (error == DateRead::Invalid)
        throw EConvertError(QStringLiteral("Invalid date"));
    throw EConvertError(QStringLiteral("\"%1\" is not a valid date format").arg(emptyText ? QString() : text));
}

// SplitElements of IntStrToTime: h[:m[:s[.zzz]]] with an optional AM/PM marker before or after.
bool splitTime(const QString &text, QChar separator, const TFormatSettings &fs, uint16_t values[4], int &ampm)
{
    enum { None, Am, Pm };
    const QChar *s = text.constData();
    const qsizetype len = text.size();
    const char16_t sep = separator.unicode();
    const char16_t dec = fs.DecimalSeparator.unicode();
    ampm = None;
    bool msecPending = false;
    int index = 0;
    values[0] = values[1] = values[2] = values[3] = 0;
    qsizetype cur = 0;
    while (cur < len && s[cur] == u' ')
        ++cur;
    if (cur > len - 1 || s[cur] == sep || s[cur] == dec)
        return false;
    // Means that a number has to come next. It starts false when the text does not open with a
    // digit, and this is what lets an AM/PM marker stand before the hour.
    bool digitPending = isDigit(s[cur].unicode());
    while (cur < len) {
        const char16_t c = s[cur].unicode();
        if (isDigit(c)) {
            if (!digitPending || index > 3)
                return false;
            // Leading zeros do not count towards the length limit, so 007 is accepted as a
            // one-digit value. In a run of zeros the last one is kept as the digit.
            qsizetype firstSignificant = c != u'0' ? cur : -1;
            while (cur < len - 1 && isDigit(s[cur + 1].unicode())) {
                if (firstSignificant == -1 && s[cur] != u'0')
                    firstSignificant = cur;
                ++cur;
            }
            if (firstSignificant == -1)
                firstSignificant = cur;
            const qsizetype length = 1 + cur - firstSignificant;
            if (!(length <= 2 || (length <= 3 && index == 3)))
                return false;
            unsigned value = 0;
            for (qsizetype k = firstSignificant; k <= cur; ++k)
                value = value * 10 + (s[k].unicode() - u'0');
            // The part after the decimal separator is taken as a number of milliseconds, not as a
            // fraction: 10:20:30.5 stores 5, not 500.
            values[index++] = static_cast<uint16_t>(value);
            digitPending = false;
        } else if (c == u' ') {
            // blanks between the parts are ignored
        } else if (c == sep) {
            // index is the number of values read so far, so a time separator is accepted after the
            // hour and the minute but not after the seconds.
            if (digitPending || index > 2)
                return false;
            digitPending = true;
            msecPending = false;
        } else if (c == dec) {
            if (digitPending || msecPending || index != 3)
                return false;
            digitPending = true;
            msecPending = true;
        } else {
            if (ampm != None || digitPending)
                return false;
            const qsizetype offset = cur;
            // The marker runs up to a separator, a blank or a digit, so "10:30pm" and "pm10:30"
            // need no blank around it.
            while (cur < len - 1) {
                const char16_t next = s[cur + 1].unicode();
                if (next == sep || next == u' ' || next == dec || isDigit(next))
                    break;
                ++cur;
            }
            const QStringView marker(s + offset, cur - offset + 1);
            if (marker.compare(fs.TimeAMString, Qt::CaseInsensitive) == 0)
                ampm = Am;
            else if (marker.compare(fs.TimePMString, Qt::CaseInsensitive) == 0)
                ampm = Pm;
            else if (marker.compare(QLatin1String("AM"), Qt::CaseInsensitive) == 0)
                ampm = Am;
            else if (marker.compare(QLatin1String("PM"), Qt::CaseInsensitive) == 0)
                ampm = Pm;
            else
                return false;
            if (index == 0) {
                digitPending = true; // a leading marker needs the hour after it
            } else {
                index = 4; // nothing may follow a trailing marker
                digitPending = false;
            }
        }
        ++cur;
    }
    // With a marker the hour must be 1 to 12: 12 AM turns into 0, 12 PM stays 12 and 1 PM becomes
    // 13. The remaining ranges are not tested here; readTime passes the values on to
    // TryEncodeTime.
    if (index == 0 || (ampm != None && (values[0] > 12 || values[0] == 0)) || digitPending)
        return false;
    if (ampm == Pm && values[0] != 12)
        values[0] += 12;
    else if (ampm == Am && values[0] == 12)
        values[0] = 0;
    return true;
}

bool readTime(const QString &text, const TFormatSettings &fs, TDateTime &result)
{
    uint16_t v[4];
    int ampm;
    return splitTime(text, fs.TimeSeparator, fs, v, ampm) && TryEncodeTime(v[0], v[1], v[2], v[3], result);
}

[[noreturn]] void throwTimeError(const QString &text)
{
    throw EConvertError(QStringLiteral("\"%1\" is not a valid time").arg(text));
}

bool isTrimmed(char16_t c)
{
    return c <= u' ';
}

QString trimmed(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isTrimmed(text.at(b).unicode()))
        ++b;
    while (e > b && isTrimmed(text.at(e - 1).unicode()))
        --e;
    return text.mid(b, e - b);
}

bool isWhite(char16_t c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

// SplitDateTimeStr: the date before the first blank, the time after it; a lone part is a time
// when it holds the time separator.
int splitDateTime(const QString &input, const TFormatSettings &fs, QString &dateText, QString &timeText)
{
    dateText.clear();
    timeText.clear();
    const QString s = trimmed(input);
    if (s.isEmpty())
        return 0;
    // When both separators are blanks, nothing shows where the date ends, so the whole text is
    // treated as a date.
    if (fs.DateSeparator == u' ' && fs.TimeSeparator == u' ' && s.contains(u' ')) {
        dateText = s;
        return 1;
    }
    qsizetype p = 1; // 1-based position of the date's last character
    if (fs.DateSeparator != u' ') {
        // The text is already trimmed, so its first character is not a blank and the scan may
        // start at index 1. Without a blank it stops at the end and the whole text is a lone part.
        while (p < s.size() && !isWhite(s.at(p).unicode()))
            ++p;
    } else {
        // Blanks also separate the date's parts here, so the split is the last blank before the
        // time separator. In "12 05 2024 10:30" the ':' is character 14, and stepping back stops
        // at the blank, character 11. Without a time separator p is 0, and the whole text becomes
        // the date part.
        p = s.indexOf(fs.TimeSeparator) + 1;
        if (p != 0) {
            do
                --p;
            while (p != 0 && !isWhite(s.at(p - 1).unicode()));
        }
    }
    if (p == 0)
        p = s.size();
    dateText = s.left(p);
    timeText = trimmed(s.mid(p));
    if (!timeText.isEmpty())
        return 2;
    // When both separators are the same character, a date is tried first. With '.' for both and
    // the day before the month, "10.05" is read as 10 May, while "10.30" has no valid month and
    // goes on as a time.
    TDateTime unused;
    if ((fs.DateSeparator != fs.TimeSeparator && dateText.contains(fs.TimeSeparator))
        || (fs.DateSeparator == fs.TimeSeparator && !TryStrToDate(dateText, unused, fs))) {
        timeText = dateText;
        dateText.clear();
    }
    return 1;
}

// The date/time reader shared by StrToDateTime and TryStrToDateTime; `raise` picks the form.
bool readDateTime(const QString &text, const TFormatSettings &fs, TDateTime &result, bool raise)
{
    QString dateText, timeText;
    // The result is 0 for a blank text, 1 for a lone part and 2 for a date with a time. With a
    // lone part, an empty dateText means that the part is a time.
    const int parts = splitDateTime(text, fs, dateText, timeText);
    bool emptyText = false;
    TDateTime date = 0, time = 0;
    DateRead read;
    switch (parts) {
    case 0:
        if (raise)
            throwDateError(DateRead::BadFormat, QString(), true);
        return false;
    case 1:
        if (!dateText.isEmpty()) {
            read = readDate(dateText, fs.ShortDateFormat, fs.DateSeparator, fs, result, emptyText);
            if (read == DateRead::Ok)
                return true;
            if (raise)
                throwDateError(read, dateText, emptyText);
            return false;
        }
        if (readTime(timeText, fs, result))
            return true;
        if (raise)
            throwTimeError(timeText);
        return false;
    default:
        // The time is read first, so its error is the one reported when both parts are wrong.
        if (!readTime(timeText, fs, time)) {
            if (raise)
                throwTimeError(timeText);
            return false;
        }
        read = readDate(dateText, fs.ShortDateFormat, fs.DateSeparator, fs, date, emptyText);
        if (read != DateRead::Ok) {
            if (raise)
                throwDateError(read, dateText, emptyText);
            return false;
        }
        result = ComposeDateTime(date, time);
        return true;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading numbers

// Val for integers: blanks and tabs before an optional sign, then decimal digits or a base prefix
// ($, x or 0x hexadecimal, & octal, % binary). Decimal values must fit the signed 64-bit range,
// the other bases the unsigned one (and are then taken as two's complement).
bool readInteger(const QString &text, int64_t &result, bool &decimal, bool &negative)
{
    const QChar *s = text.constData();
    const qsizetype n = text.size();
    qsizetype code = 0;
    negative = false;
    unsigned base = 10;
    if (n == 0)
        return false;
    while (code < n && (s[code] == u' ' || s[code] == u'\t'))
        ++code;
    if (code < n && s[code] == u'-') {
        negative = true;
        ++code;
    } else if (code < n && s[code] == u'+') {
        ++code;
    }
    if (code < n) {
        switch (s[code].unicode()) {
        case u'$':
        case u'X':
        case u'x':
            base = 16;
            ++code;
            break;
        case u'%':
            base = 2;
            ++code;
            break;
        case u'&':
            base = 8;
            ++code;
            break;
        case u'0':
            if (code < n - 1 && (s[code + 1] == u'x' || s[code + 1] == u'X')) {
                code += 2;
                base = 16;
            }
            break;
        default: break;
        }
    }
    while (code < n - 1 && s[code] == u'0')
        ++code;
    if (code >= n)
        return false;
    decimal = base == 10;
    const uint64_t maxPrev = std::numeric_limits<uint64_t>::max() / base;
    const uint64_t maxNew = base == 10 ? uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0)
                                       : std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (; code < n; ++code) {
        const char16_t c = s[code].unicode();
        unsigned u;
        if (c >= u'0' && c <= u'9')
            u = c - u'0';
        else if (c >= u'A' && c <= u'F')
            u = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            u = c - u'a' + 10;
        else
            u = 16;
        const uint64_t prev = value;
        value *= base;
        if (u >= base || maxNew - u < value || prev > maxPrev)
            return false;
        value += u;
    }
    result = static_cast<int64_t>(negative ? uint64_t(0) - value : value);
    return true;
}

[[noreturn]] void throwInvalidInteger(const QString &text)
{
    throw EConvertError(QStringLiteral("\"%1\" is an invalid integer").arg(text));
}

locale_t cLocale()
{
    // Created once and kept for the life of the process. readFloat hands over its number with '.',
    // and under this locale strtold_l reads that as the decimal point whatever locale the process
    // has set.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

// TextToFloat: no thousands separator, no '.' unless it is the decimal separator, the first
// decimal separator read as '.', blanks trimmed; then Val's grammar:
//   [+|-] (Inf | Nan | digits* [. digits*] [(e|E) [+|-] digits*])
// where an empty mantissa reads as 0 ("." and "e5" are 0) and "1e" lacks its exponent but "1e+"
// does not. Values beyond the 80-bit range become infinities.
bool readFloat(const QString &input, long double &result, const TFormatSettings &fs)
{
    const QChar ds = fs.DecimalSeparator;
    const QChar ts = fs.ThousandSeparator;
    // Grouped numbers are refused, not cleaned up: "1,234" fails when ',' is the thousands
    // separator. If both separators are the same character, it is read as the decimal one.
    if (ts != ds && !ts.isNull() && input.contains(ts))
        return false;
    if (ds != u'.' && input.contains(u'.'))
        return false;
    const QString text = trimmed(input);
    const qsizetype n = text.size();
    if (n == 0 || n > 4000)
        return false;
    // The number is rebuilt here in plain ASCII, so this function decides the grammar. strtold by
    // itself would also take forms such as hexadecimal floats.
    QVarLengthArray<char, 64> ascii;
    const qsizetype firstSeparator = text.indexOf(ds);
    bool minus = false;
    qsizetype i = 0;
    if (text.at(0) == u'+' || text.at(0) == u'-') {
        minus = text.at(0) == u'-';
        ++i;
    }
    if (i >= n)
        return false;
    const char16_t lead = text.at(i).unicode();
    if (!(isDigit(lead) || lead == u'E' || lead == u'e' || qsizetype(i) == firstSeparator || lead == u'.')) {
        const QStringView rest = QStringView(text).mid(i);
        if (rest.compare(QLatin1String("Inf"), Qt::CaseInsensitive) == 0) {
            result = minus ? -std::numeric_limits<long double>::infinity() : std::numeric_limits<long double>::infinity();
            return true;
        }
        if (rest.compare(QLatin1String("Nan"), Qt::CaseInsensitive) == 0) {
            result = std::numeric_limits<long double>::quiet_NaN();
            return true;
        }
        return false;
    }
    if (minus)
        ascii.append('-');
    bool mantissaDigits = false;
    for (; i < n && isDigit(text.at(i).unicode()); ++i) {
        ascii.append(char(text.at(i).unicode()));
        mantissaDigits = true;
    }
    if (i < n && (i == firstSeparator || text.at(i) == u'.')) {
        ++i;
        ascii.append('.');
        for (; i < n && isDigit(text.at(i).unicode()); ++i) {
            ascii.append(char(text.at(i).unicode()));
            mantissaDigits = true;
        }
    }
    if (!mantissaDigits) { // "." and "e5" read as zero
        // Throws away a lone point but keeps the sign, so "-." is converted as "-0".
        ascii.clear();
        if (minus)
            ascii.append('-');
        ascii.append('0');
    }
    // Anything left after the mantissa must be an exponent. A second separator ends here as well:
    // "1.2.3" still has ".3" to read and is refused.
    if (i < n) {
        if (text.at(i) != u'e' && text.at(i) != u'E')
            return false;
        ++i;
        if (i >= n)
            return false; // "1e": the exponent is missing
        ascii.append('e');
        if (text.at(i) == u'+' || text.at(i) == u'-') {
            ascii.append(char(text.at(i).unicode()));
            ++i;
        }
        bool exponentDigits = false;
        for (; i < n; ++i) {
            if (!isDigit(text.at(i).unicode()))
                return false;
            ascii.append(char(text.at(i).unicode()));
            exponentDigits = true;
        }
        if (!exponentDigits)
            ascii.append('0');
    }
    ascii.append('\0');
    result = strtold_l(ascii.constData(), nullptr, cLocale());
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------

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
        bool inQuote = false;
        char16_t quote = 0;
        for (int i = 0; i < length; ++i) {
            const char16_t c = fmt[i].unicode();
            if (c == u';') {
                if (!inQuote) {
                    // Three semicolons are allowed and a fourth raises. The third opens a fourth
                    // section, which no value selects.
                    if (sections > 3)
                        throw Exception(QStringLiteral("Invalid float format"));
                    positions[sections++] = i + 1;
                }
            } else if (c == u'"' || c == u'\'') {
                if (inQuote)
                    inQuote = c != quote;
                else {
                    inQuote = true;
                    quote = c;
                }
            }
        }
        // positions[k] is the start of section k + 1, just past its semicolon, and the end is
        // recorded as if a semicolon followed the pattern. One formula then serves the last
        // section too: "0.00;(0.00)" has positions 0, 5 and 12, so the lengths are 4 and 6.
        if (positions[sections] == -1)
            positions[sections] = length + 1;
    }
    int s = value > 0 ? 1 : value < 0 ? 2 : 3;
    // A pattern without a section for this sign falls back to the first one, which then writes the
    // minus sign itself.
    if (sections < s || positions[s] - positions[s - 1] == 0)
        s = 1;
    const int sectionLength = positions[s] - positions[s - 1] - 1;

    NumberPattern pattern(fmt + positions[s - 1], sectionLength, fs);
    const bool showable = pattern.prepare(value);
    // An empty section means the general form: -5 with "0;" selects the empty second section and
    // is written as -5. An empty pattern takes the same way.
    if (sectionLength <= 0 || !showable)
        return generalFloat(value, fs.DecimalSeparator);
    TextBuffer out(sectionLength * 2 + 48);
    // Only the first section writes a minus sign; the others carry their own.
    pattern.write(out, pattern.rec().negative && s == 1);
    return out.toString();
}

QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &fs)
{
    DateParts p{};
    DecodeDate(value, p.year, p.month, p.day);
    p.dayOfWeek = static_cast<uint16_t>(DayOfWeek(value));
    DecodeTime(value, p.hour, p.minute, p.second, p.msec);
    TextBuffer out(format.size() + 16);
    // An empty pattern counts as c, the short date followed by the time unless that is midnight.
    formatDate(out, format.isEmpty() ? QStringLiteral("C") : format, 0, false, p, fs);
    return out.toString();
}

QString DateToStr(TDateTime value, const TFormatSettings &fs)
{
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

QString TimeToStr(TDateTime value, const TFormatSettings &fs)
{
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

QString DateTimeToStr(TDateTime value, const TFormatSettings &fs)
{
    return FormatDateTime(QStringLiteral("c"), value, fs);
}

// The value is read into a local variable, so the caller's result keeps its old content when the
// text is refused.
bool TryStrToDate(const QString &text, TDateTime &result, const TFormatSettings &fs)
{
    bool emptyText;
    TDateTime value;
    if (text.isEmpty() || readDate(text, fs.ShortDateFormat, fs.DateSeparator, fs, value, emptyText) != DateRead::Ok)
        return false;
    result = value;
    return true;
}

TDateTime StrToDate(const QString &text, const TFormatSettings &fs)
{
    bool emptyText;
    TDateTime value = 0;
    const DateRead read = readDate(text, fs.ShortDateFormat, fs.DateSeparator, fs, value, emptyText);
    if (read != DateRead::Ok)
        throwDateError(read, text, emptyText);
    return value;
}

bool TryStrToTime(const QString &text, TDateTime &result, const TFormatSettings &fs)
{
    TDateTime value;
    if (text.isEmpty() || !readTime(text, fs, value))
        return false;
    result = value;
    return true;
}

TDateTime StrToTime(const QString &text, const TFormatSettings &fs)
{
    TDateTime value = 0;
    if (!readTime(text, fs, value))
        throwTimeError(text);
    return value;
}

bool TryStrToDateTime(const QString &text, TDateTime &result, const TFormatSettings &fs)
{
    TDateTime value;
    if (!readDateTime(text, fs, value, false))
        return false;
    result = value;
    return true;
}

TDateTime StrToDateTime(const QString &text, const TFormatSettings &fs)
{
    TDateTime value = 0;
    readDateTime(text, fs, value, true);
    return value;
}

QString FloatToStr(long double value, const TFormatSettings &fs)
{
    return generalFloat(value, fs.DecimalSeparator);
}

// The argument counts ten-thousandths, so the text is built from integers alone and no rounding
// takes place. The sign is added separately, since the integer part of -0.5 is 0 and could not
// carry it.
QString CurrToStr(int64_t currencyTimes10000, const TFormatSettings &fs)
{
    const bool negative = currencyTimes10000 < 0;
    // Subtracting in unsigned arithmetic gives the right magnitude for the lowest 64-bit value
    // too, which has no positive counterpart.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(currencyTimes10000) : uint64_t(currencyTimes10000);
    uint64_t fraction = magnitude % 10000;
    QString text = QString::number(magnitude / 10000);
    if (negative)
        text.prepend(u'-');
    if (fraction != 0) {
        int places = 4;
        // Removes trailing zeros while places remembers the width that is left: 12.0500 has
        // fraction 500, which becomes 5 with 2 places and is padded to 05, giving 12.05.
        while (fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        text += fs.DecimalSeparator;
        text += QStringLiteral("%1").arg(fraction, places, 10, QLatin1Char('0'));
    }
    return text;
}

bool TryStrToInt(const QString &text, int32_t &result)
{
    int64_t value;
    bool decimal, negative;
    if (!readInteger(text, value, decimal, negative))
        return false;
    // A hexadecimal, octal or binary word fills the 32 bits ("$FFFFFFFF" is -1), as it does on
    // the platform. A decimal value outside the 32-bit range is refused (Free Pascal would wrap it
    // round silently; the original platform refuses it).
    if (!decimal && !negative && value >= 0 && value <= 0xFFFFFFFFLL) {
        result = static_cast<int32_t>(static_cast<uint32_t>(value));
        return true;
    }
    // Signed words in another base are checked here too: -$80000000 just fits, and -$80000001 is
    // refused.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return false;
    result = static_cast<int32_t>(value);
    return true;
}

int32_t StrToInt(const QString &text)
{
    int32_t result;
    if (!TryStrToInt(text, result))
        throwInvalidInteger(text);
    return result;
}

bool TryStrToInt64(const QString &text, int64_t &result)
{
    int64_t value;
    bool decimal, negative;
    if (!readInteger(text, value, decimal, negative))
        return false;
    result = value;
    return true;
}

int64_t StrToInt64(const QString &text)
{
    int64_t result;
    if (!TryStrToInt64(text, result))
        throwInvalidInteger(text);
    return result;
}

bool TryStrToFloat(const QString &text, long double &result, const TFormatSettings &fs)
{
    long double value;
    if (!readFloat(text, value, fs))
        return false;
    result = value;
    return true;
}

long double StrToFloat(const QString &text, const TFormatSettings &fs)
{
    long double result;
    if (!readFloat(text, result, fs))
        throw EConvertError(QStringLiteral("\"%1\" is an invalid float").arg(text));
    return result;
}

QString IntToStr(int64_t value)
{
    return QString::number(value);
}

// The comparison is negated because a NaN fails every comparison and must take the first return.
// Exactly -2^63 goes the same way and gets its true value, as that is the lowest 64-bit integer.
int64_t Trunc(long double value)
{
    // Outside the 64-bit range (and for NaN) the processor's "integer indefinite".
    if (!(std::fabs(value) < 9223372036854775808.0L))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Truncates towards zero, so the result has the sign of the value: -1.25 gives -0.25.
long double Frac(long double value)
{
    return value - std::trunc(value);
}

// Under ties to even, 2.5 gives 2 and 3.5 gives 4. This differs from the number formatter, which
// rounds halves up.
int64_t Round(long double value)
{
    if (!(std::fabs(value) < 9223372036854775808.0L))
        return std::numeric_limits<int64_t>::min();
    return std::llrint(value); // the default rounding mode: to nearest, ties to even
}

} // namespace rtl
