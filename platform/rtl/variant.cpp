#include "platform/rtl/variant.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/formatters.h"

#include <cmath>
#include <iterator>
#include <limits>

// Conversion rules follow the original runtime (checked against Free Pascal's Variants unit, which
// implements the same conventions). Where the two runtimes disagree the choice is noted at the spot.

namespace rtl {

namespace {

// 2^63: the first value beyond int64_t (exact in long double).
constexpr long double TwoPow63 = 9223372036854775808.0L;

// Date stands apart from Float although both hold a double, because text output and comparison
// treat dates in their own way. Other collects the codes without a case in kindOf; the to...
// methods refuse it.
enum class Kind { Empty, Null, Boolean, Signed, Unsigned, Float, Currency, Date, Text, Array, Other };

Kind kindOf(uint16_t type)
{
    // The array flag is combined with an element type, so it has to be tested before the switch,
    // where the combined code would match no case.
    if (type & varArray)
        return Kind::Array;
    switch (type) {
    case varEmpty: return Kind::Empty;
    case varNull: return Kind::Null;
    case varBoolean: return Kind::Boolean;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: return Kind::Signed;
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: return Kind::Unsigned;
    case varSingle:
    case varDouble: return Kind::Float;
    case varCurrency: return Kind::Currency;
    case varDate: return Kind::Date;
    case varOleStr:
    case varUString: return Kind::Text;
    default: return Kind::Other;
    }
}

// Round to the nearest whole number, ties to the even one (the runtime's Round); false when the
// result does not fit 64 bits.
bool roundToInt64(long double value, int64_t &result)
{
    if (!(value >= -TwoPow63 && value < TwoPow63 - 0.5L)) // 2^63 - 0.5 would round up to 2^63
        return false;                                     // also NaN
    long double whole = std::floor(value);
    const long double fraction = value - whole;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0))
        whole += 1;
    result = static_cast<int64_t>(whole);
    return true;
}

// Currency (scaled by 10,000) to a whole number, ties to even, exactly.
int64_t roundCurrency(int64_t scaled)
{
    int64_t quotient = scaled / 10000;        // toward zero
    const int64_t remainder = scaled % 10000; // sign of scaled
    const int64_t twice = 2 * (remainder < 0 ? -remainder : remainder);
    if (twice > 10000 || (twice == 10000 && quotient % 2 != 0))
        quotient += remainder < 0 ? -1 : 1;
    return quotient;
}

// Text of a number as the user types it: the locale's thousands separators are dropped (both
// runtimes accept "1.234,5" in a decimal-comma locale), the decimal separator is the locale's.
QString withoutThousands(const QString &text, const TFormatSettings &fs)
{
    // With both separators equal, the removal below would also take out the decimal separator.
    if (fs.ThousandSeparator.isNull() || fs.ThousandSeparator == fs.DecimalSeparator)
        return text;
    QString plain = text;
    // Separators go wherever they stand and the grouping is not checked: where ',' separates
    // thousands, "1,2,3" becomes "123".
    plain.remove(fs.ThousandSeparator);
    return plain;
}

bool textToFloat(const QString &text, long double &result)
{
    const TFormatSettings &fs = FormatSettings();
    return TryStrToFloat(withoutThousands(text, fs), result, fs);
}

// Exact text to currency for plain decimal text ("1.23455" gives 1.2346 and "1.23445" gives 1.2344,
// ties to even, as the runtime reads it); other forms that read as a number (exponents) go through
// the floating value.
bool textToCurrency(const QString &text, Currency &result)
{
    const TFormatSettings &fs = FormatSettings();
    const QString plain = withoutThousands(text, fs);
    long double asFloat = 0;
    // This check vouches for the form of the text; the scan below does not repeat it. The floating
    // value is kept for the forms and sizes the scan hands over.
    if (!TryStrToFloat(plain, asFloat, fs))
        return false;
    const QString t = plain.trimmed();
    constexpr uint64_t MaxWhole = 922337203685477; // integer part of the largest currency
    qsizetype i = 0;
    const bool negative = i < t.size() && t[i] == u'-';
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        ++i;
    uint64_t whole = 0;
    uint64_t decimals = 0; // the first four decimals as a whole number
    int decimalCount = 0;
    bool inDecimals = false, above = false, half = false; // what lies beyond the fourth decimal
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == fs.DecimalSeparator && !inDecimals) {
            inDecimals = true;
            continue;
        }
        if (c < u'0' || c > u'9') {
            result = Currency::fromDouble(asFloat); // exponent form
            return true;
        }
        const unsigned d = c.unicode() - u'0';
        if (!inDecimals) {
            whole = whole * 10 + d;
            // Stopping here keeps the next step small: whole times 10 plus a digit stays far below
            // 2^64, however many digits follow.
            if (whole > MaxWhole) {
                result = Currency::fromDouble(asFloat); // raises beyond the currency range
                return true;
            }
        } else if (decimalCount < 4) {
            decimals = decimals * 10 + d;
            ++decimalCount;
        } else if (decimalCount == 4) {
            // The fifth decimal decides the rounding, and later ones only matter after a 5.
            // "1.23455" leaves 12345 with half set, odd, so it becomes 12346; "1.234451" leaves
            // 12344, but its last 1 turns half into above and gives 12345.
            above = d > 5;
            half = d == 5;
            ++decimalCount;
        } else if (half && d != 0) {
            half = false;
            above = true;
        }
    }
    // Pads to four places: the "5" of "1.5" becomes 5000, and scaled is then 15000.
    for (; decimalCount < 4; ++decimalCount)
        decimals *= 10;
    uint64_t scaled = whole * 10000 + decimals; // below 2^64
    if (above || (half && scaled % 2 != 0))
        ++scaled;
    // The negative range reaches one unit further, so a magnitude of 2^63 is accepted only with a
    // minus sign.
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (scaled > limit) {
        result = Currency::fromDouble(asFloat); // raises
        return true;
    }
    // Subtracting as unsigned lets the magnitude 2^63 become the lowest int64_t without a signed
    // overflow.
    result = Currency{negative ? static_cast<int64_t>(0 - scaled) : static_cast<int64_t>(scaled)};
    return true;
}

bool textToBool(const QString &text, bool &result)
{
    long double number = 0;
    // A number is tried before the words, first in the current format and then in the invariant
    // one; whatever is not zero counts as true. Unlike textToFloat, this passes the text on with
    // its thousands separators.
    if (TryStrToFloat(text, number, FormatSettings()) || TryStrToFloat(text, number, TFormatSettings::invariant())) {
        result = number != 0;
        return true;
    }
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        result = true;
        return true;
    }
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        result = false;
        return true;
    }
    return false;
}

// Single precision text, as the runtime writes it: ten significant digits, trailing zeros dropped,
// exponent form below 1E-5 or from 1E10 ("1.100000024", "1E10", "9.999999747E-6").
QString singleToStr(float value)
{
    // Infinity and NaN have no digits and exponent to take apart, so they leave here.
    if (!std::isfinite(value))
        return FloatToStr(value);
    // Catches negative zero too, which would otherwise come out as "-0".
    if (value == 0)
        return QStringLiteral("0");
    // One digit before the point and nine after it make the ten significant digits. A carry from
    // rounding is already in the exponent, so the steps below only move digits about.
    const QString scientific = QString::number(double(value), 'e', 9); // "-1.100000024e+00"
    const bool negative = scientific.startsWith(u'-');
    const qsizetype e = scientific.indexOf(u'e');
    // Sign and point are taken off, leaving bare digits; the exponent alone now tells where the
    // separator goes.
    QString digits = scientific.mid(negative ? 1 : 0, e - (negative ? 1 : 0)).remove(u'.');
    const int exponent = scientific.mid(e + 1).toInt();
    while (digits.size() > 1 && digits.endsWith(u'0'))
        digits.chop(1);
    const QChar separator = FormatSettings().DecimalSeparator;
    QString text;
    if (exponent < -5 || exponent >= 10) {
        text = digits.left(1);
        if (digits.size() > 1)
            text += separator + digits.mid(1);
        text += u'E' + QString::number(exponent);
    } else if (exponent >= 0) {
        // 1500 has digits "15" and exponent 3, so two zeros are appended. 12.5 has digits "125"
        // and exponent 1, so the separator goes after the second digit.
        if (digits.size() <= exponent + 1) {
            text = digits + QString(exponent + 1 - digits.size(), u'0');
        } else {
            text = digits.left(exponent + 1) + separator + digits.mid(exponent + 1);
        }
    } else {
        // 0.03125 has digits "3125" and exponent -2, which puts one zero between the separator and
        // the digits.
        text = QStringLiteral("0") + separator + QString(-exponent - 1, u'0') + digits;
    }
    return negative ? u'-' + text : text;
}

QString dateToStr(TDateTime value)
{
    // A value without a day part is a time of day: the runtime writes only the time.
    if (std::trunc(value) == 0)
        return TimeToStr(value);
    return DateTimeToStr(value);
}

int sign(long double a, long double b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

[[noreturn]] void invalidOperation(const Variant &a, const char *op, const Variant &b)
{
    throw EVariantError(QStringLiteral("Invalid variant operation %1 %2 %3")
                            .arg(Variant::typeName(a.type()), QLatin1String(op), Variant::typeName(b.type())));
}

[[noreturn]] void notAnArray()
{
    throw EVariantError(QStringLiteral("Invalid argument"));
}

} // namespace

// ----- Currency -------------------------------------------------------------------------------

Currency Currency::fromDouble(long double value)
{
    // The runtime scales in double precision before rounding, which decides the near-ties:
    // 0.00025 (just above in binary) gives 0.0002 and 0.00015 (just below) gives 0.0001.
    const double scaled = static_cast<double>(value) * 10000.0;
    int64_t result = 0;
    // NaN, infinities and amounts whose scaled form exceeds 64 bits are refused here.
    // textToCurrency relies on this for text that is too large, since it reports success after the
    // call.
    if (!roundToInt64(scaled, result))
        throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (Double) into type (Currency)"));
    return Currency{result};
}

// ----- construction ----------------------------------------------------------------------------

Variant Variant::Null()
{
    Variant v;
    v.m_type = varNull;
    v.m_value.emplace<NullTag>();
    return v;
}

Variant Variant::fromType(VarType type)
{
    if (type == varNull)
        return Null();
    // asType has no case for arrays and would raise, so they are built here. The bare varArray
    // code also yields an empty array of variants.
    if (type == varArray || type == (varArray | varVariant))
        return array({});
    // Converting an empty value gives each type its zero: 0, False, empty text or date 0. A code
    // that asType does not handle raises.
    return Variant().asType(type);
}

// These constructors set the code and the alternative together and name the alternative outright,
// leaving nothing to overload resolution. Integers are widened to 64 bits, so their original width
// survives only in m_type.
Variant::Variant(bool v) : m_type(varBoolean), m_value(std::in_place_type<bool>, v) {}
Variant::Variant(int8_t v) : m_type(varShortInt), m_value(std::in_place_type<int64_t>, v) {}
Variant::Variant(uint8_t v) : m_type(varByte), m_value(std::in_place_type<uint64_t>, v) {}
Variant::Variant(int16_t v) : m_type(varSmallint), m_value(std::in_place_type<int64_t>, v) {}
Variant::Variant(uint16_t v) : m_type(varWord), m_value(std::in_place_type<uint64_t>, v) {}
Variant::Variant(int32_t v) : m_type(varInteger), m_value(std::in_place_type<int64_t>, v) {}
Variant::Variant(uint32_t v) : m_type(varLongWord), m_value(std::in_place_type<uint64_t>, v) {}
Variant::Variant(int64_t v) : m_type(varInt64), m_value(std::in_place_type<int64_t>, v) {}
Variant::Variant(uint64_t v) : m_type(varUInt64), m_value(std::in_place_type<uint64_t>, v) {}
Variant::Variant(float v) : m_type(varSingle), m_value(std::in_place_type<double>, v) {}
Variant::Variant(double v) : m_type(varDouble), m_value(std::in_place_type<double>, v) {}
Variant::Variant(long double v) : m_type(varDouble), m_value(std::in_place_type<double>, static_cast<double>(v)) {}
Variant::Variant(Currency v) : m_type(varCurrency), m_value(std::in_place_type<Currency>, v) {}
Variant::Variant(const QString &v) : m_type(varUString), m_value(std::in_place_type<QString>, v) {}
Variant::Variant(const char *v) : Variant(QString::fromUtf8(v)) {}
Variant::Variant(const char16_t *v) : Variant(QString::fromUtf16(v)) {}

Variant Variant::oleStr(const QString &v)
{
    Variant result(v);
    // Both text types store a QString, so changing the code is enough and the two stay in step.
    result.m_type = varOleStr;
    return result;
}

Variant Variant::date(TDateTime v)
{
    Variant result(static_cast<double>(v));
    // Retagging is valid because a date and a Double share the same stored alternative.
    result.m_type = varDate;
    return result;
}

Variant Variant::array(const QVector<Variant> &items)
{
    Variant result;
    result.m_type = varArray | varVariant;
    // The items sit behind a shared pointer, so several values may hold one vector. Writers must
    // go through the non-const operator[], which separates them first.
    result.m_value.emplace<Array>(std::make_shared<QVector<Variant>>(items));
    return result;
}

Variant Variant::arrayOf(std::initializer_list<Variant> items)
{
    return array(QVector<Variant>(items));
}

// ----- inspection ------------------------------------------------------------------------------

uint16_t Variant::type() const
{
    return m_type;
}

bool Variant::isArray() const
{
    return (m_type & varArray) != 0;
}

bool Variant::isNumeric() const
{
    const Kind k = kindOf(m_type);
    return k == Kind::Signed || k == Kind::Unsigned || k == Kind::Float || k == Kind::Currency;
}

bool Variant::isText() const
{
    return kindOf(m_type) == Kind::Text;
}

QString Variant::typeName(uint16_t type)
{
    static const char *const names[] = {"Empty",    "Null",    "Smallint", "Integer",  "Single",   "Double",
                                        "Currency", "Date",    "OleStr",   "Dispatch", "Error",    "Boolean",
                                        "Variant",  "Unknown", "Decimal",  "???",      "ShortInt", "Byte",
                                        "Word",     "DWord",   "Int64",    "QWord"};
    const uint16_t base = type & 0x0FFF;
    QString name;
    if (base < std::size(names))
        name = QLatin1String(names[base]);
    else if (base == varString)
        name = QStringLiteral("String");
    else if (base == varUString)
        name = QStringLiteral("UnicodeString"); // the original runtime's name; Free Pascal 3.2 has none
    else
        name = QStringLiteral("$%1").arg(base, 4, 16, QLatin1Char('0')).toUpper();
    if (type & varArray)
        name = QStringLiteral("Array of ") + name;
    if (type & 0x4000)
        name = QStringLiteral("Ref to ") + name;
    return name;
}

void Variant::castError(uint16_t target) const
{
    throw EVariantTypeCastError(
        QStringLiteral("Could not convert variant of type (%1) into type (%2)").arg(typeName(m_type), typeName(target)));
}

// ----- conversions -----------------------------------------------------------------------------

// Free Pascal raises EVariantError "Invalid variant type cast" for text that does not convert and
// EVariantTypeCastError only for null; the original runtime raises EVariantTypeCastError naming both
// types for either. Both are EVariantError, which is what the value tests catch, so the one
// informative form is used throughout.

int64_t Variant::toInt64As(uint16_t target) const
{
    // The target only names the type in an error message. The result is the full 64-bit value, and
    // narrowing it is up to the caller.
    switch (kindOf(m_type)) {
    case Kind::Empty: return 0;
    // True is -1, all bits set, so narrowing it to a Byte gives 255.
    case Kind::Boolean: return std::get<bool>(m_value) ? -1 : 0;
    case Kind::Signed: return std::get<int64_t>(m_value);
    case Kind::Unsigned: return static_cast<int64_t>(std::get<uint64_t>(m_value)); // wraps, as the runtime does
    case Kind::Float:
    case Kind::Date: {
        int64_t result = 0;
        if (!roundToInt64(std::get<double>(m_value), result))
            castError(target); // the runtime raises an invalid floating-point operation here
        return result;
    }
    case Kind::Currency: return roundCurrency(std::get<Currency>(m_value).scaled);
    case Kind::Text: {
        int64_t result = 0;
        // Text goes straight to the integer reader and does not take the rounding path used for
        // floating values.
        if (!TryStrToInt64(std::get<QString>(m_value), result))
            castError(target);
        return result;
    }
    default: castError(target);
    }
}

long double Variant::toFloatAs(uint16_t target) const
{
    switch (kindOf(m_type)) {
    case Kind::Empty: return 0;
    case Kind::Boolean: return std::get<bool>(m_value) ? -1 : 0;
    case Kind::Signed: return static_cast<long double>(std::get<int64_t>(m_value));
    case Kind::Unsigned: return static_cast<long double>(std::get<uint64_t>(m_value));
    case Kind::Float:
    case Kind::Date: return std::get<double>(m_value);
    case Kind::Currency: return std::get<Currency>(m_value).toDouble();
    case Kind::Text: {
        long double result = 0;
        if (!textToFloat(std::get<QString>(m_value), result))
            castError(target);
        return result;
    }
    default: castError(target);
    }
}

int32_t Variant::toInt() const
{
    return static_cast<int32_t>(toInt64As(varInteger)); // out-of-range values wrap, as the runtime does
}

int64_t Variant::toInt64() const
{
    return toInt64As(varInt64);
}

double Variant::toDouble() const
{
    const long double value = toFloatAs(varDouble);
    // Raises only when a finite value turns infinite in the narrower type. A value that was
    // infinite or NaN from the start passes through.
    if (std::isfinite(value) && !std::isfinite(static_cast<double>(value)))
        castError(varDouble);
    return static_cast<double>(value);
}

long double Variant::toExtended() const
{
    return toFloatAs(varDouble);
}

Currency Variant::toCurrency() const
{
    switch (kindOf(m_type)) {
    case Kind::Currency: return std::get<Currency>(m_value);
    case Kind::Signed:
    case Kind::Unsigned:
    case Kind::Boolean:
    case Kind::Empty: {
        const long double whole = toFloatAs(varCurrency);
        // The bound is the largest whole amount whose product with 10000 still fits int64_t. Whole
        // numbers up to it are exact in floating point, so the cast back loses nothing: 5 becomes
        // 50000.
        if (std::fabs(whole) > 922337203685477.0L)
            castError(varCurrency);
        return Currency{static_cast<int64_t>(whole) * 10000};
    }
    case Kind::Float:
    case Kind::Date: {
        const long double value = std::get<double>(m_value);
        // Written as a negated test so that NaN is refused as well. fromDouble checks the range
        // again after scaling.
        if (!(std::fabs(value) <= 922337203685477.5807L))
            castError(varCurrency);
        return Currency::fromDouble(value);
    }
    case Kind::Text: {
        Currency result;
        if (!textToCurrency(std::get<QString>(m_value), result))
            castError(varCurrency);
        return result;
    }
    default: castError(varCurrency);
    }
}

TDateTime Variant::toDate() const
{
    long double value = 0;
    // Text is read only as a date and time; it is not tried as a day number through toFloatAs.
    if (kindOf(m_type) == Kind::Text) {
        TDateTime parsed = 0;
        if (!TryStrToDateTime(std::get<QString>(m_value), parsed, FormatSettings()))
            castError(varDate);
        value = parsed;
    } else {
        value = toFloatAs(varDate);
    }
    // Placed after both branches so that parsed text and numbers meet the same limits, and negated
    // so that NaN fails too.
    if (!(value >= MinDateTime && value <= MaxDateTime))
        castError(varDate);
    return static_cast<TDateTime>(value);
}

bool Variant::toBool() const
{
    switch (kindOf(m_type)) {
    case Kind::Empty: return false;
    case Kind::Boolean: return std::get<bool>(m_value);
    case Kind::Signed: return std::get<int64_t>(m_value) != 0;
    case Kind::Unsigned: return std::get<uint64_t>(m_value) != 0;
    case Kind::Float:
    case Kind::Date: return std::get<double>(m_value) != 0;
    // The scaled integer is tested, so even 0.0001 counts as true.
    case Kind::Currency: return std::get<Currency>(m_value).scaled != 0;
    case Kind::Text: {
        bool result = false;
        if (!textToBool(std::get<QString>(m_value), result))
            castError(varBoolean);
        return result;
    }
    default: castError(varBoolean);
    }
}

QString Variant::toString() const
{
    switch (kindOf(m_type)) {
    case Kind::Empty: return QString();
    case Kind::Boolean: return std::get<bool>(m_value) ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Signed: return QString::number(std::get<int64_t>(m_value));
    case Kind::Unsigned: return QString::number(std::get<uint64_t>(m_value));
    case Kind::Float:
        // A Single is stored widened to double, which is exact, so the cast back restores the
        // original float and its shorter text form.
        if (m_type == varSingle)
            return singleToStr(static_cast<float>(std::get<double>(m_value)));
        return FloatToStr(std::get<double>(m_value));
    case Kind::Date: return dateToStr(std::get<double>(m_value));
    // The runtime writes currency with the general float form (15 significant digits).
    case Kind::Currency: return FloatToStr(std::get<Currency>(m_value).toDouble());
    case Kind::Text: return std::get<QString>(m_value);
    default: castError(varString);
    }
}

Variant Variant::asType(VarType target) const
{
    // Leaves before any conversion, which also lets arrays and codes without a case below be asked
    // for their own type.
    if (target == m_type)
        return *this;
    // Null converts to no other type, not even to varEmpty; its own type was already answered
    // above.
    if (m_type == varNull) {
        if (target == varNull)
            return *this;
        castError(target);
    }
    switch (target) {
    case varEmpty: return Variant();
    case varNull: return Null();
    // Narrow integers keep the low bits, as the runtime's conversions do (70000 as Smallint is 4464).
    case varShortInt: return Variant(static_cast<int8_t>(toInt64As(target)));
    case varSmallint: return Variant(static_cast<int16_t>(toInt64As(target)));
    case varInteger: return Variant(static_cast<int32_t>(toInt64As(target)));
    case varInt64: return Variant(toInt64As(target));
    case varByte: return Variant(static_cast<uint8_t>(toInt64As(target)));
    case varWord: return Variant(static_cast<uint16_t>(toInt64As(target)));
    case varLongWord: return Variant(static_cast<uint32_t>(toInt64As(target)));
    case varUInt64:
        if (kindOf(m_type) == Kind::Unsigned)
            return Variant(std::get<uint64_t>(m_value));
        // The other kinds pass through int64_t: -1 becomes 18446744073709551615, while a floating
        // value of 2^63 or more is refused because it does not fit the signed step.
        return Variant(static_cast<uint64_t>(toInt64As(target)));
    case varSingle: {
        const long double value = toFloatAs(target);
        // Finite values beyond the range of float are refused; infinities and NaN are carried
        // over.
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
            castError(target);
        return Variant(static_cast<float>(value));
    }
    case varDouble: return Variant(toDouble());
    case varCurrency: return Variant(toCurrency());
    case varDate: return date(toDate());
    case varBoolean: return Variant(toBool());
    case varOleStr: return oleStr(toString());
    case varUString: return Variant(toString());
    default: castError(target);
    }
}

QString VarToStr(const Variant &v)
{
    // Null has to be caught here, since toString raises on it.
    return v.isNull() ? QString() : v.toString();
}

bool VarIsNull(const Variant &v)
{
    return v.isNull();
}

bool VarIsEmpty(const Variant &v)
{
    return v.isEmpty();
}

bool VarIsArray(const Variant &v)
{
    return v.isArray();
}

Variant VarArrayOf(std::initializer_list<Variant> items)
{
    return Variant::arrayOf(items);
}

// ----- arrays ----------------------------------------------------------------------------------

int Variant::arrayCount() const
{
    if (!isArray())
        notAnArray();
    return static_cast<int>(std::get<Array>(m_value)->size());
}

int Variant::arrayHighBound() const
{
    // An empty array answers -1, so a loop from 0 to the high bound runs zero times.
    return arrayCount() - 1;
}

const Variant &Variant::operator[](int index) const
{
    if (!isArray())
        notAnArray();
    const QVector<Variant> &items = *std::get<Array>(m_value);
    if (index < 0 || index >= items.size())
        throw EVariantError(QStringLiteral("Variant array bounds error"));
    return items[index];
}

Variant &Variant::operator[](int index)
{
    if (!isArray())
        notAnArray();
    Array &items = std::get<Array>(m_value);
    if (index < 0 || index >= items->size())
        throw EVariantError(QStringLiteral("Variant array bounds error"));
    // Separates this value from others that hold the same vector, after the checks so that a bad
    // index copies nothing. The reference returned should not be kept once the vector is shared
    // again: a write through it would then show in every holder.
    if (items.use_count() > 1)
        items = std::make_shared<QVector<Variant>>(*items); // copy on write
    return (*items)[index];
}

QVector<Variant> Variant::arrayItems() const
{
    if (!isArray())
        notAnArray();
    // Returned by value, so a caller may change the list without touching this one.
    return *std::get<Array>(m_value);
}

// ----- comparison ------------------------------------------------------------------------------

int Variant::compare(const Variant &a, const Variant &b, bool forEquality)
{
    // The order of the tests matters: each one takes out kinds that later steps could not handle.
    // The result is -1, 0 or 1, and under forEquality some pairs answer 1 merely to say
    // "different".
    Kind ka = kindOf(a.m_type);
    Kind kb = kindOf(b.m_type);

    // Null equals only null and sorts before everything else. It goes first because the
    // conversions further down raise on it.
    if (ka == Kind::Null || kb == Kind::Null)
        return ka == kb ? 0 : (ka == Kind::Null ? -1 : 1);

    if (ka == Kind::Array || kb == Kind::Array) {
        // The runtime refuses to compare arrays at all; equality item by item is what a copy or a
        // round trip needs, and ordering stays refused.
        if (!forEquality)
            invalidOperation(a, "<", b);
        // An array beside a single value is unequal, not an error.
        if (ka != kb)
            return 1;
        const QVector<Variant> &x = *std::get<Array>(a.m_value);
        const QVector<Variant> &y = *std::get<Array>(b.m_value);
        if (x.size() != y.size())
            return 1;
        for (qsizetype i = 0; i < x.size(); ++i) {
            // Items follow the loose rules of this function, so an Integer 1 matches a Double 1.0
            // inside arrays too, and nested arrays are compared in depth.
            if (compare(x[i], y[i], true) != 0)
                return 1;
        }
        return 0;
    }
    if (ka == Kind::Other || kb == Kind::Other)
        invalidOperation(a, forEquality ? "=" : "<", b);

    // Empty stands for empty text beside text and for 0 beside anything else.
    if (ka == Kind::Empty && kb == Kind::Empty)
        return 0;
    if (ka == Kind::Empty || kb == Kind::Empty) {
        const Kind other = ka == Kind::Empty ? kb : ka;
        const Variant zero = other == Kind::Text ? Variant(QString()) : Variant(int32_t(0));
        // Recurses once, since neither side is empty any more. The sides keep their places, so the
        // sign of the result stays right.
        return ka == Kind::Empty ? compare(zero, b, forEquality) : compare(a, zero, forEquality);
    }

    if (ka == Kind::Text && kb == Kind::Text) {
        const int c = QString::compare(std::get<QString>(a.m_value), std::get<QString>(b.m_value), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Text against a Boolean compares the Boolean's text ("True" equals true).
    if ((ka == Kind::Text && kb == Kind::Boolean) || (ka == Kind::Boolean && kb == Kind::Text))
        return compare(Variant(a.toString()), Variant(b.toString()), forEquality);

    // Two Booleans order false before true. Beside an integer, true counts as -1 instead and so
    // sorts below 0.
    if (ka == Kind::Boolean && kb == Kind::Boolean)
        return int(std::get<bool>(a.m_value)) - int(std::get<bool>(b.m_value)); // false < true

    // Numbers, dates and currency, with text converted to the other side's kind.
    if (ka == Kind::Date || kb == Kind::Date)
        return sign(a.toDate(), b.toDate());
    // Both sides are brought to four decimals first, so a Double 1.00001 equals a Currency 1. A
    // value that does not fit the currency range raises.
    if (ka == Kind::Currency || kb == Kind::Currency) {
        const int64_t x = a.toCurrency().scaled, y = b.toCurrency().scaled;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Narrowing both sides to double matters where long double is wider: text for 0.1 read at the
    // higher precision would not equal a Double 0.1. Text that is no number raises even when only
    // equality is asked, as with "abc" beside 5.
    if (ka == Kind::Float || kb == Kind::Float || ka == Kind::Text || kb == Kind::Text)
        return sign(static_cast<double>(a.toFloatAs(varDouble)), static_cast<double>(b.toFloatAs(varDouble)));

    // Integers and Booleans (true is -1): exact, signed against unsigned included.
    const bool ua = ka == Kind::Unsigned, ub = kb == Kind::Unsigned;
    if (ua && ub) {
        const uint64_t x = std::get<uint64_t>(a.m_value), y = std::get<uint64_t>(b.m_value);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ua || ub) {
        const uint64_t u = std::get<uint64_t>((ua ? a : b).m_value);
        const int64_t s = (ua ? b : a).toInt64As(varInt64);
        // The sign is tested before the cast, which would turn -1 into the largest unsigned value.
        // With 3 unsigned and -1 signed, c is 1; it is returned as it is when a is the unsigned
        // side and negated when b is.
        const int c = (s < 0 || u > uint64_t(s)) ? 1 : (u == uint64_t(s) ? 0 : -1); // unsigned vs signed
        return ua ? c : -c;
    }
    const int64_t x = a.toInt64As(varInt64), y = b.toInt64As(varInt64);
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool Variant::operator==(const Variant &other) const
{
    return compare(*this, other, true) == 0;
}

bool Variant::operator<(const Variant &other) const
{
    // Arrays raise here, unless the other side is null, although == accepts them.
    return compare(*this, other, false) < 0;
}

bool Variant::isIdentical(const Variant &other) const
{
    // Stricter than ==: an Integer 1 and an Int64 1 compare equal but are not identical.
    if (m_type != other.m_type)
        return false;
    // Arrays are walked item by item, because comparing m_value directly would compare the shared
    // pointers and not what they hold.
    if (isArray()) {
        const QVector<Variant> &x = *std::get<Array>(m_value);
        const QVector<Variant> &y = *std::get<Array>(other.m_value);
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!x[i].isIdentical(y[i]))
                return false;
        }
        return true;
    }
    return m_value == other.m_value;
}

} // namespace rtl
