#include "server/sqlvalues.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace server {

namespace {

// Civil date of a day serial (inverse of daySerial). Serials beyond the calendar's range (no real
// date is there) are taken at its ends.
void civilDate(int64_t serial, int &year, unsigned &month, unsigned &day)
{
    const auto ymd = rtl::civil::civilFromSerial(
        static_cast<int32_t>(std::clamp<int64_t>(serial, -12'000'000, 1'000'000'000)));
    year = ymd.year;
    month = ymd.month;
    day = ymd.day;
}

template <typename Unit>
int digits(const Unit *p, int count, bool &ok)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const Unit c = p[i];
        if (c < u'0' || c > u'9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Day 1 at 06:00 becomes 1.25, day -1 at 06:00 becomes -1.25.
rtl::TDateTime compose(int64_t days, int64_t msOfDay)
{
    // For dates before 1899-12-30 the platform keeps the day in the integer part and the time as
    // the absolute fraction, so the time is subtracted there.
    const double fraction = static_cast<double>(msOfDay) / rtl::MSecsPerDay;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

// yyyy-MM-dd, then optionally [T ]HH:mm[:ss[.zzz]]; anything after (a zone) is ignored. The text's
// units are UTF-16 or ASCII bytes: the same comparisons either way.
template <typename Unit>
bool parseSqlDate(const Unit *p, qsizetype size, rtl::TDateTime &result)
{
    const Unit *const text = p;
    if (size < 10 || text[4] != u'-' || text[7] != u'-')
        return false;
    bool ok = true;
    const int year = digits(p, 4, ok), month = digits(p + 5, 2, ok), day = digits(p + 8, 2, ok);
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (size >= 16 && (text[10] == u'T' || text[10] == u' ') && text[13] == u':') {
        hour = digits(p + 11, 2, ok);
        minute = digits(p + 14, 2, ok);
        if (size >= 19 && text[16] == u':') {
            second = digits(p + 17, 2, ok);
            if (size >= 20 && text[19] == u'.') {
                // Milliseconds from the first three fraction digits; PostgreSQL may send up to six.
                int scale = 100;
                for (qsizetype i = 20; i < size && i < 23 && text[i] >= u'0' && text[i] <= u'9'; ++i, scale /= 10)
                    ms += (text[i] - u'0') * scale;
            }
        }
    }
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    result = compose(daySerial(year, month, day), ((hour * 60 + minute) * 60 + second) * 1000 + ms);
    return true;
}

} // namespace

namespace {

// The characters of sqlDateText into `text`; their number (23 for the years 0 to 9999).
int sqlDateChars(rtl::TDateTime value, char (&text)[32])
{
    double whole = std::trunc(value);
    int64_t ms = std::llround(std::fabs(value - whole) * rtl::MSecsPerDay);
    if (ms >= static_cast<int64_t>(rtl::MSecsPerDay)) { // 23:59:59.9996 rounds into the next day
        ms -= static_cast<int64_t>(rtl::MSecsPerDay);
        whole += value >= 0 ? 1 : -1;
    }
    int year;
    unsigned month, day;
    civilDate(static_cast<int64_t>(whole), year, month, day);
    const int hour = static_cast<int>(ms / 3600000), minute = static_cast<int>(ms / 60000 % 60),
              second = static_cast<int>(ms / 1000 % 60), milli = static_cast<int>(ms % 1000);
    if (year < 0 || year > 9999)
        return std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", year, month, day, hour, minute,
                             second, milli);
    // A run writes several of these a row: the fields by hand, as the format above would.
    const auto put = [&text](int at, unsigned v, int width) {
        for (int i = width - 1; i >= 0; --i, v /= 10)
            text[at + i] = char('0' + v % 10);
    };
    put(0, unsigned(year), 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, unsigned(hour), 2);
    text[13] = ':';
    put(14, unsigned(minute), 2);
    text[16] = ':';
    put(17, unsigned(second), 2);
    text[19] = '.';
    put(20, unsigned(milli), 3);
    text[23] = 0;
    return 23;
}

} // namespace

QString sqlDateText(rtl::TDateTime value)
{
    char text[32];
    const int size = sqlDateChars(value, text);
    return QString::fromLatin1(text, size);
}

QByteArray sqlDateUtf8(rtl::TDateTime value)
{
    char text[32];
    const int size = sqlDateChars(value, text);
    return QByteArray(text, size);
}

bool readSqlDate(const QVariant &value, rtl::TDateTime &result)
{
    if (value.isNull())
        return false;
    if (value.typeId() == QMetaType::QDateTime || value.typeId() == QMetaType::QDate) {
        // The stored wall-clock fields, whatever time zone kind the driver attached to them.
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            return false;
        const QDate d = dt.date();
        const QTime t = dt.time();
        result = compose(daySerial(d.year(), d.month(), d.day()), t.msecsSinceStartOfDay());
        return true;
    }
    return readSqlDateText(value.toString(), result);
}

bool readSqlDateText(QStringView text, rtl::TDateTime &result)
{
    return parseSqlDate(text.utf16(), text.size(), result);
}

bool readSqlDateText(QByteArrayView ascii, rtl::TDateTime &result)
{
    return parseSqlDate(ascii.data(), ascii.size(), result);
}

// The time of day is dropped, not rounded: 45443.75 gives 31/05/2024.
QString displayDate(rtl::TDateTime value)
{
    int year;
    unsigned month, day;
    civilDate(static_cast<int64_t>(std::floor(value)), year, month, day);
    char text[16];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d", day, month, year);
    return QString::fromLatin1(text);
}

} // namespace server
