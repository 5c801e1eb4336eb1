#include "platform/db/datapacket.h"

#include "platform/db/datapacket_p.h"
#include "platform/db/fieldvalue_p.h"
#include "platform/rtl/exception.h"

#include <QSet>
#include <QStringList>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <charconv>
#include <type_traits>
#include <cstring>
#include <cmath>
#include <limits>

namespace db {

using enum TFieldType;

namespace {

// ---------------------------------------------------------------------------------------------
// Field types and their tags. The first row of a type is what the writer uses; the reader takes
// the exact (fieldtype, SUBTYPE) pair, else the fieldtype alone (an unknown SUBTYPE of "bin.hex"
// is a plain blob, of "string" a plain string, ...).

struct TypeTag {
    TFieldType type;
    const char16_t *fieldType;
    const char16_t *subType; // nullptr: none
};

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

// ---------------------------------------------------------------------------------------------
// Dates. A TDateTime is split as the platform's DateTimeToTimeStamp does: the value is rounded to
// whole milliseconds, the day is the integer part and the time the absolute fraction.

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant, "chrono-Compatible Low-Level
// Date Algorithms").
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);           // [0, 399]
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1; // [0, 365]
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // [0, 146096]
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);               // [0, 146096]
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // [0, 399]
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
    const unsigned mp = (5 * doy + 2) / 153;                                    // [0, 11]
    d = doy - (153 * mp + 2) / 5 + 1;                                           // [1, 31]
    m = mp < 10 ? mp + 3 : mp - 9;                                              // [1, 12]
    y = yoe + era * 400 + (m <= 2);
}

// Day 0 of TDateTime, 30 December 1899, counted from 1970-01-01.
constexpr int64_t Epoch1899 = daysFromCivil(1899, 12, 30);
static_assert(Epoch1899 == -25569);
static_assert(daysFromCivil(1, 1, 1) - Epoch1899 == -693593);      // the platform's MinDateTime
static_assert(daysFromCivil(9999, 12, 31) - Epoch1899 == 2958465); // and MaxDateTime

constexpr int64_t MSecsPerDay = 86400000;

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

struct Stamp {
    int64_t year = 0;
    unsigned month = 0, day = 0;
    int64_t msec = 0; // of the day
};

bool splitDateTime(double value, Stamp &stamp)
{
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return false;
    // |value| * MSecsPerDay < 2^53: a double holds the product to well under a millisecond.
    const int64_t total = std::llrint(value * MSecsPerDay); // ties to even, as the platform rounds
    const int64_t serial = total / MSecsPerDay; // toward zero: the day of a negative value
    stamp.msec = (total < 0 ? -total : total) % MSecsPerDay;
    civilFromDays(serial + Epoch1899, stamp.year, stamp.month, stamp.day);
    return stamp.year >= 1 && stamp.year <= 9999;
}

double joinDateTime(int64_t year, unsigned month, unsigned day, int64_t msec)
{
    const double serial = static_cast<double>(daysFromCivil(year, month, day) - Epoch1899);
    const double time = static_cast<double>(msec) / MSecsPerDay;
    return serial < 0 ? serial - time : serial + time;
}

void putDigits(char *&out, int64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    out += width;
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

bool readDate(QStringView text, qsizetype &pos, int64_t &y, unsigned &m, unsigned &d)
{
    int64_t year, month, day;
    if (!readDigits(text, pos, 4, year) || !readDigits(text, pos, 2, month) || !readDigits(text, pos, 2, day))
        return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, unsigned(month)))
        return false;
    y = year;
    m = unsigned(month);
    d = unsigned(day);
    return true;
}

// hh:nn:ss followed by three digits of milliseconds, or none.
bool readTime(QStringView text, qsizetype &pos, int64_t &msec)
{
    int64_t h, n, s, z = 0;
    if (!readDigits(text, pos, 2, h) || pos >= text.size() || text[pos++] != u':'
        || !readDigits(text, pos, 2, n) || pos >= text.size() || text[pos++] != u':'
        || !readDigits(text, pos, 2, s))
        return false;
    if (pos < text.size() && !readDigits(text, pos, 3, z))
        return false;
    if (h > 23 || n > 59 || s > 59)
        return false;
    msec = ((h * 60 + n) * 60 + s) * 1000 + z;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Numbers, written and read in the C locale whatever the user's settings.

// ASCII copy of a short value for std::from_chars; false when it is not plain ASCII or too long
// to be a number.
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

// A whole number or a finite floating value written in plain ASCII, an optional '+' allowed, nothing
// after it.
template <typename Number>
bool readNumber(QStringView text, Number &value)
{
    char buffer[128] = {}; // zeroed only because GCC 12 warns, wrongly, that it may be read unset
    qsizetype length = 0;
    if (!asciiOf(text, buffer, length) || length == 0)
        return false;
    const char *begin = buffer + (buffer[0] == '+' ? 1 : 0);
    const char *end = buffer + length;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    if constexpr (std::is_floating_point_v<Number>)
        return std::isfinite(value);
    return true;
}

// A decimal "-123.4567" into currency units of 1/10000, rounding further digits half to even.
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

// ---------------------------------------------------------------------------------------------
// Text

QString fromCp1252(const QByteArray &bytes)
{
    static constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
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

// A memo's bytes are UTF-8; a packet from elsewhere may carry Windows-1252 instead.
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
        text[i] = QChar(char16_t(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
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
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    bytes = std::move(*result);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool isXmlName(const QString &name)
{
    if (name.isEmpty() || !(name[0].isLetter() || name[0] == u'_'))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'))
            return false;
    return true;
}

// ROW attribute names: the field name where it is a valid XML name, otherwise a derived name and
// the real one in the FIELD's fieldname attribute.
QStringList attributeNames(const QVector<FieldDef> &fields)
{
    QStringList names;
    QSet<QString> taken;
    for (const FieldDef &def : fields) {
        const bool usable = isXmlName(def.name) && def.name != u"RowState";
        names.append(usable ? def.name : QString());
        if (usable)
            taken.insert(def.name);
    }
    for (int i = 0; i < names.size(); ++i) {
        if (!names[i].isEmpty())
            continue;
        QString base;
        for (QChar c : fields[i].name)
            base += c.isLetterOrNumber() || c == u'_' ? c : QChar(u'_');
        if (base.isEmpty() || !(base[0].isLetter() || base[0] == u'_'))
            base.prepend(u'_');
        QString candidate = base;
        for (int n = 2; taken.contains(candidate) || candidate == u"RowState"; ++n)
            candidate = base + u'_' + QString::number(n);
        taken.insert(candidate);
        names[i] = candidate;
    }
    return names;
}

[[noreturn]] void writeError(const QString &message)
{
    throw rtl::EDatabaseError(message);
}

// The bytes of the packet being written: a growing buffer written through a raw pointer, since
// the hundreds of thousands of small appends of a large packet would each pay QByteArray's own
// bookkeeping.
class Bytes {
public:
    explicit Bytes(qsizetype expected) { m_data.resize(std::max<qsizetype>(expected, 4096)); m_p = m_data.data(); }
    // Room for `n` more bytes, returning where they go; commit() says how many were written.
    char *room(qsizetype n)
    {
        if (m_size + n > m_data.size()) {
            m_data.resize(std::max(m_data.size() * 2, m_size + n));
            m_p = m_data.data();
        }
        return m_p + m_size;
    }
    void commit(qsizetype n) { m_size += n; }
    void put(const char *bytes, qsizetype n)
    {
        std::memcpy(room(n), bytes, size_t(n));
        m_size += n;
    }
    void put(QByteArrayView bytes) { put(bytes.data(), bytes.size()); }
    qsizetype size() const { return m_size; }
    const char *data() const { return m_p; }
    void truncate(qsizetype n) { m_size = std::min(m_size, n); }
    QByteArray take()
    {
        m_data.truncate(m_size);
        return std::move(m_data);
    }

private:
    QByteArray m_data;
    char *m_p = nullptr;
    qsizetype m_size = 0;
};

// Writes `text` as the content of a double-quoted attribute. Markup characters, and the blanks
// that attribute-value normalisation would turn into spaces, become references; what XML 1.0
// cannot carry at all, even as a reference (most control characters, unpaired surrogates, U+FFFE,
// U+FFFF), becomes U+FFFD so that the packet stays readable.
void putEscaped(Bytes &out, QStringView text)
{
    // No UTF-16 unit takes more than six bytes ("&quot;"; a surrogate pair takes four for two).
    char *const start = out.room(text.size() * 6);
    char *o = start;
    const auto put = [&o](const char *bytes, int n) {
        for (int i = 0; i < n; ++i)
            *o++ = bytes[i];
    };
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80) {
            switch (c) {
            case u'&': put("&amp;", 5); break;
            case u'<': put("&lt;", 4); break;
            case u'>': put("&gt;", 4); break;
            case u'"': put("&quot;", 6); break;
            case u'\t': put("&#9;", 4); break;
            case u'\n': put("&#10;", 5); break;
            case u'\r': put("&#13;", 5); break;
            default:
                if (c < 0x20)
                    put("\xEF\xBF\xBD", 3); // U+FFFD
                else
                    *o++ = char(c);
            }
            continue;
        }
        char32_t u = c;
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p))
            u = QChar::surrogateToUcs4(c, *p++);
        else if (QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
            u = QChar::ReplacementCharacter;
        if (u < 0x800) {
            *o++ = char(0xC0 | (u >> 6));
        } else if (u < 0x10000) {
            *o++ = char(0xE0 | (u >> 12));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
        } else {
            *o++ = char(0xF0 | (u >> 18));
            *o++ = char(0x80 | ((u >> 12) & 0x3F));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
        }
        *o++ = char(0x80 | (u & 0x3F));
    }
    out.commit(o - start);
}

void putAttribute(Bytes &out, QByteArrayView name, QStringView value)
{
    out.put(" ", 1);
    out.put(name);
    out.put("=\"", 2);
    putEscaped(out, value);
    out.put("\"", 1);
}

template <typename Number>
void putNumber(Bytes &out, Number value)
{
    char *const at = out.room(64);
    const auto result = std::to_chars(at, at + 64, value); // floats: the shortest text that reads back
    out.commit(result.ptr - at);
}

void putCurrency(Bytes &out, int64_t scaled)
{
    // The magnitude as unsigned: -INT64_MIN does not fit in int64_t.
    const uint64_t magnitude = scaled < 0 ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    if (scaled < 0)
        out.put("-", 1);
    putNumber(out, magnitude / 10000);
    uint64_t fraction = magnitude % 10000;
    if (!fraction)
        return;
    int digits = 4;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    char buffer[5] = {'.', '0', '0', '0', '0'};
    for (int i = digits; i >= 1; --i, fraction /= 10)
        buffer[i] = char('0' + fraction % 10);
    out.put(buffer, digits + 1);
}

// Writes the text of a value already in its field's stored form.
void putValue(Bytes &out, const FieldDef &def, const rtl::Variant &value)
{
    switch (def.type) {
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar:
        putEscaped(out, value.toString());
        return;
    case ftMemo:
        out.put(value.toString().toUtf8().toBase64());
        return;
    case ftWideMemo:
        out.put(utf16le(value.toString()).toBase64());
        return;
    case ftBlob: case ftGraphic:
        out.put(variantToBlob(value).toBase64());
        return;
    case ftBoolean:
        out.put(value.toBool() ? QByteArrayView("TRUE") : QByteArrayView("FALSE"));
        return;
    case ftFloat: case ftCurrency: case ftSingle: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            writeError(QString::fromUtf8("El valor del campo '%1' no es un número finito").arg(def.name));
        if (def.type == ftSingle)
            putNumber(out, static_cast<float>(d));
        else
            putNumber(out, d);
        return;
    }
    case ftBCD:
        putCurrency(out, value.toCurrency().scaled);
        return;
    case ftDate: case ftTime: case ftDateTime: {
        Stamp stamp;
        if (!splitDateTime(value.toDate(), stamp))
            writeError(QString::fromUtf8("La fecha del campo '%1' está fuera de los años 1 a 9999").arg(def.name));
        char buffer[32];
        char *p = buffer;
        if (def.type != ftTime)
            putDate(p, stamp);
        if (def.type == ftDateTime)
            *p++ = 'T';
        if (def.type != ftDate)
            putTime(p, stamp);
        out.put(buffer, p - buffer);
        return;
    }
    default:
        if (detail::isIntegerType(def.type)) {
            putNumber(out, value.toInt64());
            return;
        }
        writeError(QString::fromUtf8("El campo '%1' no tiene un tipo que un paquete de datos pueda llevar").arg(def.name));
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

[[noreturn]] void fail(const QString &detail)
{
    throw rtl::EDatabaseError(QString::fromUtf8("Paquete de datos no válido: ") + detail);
}

// A value quoted in a message: long ones are cut so that the message stays readable.
QString quoted(QStringView text)
{
    constexpr qsizetype Shown = 40;
    return text.size() <= Shown ? text.toString() : text.left(Shown).toString() + QString::fromUtf8("…");
}

// Raised for XML that does not parse, so that the reader can try the text once more as
// Windows-1252 (see readDataPacket) before it reports the error.
struct XmlError {
    QString message;
};

[[noreturn]] void xmlFail(const QXmlStreamReader &reader)
{
    const QString where = QString::fromUtf8("(línea %1, columna %2)").arg(reader.lineNumber()).arg(reader.columnNumber());
    if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        throw XmlError{QString::fromUtf8("Paquete de datos no válido: el XML termina antes de tiempo ") + where};
    throw XmlError{QString::fromUtf8("Paquete de datos no válido: XML mal formado ") + where};
}

QString fromCp1252(const QByteArray &bytes);

struct ReadField {
    FieldDef def;
    QString attribute;  // its name in ROW
    QString typeText;   // its fieldtype, for messages
};

bool readCount(QStringView text, int &value)
{
    int64_t n = 0;
    if (!readNumber(text, n) || n < 0 || n > std::numeric_limits<int>::max())
        return false;
    value = int(n);
    return true;
}

// An attribute of an element, as either reader hands it over.
struct Attribute {
    QStringView name;
    QStringView value;
};
using Attributes = std::vector<Attribute>;

ReadField readField(const Attributes &attributes, int position)
{
    ReadField f;
    QStringView fieldName, fieldType, subType, width, decimals;
    bool required = false;
    for (const Attribute &a : attributes) {
        const QStringView name = a.name;
        const auto is = [&](const char16_t *wanted) { return name.compare(QStringView(wanted), Qt::CaseInsensitive) == 0; };
        if (is(u"attrname"))
            f.attribute = a.value.toString();
        else if (is(u"fieldname"))
            fieldName = a.value;
        else if (is(u"fieldtype"))
            fieldType = a.value;
        else if (is(u"SUBTYPE"))
            subType = a.value;
        else if (is(u"WIDTH"))
            width = a.value;
        else if (is(u"DECIMALS"))
            decimals = a.value;
        else if (is(u"required"))
            required = a.value.compare(u"true", Qt::CaseInsensitive) == 0;
        else if (is(u"DISPLAYLABEL"))
            f.def.displayLabel = a.value.toString();
    }
    if (f.attribute.isEmpty())
        fail(QString::fromUtf8("el campo %1 no tiene attrname").arg(position));
    f.def.name = fieldName.isEmpty() ? f.attribute : fieldName.toString();
    if (fieldType.isEmpty())
        fail(QString::fromUtf8("el campo '%1' no tiene fieldtype").arg(f.def.name));
    f.typeText = fieldType.toString();
    if (!typeFromTag(fieldType, subType, f.def.type))
        fail(QString::fromUtf8("tipo de campo '%1' desconocido en el campo '%2'").arg(quoted(fieldType), f.def.name));
    f.def.required = required;
    int widthValue = 0, decimalsValue = 0;
    if (!width.isEmpty() && !readCount(width, widthValue))
        fail(QString::fromUtf8("ancho '%1' no válido en el campo '%2'").arg(quoted(width), f.def.name));
    if (!decimals.isEmpty() && !readCount(decimals, decimalsValue))
        fail(QString::fromUtf8("decimales '%1' no válidos en el campo '%2'").arg(quoted(decimals), f.def.name));
    if (f.def.type == ftBCD) {
        f.def.size = decimalsValue;
        f.def.precision = widthValue;
    } else if (f.def.type == ftWideString || f.def.type == ftFixedWideChar) {
        f.def.size = widthValue / 2 + widthValue % 2; // the width of a wide string counts bytes
    } else if (detail::isTextType(f.def.type) || detail::isBlobType(f.def.type)) {
        f.def.size = widthValue;
    }
    return f;
}

[[noreturn]] void badValue(const ReadField &f, QStringView text, int row)
{
    fail(QString::fromUtf8("valor '%1' no válido para el campo '%2' (%3) en la fila %4")
             .arg(quoted(text), f.def.name, f.typeText).arg(row));
}

rtl::Variant readValue(const ReadField &f, QStringView text, int row)
{
    const auto bad = [&]() { badValue(f, text, row); };
    const TFieldType type = f.def.type;
    switch (type) {
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar:
        // A text longer than its field's WIDTH is cut, as the field itself would cut it.
        return rtl::Variant((f.def.size > 0 ? text.left(f.def.size) : text).toString());
    case ftMemo: case ftWideMemo: case ftBlob: case ftGraphic: {
        QByteArray bytes;
        if (!fromBase64(text, bytes))
            bad();
        if (type == ftMemo)
            return rtl::Variant(memoText(bytes));
        if (type == ftWideMemo) {
            QString wide;
            if (!fromUtf16le(bytes, wide))
                bad();
            return rtl::Variant(wide);
        }
        return blobToVariant(bytes);
    }
    case ftBoolean:
        if (text.compare(u"TRUE", Qt::CaseInsensitive) == 0)
            return rtl::Variant(true);
        if (text.compare(u"FALSE", Qt::CaseInsensitive) == 0)
            return rtl::Variant(false);
        badValue(f, text, row);
    case ftFloat: case ftCurrency: case ftSingle: {
        double d = 0;
        if (!readNumber(text, d))
            bad();
        if (type == ftSingle) {
            // Read as a float itself: the shortest text of the largest float, as a double, is
            // above the float range.
            float f = 0;
            if (!readNumber(text, f))
                bad();
            return rtl::Variant(f);
        }
        return rtl::Variant(d);
    }
    case ftBCD: {
        rtl::Currency c;
        if (!readCurrency(text, c.scaled))
            bad();
        return rtl::Variant(c);
    }
    case ftDate: case ftTime: case ftDateTime: {
        qsizetype pos = 0;
        int64_t y = 1899, msec = 0;
        unsigned m = 12, d = 30;
        if (type != ftTime && !readDate(text, pos, y, m, d))
            bad();
        if (type == ftDateTime && pos < text.size()) {
            if (text[pos++] != u'T' || !readTime(text, pos, msec))
                bad();
        }
        if (type == ftTime && !readTime(text, pos, msec))
            bad();
        if (pos != text.size())
            bad();
        if (type == ftTime)
            return rtl::Variant::date(static_cast<double>(msec) / MSecsPerDay);
        return rtl::Variant::date(joinDateTime(y, m, d, msec));
    }
    default: {
        int64_t n = 0;
        if (!readNumber(text, n))
            bad();
        FieldDef def = f.def;
        def.displayLabel.clear();
        try {
            return detail::toFieldValue(def, rtl::Variant(n)); // typed and range-checked
        } catch (const rtl::Exception &) {
            badValue(f, text, row);
        }
    }
    }
}

// RowState flags of the platform's change log.
constexpr int RowDeleted = 0x2;
constexpr int RowModified = 0x8;

} // namespace

// The packet is written straight into UTF-8 bytes rather than through QXmlStreamWriter, which
// spends most of its time re-encoding the many short strings of a large packet (100,000 rows of
// seven fields: about 240 ms against 60 ms here). The tests and the fuzz target read what it
// writes back through QXmlStreamReader.
struct DataPacketWriter::Private {
    explicit Private(const QVector<FieldDef> &fields, qsizetype expected)
        : fields(fields), out(expected)
    {
        const QStringList attributes = attributeNames(fields);
        for (const QString &name : attributes)
            rowNames.append(' ' + name.toUtf8() + "=\""); // XML names: nothing to escape

        Bytes h(256 + qsizetype(fields.size()) * 64);
        h.put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
              "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
        for (int i = 0; i < fields.size(); ++i) {
            const FieldDef &def = fields[i];
            const TypeTag *tag = tagFor(def.type);
            if (!tag)
                writeError(QString::fromUtf8("El campo '%1' no tiene un tipo que un paquete de datos pueda llevar").arg(def.name));
            h.put("<FIELD");
            putAttribute(h, "attrname", attributes[i]);
            if (attributes[i] != def.name)
                putAttribute(h, "fieldname", def.name);
            putAttribute(h, "fieldtype", QStringView(tag->fieldType));
            if (def.type == ftAutoInc)
                h.put(" readonly=\"true\"");
            if (def.required)
                h.put(" required=\"true\"");
            if (tag->subType)
                putAttribute(h, "SUBTYPE", QStringView(tag->subType));
            if (def.type == ftBCD) {
                if (def.precision > 0)
                    putAttribute(h, "WIDTH", QString::number(def.precision));
                if (def.size > 0)
                    putAttribute(h, "DECIMALS", QString::number(def.size));
            } else if ((detail::isTextType(def.type) || detail::isBlobType(def.type)) && def.size > 0) {
                const bool wide = def.type == ftWideString || def.type == ftFixedWideChar;
                putAttribute(h, "WIDTH", QString::number(wide ? qint64(def.size) * 2 : def.size));
            }
            if (!def.displayLabel.isEmpty())
                putAttribute(h, "DISPLAYLABEL", def.displayLabel);
            h.put("/>");
        }
        h.put("</FIELDS><PARAMS/></METADATA><ROWDATA>");
        header = h.take();
        out.put(header);
    }

    void putRow(const QVector<rtl::Variant> &row)
    {
        out.put("<ROW");
        const int n = std::min<int>(int(row.size()), int(fields.size()));
        for (int i = 0; i < n; ++i) {
            if (row[i].isNull() || row[i].isEmpty())
                continue;
            const rtl::Variant value = detail::toFieldValue(fields[i], row[i]);
            if (value.isNull())
                continue; // an empty text in a non-text field
            out.put(rowNames[i]);
            putValue(out, fields[i], value);
            out.put("\"", 1);
        }
        out.put("/>");
    }

    QByteArray finish()
    {
        out.put(Footer);
        QByteArray packet = out.take();
        out = Bytes(std::max<qsizetype>(4096, packet.size() + 256));
        out.put(header);
        rows = 0;
        return packet;
    }

    static constexpr QByteArrayView Footer = "</ROWDATA></DATAPACKET>\n";
    QVector<FieldDef> fields;
    QVector<QByteArray> rowNames; // ' NAME="' of each field
    QByteArray header;            // everything before the first ROW
    Bytes out;
    qsizetype limit = 0;          // 0: none
    int rows = 0;                 // in the packet being written
    qint64 rowNumber = 0;         // of the whole answer, for messages
};

DataPacketWriter::DataPacketWriter(const QVector<FieldDef> &fields, qsizetype pieceBytes, qsizetype expectedBytes)
    : d(std::make_unique<Private>(fields, std::max<qsizetype>(expectedBytes, 4096)))
{
    d->limit = std::max<qsizetype>(0, pieceBytes);
}

DataPacketWriter::~DataPacketWriter() = default;

std::optional<QByteArray> DataPacketWriter::addRow(const QVector<rtl::Variant> &row)
{
    const qsizetype before = d->out.size();
    ++d->rowNumber;
    try {
        d->putRow(row);
    } catch (...) {
        d->out.truncate(before); // a refused row leaves the packet as it was
        throw;
    }
    if (d->limit == 0 || d->out.size() + Private::Footer.size() <= d->limit) {
        ++d->rows;
        return std::nullopt;
    }
    const qsizetype rowSize = d->out.size() - before;
    if (d->rows == 0 || d->header.size() + rowSize + Private::Footer.size() > d->limit) {
        d->out.truncate(before);
        writeError(QString::fromUtf8("La fila %1 no cabe en un paquete de %2 bytes").arg(d->rowNumber).arg(d->limit));
    }
    const QByteArray rowBytes(d->out.data() + before, rowSize);
    d->out.truncate(before);
    QByteArray full = d->finish();
    d->out.put(rowBytes);
    d->rows = 1;
    return full;
}

qsizetype DataPacketWriter::size() const
{
    return d->out.size() + Private::Footer.size();
}

int DataPacketWriter::rowCount() const
{
    return d->rows;
}

QByteArray DataPacketWriter::finish()
{
    return d->finish();
}

// The packet is written straight into UTF-8 bytes rather than through QXmlStreamWriter, which
// spends most of its time re-encoding the many short strings of a large packet (100,000 rows of
// seven fields: about 240 ms against 60 ms here). The tests and the fuzz target read what it
// writes back through QXmlStreamReader.
QByteArray writeDataPacket(const PacketData &packet)
{
    const qsizetype fieldCount = qsizetype(packet.fields.size());
    DataPacketWriter writer(packet.fields, 0, 256 + fieldCount * 64 + qsizetype(packet.rows.size()) * (16 + fieldCount * 24));
    for (const QVector<rtl::Variant> &row : packet.rows)
        writer.addRow(row);
    return writer.finish();
}

namespace {

// What both readers feed, element by element, in document order: the checks and the messages are
// the same whichever reader parsed the XML.
class PacketBuilder {
public:
    explicit PacketBuilder(qint64 size)
        // Each row costs memory in proportion to its fields even when its ROW is a handful of
        // bytes ("<ROW/>" with a thousand null fields). A packet may not describe more cells (a
        // row costs its fields plus one) than 16 per byte of packet plus 262,144: far above any
        // real packet, whose cells take several bytes each, and a bound on what a hostile one can
        // make us allocate.
        : m_cellBudget(size * 16 + 262144)
    {
    }

    bool haveFields() const { return m_haveFields; }
    void beginFields() { m_haveFields = true; }

    void field(const Attributes &attributes)
    {
        ReadField f = readField(attributes, int(m_fields.size()) + 1);
        for (const ReadField &other : std::as_const(m_fields))
            if (other.def.name.compare(f.def.name, Qt::CaseInsensitive) == 0 || other.attribute == f.attribute)
                fail(QString::fromUtf8("campo '%1' repetido").arg(f.def.name));
        m_fields.append(std::move(f));
    }

    void beginRows()
    {
        if (!m_haveFields)
            fail(QString::fromUtf8("ROWDATA aparece antes que METADATA"));
    }

    void row(const Attributes &attributes)
    {
        const int fieldCount = int(m_fields.size());
        ++m_rowNumber;
        m_cells += fieldCount + 1;
        if (m_cells > m_cellBudget)
            fail(QString::fromUtf8("demasiadas filas para el tamaño del paquete (fila %1)").arg(m_rowNumber));
        QVector<rtl::Variant> row(fieldCount, rtl::Variant::Null());
        m_present.clear(); // fields the ROW gives, in the order it gives them
        int rowState = 0;
        int hint = 0;
        for (const Attribute &a : attributes) {
            if (a.name == u"RowState") {
                if (!readCount(a.value, rowState))
                    fail(QString::fromUtf8("RowState '%1' no válido en la fila %2").arg(quoted(a.value)).arg(m_rowNumber));
                continue;
            }
            // Attributes come in field order as a rule: look from just after the last one.
            int index = -1;
            for (int k = 0; k < fieldCount; ++k) {
                const int candidate = (hint + k) % fieldCount;
                if (m_fields[candidate].attribute == a.name) {
                    index = candidate;
                    break;
                }
            }
            if (index < 0)
                continue; // not a field of this packet
            hint = index + 1;
            row[index] = readValue(m_fields[index], a.value, m_rowNumber);
            m_present.push_back(index);
        }
        if (rowState & RowDeleted)
            return;
        if ((rowState & RowModified) && !m_packet.rows.isEmpty()) {
            // A change-log modification follows its original and carries the changed values.
            QVector<rtl::Variant> &original = m_packet.rows.last();
            for (int index : m_present)
                original[index] = row[index];
            return;
        }
        m_packet.rows.append(std::move(row));
    }

    PacketData finish()
    {
        if (!m_haveFields)
            fail(QString::fromUtf8("falta la definición de campos (METADATA/FIELDS)"));
        m_packet.fields.reserve(m_fields.size());
        for (const ReadField &f : std::as_const(m_fields))
            m_packet.fields.append(f.def);
        return std::move(m_packet);
    }

private:
    qint64 m_cellBudget;
    qint64 m_cells = 0;
    int m_rowNumber = 0;
    bool m_haveFields = false;
    QVector<ReadField> m_fields;
    std::vector<int> m_present;
    PacketData m_packet;
};

Attributes attributesOf(const QXmlStreamAttributes &attributes)
{
    Attributes list;
    list.reserve(attributes.size());
    for (const QXmlStreamAttribute &a : attributes)
        list.push_back({a.qualifiedName(), a.value()});
    return list;
}

// The general reader: any well-formed XML, with QXmlStreamReader.
PacketData parseWithQt(QXmlStreamReader &r, qint64 size)
{
    if (!r.readNextStartElement()) {
        if (r.hasError())
            xmlFail(r);
        fail(QString::fromUtf8("no hay ningún elemento"));
    }
    if (r.name() != u"DATAPACKET")
        fail(QString::fromUtf8("el elemento raíz es '%1' y no DATAPACKET").arg(quoted(r.name())));

    PacketBuilder builder(size);
    while (r.readNextStartElement()) {
        if (r.name() == u"METADATA") {
            while (r.readNextStartElement()) {
                if (r.name() == u"FIELDS" && !builder.haveFields()) {
                    builder.beginFields();
                    while (r.readNextStartElement()) {
                        if (r.name() == u"FIELD") {
                            const QXmlStreamAttributes attributes = r.attributes(); // the views point into it
                            builder.field(attributesOf(attributes));
                        }
                        r.skipCurrentElement();
                    }
                } else {
                    r.skipCurrentElement();
                }
            }
        } else if (r.name() == u"ROWDATA") {
            builder.beginRows();
            while (r.readNextStartElement()) {
                if (r.name() == u"ROW") {
                    const QXmlStreamAttributes attributes = r.attributes();
                    builder.row(attributesOf(attributes));
                }
                r.skipCurrentElement();
            }
        } else {
            r.skipCurrentElement();
        }
    }
    if (r.hasError())
        xmlFail(r);
    // Nothing but comments and blanks may follow the root element.
    while (!r.atEnd())
        r.readNext();
    if (r.hasError())
        xmlFail(r);
    return builder.finish();
}

// The fast reader: the packets this system writes, and any other packet that keeps to the same
// plain shape (UTF-8, self-closing FIELD and ROW elements, no comments, no DTD, no text between
// elements, no namespaces), straight from the bytes, about four times as fast as QXmlStreamReader.
// At anything outside that shape it gives up (returns false) before its builder has seen the
// element concerned, and the packet is read again by the general reader, so that every packet
// reads the same and every XML error is QXmlStreamReader's.
class FastReader {
public:
    FastReader(const QByteArray &xml, PacketBuilder &builder)
        : m_p(xml.constData()), m_end(xml.constData() + xml.size()), m_builder(builder)
    {
    }

    bool run()
    {
        // QXmlStreamReader reports badly encoded bytes as soon as it decodes them, which may be
        // long before it reaches them: only text that is UTF-8 throughout is read here.
        if (!wholeUtf8())
            return false;
        if (!prolog())
            return false;
        blanks();
        if (!literal("<DATAPACKET") || !tag() || m_selfClosing)
            return false;
        bool haveMetadata = false;
        for (;;) {
            blanks();
            if (literal("</DATAPACKET>"))
                break;
            if (literal("<METADATA>")) {
                if (haveMetadata || !metadata())
                    return false;
                haveMetadata = true;
            } else if (literal("<ROWDATA")) {
                if (!tag())
                    return false;
                m_builder.beginRows();
                if (!m_selfClosing && !rows())
                    return false;
            } else {
                return false;
            }
        }
        blanks();
        return m_p == m_end;
    }

private:
    bool literal(const char *text)
    {
        const size_t n = std::strlen(text);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, text, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void blanks()
    {
        while (m_p < m_end && isBlank(*m_p))
            ++m_p;
    }

    // Only the declarations this system and the platform write.
    bool prolog()
    {
        if (m_end - m_p < 2 || std::memcmp(m_p, "<?", 2) != 0)
            return true;
        return literal("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>")
            || literal("<?xml version=\"1.0\" standalone=\"yes\"?>")
            || literal("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
            || literal("<?xml version=\"1.0\"?>");
    }

    bool metadata()
    {
        blanks();
        if (literal("<FIELDS/>")) {
            m_builder.beginFields();
        } else if (literal("<FIELDS>")) {
            m_builder.beginFields();
            for (;;) {
                blanks();
                if (literal("</FIELDS>"))
                    break;
                if (!literal("<FIELD") || !tag() || !m_selfClosing)
                    return false;
                m_builder.field(m_attributes);
            }
        } else {
            return false;
        }
        blanks();
        if (literal("<PARAMS")) {
            if (!tag() || !m_selfClosing)
                return false;
            blanks();
        }
        return literal("</METADATA>");
    }

    bool rows()
    {
        for (;;) {
            blanks();
            if (literal("</ROWDATA>"))
                return true;
            if (!literal("<ROW") || !tag() || !m_selfClosing)
                return false;
            m_builder.row(m_attributes);
        }
    }

    // The attributes and the end of a start tag whose name was just read: ` a="v" ...` then
    // `/>` or `>`. Fills m_attributes; false outside the plain shape.
    bool tag()
    {
        m_attributes.clear();
        m_text.clear();
        m_spans.clear();
        for (;;) {
            const char *before = m_p;
            blanks();
            if (m_p < m_end && *m_p == '/') {
                ++m_p;
                if (!literal(">"))
                    return false;
                m_selfClosing = true;
                break;
            }
            if (m_p < m_end && *m_p == '>') {
                ++m_p;
                m_selfClosing = false;
                break;
            }
            if (m_p == before) // attributes must be separated by blanks
                return false;
            if (!attribute())
                return false;
        }
        // Views are made once the text buffer has stopped growing.
        for (const Span &span : m_spans)
            m_attributes.push_back({QStringView(m_text.data() + span.name, span.nameLength),
                                    QStringView(m_text.data() + span.value, span.valueLength)});
        return true;
    }

    static bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool attribute()
    {
        const char *name = m_p;
        if (m_p == m_end || !isNameStart(*m_p))
            return false;
        while (m_p < m_end && isNameChar(*m_p))
            ++m_p;
        const qsizetype nameLength = m_p - name;
        // xml* names are reserved (xmlns declares namespaces and is no attribute at all).
        if (nameLength >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l')
            return false;
        for (const Span &other : m_spans) // a repeated attribute is an XML error
            if (other.nameLength == nameLength && std::memcmp(other.raw, name, size_t(nameLength)) == 0)
                return false;
        blanks();
        if (!literal("="))
            return false;
        blanks();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
            return false;
        const char quote = *m_p++;
        Span span;
        span.raw = name;
        span.name = qsizetype(m_text.size());
        span.nameLength = nameLength;
        for (qsizetype i = 0; i < nameLength; ++i)
            m_text.push_back(char16_t(name[i]));
        span.value = qsizetype(m_text.size());
        if (!value(quote))
            return false;
        span.valueLength = qsizetype(m_text.size()) - span.value;
        m_spans.push_back(span);
        return true;
    }

    static bool isXmlChar(char32_t u)
    {
        return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD)
            || (u >= 0x10000 && u <= 0x10FFFF);
    }

    void push(char32_t u)
    {
        if (u >= 0x10000) {
            m_text.push_back(QChar::highSurrogate(u));
            m_text.push_back(QChar::lowSurrogate(u));
        } else {
            m_text.push_back(char16_t(u));
        }
    }

    // An attribute value up to its closing quote, decoded and normalised as XML requires: line
    // ends and blanks become spaces, references become their characters.
    bool value(char quote)
    {
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == static_cast<unsigned char>(quote)) {
                ++m_p;
                return true;
            }
            if (c < 0x80) {
                ++m_p;
                if (c == '<')
                    return false;
                if (c == '&') {
                    if (!reference())
                        return false;
                } else if (c == '\r') {
                    if (m_p < m_end && *m_p == '\n')
                        ++m_p; // CR LF is one line end
                    m_text.push_back(u' ');
                } else if (c == '\n' || c == '\t') {
                    m_text.push_back(u' ');
                } else if (c < 0x20) {
                    return false;
                } else {
                    m_text.push_back(char16_t(c));
                }
                continue;
            }
            char32_t u;
            if (!utf8(u) || !isXmlChar(u))
                return false;
            push(u);
        }
        return false;
    }

    bool wholeUtf8() const
    {
        for (const char *p = m_p; p < m_end;) {
            // Eight ASCII bytes at a time: the common case.
            if (m_end - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                if (!(word & 0x8080808080808080ull)) {
                    p += 8;
                    continue;
                }
            }
            if (static_cast<unsigned char>(*p) < 0x80) {
                ++p;
                continue;
            }
            char32_t u;
            if (!utf8(p, u))
                return false;
        }
        return true;
    }

    bool utf8(char32_t &u) { return utf8(m_p, u); }

    // One UTF-8 sequence at `p`, strictly: no overlong forms, no surrogates, nothing above
    // U+10FFFF. Moves `p` past it.
    bool utf8(const char *&p, char32_t &u) const
    {
        const unsigned char lead = static_cast<unsigned char>(*p);
        int extra;
        char32_t min;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            min = 0x80;
            u = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            min = 0x800;
            u = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            min = 0x10000;
            u = lead & 0x07;
        } else {
            return false;
        }
        if (m_end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            const unsigned char next = static_cast<unsigned char>(p[i]);
            if ((next & 0xC0) != 0x80)
                return false;
            u = (u << 6) | (next & 0x3F);
        }
        if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            return false;
        p += extra + 1;
        return true;
    }

    // After '&': a predefined entity or a character reference.
    bool reference()
    {
        static constexpr struct {
            const char *name;
            char16_t c;
        } entities[] = {{"amp;", u'&'}, {"lt;", u'<'}, {"gt;", u'>'}, {"quot;", u'"'}, {"apos;", u'\''}};
        for (const auto &e : entities)
            if (literal(e.name)) {
                m_text.push_back(e.c);
                return true;
            }
        if (!literal("#"))
            return false;
        const bool hex = literal("x");
        char32_t u = 0;
        int digits = 0;
        while (m_p < m_end && *m_p != ';') {
            const char c = *m_p++;
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            u = u * (hex ? 16 : 10) + char32_t(d);
            if (u > 0x10FFFF || ++digits > 8)
                return false;
        }
        if (!literal(";") || digits == 0 || !isXmlChar(u))
            return false;
        push(u);
        return true;
    }

    struct Span {
        const char *raw = nullptr; // the name in the input, to find repeated attributes
        qsizetype name = 0, nameLength = 0, value = 0, valueLength = 0;
    };

    const char *m_p;
    const char *const m_end;
    PacketBuilder &m_builder;
    bool m_selfClosing = false;
    std::vector<char16_t> m_text; // names and decoded values of the current tag
    std::vector<Span> m_spans;
    Attributes m_attributes;
};

// The platform writes packets in the Windows code page with no encoding declared; such a packet
// is not UTF-8, which is what XML without a declaration has to be.
bool mayBeCp1252(const QByteArray &xml)
{
    const qsizetype prologEnd = xml.startsWith("<?xml") ? xml.indexOf("?>") : -1;
    if (prologEnd >= 0 && xml.left(prologEnd).contains("encoding"))
        return false;
    QString ignored;
    return !decodeUtf8(xml, ignored);
}

} // namespace

PacketData readDataPacket(const QByteArray &xml)
{
    if (xml.trimmed().isEmpty())
        fail(QString::fromUtf8("el texto está vacío"));
    PacketBuilder builder(xml.size());
    if (FastReader(xml, builder).run())
        return builder.finish();
    return detail::readDataPacketWithQt(xml);
}

namespace {

bool sameField(const FieldDef &a, const FieldDef &b)
{
    return a.name == b.name && a.type == b.type && a.size == b.size && a.required == b.required
        && a.displayLabel == b.displayLabel && a.precision == b.precision;
}

} // namespace

void PacketAssembler::add(const QByteArray &piece)
{
    const int number = m_pieces + 1;
    PacketData data;
    try {
        data = readDataPacket(piece);
    } catch (rtl::EDatabaseError &e) {
        if (m_pieces > 0)
            e.prefix(QString::fromUtf8("Parte %1 de la respuesta: ").arg(number));
        throw;
    }
    if (m_pieces == 0) {
        m_data = std::move(data);
        m_pieces = 1;
        return;
    }
    bool same = data.fields.size() == m_data.fields.size();
    for (qsizetype i = 0; same && i < data.fields.size(); ++i)
        same = sameField(data.fields[i], m_data.fields[i]);
    if (!same)
        fail(QString::fromUtf8("la parte %1 de la respuesta no tiene los mismos campos que la primera").arg(number));
    for (QVector<rtl::Variant> &row : data.rows) // geometric growth: no reserve per piece
        m_data.rows.append(std::move(row));
    m_pieces = number;
}

PacketData PacketAssembler::take()
{
    if (m_pieces == 0)
        fail(QString::fromUtf8("la respuesta no trae ninguna parte"));
    m_pieces = 0;
    return std::move(m_data);
}

namespace detail {

PacketData readDataPacketWithQt(const QByteArray &xml)
{
    if (xml.trimmed().isEmpty())
        fail(QString::fromUtf8("el texto está vacío"));
    QXmlStreamReader reader(xml);
    try {
        return parseWithQt(reader, xml.size());
    } catch (const XmlError &error) {
        if (!mayBeCp1252(xml))
            throw rtl::EDatabaseError(error.message);
    }
    QXmlStreamReader again(fromCp1252(xml));
    try {
        return parseWithQt(again, xml.size());
    } catch (const XmlError &error) {
        throw rtl::EDatabaseError(error.message);
    }
}

} // namespace detail

} // namespace db
