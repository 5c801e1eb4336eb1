#pragma once
// Private to platform/db: the pieces of a data packet's text that the writer and the readers share
// (field type tags, dates, numbers, and the text encodings a packet may carry its values in).

#include "platform/db/datapacket.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace db::packet {

// Field types and their tags. The first row of a type is what the writer uses; the reader takes
// the exact (fieldtype, SUBTYPE) pair, else the fieldtype alone (an unknown SUBTYPE of "bin.hex"
// is a plain blob, of "string" a plain string, ...).
struct TypeTag {
    TFieldType type;
    const char16_t *fieldType;
    const char16_t *subType; // nullptr: none
};

const TypeTag *tagFor(TFieldType type); // nullptr: a type no packet carries
bool typeFromTag(QStringView fieldType, QStringView subType, TFieldType &type);

// Dates. A TDateTime is split as the platform's DateTimeToTimeStamp does: the value is rounded to
// whole milliseconds, the day is the integer part and the time the absolute fraction.
constexpr int64_t MSecsPerDay = 86400000;

struct Stamp {
    int64_t year = 0;
    unsigned month = 0, day = 0;
    int64_t msec = 0; // of the day
};

// False for a value that is not finite or falls outside years 1..9999.
bool splitDateTime(double value, Stamp &stamp);
double joinDateTime(int64_t year, unsigned month, unsigned day, int64_t msec);
void putDate(char *&out, const Stamp &s); // yyyymmdd
void putTime(char *&out, const Stamp &s); // hh:nn:sszzz
// yyyymmdd at `pos`, a real day of years 1..9999; moves `pos` past it.
bool readDate(QStringView text, qsizetype &pos, int64_t &y, unsigned &m, unsigned &d);
// hh:nn:ss followed by three digits of milliseconds, or none.
bool readTime(QStringView text, qsizetype &pos, int64_t &msec);

// Numbers, written and read in the C locale whatever the user's settings.

// ASCII copy of a short value for std::from_chars; false when it is not plain ASCII or too long
// to be a number.
bool asciiOf(QStringView text, char (&buffer)[128], qsizetype &length);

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
bool readCurrency(QStringView text, int64_t &scaled);

// Text
QString fromCp1252(const QByteArray &bytes);
bool decodeUtf8(const QByteArray &bytes, QString &text); // false for bytes that are not UTF-8
// A memo's bytes are UTF-8; a packet from elsewhere may carry Windows-1252 instead.
QString memoText(const QByteArray &bytes);
QByteArray utf16le(const QString &text);
bool fromUtf16le(const QByteArray &bytes, QString &text);
bool fromBase64(QStringView text, QByteArray &bytes); // blanks of a wrapped encoding are skipped

} // namespace db::packet
