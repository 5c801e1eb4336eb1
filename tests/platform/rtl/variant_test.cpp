#include "platform/rtl/variant.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/formatsettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

// Expected values and error texts come from Free Pascal's Variants unit under the same settings,
// except where a row says it deviates (and why).

// Readable failures: texts as text, variants as type name and value.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace rtl {
// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stand in the
// namespace of Variant. In the global or the unnamed namespace it would not be picked up and
// failures would fall back to the default printing.
void PrintTo(const Variant &v, std::ostream *os)
{
    *os << Variant::typeName(v.type()).toStdString();
    // Converting a null or an array to text throws, as the tables below demand, so only the type
    // name is written for them. Without this test, reporting a failure could itself raise an
    // exception. An empty variant passes and adds only empty text.
    if (!v.isArray() && !v.isNull())
        *os << " " << v.toString().toStdString();
}
} // namespace rtl

using namespace rtl;

namespace {

// Day-month-year with '/', '.' decimals and ',' thousands: the settings the tables were run with.
TFormatSettings pointSettings()
{
    // The invariant settings are only a starting point: what the tables depend on is set again
    // below, so the expected texts can be read against this function alone. In these patterns "mm"
    // is the month and "nn" the minutes.
    TFormatSettings fs = TFormatSettings::invariant();
    fs.DecimalSeparator = '.';
    fs.ThousandSeparator = ',';
    fs.DateSeparator = '/';
    fs.TimeSeparator = ':';
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    return fs;
}

// The same with a decimal comma and '.' thousands, as in Spanish-speaking locales.
TFormatSettings commaSettings()
{
    // Only the two number separators are swapped. Date order and date and time separators stay, so
    // "31/12/2017 10:30" can be read under these settings too.
    TFormatSettings fs = pointSettings();
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
    return fs;
}

QString cannot(const char *from, const char *to)
{
    return QStringLiteral("Could not convert variant of type (%1) into type (%2)")
        .arg(QLatin1String(from), QLatin1String(to));
}

// One enumerator for each conversion method that cast() calls. A new one needs a case there, or
// its rows would silently get an empty variant as their result.
enum class Target { String, Integer, Int64, Double, Currency, Date, Boolean };

// Result of a strict cast held as a variant of the target's own type, so that rows compare exactly.
Variant cast(const Variant &v, Target t)
{
    // Without a default label, compilers that check enum switches can point out an enumerator that
    // has no case. The return after the switch is reached only by a value that no case names.
    switch (t) {
    case Target::String: return Variant(v.toString());
    case Target::Integer: return Variant(v.toInt());
    case Target::Int64: return Variant(v.toInt64());
    case Target::Double: return Variant(v.toDouble());
    case Target::Currency: return Variant(v.toCurrency());
    // A plain double would become a varDouble variant. Variant::date marks the result as varDate,
    // which the expected values carry, and isIdentical would reject the pair without it.
    case Target::Date: return Variant::date(v.toDate());
    case Target::Boolean: return Variant(v.toBool());
    }
    return Variant();
}

struct Outcome {
    std::optional<Variant> value;
    QString error; // exact text of the EVariantTypeCastError
};
Outcome is(const Variant &v)
{
    return Outcome{v, QString()};
}
Outcome fails(const QString &message)
{
    return Outcome{std::nullopt, message};
}

// The tables of these rows are global, so they are built before a test pins its format settings.
// Rows therefore hold unconverted inputs and ready-made results, and the conversion itself happens
// in checkConversion.
struct ConversionRow {
    const char *name;
    Variant value;
    Target target;
    Outcome expected;
};

Currency cur(int64_t scaled)
{
    return Currency{scaled};
}
Variant text(const char *s)
{
    return Variant(QString::fromUtf8(s));
}

// Runs one row. A conversion that returns is judged inside the try block and one that throws is
// judged in the handler, so a row fails both when it converts against expectation and when it is
// refused against expectation.
void checkConversion(const ConversionRow &row)
{
    SCOPED_TRACE(row.name);
    try {
        const Variant result = cast(row.value, row.target);
        // The conversion went through although an error was expected. Returning here matters,
        // because the check below dereferences the optional, which is empty for such a row.
        if (!row.expected.value) {
            ADD_FAILURE() << "converted, expected the error " << row.expected.error.toStdString();
            return;
        }
        // The == operator would be too weak here: it finds a 16-bit 5 equal to 5.0, so a
        // conversion that gave the right number in the wrong type would pass.
        EXPECT_TRUE(result.isIdentical(*row.expected.value))
            << ::testing::PrintToString(result) << " instead of " << ::testing::PrintToString(*row.expected.value);
    } catch (const EVariantError &e) {
        // Every refused conversion must be a variant error, so the value tests can tell it apart.
        EXPECT_NE(dynamic_cast<const EVariantTypeCastError *>(&e), nullptr) << "not a type-cast error";
        // The handler takes the base class, so a refusal of the wrong kind still gets its message
        // compared. An exception outside EVariantError is not caught here and fails the whole
        // test, not just the row.
        EXPECT_EQ(e.message(), row.expected.error);
        EXPECT_FALSE(row.expected.value.has_value()) << "raised " << e.what();
    }
}

// Text that does not convert: Free Pascal raises EVariantError "Invalid variant type cast" where
// the original runtime raises EVariantTypeCastError naming both types; we raise the latter.
const ConversionRow PointConversions[] = {
    {"empty to text", Variant(), Target::String, is(QString())},
    {"empty to integer", Variant(), Target::Integer, is(int32_t(0))},
    {"empty to double", Variant(), Target::Double, is(0.0)},
    {"empty to currency", Variant(), Target::Currency, is(cur(0))},
    {"empty to date", Variant(), Target::Date, is(Variant::date(0))},
    {"empty to Boolean", Variant(), Target::Boolean, is(false)},

    {"null to text", Variant::Null(), Target::String, fails(cannot("Null", "String"))},
    {"null to integer", Variant::Null(), Target::Integer, fails(cannot("Null", "Integer"))},
    {"null to int64", Variant::Null(), Target::Int64, fails(cannot("Null", "Int64"))},
    {"null to double", Variant::Null(), Target::Double, fails(cannot("Null", "Double"))},
    {"null to currency", Variant::Null(), Target::Currency, fails(cannot("Null", "Currency"))},
    {"null to date", Variant::Null(), Target::Date, fails(cannot("Null", "Date"))},
    {"null to Boolean", Variant::Null(), Target::Boolean, fails(cannot("Null", "Boolean"))},

    {"true to text", true, Target::String, is(QStringLiteral("True"))},
    {"false to text", false, Target::String, is(QStringLiteral("False"))},
    {"true to integer", true, Target::Integer, is(int32_t(-1))},
    {"true to double", true, Target::Double, is(-1.0)},
    {"true to currency", true, Target::Currency, is(cur(-10000))},
    {"true to date", true, Target::Date, is(Variant::date(-1))},

    {"16-bit to text", int16_t(-7), Target::String, is(QStringLiteral("-7"))},
    {"8-bit unsigned to double", uint8_t(200), Target::Double, is(200.0)},
    {"int64 to text", int64_t(5000000000), Target::String, is(QStringLiteral("5000000000"))},
    {"int64 to integer keeps the low 32 bits", int64_t(5000000000), Target::Integer, is(int32_t(705032704))},
    {"int64 beyond the dates", int64_t(5000000000), Target::Date, fails(cannot("Int64", "Date"))},
    {"int64 to Boolean", int64_t(5000000000), Target::Boolean, is(true)},
    {"uint64 max to text", UINT64_MAX, Target::String, is(QStringLiteral("18446744073709551615"))},
    {"uint64 max to int64 wraps", UINT64_MAX, Target::Int64, is(int64_t(-1))},
    {"uint64 max to double", UINT64_MAX, Target::Double, is(18446744073709551616.0)},
    {"32-bit unsigned max to integer wraps", UINT32_MAX, Target::Integer, is(int32_t(-1))},
    {"32-bit unsigned max to int64", UINT32_MAX, Target::Int64, is(int64_t(4294967295))},

    {"2.5 rounds to even 2", 2.5, Target::Integer, is(int32_t(2))},
    {"3.5 rounds to even 4", 3.5, Target::Integer, is(int32_t(4))},
    {"-2.5 rounds to even -2", -2.5, Target::Int64, is(int64_t(-2))},
    {"1234.5678 rounds to 1235", 1234.5678, Target::Integer, is(int32_t(1235))},
    {"double to text", 1234.5678, Target::String, is(QStringLiteral("1234.5678"))},
    {"double to currency", 1234.5678, Target::Currency, is(cur(12345678))},
    {"double to date", -2.5, Target::Date, is(Variant::date(-2.5))},
    {"1E20 to text", 1e20, Target::String, is(QStringLiteral("1E20"))},
    // Free Pascal raises EInvalidOp here; a variant error keeps it a refused conversion.
    {"1E20 to integer", 1e20, Target::Integer, fails(cannot("Double", "Integer"))},
    {"1E20 beyond the currency range", 1e20, Target::Currency, fails(cannot("Double", "Currency"))},
    {"1E20 beyond the dates", 1e20, Target::Date, fails(cannot("Double", "Date"))},
    {"single to text, ten digits", 1.1f, Target::String, is(QStringLiteral("1.100000024"))},
    {"single to double", 1.1f, Target::Double, is(double(1.1f))},
    {"single to currency", 1.1f, Target::Currency, is(cur(11000))},

    {"currency 2.5 rounds to even 2", cur(25000), Target::Integer, is(int32_t(2))},
    {"currency -1.5 rounds to even -2", cur(-15000), Target::Int64, is(int64_t(-2))},
    {"currency -0.5 rounds to even 0", cur(-5000), Target::Integer, is(int32_t(0))},
    {"currency to text", cur(12345678), Target::String, is(QStringLiteral("1234.5678"))},
    {"currency to double", cur(12345678), Target::Double, is(1234.5678)},
    {"currency to Boolean", cur(-5000), Target::Boolean, is(true)},

    {"date to text", Variant::date(43100), Target::String, is(QStringLiteral("31/12/2017"))},
    {"date and time to text", Variant::date(43100.75), Target::String, is(QStringLiteral("31/12/2017 18:00:00"))},
    {"time of day alone to text", Variant::date(0.5), Target::String, is(QStringLiteral("12:00:00"))},
    {"negative time of day to text", Variant::date(-0.5), Target::String, is(QStringLiteral("12:00:00"))},
    {"date and time to integer", Variant::date(43100.75), Target::Integer, is(int32_t(43101))},
    {"date to double", Variant::date(43100.75), Target::Double, is(43100.75)},

    {"text 12.5 to double", text("12.5"), Target::Double, is(12.5)},
    {"text 12.5 to currency", text("12.5"), Target::Currency, is(cur(125000))},
    {"text 12.5 to Boolean", text("12.5"), Target::Boolean, is(true)},
    {"text 12.5 is no integer", text("12.5"), Target::Integer, fails(cannot("UnicodeString", "Integer"))},
    {"text 12.5 is no date", text("12.5"), Target::Date, fails(cannot("UnicodeString", "Date"))},
    {"thousands separators dropped", text("1,234.5"), Target::Double, is(1234.5)},
    {"thousands separators in currency", text("1,234.5"), Target::Currency, is(cur(12345000))},
    {"thousands separators are no Boolean", text("1,234.5"), Target::Boolean, fails(cannot("UnicodeString", "Boolean"))},
    {"text abc to double", text("abc"), Target::Double, fails(cannot("UnicodeString", "Double"))},
    {"text abc to currency", text("abc"), Target::Currency, fails(cannot("UnicodeString", "Currency"))},
    {"text abc to date", text("abc"), Target::Date, fails(cannot("UnicodeString", "Date"))},
    {"text abc to Boolean", text("abc"), Target::Boolean, fails(cannot("UnicodeString", "Boolean"))},
    {"OLE text abc to int64", Variant::oleStr(QStringLiteral("abc")), Target::Int64, fails(cannot("OleStr", "Int64"))},
    {"text date to date", text("31/12/2017"), Target::Date, is(Variant::date(43100))},
    {"text date is no number", text("31/12/2017"), Target::Double, fails(cannot("UnicodeString", "Double"))},
    {"text True to Boolean", text("True"), Target::Boolean, is(true)},
    {"text false to Boolean, any case", text("fALSE"), Target::Boolean, is(false)},
    {"text True is no number", text("True"), Target::Double, fails(cannot("UnicodeString", "Double"))},
    {"text 42 to integer", text("42"), Target::Integer, is(int32_t(42))},
    {"text -7 to int64", text("-7"), Target::Int64, is(int64_t(-7))},
    {"text 42 is no date", text("42"), Target::Date, fails(cannot("UnicodeString", "Date"))},
    {"empty text to text", text(""), Target::String, is(QString())},
    {"empty text is no number", text(""), Target::Double, fails(cannot("UnicodeString", "Double"))},
    {"empty text is no Boolean", text(""), Target::Boolean, fails(cannot("UnicodeString", "Boolean"))},
    {"text with exponent to double", text("1e3"), Target::Double, is(1000.0)},
    {"text with exponent to currency", text("1e3"), Target::Currency, is(cur(10000000))},
    {"text 1.23455 to currency, tie to even up", text("1.23455"), Target::Currency, is(cur(12346))},
    {"text 1.23445 to currency, tie to even down", text("1.23445"), Target::Currency, is(cur(12344))},
    {"text -0.00005 to currency, tie to even zero", text("-0.00005"), Target::Currency, is(cur(0))},
};

// Covers the strict conversions with '.' as the decimal separator. An empty variant gives the zero
// of the target type, while null is refused for each target; true counts as -1, so as currency it
// is -10000 ten-thousandths.
TEST(VariantConversion, PointLocale)
{
    // A named object, not a temporary, so that it lasts until the loop is done. The conversions in
    // the loop read texts such as "12.5" and "31/12/2017" by these settings.
    const ScopedFormatSettings pinned(pointSettings());
    // Integers narrow by dropping high bits: 5000000000 - 4294967296 = 705032704. Fractions round
    // half to even, so 2.5 gives 2 and 3.5 gives 4. Text to currency follows the same rule on the
    // decimal digits: "1.23455" scales to 12345.5 and becomes 12346, while "1.23445" scales to
    // 12344.5 and becomes 12344. A date's fraction is the time of day, so 43100.75 prints as
    // 18:00:00 and rounds to 43101.
    for (const ConversionRow &row : PointConversions)
        checkConversion(row);
}

// Holds only rows that the separators affect, plus a text with date and time. Reading drops the
// thousands point, so "1.234,5678" becomes 1234.5678, but writing does not insert one: the same
// amount prints as "1234,5678". In the last row 10:30 is 10.5 / 24 = 0.4375 of a day.
const ConversionRow CommaConversions[] = {
    {"decimal comma", text("12,5"), Target::Double, is(12.5)},
    {"decimal comma to currency", text("12,5"), Target::Currency, is(cur(125000))},
    {"decimal comma to Boolean", text("12,5"), Target::Boolean, is(true)},
    {"thousands point dropped", text("1.234,5"), Target::Double, is(1234.5)},
    {"exact currency with thousands", text("1.234,5678"), Target::Currency, is(cur(12345678))},
    // The point is this locale's thousands separator, so the runtime reads 12.5 as 125.
    {"a point is a thousands separator", text("12.5"), Target::Double, is(125.0)},
    {"double to text", 2.5, Target::String, is(QStringLiteral("2,5"))},
    {"currency to text", cur(12345678), Target::String, is(QStringLiteral("1234,5678"))},
    {"single to text", 1.1f, Target::String, is(QStringLiteral("1,100000024"))},
    {"text date and time to date", text("31/12/2017 10:30"), Target::Date, is(Variant::date(43100.4375))},
};

// Uses the same checker as the point table; only the pinned settings and the rows differ.
TEST(VariantConversion, CommaLocale)
{
    const ScopedFormatSettings pinned(commaSettings());
    for (const ConversionRow &row : CommaConversions)
        checkConversion(row);
}

TEST(VariantConversion, SingleTextHasTenSignificantDigits)
{
    const ScopedFormatSettings pinned(pointSettings());
    struct Row {
        float value;
        const char *expected;
    };
    const Row rows[] = {
        {0.1f, "0.1000000015"},
        {3.14159f, "3.141590118"},
        {1e10f, "1E10"},
        {123456.789f, "123456.7891"},
        {16777217.0f, "16777216"},
        {2.5f, "2.5"},
        {1e-5f, "9.999999747E-6"},
        {1e-4f, "0.00009999999747"},
        {1e15f, "9.99999987E14"},
        {-1.1f, "-1.100000024"},
        {0.0f, "0"},
        {1234567890.0f, "1234567936"},
        {100.0f, "100"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(Variant(row.value).toString(), QString::fromLatin1(row.expected));
    }
}

// Calls Currency::fromDouble directly. The value is multiplied by 10000 as a double and then
// rounded half to even, so what counts is the product after double rounding, not the decimal
// literal.
TEST(VariantConversion, CurrencyFromDoubleScalesInDoublePrecision)
{
    struct Row {
        double value;
        int64_t scaled;
    };
    // 0.00025 lies just above the tie in binary but scales to exactly 2.5 in double precision.
    const Row rows[] = {
        {2.00005, 20000}, {0.00005, 0}, {0.00015, 1}, {0.00025, 2}, {2.5, 25000}, {-1.23455, -12346},
    };
    // 0.00005 scales to 0.5 and gives 0, and -1.23455 scales to -12345.5 and gives -12346. For
    // 0.00015 the expected result is 1, although a product of exactly 1.5 would round to 2, so
    // exact decimal arithmetic would not satisfy this table.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(Currency::fromDouble(row.value).scaled, row.scaled);
    }
    // 1e15 scaled by 10000 is 1e19, above the largest int64_t of about 9.22e18. It must throw and
    // not wrap or saturate.
    EXPECT_THROW(Currency::fromDouble(1e15), EVariantTypeCastError);
}

// VarToStr differs from Variant::toString in how it treats null: it returns empty text where the
// strict conversion throws.
TEST(VariantConversion, VarToStrGivesEmptyTextForNull)
{
    EXPECT_EQ(VarToStr(Variant::Null()), QString());
    EXPECT_EQ(VarToStr(Variant(int32_t(5))), QStringLiteral("5"));
    EXPECT_TRUE(VarIsNull(Variant::Null()));
    EXPECT_TRUE(VarIsEmpty(Variant()));
    // Empty and null are separate states, so code that must catch both has to test for both.
    EXPECT_FALSE(VarIsEmpty(Variant::Null()));
}

// Pins which variant type each C++ argument type selects. The literal's type decides, so 1 gives
// varInteger, 1u varLongWord and 1LL varInt64, and changing a suffix in calling code changes the
// stored type. A long double is kept as varDouble.
TEST(VariantTypes, ConstructorsGiveTheOleCodes)
{
    struct Row {
        const char *name;
        Variant value;
        // An array's type is a combination of the varArray flag and the item type, so this field
        // holds a number and not a single constant.
        uint16_t type;
    };
    const Row rows[] = {
        {"empty", Variant(), varEmpty},
        {"null", Variant::Null(), varNull},
        {"bool", true, varBoolean},
        {"int8", int8_t(1), varShortInt},
        {"uint8", uint8_t(1), varByte},
        {"int16", int16_t(1), varSmallint},
        {"uint16", uint16_t(1), varWord},
        {"int32", 1, varInteger},
        {"uint32", 1u, varLongWord},
        {"int64", int64_t(1), varInt64},
        {"long long", 1LL, varInt64},
        {"uint64", uint64_t(1), varUInt64},
        {"float", 1.0f, varSingle},
        {"double", 1.0, varDouble},
        {"long double", 1.0L, varDouble},
        {"currency", cur(1), varCurrency},
        {"date", Variant::date(1), varDate},
        {"QString", QStringLiteral("a"), varUString},
        {"UTF-8", "ñ", varUString},
        {"UTF-16", u"ñ", varUString},
        {"OLE string", Variant::oleStr(QStringLiteral("a")), varOleStr},
        {"array", Variant::arrayOf({1, 2}), varArray | varVariant},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.type(), row.type);
    }
    // Reading the text back checks the decoding as well as the type: a narrow literal is taken as
    // UTF-8, where the accented letter is two bytes but must become one character.
    EXPECT_EQ(Variant("Nómina").toString(), QStringLiteral("Nómina"));
    EXPECT_EQ(Variant(u"Nómina").toString(), QStringLiteral("Nómina"));
}

TEST(VariantTypes, TypeNamesAsTheRuntimeWritesThem)
{
    struct Row {
        uint16_t type;
        const char *name;
    };
    const Row rows[] = {
        {varEmpty, "Empty"},
        {varNull, "Null"},
        {varSmallint, "Smallint"},
        {varInteger, "Integer"},
        {varSingle, "Single"},
        {varDouble, "Double"},
        {varCurrency, "Currency"},
        {varDate, "Date"},
        {varOleStr, "OleStr"},
        {varBoolean, "Boolean"},
        {varVariant, "Variant"},
        {varShortInt, "ShortInt"},
        {varByte, "Byte"},
        {varWord, "Word"},
        {varLongWord, "DWord"},
        {varInt64, "Int64"},
        {varUInt64, "QWord"},
        {varString, "String"},
        {varArray | varVariant, "Array of Variant"},
        // Free Pascal 3.2 has no name for 0x0102 ("$0102"); the original runtime calls it UnicodeString.
        {varUString, "UnicodeString"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Variant::typeName(row.type), QLatin1String(row.name)) << row.name;
}

// asType converts to a type chosen at run time, including narrow integers, which silently keep
// only the low bits. The second table lists what it refuses.
TEST(VariantTypes, AsTypeConvertsAndNarrows)
{
    const ScopedFormatSettings pinned(pointSettings());
    struct Row {
        const char *name;
        Variant value;
        VarType target;
        Variant expected;
    };
    // 70000 - 65536 leaves 4464 in 16 bits. True is -1, all bits set, so it becomes 255 as a byte
    // and 65535 as a word, and the integer -1 likewise becomes the largest uint64. Any number may
    // be turned into empty or null, which discards its value.
    const Row rows[] = {
        {"70000 as 16-bit keeps the low bits", 70000, varSmallint, int16_t(4464)},
        {"true as byte", true, varByte, uint8_t(255)},
        {"true as word", true, varWord, uint16_t(65535)},
        {"-1 as uint64", -1, varUInt64, UINT64_MAX},
        {"uint64 max stays itself", UINT64_MAX, varUInt64, UINT64_MAX},
        {"2.5 as integer", 2.5, varInteger, 2},
        {"2.5 as currency", 2.5, varCurrency, cur(25000)},
        {"2.5 as date", 2.5, varDate, Variant::date(2.5)},
        {"double as single", 1.1, varSingle, 1.1f},
        {"text as double", "12.5", varDouble, 12.5},
        {"number as OLE text", 42, varOleStr, Variant::oleStr(QStringLiteral("42"))},
        {"OLE text as Unicode text", Variant::oleStr(QStringLiteral("x")), varUString, QStringLiteral("x")},
        {"number as Boolean", 0.0, varBoolean, false},
        {"empty as integer", Variant(), varInteger, 0},
        {"empty as date", Variant(), varDate, Variant::date(0)},
        {"empty as OLE text", Variant(), varOleStr, Variant::oleStr(QString())},
        {"number as empty", 5, varEmpty, Variant()},
        {"number as null", 5, varNull, Variant::Null()},
        {"null as null", Variant::Null(), varNull, Variant::Null()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Variant result = row.value.asType(row.target);
        EXPECT_TRUE(result.isIdentical(row.expected))
            << ::testing::PrintToString(result) << " instead of " << ::testing::PrintToString(row.expected);
    }

    struct ErrorRow {
        Variant value;
        VarType target;
        QString message;
    };
    // Null converts to null but not to empty, unlike the number 5 above. A double beyond the float
    // range, such as 1e300, is refused and does not become infinity. An array is refused even when
    // it has a single item.
    const ErrorRow errors[] = {
        {Variant::Null(), varInteger, cannot("Null", "Integer")},
        {Variant::Null(), varEmpty, cannot("Null", "Empty")},
        {Variant::Null(), varOleStr, cannot("Null", "OleStr")},
        {5, varVariant, cannot("Integer", "Variant")},
        {1e300, varSingle, cannot("Double", "Single")},
        {Variant::arrayOf({1}), varDouble, cannot("Array of Variant", "Double")},
    };
    for (const ErrorRow &row : errors) {
        // These rows have no name, so the expected message identifies the row in a failure.
        SCOPED_TRACE(row.message.toStdString());
        try {
            (void)row.value.asType(row.target);
            ADD_FAILURE() << "no error";
        } catch (const EVariantTypeCastError &e) {
            EXPECT_EQ(e.message(), row.message);
        }
    }
}

// fromType must give the type's own zero, not an empty variant: empty == 0 holds, so only the
// isIdentical checks can tell the two apart.
TEST(VariantTypes, FromTypeGivesTheZeroOfTheType)
{
    EXPECT_TRUE(Variant::fromType(varInteger).isIdentical(Variant(0)));
    EXPECT_TRUE(Variant::fromType(varOleStr).isIdentical(Variant::oleStr(QString())));
    EXPECT_TRUE(Variant::fromType(varBoolean).isIdentical(Variant(false)));
    EXPECT_TRUE(Variant::fromType(varNull).isNull());
    // The bare varArray flag, with no item type, is accepted and gives an array without items.
    EXPECT_EQ(Variant::fromType(varArray).arrayCount(), 0);
}

// ----- comparison ----------------------------------------------------------------------------

enum class Order { Less, Equal, Greater };

// The operands are built from plain literals, so the literal's type picks the kind of comparison:
// "9" is compared as text, 9 as an integer and 9.0 as a double.
struct CompareRow {
    const char *name;
    Variant a;
    Variant b;
    Order expected;
};

// Derives the expected result of all six operators from one Order. A row expecting Less needs !=,
// < and <= to be true and the other three false, so an operator that disagrees with the rest is
// caught.
void checkOrder(const CompareRow &row)
{
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.a == row.b, row.expected == Order::Equal);
    EXPECT_EQ(row.a != row.b, row.expected != Order::Equal);
    EXPECT_EQ(row.a < row.b, row.expected == Order::Less);
    EXPECT_EQ(row.a > row.b, row.expected == Order::Greater);
    EXPECT_EQ(row.a <= row.b, row.expected != Order::Greater);
    EXPECT_EQ(row.a >= row.b, row.expected != Order::Less);
}

// Null comes before whatever it is compared with, other than null. Empty takes the zero of the
// other side, so it lies above -1 and below "a". Text against a number is read as a number, so
// "10" is above 9, but two texts compare by code units, so "10" is below "9". A Boolean against
// text compares as text: "True" is above "-1" because 'T' has a higher code than '-'.
const CompareRow Comparisons[] = {
    {"null equals null", Variant::Null(), Variant::Null(), Order::Equal},
    {"null before 0", Variant::Null(), 0, Order::Less},
    {"0 after null", 0, Variant::Null(), Order::Greater},
    {"null before empty text", Variant::Null(), QString(), Order::Less},
    // Free Pascal orders empty before null and treats empty as unequal to 0 and to empty text; the
    // original runtime lets empty stand for 0 or empty text, which is what the library relies on.
    {"null before empty", Variant::Null(), Variant(), Order::Less},
    {"empty equals empty", Variant(), Variant(), Order::Equal},
    {"empty equals 0", Variant(), 0, Order::Equal},
    {"empty equals 0.0", Variant(), 0.0, Order::Equal},
    {"empty equals empty text", Variant(), QString(), Order::Equal},
    {"empty after -1", Variant(), -1, Order::Greater},
    {"empty before text a", Variant(), "a", Order::Less},
    {"empty equals false", Variant(), false, Order::Equal},

    {"true equals -1", true, -1, Order::Equal},
    {"true equals -1.0", true, -1.0, Order::Equal},
    {"true before 1.0", true, 1.0, Order::Less},
    {"true before 5", true, 5, Order::Less},
    // Free Pascal turns the integer into a Boolean when it is on the left and finds 5 = true.
    {"5 after true", 5, true, Order::Greater},
    {"false before true", false, true, Order::Less},
    {"false equals 0", false, 0, Order::Equal},
    {"true equals its text", true, "True", Order::Equal},
    {"true against text -1 compares texts", true, "-1", Order::Greater},

    {"text 10 after 9", "10", 9, Order::Greater},
    {"text 10 after 9.5", "10", 9.5, Order::Greater},
    {"9 before text 10", 9, "10", Order::Less},
    {"texts by code units: 10 before 9", "10", "9", Order::Less},
    {"texts are case-sensitive: a after B", "a", "B", Order::Greater},
    {"prefix first", "ab", "abc", Order::Less},
    {"OLE and Unicode text alike", Variant::oleStr(QStringLiteral("x")), "x", Order::Equal},

    {"2 equals 2.0", 2, 2.0, Order::Equal},
    {"2 before 2.5", 2, 2.5, Order::Less},
    {"16-bit equals 32-bit", int16_t(5), 5, Order::Equal},
    {"currency 1 equals 1.00001 rounded to four decimals", cur(10000), 1.00001, Order::Equal},
    {"currency 1 before 1.0001", cur(10000), 1.0001, Order::Less},
    {"currency equals integer", cur(10000), 1, Order::Equal},
    {"date equals its day count", Variant::date(43100), 43100, Order::Equal},
    {"date before a later time", Variant::date(43100), 43100.5, Order::Less},
    {"date equals its text", Variant::date(43100), "31/12/2017", Order::Equal},
    {"int64 equals the same double", int64_t(5000000000), 5e9, Order::Equal},
    {"32-bit unsigned max after -1", UINT32_MAX, -1, Order::Greater},
    // Free Pascal wraps the 64-bit unsigned value to -1 first; we compare the numbers.
    {"uint64 max after -1", UINT64_MAX, -1, Order::Greater},
    {"int64 3 after 2", int64_t(3), 2, Order::Greater},
};

// Against currency a double is first rounded to four decimals: 1.00001 becomes 10000
// ten-thousandths and equals 1, while 1.0001 becomes 10001 and is greater. Integers compare by
// value whatever their width and sign, so 4294967295 is above -1 and not equal to it.
TEST(VariantCompare, Table)
{
    // The row that compares a date with "31/12/2017" parses the text, so it needs the day-first
    // order set here.
    const ScopedFormatSettings pinned(pointSettings());
    for (const CompareRow &row : Comparisons)
        checkOrder(row);
}

// Comparing text with a number parses it by the current settings. Here "1.000" is 1000 and lies
// above 999; with a decimal point it would be 1 and the order would turn round.
TEST(VariantCompare, DecimalCommaTextAgainstNumber)
{
    const ScopedFormatSettings pinned(commaSettings());
    checkOrder({"12,5 equals 12.5", "12,5", 12.5, Order::Equal});
    checkOrder({"1.000 is a thousand", "1.000", 999, Order::Greater});
}

// Some comparisons have no answer and must throw instead of returning false. The target named in
// the message shows the common type: text against the integer 9 is read as Double, not Integer.
TEST(VariantCompare, RefusedComparisons)
{
    const ScopedFormatSettings pinned(pointSettings());
    struct Row {
        const char *name;
        // Wrapped in a function so that the comparison runs inside the try block. Written directly
        // into the row, it would throw while the table is being built.
        std::function<bool()> compare;
        QString message;
    };
    // The ordering row captures this by reference, so it has to outlive the table.
    const Variant array = Variant::arrayOf({1});
    const Row rows[] = {
        {"text abc against a number", [] { return Variant("abc") == Variant(9); }, cannot("UnicodeString", "Double")},
        {"text abc against a date", [] { return Variant("abc") < Variant::date(1); }, cannot("UnicodeString", "Date")},
        {"ordering arrays", [&] { return array < array; },
         QStringLiteral("Invalid variant operation Array of Variant < Array of Variant")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)row.compare();
            ADD_FAILURE() << "no error";
        } catch (const EVariantError &e) {
            EXPECT_EQ(e.message(), row.message);
        }
    }
    // Free Pascal refuses any comparison of arrays; equality item by item lets copies be checked.
    EXPECT_EQ(Variant::arrayOf({1, "a"}), Variant::arrayOf({1.0, "a"}));
    // Unequal items, unequal lengths and a single value in place of an array all make == false
    // without throwing, unlike ordering. The item comparison above is by value, so 1 and 1.0
    // match.
    EXPECT_NE(array, Variant::arrayOf({2}));
    EXPECT_NE(array, Variant::arrayOf({1, 1}));
    EXPECT_NE(array, Variant(1));
}

// Contrasts the two notions of equality: == converts between types, isIdentical does not. The
// expectations of the conversion tables rest on this difference.
TEST(VariantCompare, IdenticalNeedsTheSameType)
{
    EXPECT_TRUE(Variant(int16_t(5)) == Variant(5.0));
    EXPECT_FALSE(Variant(int16_t(5)).isIdentical(Variant(5.0)));
    EXPECT_FALSE(Variant(int16_t(5)).isIdentical(Variant(5)));
    EXPECT_TRUE(Variant::arrayOf({int16_t(5), "a"}).isIdentical(Variant::arrayOf({int16_t(5), "a"})));
    // The rule reaches into arrays: both hold a 5, but one item is 16-bit and the other 32-bit.
    // The same pair would be equal under ==.
    EXPECT_FALSE(Variant::arrayOf({int16_t(5)}).isIdentical(Variant::arrayOf({5})));
    EXPECT_FALSE(Variant().isIdentical(Variant::Null()));
}

// ----- arrays --------------------------------------------------------------------------------

TEST(VariantArray, BoundsAndItems)
{
    const Variant a = VarArrayOf({1, "a", 2.5});
    EXPECT_TRUE(VarIsArray(a));
    // Indexes start at 0, so the high bound is one less than the count: 2 for three items. By the
    // same rule an empty array has -1, and a loop up to the high bound does not run.
    EXPECT_EQ(a.arrayHighBound(), 2);
    EXPECT_EQ(a.arrayCount(), 3);
    EXPECT_TRUE(a[1].isIdentical(Variant("a")));
    EXPECT_EQ(a.arrayItems().size(), 3);
    EXPECT_EQ(Variant::array({}).arrayHighBound(), -1);
}

// An index outside the array and an index into something that is no array are refused with
// different messages. The former is a bounds error, the latter an invalid argument.
TEST(VariantArray, IndexErrors)
{
    Variant a = Variant::arrayOf({1, 2, 3});
    // Reads through this reference use the access for constant variants, while a[3] = 1 uses the
    // writable one, so both are checked for bounds.
    const Variant &constA = a;
    Variant scalar = 5;
    struct Row {
        const char *name;
        // Delays the access until the try block runs it. The lambdas refer to the locals above and
        // must not outlive this test.
        std::function<void()> access;
        QString message;
    };
    const Row rows[] = {
        {"read past the end", [&] { (void)constA[3]; }, QStringLiteral("Variant array bounds error")},
        {"read before 0", [&] { (void)constA[-1]; }, QStringLiteral("Variant array bounds error")},
        {"write past the end", [&] { a[3] = 1; }, QStringLiteral("Variant array bounds error")},
        {"index into a number", [&] { (void)scalar[0]; }, QStringLiteral("Invalid argument")},
        {"bounds of a number", [&] { (void)scalar.arrayHighBound(); }, QStringLiteral("Invalid argument")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.access();
            ADD_FAILURE() << "no error";
        } catch (const EVariantError &e) {
            EXPECT_EQ(e.message(), row.message);
        }
    }
    // The write to a[3] must fail before anything changes; an array that grew to make room would
    // show four items here.
    EXPECT_EQ(a.arrayCount(), 3) << "a refused write leaves the array as it was";
}

// An array variant behaves as a value: after a copy, writing to either side must not show in the
// other. The test writes once to the copy and once to the source.
TEST(VariantArray, CopiesAreIndependent)
{
    const Variant original = Variant::arrayOf({1, Variant::arrayOf({"inner"})});
    Variant copy = original;
    copy[0] = 99;
    // Writes two levels deep. A copy that duplicated only the outer array and shared the inner one
    // would change original[1][0] as well.
    copy[1][0] = "changed";
    EXPECT_TRUE(original[0].isIdentical(Variant(1)));
    EXPECT_TRUE(original[1][0].isIdentical(Variant("inner")));
    EXPECT_TRUE(copy[0].isIdentical(Variant(99)));
    EXPECT_TRUE(copy[1][0].isIdentical(Variant("changed")));

    Variant source = Variant::arrayOf({1});
    const Variant snapshot = source;
    // The opposite direction: the writer is now the variant that was copied from. If the items are
    // shared until a write, the source has to separate itself too.
    source[0] = 2;
    EXPECT_TRUE(snapshot[0].isIdentical(Variant(1))) << "writing the source must not reach an earlier copy";
}

// VarToStr forgives null but not arrays, so callers that may hold an array must test with
// VarIsArray first.
TEST(VariantArray, ArraysDoNotConvert)
{
    const Variant a = Variant::arrayOf({1});
    try {
        (void)VarToStr(a);
        ADD_FAILURE() << "no error";
    } catch (const EVariantTypeCastError &e) {
        EXPECT_EQ(e.message(), cannot("Array of Variant", "String"));
    }
    // A one-item array is not unwrapped: {1} does not become 1.0.
    EXPECT_THROW((void)a.toDouble(), EVariantTypeCastError);
}

} // namespace
