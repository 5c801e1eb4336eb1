// Reading numbers: integers as the platform's Val reads them, floating text as its TextToFloat does.

#include "platform/rtl/conversions_p.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <QVarLengthArray>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace rtl {

namespace {

using detail::isDigit;
using detail::trimmed;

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
    if (ts != ds && !ts.isNull() && input.contains(ts))
        return false;
    if (ds != u'.' && input.contains(u'.'))
        return false;
    const QString text = trimmed(input);
    const qsizetype n = text.size();
    if (n == 0 || n > 4000)
        return false;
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
        ascii.clear();
        if (minus)
            ascii.append('-');
        ascii.append('0');
    }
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
} // namespace rtl
