// Numbers as text without a pattern: the general float-to-text form (as Free Pascal's FloatToStr
// writes it), currency and integers.

#include "platform/rtl/conversions_p.h"
#include "platform/rtl/floatdigits_p.h"
#include "platform/rtl/formatters.h"

namespace rtl {

namespace detail {

QString generalFloat(long double value, QChar decimalSeparator)
{
    const PrintedDigits d = printedDigits(value, 15);
    if (d.nan)
        return QStringLiteral("Nan");
    if (d.infinite)
        return d.negative ? QStringLiteral("-Inf") : QStringLiteral("+Inf");
    if (d.zero)
        return QStringLiteral("0");
    int last = d.count - 1;
    while (last > 0 && d.digit[last] == 0)
        --last;
    TextBuffer out(32);
    if (d.negative)
        out.add(u'-');
    const int e = d.exponent;
    if (e < 15 && e > -6) {
        if (e >= 0) {
            for (int i = 0; i <= e; ++i)
                out.add(char16_t(u'0' + d.digit[i]));
            if (last > e) {
                out.add(decimalSeparator);
                for (int i = e + 1; i <= last; ++i)
                    out.add(char16_t(u'0' + d.digit[i]));
            }
        } else {
            out.add(u'0');
            out.add(decimalSeparator);
            for (int i = e + 1; i < 0; ++i)
                out.add(u'0');
            for (int i = 0; i <= last; ++i)
                out.add(char16_t(u'0' + d.digit[i]));
        }
        return out.toString();
    }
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

} // namespace detail

QString FloatToStr(long double value, const TFormatSettings &fs)
{
    return detail::generalFloat(value, fs.DecimalSeparator);
}

QString CurrToStr(int64_t currencyTimes10000, const TFormatSettings &fs)
{
    const bool negative = currencyTimes10000 < 0;
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(currencyTimes10000) : uint64_t(currencyTimes10000);
    uint64_t fraction = magnitude % 10000;
    QString text = QString::number(magnitude / 10000);
    if (negative)
        text.prepend(u'-');
    if (fraction != 0) {
        int places = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        text += fs.DecimalSeparator;
        text += QStringLiteral("%1").arg(fraction, places, 10, QLatin1Char('0'));
    }
    return text;
}

QString IntToStr(int64_t value)
{
    return QString::number(value);
}

} // namespace rtl
