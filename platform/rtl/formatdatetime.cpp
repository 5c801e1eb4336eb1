// The date formatter: FormatDateTime follows Free Pascal's DateTimeToString (the runtime the
// original platform's behaviour is checked against) step by step; where a step is surprising the
// comment says so.

#include "platform/rtl/conversions_p.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

namespace rtl {

namespace {

using detail::TextBuffer;
using detail::upperAscii;

struct DateParts {
    uint16_t year, month, day, dayOfWeek, hour, minute, second, msec;
};

bool startsWithNoCase(const QChar *p, const QChar *end, const char *word)
{
    for (; *word; ++word, ++p) {
        if (p >= end || upperAscii(p->unicode()) != char16_t(*word))
            return false;
    }
    return true;
}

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

} // namespace

QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &fs)
{
    DateParts p{};
    DecodeDate(value, p.year, p.month, p.day);
    p.dayOfWeek = static_cast<uint16_t>(DayOfWeek(value));
    DecodeTime(value, p.hour, p.minute, p.second, p.msec);
    TextBuffer out(format.size() + 16);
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

} // namespace rtl
