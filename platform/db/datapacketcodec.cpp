#include "platform/db/datapacketcodec_p.h"

#include "platform/rtl/datetime.h"

#include <QStringDecoder>
#include <cstring>
#include <limits>

namespace db::packet {

using enum TFieldType;

namespace {

constexpr TypeTag Tags[] = {
    {ftString, u"string", nullptr},
    {ftWideString, u"string.uni", nullptr},
    {ftFixedChar, u"string", u"FixedChar"},
    {ftFixedWideChar, u"string.uni", u"FixedChar"},
    {ftShortint, u"i1", nullptr},
    {ftByte, u"ui1", nullptr},
    {ftSmallint, u"i2", nullptr},
    {ftWord, u"ui2", nullptr},
    {ftInteger, u"i4", nullptr},
    {ftAutoInc, u"i4", u"Autoinc"},
    {ftLongWord, u"ui4", nullptr},
    {ftLargeint, u"i8", nullptr},
    {ftBoolean, u"boolean", nullptr},
    {ftFloat, u"r8", nullptr},
    {ftCurrency, u"r8", u"Money"},
    {ftSingle, u"r4", nullptr},
    {ftBCD, u"fixed", nullptr},
    {ftDate, u"date", nullptr},
    {ftTime, u"time", nullptr},
    {ftDateTime, u"dateTime", nullptr},
    {ftMemo, u"bin.hex", u"Text"},
    {ftWideMemo, u"bin.hex", u"WideText"},
    {ftBlob, u"bin.hex", u"Binary"},
    {ftGraphic, u"bin.hex", u"Graphics"},
    {ftBlob, u"bin.hex", nullptr},
    // read only: the platform's other names for types we hold the same way
    {ftDateTime, u"SQLdateTime", nullptr},
    {ftBCD, u"fixedFMT", nullptr},
};

} // namespace

const TypeTag *tagFor(TFieldType type)
{
    for (const TypeTag &tag : Tags)
        if (tag.type == type)
            return &tag;
    return nullptr;
}

bool typeFromTag(QStringView fieldType, QStringView subType, TFieldType &type)
{
    const TypeTag *plain = nullptr;
    for (const TypeTag &tag : Tags) {
        if (fieldType.compare(QStringView(tag.fieldType), Qt::CaseInsensitive) != 0)
            continue;
        if (!tag.subType) {
            if (!plain)
                plain = &tag;
        } else if (subType.compare(QStringView(tag.subType), Qt::CaseInsensitive) == 0) {
            type = tag.type;
            return true;
        }
    }
    if (plain)
        type = plain->type;
    return plain != nullptr;
}

namespace {

void putDigits(char *&out, int64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    out += width;
}

bool readDigits(QStringView text, qsizetype &pos, int count, int64_t &value)
{
    if (pos + count > text.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    pos += count;
    return true;
}

} // namespace

bool splitDateTime(double value, Stamp &stamp)
{
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return false;
    // |value| * MSecsPerDay < 2^53: a double holds the product to well under a millisecond.
    const int64_t total = std::llrint(value * MSecsPerDay); // ties to even, as the platform rounds
    const int64_t serial = total / MSecsPerDay;             // toward zero: the day of a negative value
    stamp.msec = (total < 0 ? -total : total) % MSecsPerDay;
    const rtl::civil::YearMonthDay ymd = rtl::civil::civilFromSerial(static_cast<int32_t>(serial));
    stamp.year = ymd.year;
    stamp.month = ymd.month;
    stamp.day = ymd.day;
    return stamp.year >= 1 && stamp.year <= 9999;
}

double joinDateTime(int64_t year, unsigned month, unsigned day, int64_t msec)
{
    const double serial = static_cast<double>(rtl::civil::serialFromCivil(static_cast<int>(year), month, day));
    const double time = static_cast<double>(msec) / MSecsPerDay;
    return serial < 0 ? serial - time : serial + time;
}

void putDate(char *&out, const Stamp &s)
{
    putDigits(out, s.year, 4);
    putDigits(out, s.month, 2);
    putDigits(out, s.day, 2);
}

void putTime(char *&out, const Stamp &s)
{
    putDigits(out, s.msec / 3600000, 2);
    *out++ = ':';
    putDigits(out, s.msec / 60000 % 60, 2);
    *out++ = ':';
    putDigits(out, s.msec / 1000 % 60, 2);
    putDigits(out, s.msec % 1000, 3);
}

bool readDate(QStringView text, qsizetype &pos, int64_t &y, unsigned &m, unsigned &d)
{
    int64_t year, month, day;
    if (!readDigits(text, pos, 4, year) || !readDigits(text, pos, 2, month) || !readDigits(text, pos, 2, day))
        return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > rtl::civil::lastDayOfMonth(int(year), unsigned(month)))
        return false;
    y = year;
    m = unsigned(month);
    d = unsigned(day);
    return true;
}

bool readTime(QStringView text, qsizetype &pos, int64_t &msec)
{
    int64_t h, n, s, z = 0;
    if (!readDigits(text, pos, 2, h) || pos >= text.size() || text[pos++] != u':' || !readDigits(text, pos, 2, n)
        || pos >= text.size() || text[pos++] != u':' || !readDigits(text, pos, 2, s))
        return false;
    if (pos < text.size() && !readDigits(text, pos, 3, z))
        return false;
    if (h > 23 || n > 59 || s > 59)
        return false;
    msec = ((h * 60 + n) * 60 + s) * 1000 + z;
    return true;
}

bool asciiOf(QStringView text, char (&buffer)[128], qsizetype &length)
{
    if (text.size() >= qsizetype(sizeof buffer))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7F)
            return false;
        buffer[i] = char(c);
    }
    length = text.size();
    return true;
}

bool readCurrency(QStringView text, int64_t &scaled)
{
    qsizetype i = 0;
    const bool negative = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    constexpr uint64_t Limit = uint64_t(std::numeric_limits<int64_t>::max()) + 1; // |INT64_MIN|
    uint64_t units = 0;
    bool anyDigit = false;
    for (; i < text.size() && text[i].isDigit(); ++i) {
        const unsigned digit = text[i].unicode() - u'0';
        if (units > (Limit - digit) / 10)
            return false;
        units = units * 10 + digit;
        anyDigit = true;
    }
    if (units > Limit / 10000)
        return false;
    units *= 10000;
    uint64_t fraction = 0;
    int kept = 0;
    bool roundUp = false, exactHalf = true, sawDropped = false;
    if (i < text.size() && text[i] == u'.') {
        for (++i; i < text.size() && text[i].isDigit(); ++i) {
            const unsigned digit = text[i].unicode() - u'0';
            anyDigit = true;
            if (kept < 4) {
                fraction = fraction * 10 + digit;
                ++kept;
            } else if (!sawDropped) {
                sawDropped = true;
                roundUp = digit > 5 || digit == 5;
                exactHalf = digit == 5;
            } else if (digit != 0) {
                exactHalf = false;
            }
        }
    }
    if (!anyDigit || i != text.size())
        return false;
    while (kept < 4) {
        fraction *= 10;
        ++kept;
    }
    units += fraction;
    if (sawDropped && roundUp && (!exactHalf || units % 2 == 1))
        ++units;
    if (units > Limit || (!negative && units == Limit))
        return false;
    scaled = negative ? int64_t(uint64_t(0) - units) : int64_t(units);
    return true;
}

QString fromCp1252(const QByteArray &bytes)
{
    static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b));
    }
    return text;
}

bool decodeUtf8(const QByteArray &bytes, QString &text)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = utf8.decode(bytes);
    return !utf8.hasError();
}

QString memoText(const QByteArray &bytes)
{
    QString text;
    return decodeUtf8(bytes, text) ? text : fromCp1252(bytes);
}

QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    bytes.resize(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        bytes[2 * i] = char(c & 0xFF);
        bytes[2 * i + 1] = char(c >> 8);
    }
    return bytes;
}

bool fromUtf16le(const QByteArray &bytes, QString &text)
{
    if (bytes.size() % 2 != 0)
        return false;
    text.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(
            char16_t(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
    return true;
}

bool fromBase64(QStringView text, QByteArray &bytes)
{
    QByteArray ascii;
    ascii.reserve(text.size());
    for (QChar c : text) {
        if (c.isSpace())
            continue; // line breaks of a wrapped encoding
        if (c.unicode() > 0x7F)
            return false;
        ascii.append(char(c.unicode()));
    }
    auto result = QByteArray::fromBase64Encoding(ascii,
                                                 QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    bytes = std::move(*result);
    return true;
}

} // namespace db::packet
