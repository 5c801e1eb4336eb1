#include "platform/db/fieldvalue_p.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace db::detail {

using enum TFieldType;

bool isTextType(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo: return true;
    default: return false;
    }
}

bool isIntegerType(TFieldType type)
{
    switch (type) {
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftLargeint: return true;
    default: return false;
    }
}

bool isFloatType(TFieldType type)
{
    return type == ftFloat || type == ftCurrency || type == ftSingle || type == ftBCD;
}

bool isDateType(TFieldType type)
{
    return type == ftDate || type == ftTime || type == ftDateTime;
}

bool isBlobType(TFieldType type)
{
    return type == ftBlob || type == ftGraphic;
}

QString displayName(const FieldDef &def)
{
    return def.displayLabel.isEmpty() ? def.name : def.displayLabel;
}

namespace {

[[noreturn]] void invalidText(const char *pattern, const QString &text, const FieldDef &def)
{
    throw rtl::EDatabaseError(QString::fromUtf8(pattern).arg(text, displayName(def)));
}

void integerRange(TFieldType type, int64_t &low, int64_t &high)
{
    switch (type) {
    case ftShortint:
        low = -128;
        high = 127;
        break;
    case ftByte:
        low = 0;
        high = 255;
        break;
    case ftSmallint:
        low = -32768;
        high = 32767;
        break;
    case ftWord:
        low = 0;
        high = 65535;
        break;
    case ftInteger:
    case ftAutoInc:
        low = std::numeric_limits<int32_t>::min();
        high = std::numeric_limits<int32_t>::max();
        break;
    case ftLongWord:
        low = 0;
        high = std::numeric_limits<uint32_t>::max();
        break;
    default:
        low = std::numeric_limits<int64_t>::min();
        high = std::numeric_limits<int64_t>::max();
        break;
    }
}

rtl::Variant makeInteger(const FieldDef &def, int64_t n)
{
    int64_t low, high;
    integerRange(def.type, low, high);
    if (n < low || n > high)
        throw rtl::EDatabaseError(
            QString::fromUtf8("%1 no es un valor válido para el campo '%2'. El rango permitido es de %3 a %4")
                .arg(n)
                .arg(displayName(def))
                .arg(low)
                .arg(high));
    switch (def.type) {
    case ftShortint: return rtl::Variant(static_cast<int8_t>(n));
    case ftByte: return rtl::Variant(static_cast<uint8_t>(n));
    case ftSmallint: return rtl::Variant(static_cast<int16_t>(n));
    case ftWord: return rtl::Variant(static_cast<uint16_t>(n));
    case ftLongWord: return rtl::Variant(static_cast<uint32_t>(n));
    case ftLargeint: return rtl::Variant(n);
    default: return rtl::Variant(static_cast<int32_t>(n));
    }
}

// ftCurrency takes the default branch and is stored as a double; ftBCD is the type held as
// rtl::Currency.
rtl::Variant makeFloat(TFieldType type, long double f)
{
    switch (type) {
    case ftSingle: return rtl::Variant(static_cast<float>(f));
    case ftBCD: return rtl::Variant(rtl::Currency::fromDouble(f));
    default: return rtl::Variant(static_cast<double>(f));
    }
}

// A date field keeps the day, a time field the time of day (for days before 1899 the time is the
// absolute fraction, as the platform stores it).
rtl::Variant makeDate(TFieldType type, rtl::TDateTime d)
{
    switch (type) {
    case ftDate: return rtl::Variant::date(std::trunc(d));
    // For d = -1.25 trunc gives -1, so the day is -1 and the time 0.25, six in the morning.
    // Rounding down instead would give day -2 and time 0.75.
    case ftTime: return rtl::Variant::date(std::fabs(d - std::trunc(d)));
    default: return rtl::Variant::date(d);
    }
}

// The platform's Boolean field reads any case-insensitive beginning of "True" or "False".
bool boolFromText(const QString &text, const FieldDef &def)
{
    // The text is the prefix being tested, so "t" and "TRU" are true and "fal" is false. An empty
    // text would pass as true, since it begins any string; fromText returns null before that can
    // happen.
    if (QStringLiteral("True").startsWith(text, Qt::CaseInsensitive))
        return true;
    if (QStringLiteral("False").startsWith(text, Qt::CaseInsensitive))
        return false;
    invalidText("'%1' no es un valor lógico válido para el campo '%2'", text, def);
}

rtl::Variant fromText(const FieldDef &def, const QString &text)
{
    if (text.isEmpty())
        return rtl::Variant::Null();
    const TFieldType type = def.type;
    if (isIntegerType(type)) {
        int64_t n = 0;
        if (!rtl::TryStrToInt64(text, n))
            invalidText("'%1' no es un valor entero válido para el campo '%2'", text, def);
        return makeInteger(def, n);
    }
    if (isFloatType(type)) {
        long double f = 0;
        if (!rtl::TryStrToFloat(text, f))
            invalidText("'%1' no es un valor de coma flotante válido para el campo '%2'", text, def);
        return makeFloat(type, f);
    }
    if (type == ftBoolean)
        return rtl::Variant(boolFromText(text, def));
    if (isDateType(type)) {
        rtl::TDateTime d = 0;
        // The type is tested first in each of these three conditions, so a single parser runs and
        // its failure gets the message for that kind of field.
        if (type == ftDate && !rtl::TryStrToDate(text, d))
            invalidText("'%1' no es una fecha válida para el campo '%2'", text, def);
        if (type == ftTime && !rtl::TryStrToTime(text, d))
            invalidText("'%1' no es una hora válida para el campo '%2'", text, def);
        if (type == ftDateTime && !rtl::TryStrToDateTime(text, d))
            invalidText("'%1' no es una fecha y hora válida para el campo '%2'", text, def);
        return makeDate(type, d);
    }
    // Reached by types outside the families above, which keep the text unchanged.
    return rtl::Variant(text);
}

} // namespace

rtl::Variant toFieldValue(const FieldDef &def, const rtl::Variant &value)
{
    if (value.isNull() || value.isEmpty())
        return rtl::Variant::Null();
    const TFieldType type = def.type;
    // Comes before the general text branch because a text field takes any variant through its
    // string form and must not parse it.
    if (isTextType(type)) {
        QString s = value.toString();
        const bool memo = type == ftMemo || type == ftWideMemo;
        // Memos and fields with size 0 have no limit. With size 5, "abcdefg" is stored as "abcde";
        // the size counts QString's UTF-16 units.
        if (!memo && def.size > 0 && s.size() > def.size)
            s.truncate(def.size);
        return rtl::Variant(s);
    }
    if (isBlobType(type))
        return blobToVariant(variantToBlob(value));
    if (type == ftUnknown)
        return value;
    // Text is parsed here, ahead of the typed branches, so that a bad value raises a message
    // naming the field instead of the variant's own conversion error.
    if (value.isText())
        return fromText(def, value.toString());
    if (isIntegerType(type))
        return makeInteger(def, value.toInt64());
    if (isFloatType(type)) {
        // A Currency value is passed through as it is, since makeFloat would take it through
        // floating point and back.
        if (type == ftBCD && value.type() == rtl::varCurrency)
            return value;
        return makeFloat(type, value.toExtended());
    }
    if (type == ftBoolean)
        return rtl::Variant(value.toBool());
    if (isDateType(type))
        return makeDate(type, value.toDate());
    return value;
}

QString fieldText(TFieldType type, const rtl::Variant &value)
{
    if (value.isNull() || value.isEmpty())
        return QString();
    if (isTextType(type) || isBlobType(type))
        return value.toString();
    if (isIntegerType(type))
        return rtl::IntToStr(value.toInt64());
    switch (type) {
    case ftBoolean: return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case ftFloat:
    case ftCurrency: return rtl::FloatToStr(value.toDouble());
    case ftSingle: {
        // A single holds about seven significant digits; more would show binary noise.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(static_cast<float>(value.toDouble())));
        return rtl::FloatToStr(std::strtod(buffer, nullptr));
    }
    case ftBCD: return rtl::CurrToStr(value.toCurrency().scaled);
    case ftDate: return rtl::DateToStr(value.toDate());
    case ftTime: return rtl::TimeToStr(value.toDate());
    case ftDateTime: return rtl::DateTimeToStr(value.toDate());
    default: return rtl::VarToStr(value);
    }
}

} // namespace db::detail

namespace db {

// Latin-1 maps a byte to the character with the same number, so byte E9 becomes U+00E9 and
// variantToBlob can turn it back.
rtl::Variant blobToVariant(const QByteArray &bytes)
{
    return rtl::Variant(QString::fromLatin1(bytes));
}

QByteArray variantToBlob(const rtl::Variant &value)
{
    if (value.isNull() || value.isEmpty())
        return QByteArray();
    const QString text = value.toString();
    // One character above 0xFF switches the whole text to UTF-8, because Latin-1 can't hold it.
    // "é" alone gives the single byte E9, while "é€" gives C3 A9 E2 82 AC. Text built by
    // blobToVariant has no such character and returns to its original bytes.
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    return text.toLatin1();
}

} // namespace db
