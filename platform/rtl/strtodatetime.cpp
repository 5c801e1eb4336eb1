// Reading dates and times: the readers follow Free Pascal's StrToDate, StrToTime and StrToDateTime
// (the runtime the original platform's behaviour is checked against) step by step, quirks
// included; where a step is surprising the comment says so.

#include "platform/rtl/conversions_p.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <limits>

namespace rtl {

namespace {

using detail::isDigit;
using detail::trimmed;
using detail::upperAscii;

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

    // Today fills what the text leaves out (the year, the month) and places a two-digit year; a
    // full date does without the clock, which costs more than the rest of the reading.
    uint16_t thisYear = 0, thisMonth = 0, thisDay = 0;
    if (n != 3 || (values[yp] < 100 && !yearHasMoreDigits))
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
    bool digitPending = isDigit(s[cur].unicode());
    while (cur < len) {
        const char16_t c = s[cur].unicode();
        if (isDigit(c)) {
            if (!digitPending || index > 3)
                return false;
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
            values[index++] = static_cast<uint16_t>(value);
            digitPending = false;
        } else if (c == u' ') {
            // blanks between the parts are ignored
        } else if (c == sep) {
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
    if (fs.DateSeparator == u' ' && fs.TimeSeparator == u' ' && s.contains(u' ')) {
        dateText = s;
        return 1;
    }
    qsizetype p = 1; // 1-based position of the date's last character
    if (fs.DateSeparator != u' ') {
        while (p < s.size() && !isWhite(s.at(p).unicode()))
            ++p;
    } else {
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

} // namespace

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
} // namespace rtl
