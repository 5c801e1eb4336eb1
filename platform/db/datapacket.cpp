#include "platform/db/datapacket.h"

#include "platform/db/fieldvalue_p.h"
#include "platform/rtl/exception.h"

#include <QSet>
#include <QStringList>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <charconv>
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
    const int64_t total = static_cast<int64_t>(std::nearbyint(static_cast<long double>(value) * MSecsPerDay));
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

QString shortest(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString shortest(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString currencyText(int64_t scaled)
{
    const bool negative = scaled < 0;
    // The magnitude as unsigned: -INT64_MIN does not fit in int64_t.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    QString text = QString::number(magnitude / 10000);
    uint64_t fraction = magnitude % 10000;
    if (fraction) {
        int digits = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        text += u'.' + QString::number(fraction).rightJustified(digits, u'0');
    }
    return negative ? u'-' + text : text;
}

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

bool readInt64(QStringView text, int64_t &value)
{
    char buffer[128] = {}; // (zeroed only to quiet a false -Wmaybe-uninitialized)
    qsizetype length = 0;
    if (!asciiOf(text, buffer, length) || length == 0)
        return false;
    const char *begin = buffer + (buffer[0] == '+' ? 1 : 0);
    const char *end = buffer + length;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

template <typename Float>
bool readFloat(QStringView text, Float &value)
{
    char buffer[128] = {}; // (zeroed only to quiet a false -Wmaybe-uninitialized)
    qsizetype length = 0;
    if (!asciiOf(text, buffer, length) || length == 0)
        return false;
    const char *begin = buffer + (buffer[0] == '+' ? 1 : 0);
    const char *end = buffer + length;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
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

// XML 1.0 cannot carry most control characters nor unpaired surrogates, not even as character
// references; they are written as U+FFFD so that the packet stays readable.
QString xmlSafe(const QString &text)
{
    const auto allowed = [](const QChar *p, const QChar *end, int &width) {
        const char16_t c = p->unicode();
        width = 1;
        if (c >= 0x20 && c < 0xD800)
            return true;
        if (c == 0x9 || c == 0xA || c == 0xD)
            return true;
        if (c >= 0xE000)
            return c != 0xFFFE && c != 0xFFFF;
        if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1].unicode())) {
            width = 2;
            return true;
        }
        return false;
    };
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    int width = 1;
    const QChar *p = begin;
    while (p < end && allowed(p, end, width))
        p += width;
    if (p == end)
        return text;
    QString safe;
    safe.reserve(text.size());
    safe.append(begin, p - begin);
    while (p < end) {
        if (allowed(p, end, width))
            safe.append(p, width);
        else
            safe.append(QChar(QChar::ReplacementCharacter));
        p += width;
    }
    return safe;
}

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

QString valueText(const FieldDef &def, const rtl::Variant &raw)
{
    const rtl::Variant value = detail::toFieldValue(def, raw);
    if (value.isNull())
        return QString();
    switch (def.type) {
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar:
        return xmlSafe(value.toString());
    case ftMemo:
        return QString::fromLatin1(value.toString().toUtf8().toBase64());
    case ftWideMemo:
        return QString::fromLatin1(utf16le(value.toString()).toBase64());
    case ftBlob: case ftGraphic:
        return QString::fromLatin1(variantToBlob(value).toBase64());
    case ftBoolean:
        return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case ftFloat: case ftCurrency: case ftSingle: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            writeError(QString::fromUtf8("El valor del campo '%1' no es un número finito").arg(def.name));
        return def.type == ftSingle ? shortest(static_cast<float>(d)) : shortest(d);
    }
    case ftBCD:
        return currencyText(value.toCurrency().scaled);
    case ftDate: case ftTime: case ftDateTime: {
        Stamp stamp;
        if (!splitDateTime(value.toDate(), stamp))
            writeError(QString::fromUtf8("La fecha del campo '%1' está fuera de los años 1 a 9999").arg(def.name));
        char buffer[32];
        char *out = buffer;
        if (def.type != ftTime)
            putDate(out, stamp);
        if (def.type == ftDateTime)
            *out++ = 'T';
        if (def.type != ftDate)
            putTime(out, stamp);
        return QString::fromLatin1(buffer, out - buffer);
    }
    default:
        if (detail::isIntegerType(def.type))
            return QString::number(value.toInt64());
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
    if (!readInt64(text, n) || n < 0 || n > std::numeric_limits<int>::max())
        return false;
    value = int(n);
    return true;
}

ReadField readField(const QXmlStreamReader &reader, int position)
{
    ReadField f;
    QStringView fieldName, fieldType, subType, width, decimals;
    bool required = false;
    const QXmlStreamAttributes attributes = reader.attributes(); // the views below point into it
    for (const QXmlStreamAttribute &a : attributes) {
        const QStringView name = a.qualifiedName();
        const auto is = [&](const char16_t *wanted) { return name.compare(QStringView(wanted), Qt::CaseInsensitive) == 0; };
        if (is(u"attrname"))
            f.attribute = a.value().toString();
        else if (is(u"fieldname"))
            fieldName = a.value();
        else if (is(u"fieldtype"))
            fieldType = a.value();
        else if (is(u"SUBTYPE"))
            subType = a.value();
        else if (is(u"WIDTH"))
            width = a.value();
        else if (is(u"DECIMALS"))
            decimals = a.value();
        else if (is(u"required"))
            required = a.value().compare(u"true", Qt::CaseInsensitive) == 0;
        else if (is(u"DISPLAYLABEL"))
            f.def.displayLabel = a.value().toString();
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
        if (!readFloat(text, d))
            bad();
        if (type == ftSingle) {
            // Read as a float itself: the shortest text of the largest float, as a double, is
            // above the float range.
            float f = 0;
            if (!readFloat(text, f))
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
        if (!readInt64(text, n))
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

QByteArray writeDataPacket(const PacketData &packet)
{
    const QVector<FieldDef> &fields = packet.fields;
    const QStringList attributes = attributeNames(fields);

    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeStartElement(QStringLiteral("DATAPACKET"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    w.writeStartElement(QStringLiteral("METADATA"));
    w.writeStartElement(QStringLiteral("FIELDS"));
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &def = fields[i];
        const TypeTag *tag = tagFor(def.type);
        if (!tag)
            writeError(QString::fromUtf8("El campo '%1' no tiene un tipo que un paquete de datos pueda llevar").arg(def.name));
        w.writeEmptyElement(QStringLiteral("FIELD"));
        w.writeAttribute(QStringLiteral("attrname"), attributes[i]);
        if (attributes[i] != def.name)
            w.writeAttribute(QStringLiteral("fieldname"), xmlSafe(def.name));
        w.writeAttribute(QStringLiteral("fieldtype"), QString::fromUtf16(tag->fieldType));
        if (def.type == ftAutoInc)
            w.writeAttribute(QStringLiteral("readonly"), QStringLiteral("true"));
        if (def.required)
            w.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
        if (tag->subType)
            w.writeAttribute(QStringLiteral("SUBTYPE"), QString::fromUtf16(tag->subType));
        if (def.type == ftBCD) {
            if (def.precision > 0)
                w.writeAttribute(QStringLiteral("WIDTH"), QString::number(def.precision));
            if (def.size > 0)
                w.writeAttribute(QStringLiteral("DECIMALS"), QString::number(def.size));
        } else if ((detail::isTextType(def.type) || detail::isBlobType(def.type)) && def.size > 0) {
            const bool wide = def.type == ftWideString || def.type == ftFixedWideChar;
            w.writeAttribute(QStringLiteral("WIDTH"), QString::number(wide ? qint64(def.size) * 2 : def.size));
        }
        if (!def.displayLabel.isEmpty())
            w.writeAttribute(QStringLiteral("DISPLAYLABEL"), xmlSafe(def.displayLabel));
    }
    w.writeEndElement(); // FIELDS
    w.writeEmptyElement(QStringLiteral("PARAMS"));
    w.writeEndElement(); // METADATA

    w.writeStartElement(QStringLiteral("ROWDATA"));
    const QString rowTag = QStringLiteral("ROW");
    for (const QVector<rtl::Variant> &row : packet.rows) {
        w.writeEmptyElement(rowTag);
        const int n = std::min<int>(int(row.size()), int(fields.size()));
        for (int i = 0; i < n; ++i) {
            const rtl::Variant &value = row[i];
            if (value.isNull() || value.isEmpty())
                continue;
            const QString text = valueText(fields[i], value);
            if (!text.isNull())
                w.writeAttribute(attributes[i], text);
        }
    }
    w.writeEndElement(); // ROWDATA
    w.writeEndElement(); // DATAPACKET
    w.writeEndDocument();
    return out;
}

namespace {

PacketData parsePacket(QXmlStreamReader &r, qint64 size)
{
    // Each row costs memory in proportion to its fields even when its ROW is a handful of bytes
    // ("<ROW/>" with a thousand null fields). A packet may not describe more cells (a row costs
    // its fields plus one) than 16 per byte of packet plus 262,144: far above any real packet,
    // whose cells take several bytes each, and a bound on what a hostile one can make us allocate.
    const qint64 cellBudget = size * 16 + 262144;

    if (!r.readNextStartElement()) {
        if (r.hasError())
            xmlFail(r);
        fail(QString::fromUtf8("no hay ningún elemento"));
    }
    if (r.name() != u"DATAPACKET")
        fail(QString::fromUtf8("el elemento raíz es '%1' y no DATAPACKET").arg(quoted(r.name())));

    PacketData packet;
    QVector<ReadField> fields;
    bool haveFields = false;
    int rowNumber = 0;
    qint64 cells = 0;

    while (r.readNextStartElement()) {
        if (r.name() == u"METADATA") {
            while (r.readNextStartElement()) {
                if (r.name() == u"FIELDS" && !haveFields) {
                    haveFields = true;
                    while (r.readNextStartElement()) {
                        if (r.name() == u"FIELD") {
                            ReadField f = readField(r, int(fields.size()) + 1);
                            for (const ReadField &other : std::as_const(fields))
                                if (other.def.name.compare(f.def.name, Qt::CaseInsensitive) == 0 || other.attribute == f.attribute)
                                    fail(QString::fromUtf8("campo '%1' repetido").arg(f.def.name));
                            fields.append(std::move(f));
                        }
                        r.skipCurrentElement();
                    }
                } else {
                    r.skipCurrentElement();
                }
            }
        } else if (r.name() == u"ROWDATA") {
            if (!haveFields)
                fail(QString::fromUtf8("ROWDATA aparece antes que METADATA"));
            const int fieldCount = int(fields.size());
            while (r.readNextStartElement()) {
                if (r.name() != u"ROW") {
                    r.skipCurrentElement();
                    continue;
                }
                ++rowNumber;
                cells += fieldCount + 1;
                if (cells > cellBudget)
                    fail(QString::fromUtf8("demasiadas filas para el tamaño del paquete (fila %1)").arg(rowNumber));
                QVector<rtl::Variant> row(fieldCount, rtl::Variant::Null());
                QVector<bool> present;
                int rowState = 0;
                int hint = 0;
                const QXmlStreamAttributes attributes = r.attributes();
                for (const QXmlStreamAttribute &a : attributes) {
                    const QStringView name = a.qualifiedName();
                    if (name == u"RowState") {
                        if (!readCount(a.value(), rowState))
                            fail(QString::fromUtf8("RowState '%1' no válido en la fila %2").arg(quoted(a.value())).arg(rowNumber));
                        continue;
                    }
                    // Attributes come in field order as a rule: look from just after the last one.
                    int index = -1;
                    for (int k = 0; k < fieldCount; ++k) {
                        const int candidate = (hint + k) % fieldCount;
                        if (fields[candidate].attribute == name) {
                            index = candidate;
                            break;
                        }
                    }
                    if (index < 0)
                        continue; // not a field of this packet
                    hint = index + 1;
                    row[index] = readValue(fields[index], a.value(), rowNumber);
                    if (present.isEmpty())
                        present.resize(fieldCount);
                    present[index] = true;
                }
                r.skipCurrentElement();
                if (rowState & RowDeleted)
                    continue;
                if ((rowState & RowModified) && !packet.rows.isEmpty()) {
                    // A change-log modification follows its original and carries the changed values.
                    QVector<rtl::Variant> &original = packet.rows.last();
                    for (int k = 0; k < present.size(); ++k)
                        if (present[k])
                            original[k] = row[k];
                    continue;
                }
                packet.rows.append(std::move(row));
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
    if (!haveFields)
        fail(QString::fromUtf8("falta la definición de campos (METADATA/FIELDS)"));

    packet.fields.reserve(fields.size());
    for (const ReadField &f : std::as_const(fields))
        packet.fields.append(f.def);
    return packet;
}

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
    QXmlStreamReader reader(xml);
    try {
        return parsePacket(reader, xml.size());
    } catch (const XmlError &error) {
        if (!mayBeCp1252(xml))
            throw rtl::EDatabaseError(error.message);
    }
    QXmlStreamReader again(fromCp1252(xml));
    try {
        return parsePacket(again, xml.size());
    } catch (const XmlError &error) {
        throw rtl::EDatabaseError(error.message);
    }
}

} // namespace db
