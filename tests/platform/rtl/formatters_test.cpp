// The pattern formatters and text conversions. Every expected text below was printed by Free
// Pascal's SysUtils (the runtime the original platform's behaviour is checked against) with the
// same settings, except the rows marked as deliberate differences. The settings are pinned per
// test; the clock is pinned wherever a reader fills in the current year.

#include "platform/rtl/formatters.h"
#include "platform/rtl/exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace rtl;

// Failure messages show texts, not UTF-16 code units.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Infinities compare equal to themselves, so they can stand in the value tables below. A NaN
// equals nothing, itself included; as an input it is checked through its text, and as a result
// through std::isnan.
constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNan = std::numeric_limits<long double>::quiet_NaN();

TFormatSettings pointSettings()
{
    return TFormatSettings::invariant(); // '.' decimal, ',' thousands, '/' ':' separators
}

// Both separators change together; with the decimal one alone replaced, 1,234,567,89 would no
// longer show where the decimals start.
TFormatSettings commaSettings()
{
    TFormatSettings fs = TFormatSettings::invariant();
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    return fs;
}

// Adds the time to the date, which is right from 30 December 1899 on. On an earlier, negative date
// the time would have to be subtracted instead, so the tables give a time just with later dates or
// with the epoch itself, whose serial 0 leaves a pure time of day.
TDateTime at(int y, int m, int d, int h = 0, int n = 0, int s = 0, int z = 0)
{
    return EncodeDate(y, m, d) + EncodeTime(h, n, s, z);
}

// ---------------------------------------------------------------------------------------------

struct NumberRow {
    // The name goes into the failure trace. The value is a long double so that a row can choose
    // between the double nearest a decimal text and the closer 80-bit number, which may round
    // differently.
    const char *name;
    const char *pattern;
    long double value; // a double literal is the double nearest the text, an L literal the 80-bit one
    const char *expected;
};

// Rounding works on the printed digits, half away from zero. The double nearest 2.675 prints as
// 2.6749999999999998 and gives 2.67, while that nearest 0.105 prints as a full half and gives
// 0.11, although it lies just below. The minus sign survives rounding to zero, so -0.4 becomes
// "-0". With 18 digits before the point the pattern gives way to the general form: 1e18 is written
// 1E18.
const NumberRow kFormatFloat[] = {
    {"half rounds up", "0", 0.5, "1"},
    {"half below zero rounds away from zero", "0", -0.5, "-1"},
    {"negative value rounding to zero keeps its minus", "0", -0.4, "-0"},
    {"minus zero with decimals", "0.00", -0.001, "-0.00"},
    {"below a half", "0", 0.4, "0"},
    {"exact binary tie", "0.00", 0.125, "0.13"},
    {"the double nearest 2.675 is below the half", "0.00", 2.675, "2.67"},
    {"the 80-bit 2.675 is the half", "0.00", 2.675L, "2.68"},
    {"the double nearest 1.005 is below the half", "0.00", 1.005, "1.00"},
    {"printed digits of the double nearest 0.105 reach the half", "0.00", 0.105, "0.11"},
    {"printed digits of the double nearest 1.075 reach the half", "0.00", 1.075, "1.08"},
    {"printed digits of the double nearest 1.325 reach the half", "0.00", 1.325, "1.33"},
    {"the double nearest 0.015", "0.00", 0.015, "0.01"},
    {"just below a half in 80 bits prints as a half", "0", 0.4999999999999999999L, "1"},
    {"just below a half as a double", "0", 0.49999999999999994, "0"},
    {"carry through every digit", "#,##0.00", 999.995L, "1,000.00"},
    {"grouping", "#,##0.00", 1234567.891L, "1,234,567.89"},
    {"grouping below zero", "#,##0.00", -1234567.891L, "-1,234,567.89"},
    {"grouping needs four digits", "#,##0", 100, "100"},
    {"grouping of a thousand", "#,##0", 1000, "1,000"},
    {"comma anywhere turns grouping on", "0.0,", 1234.5L, "1,234.5"},
    {"grouping zeros", "0,000.00", 1.5, "0,001.50"},
    {"zero padding", "00000", 123, "00123"},
    {"optional decimals", "0.0#", 1.555L, "1.56"},
    {"optional decimal dropped", "0.0#", 1.5, "1.5"},
    {"nothing for zero", "#", 0, ""},
    {"nothing for zero with optional decimals", "#.##", 0, ""},
    {"no leading zero", "#.##", 0.5, ".5"},
    {"required decimals without integer digit", "#.000", 0.5, ".500"},
    {"optional digits of a small negative", "#.#", -0.04L, "-.0"},
    {"decimal point last", "0.", 5, "5"},
    {"20 decimals", "0.00000000000000000000", 1.5L, "1.50000000000000000000"},
    {"decimals beyond the printed 17 digits", "0.000000000000000000", 0.1, "0.100000000000000010"},
    {"large value with decimals", "0.00", 12345678901234.125, "12345678901234.13"},
    {"18 digits before the point take the general form", "0", 1e18L, "1E18"},
    {"general form with a decimal pattern", "0.00", 123456789012345678.0L, "1.23456789012346E17"},
    {"empty pattern is the general form", "", 1.5, "1.5"},
    {"negative section has no minus of its own", "0;(0)", -5, "(5)"},
    {"section chosen before rounding", "0;(0)", -0.4, "(0)"},
    {"zero section", "0;(0);zero", 0, "zero"},
    {"zero section only for zero itself", "0;(0);zero", -0.4, "(0)"},
    {"zero section of a three-part pattern with grouping", "#,##0.00;-#,##0.00;\"cero\"", -0.001L, "-0.00"},
    {"decimal negative section", "0.0;(0.0);z", -0.04L, "(0.0)"},
    {"empty negative section is the general form", "0;;zero", -5.123456L, "-5.123456"},
    {"missing negative section uses the first", "0;", -5, "-5"},
    {"empty first section", ";0", -5, "5"},
    {"a fourth section is ignored", "0;0;0;0", -5, "5"},
    {"scientific", "0.00E+00", 1234.5L, "1.23E+03"},
    {"scientific without plus", "0.00E-00", 1234.5L, "1.23E03"},
    {"scientific small", "0.00e+0", 0.00012345L, "1.23e-4"},
    {"scientific negative", "0.00E+00", -0.00012345L, "-1.23E-04"},
    {"scientific zero", "0.00E+00", 0, "0.00E+00"},
    {"scientific large", "0.00E+00", 1e100L, "1.00E+100"},
    {"digits before the point in scientific", "##0.0E+0", 12345, "123.5E+2"},
    {"three exponent digits", "0.###E-000", 12345, "1.235E004"},
    {"five exponent zeros give four digits", "0.00000E+00000", 123456, "1.23456E+0005"},
    {"scientific without digits", "E+0", 5, "E+2"},
    {"E without sign is a literal with the next character", "0Ex", 5, "5Ex"},
    {"E last", "0E", 5, "5E"},
    {"E+ last is not scientific", "0.00E+", 5, "5.00E+"},
    {"double-quoted literal", "\"abc\"0", 5, "abc5"},
    {"semicolon in a literal", "'x;y' 0", 5, "x;y 5"},
    {"literal after the digits", "0 \"%\"", 12, "12 %"},
    {"other characters are literal", "0.0Q", 5, "5.0Q"},
    {"literal between digits", "#'a'#", 1234, "123a4"},
    {"literal between grouped digits", "#,#'a'#,#", 1234567, "1,234,5a67"},
    {"unterminated literal", "0'a", 5, "5a"},
    {"a digit inside an unterminated literal", "\"0", 5, "0"},
    {"infinity", "0.00", kInf, "+Inf"},
    {"minus infinity", "0.00", -kInf, "-Inf"},
    // Deliberate difference: Free Pascal raises an invalid-operation error for a NaN and writes an
    // exponent of 32766 for an infinity in a scientific pattern.
    {"NaN", "0.00", kNan, "Nan"},
    {"infinity in a scientific pattern", "0.00E+00", kInf, "+Inf"},
};

// The section is picked by the value's sign before rounding: -0.4 with "0;(0)" takes the second
// section and gives "(0)", and the zero section serves just an exact zero. A negative section
// brings its own sign, if it has one. In scientific patterns the places before the point set the
// exponent: 12345 with "##0.0E+0" keeps three of them, so 123.45 rounds to 123.5 and the exponent
// is 2.
TEST(FormatFloat, PatternsAsThePlatformWritesThem)
{
    const TFormatSettings fs = pointSettings();
    for (const NumberRow &row : kFormatFloat) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatFloat(QString::fromUtf8(row.pattern), row.value, fs), QString::fromUtf8(row.expected))
            << "pattern " << row.pattern;
    }
}

TEST(FormatFloat, UsesTheLocalesSeparators)
{
    // Patterns are written with '.' and ',' whatever the locale; the settings decide which
    // characters come out, so the same "#,##0.00" gives 1.234.567,89 here.
    const TFormatSettings fs = commaSettings();
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891L, fs), "1.234.567,89");
    EXPECT_EQ(FormatFloat("0.00", -1.5, fs), "-1,50");
    EXPECT_EQ(FormatFloat("0.00", 2.675L, fs), "2,68");
    TFormatSettings noGrouping = pointSettings();
    // A null separator turns grouping off even though the pattern asks for it, and no stray
    // character is written in its place.
    noGrouping.ThousandSeparator = QChar();
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891L, noGrouping), "1234567.89");
}

TEST(FormatFloat, MoreThanThreeSectionsIsAnError)
{
    try {
        // Five sections raise the error; the table above has a pattern of four, "0;0;0;0", that
        // passes with its last part ignored.
        FormatFloat("0;x;0;0;0", -5, pointSettings());
        FAIL() << "no error";
    } catch (const EConvertError &) {
        FAIL() << "the platform raises a plain Exception here";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), "Invalid float format");
    }
}

// The fast path for short patterns must agree with the full rounding on every tie and near-tie.
TEST(FormatFloat, TwoDecimalsOfEveryCentAndHalfCentAgreeWithTheFullRounding)
{
    const TFormatSettings fs = pointSettings();
    // Covers 0.00 to 1999.99. The expected text is built from integers, so it owes nothing to
    // floating-point rounding: 1005 cents give 10 and 05, "10.05".
    for (int cents = 0; cents < 200000; ++cents) {
        const double exact = cents / 100.0;
        ASSERT_EQ(FormatFloat("0.00", exact, fs), QString::asprintf("%d.%02d", cents / 100, cents % 100)) << cents;
    }
    // Half cents: the result is the printed 17 digits rounded half up, which is the exact
    // decimal rounded half up unless the double sits within a 17th-digit unit of the half.
    int upByPrintedDigits = 0;
    for (int k = 0; k < 20000; ++k) {
        // For k = 10 this is 21 / 200 = 0.105, halfway between the candidates 0.10 and 0.11; the
        // last k, 19999, gives 199.995.
        const double half = (2 * k + 1) / 200.0; // k.5 cents
        const QString text = FormatFloat("0.00", half, fs);
        const int down = k, up = k + 1;
        const QString downText = QString::asprintf("%d.%02d", down / 100, down % 100);
        const QString upText = QString::asprintf("%d.%02d", up / 100, up % 100);
        // Tells whether the double lies at or above the true half. The product needs at most 58
        // significant bits, 53 for the double and 5 for 200 = 25 * 8, so in an 80-bit long double
        // it is exact and the comparison can be trusted.
        const bool above = static_cast<long double>(half) * 200 >= 2 * k + 1;
        if (above) {
            ASSERT_EQ(text, upText) << k;
        } else {
            ASSERT_TRUE(text == downText || text == upText) << k;
            // Below the half both texts are allowed, since the result depends on the 17 printed
            // digits; the counter records how often they led upwards.
            upByPrintedDigits += text == upText;
        }
    }
    // Without such a case the loop could pass with plain exact rounding, and the rule about
    // printed digits would go untested.
    EXPECT_GT(upByPrintedDigits, 0); // 0.105 and its kind
}

// ---------------------------------------------------------------------------------------------

struct GeneralRow {
    // There is no pattern column: these rows describe the general form, which chooses between
    // fixed and exponent notation by itself.
    const char *name;
    long double value;
    const char *expected;
};

// At most 15 significant digits are written, without trailing zeros. Rounding comes before the
// choice of notation: 999999999999999.5 has 15 digits before the point but rounds to 1E15, which
// takes the exponent. The fixed form reaches from 0.00001 up to values below 1E15. Minus zero
// loses its sign here, unlike a small negative number in FormatFloat.
const GeneralRow kFloatToStr[] = {
    {"zero", 0, "0"},
    {"minus zero", -0.0L, "0"},
    {"one", 1, "1"},
    {"minus one", -1, "-1"},
    {"a half", 0.5, "0.5"},
    {"decimal", 234.5, "234.5"},
    {"the double nearest 0.1", 0.1, "0.1"},
    {"the double nearest 0.3", 0.3, "0.3"},
    {"the double nearest 2.675", 2.675, "2.675"},
    {"15 digits", 123456789012345.0L, "123456789012345"},
    {"16 digits need the exponent", 1234567890123456.0L, "1.23456789012346E15"},
    {"rounds up into the exponent", 999999999999999.5L, "1E15"},
    {"1E15", 1e15L, "1E15"},
    {"1E14 is fixed", 1e14L, "100000000000000"},
    {"15 significant digits", 123456789012345.6L, "123456789012346"},
    {"exact tie rounds up", 1000000000000005.0L, "1.00000000000001E15"},
    {"half of the last place rounds up", 100000000000000.5L, "100000000000001"},
    {"a ten-thousandth", 0.0001L, "0.0001"},
    {"1E-5 is fixed", 0.00001L, "0.00001"},
    {"1E-6 needs the exponent", 0.000001L, "1E-6"},
    {"small with decimals", 0.0000012345L, "1.2345E-6"},
    {"negative small", -1.5e-10L, "-1.5E-10"},
    {"large", 1e100L, "1E100"},
    {"beyond double range", 1e4000L, "1E4000"},
    {"double maximum", 1.7e308L, "1.7E308"},
    {"pi to 15 digits", 3.14159265358979323846L, "3.14159265358979"},
    {"rounds to one", 0.99999999999999999L, "1"},
    {"big negative", -123456789012345678.0L, "-1.23456789012346E17"},
    {"a 4 then 9s up to an 8 rounds up (the printer's own rule)", 8.118801777930144999999978L, "8.11880177793015"},
    {"integer digits ending in zeros keep that rule away", -1.130660242005205e+20, "-1.1306602420052E20"},
    {"infinity", kInf, "+Inf"},
    {"minus infinity", -kInf, "-Inf"},
    {"NaN", kNan, "Nan"},
};

// The values are passed as long double, which lets rows such as 1e4000, far outside the range of a
// double, reach the formatter intact.
TEST(FloatToStr, GeneralFormAsThePlatformWritesIt)
{
    const TFormatSettings fs = pointSettings();
    for (const GeneralRow &row : kFloatToStr) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FloatToStr(row.value, fs), QString::fromUtf8(row.expected));
    }
}

TEST(FloatToStr, UsesTheLocalesDecimalSeparatorAndNeverGroups)
{
    const TFormatSettings fs = commaSettings();
    EXPECT_EQ(FloatToStr(234.5, fs), "234,5");
    EXPECT_EQ(FloatToStr(-1.5e-10L, fs), "-1,5E-10");
    // Seven digits before the comma and still no '.' between them, although the settings define
    // one.
    EXPECT_EQ(FloatToStr(1234567.25L, fs), "1234567,25");
}

// The argument is an integer that counts ten-thousandths: 125000 stands for 12.5 and 1 for 0.0001.
// Trailing zeros are dropped, and so is the separator when no decimals are left. The lowest int64
// has no positive counterpart, so its row shows that the sign is split off without overflow; all
// 19 digits appear, which a double could not hold.
TEST(CurrToStr, FourDecimalsAtMostWithoutExponent)
{
    const TFormatSettings fs = pointSettings();
    EXPECT_EQ(CurrToStr(0, fs), "0");
    EXPECT_EQ(CurrToStr(1, fs), "0.0001");
    EXPECT_EQ(CurrToStr(-1, fs), "-0.0001");
    EXPECT_EQ(CurrToStr(125000, fs), "12.5");
    EXPECT_EQ(CurrToStr(-125000, fs), "-12.5");
    EXPECT_EQ(CurrToStr(std::numeric_limits<int64_t>::max(), fs), "922337203685477.5807");
    EXPECT_EQ(CurrToStr(std::numeric_limits<int64_t>::min(), fs), "-922337203685477.5808");
    EXPECT_EQ(CurrToStr(125000, commaSettings()), "12,5");
}

// ---------------------------------------------------------------------------------------------

// A day-month-year locale with its own separators and Spanish-style markers, so that a pattern's
// '/' and ':' show as what the locale says.
TFormatSettings dateSettings()
{
    TFormatSettings fs = TFormatSettings::invariant();
    // Differs from the '/' in ShortDateFormat, so an expected text such as 10-05-2017 proves that
    // the slash is replaced and not copied.
    fs.DateSeparator = u'-';
    fs.TimeSeparator = u'.';
    fs.ShortDateFormat = "dd/mm/yyyy";
    // The word "de" has to be quoted, because a bare d would be replaced by the day number.
    fs.LongDateFormat = "dddd, d \"de\" mmmm \"de\" yyyy";
    fs.ShortTimeFormat = "hh:nn";
    fs.LongTimeFormat = "hh:nn:ss";
    fs.TimeAMString = "a.m.";
    fs.TimePMString = "p.m.";
    return fs;
}

// The pattern comes from the row, but the settings are the same for the whole table; patterns such
// as "ddddd", "t" or "c" therefore expand to the formats set in dateSettings.
struct DateFormatRow {
    const char *name;
    const char *pattern;
    TDateTime value;
    const char *expected;
};

// Defined ahead of the table because variables of one file are initialized in the order they stand
// in, and the rows below copy this value. It is 10 May 2017, 15:30, so month 5 and minute 30
// cannot be mistaken for each other.
const TDateTime kMay10 = at(2017, 5, 10, 15, 30);

// An m means minutes when it follows the hours directly, or after a separator or a quoted literal:
// "hh:mm" gives 15.30. A blank breaks the link, so "hh mm" gives 15 05, and seconds that follow do
// not restore it: "mm:ss" starts with the month. An n stands for minutes anywhere. Of the two
// combined forms, "c" leaves the time out at midnight while "f" writes it regardless.
const DateFormatRow kFormatDateTime[] = {
    {"locale separators", "dd/mm/yyyy", at(2017, 12, 31), "31-12-2017"},
    {"short parts", "d/m/yy", at(2017, 1, 2, 12), "2-1-17"},
    {"every part", "yyyy-mm-dd hh:nn:ss.zzz", kMay10, "2017-05-10 15.30.00.000"},
    {"m right after h is minutes", "hh:mm", kMay10, "15.30"},
    {"a blank between makes m the month", "hh mm", kMay10, "15 05"},
    {"single digits", "h:m:s", at(2017, 5, 10, 1, 1, 1), "1.1.1"},
    {"m alone is the month", "m", kMay10, "5"},
    {"month names", "mmm mmmm", kMay10, "May May"},
    {"day names", "ddd dddd", kMay10, "Wed Wednesday"},
    {"short date", "ddddd", kMay10, "10-05-2017"},
    {"long date", "dddddd", kMay10, "Wednesday, 10 de May de 2017"},
    {"c with a time", "c", kMay10, "10-05-2017 15.30.00"},
    {"c at midnight", "c", at(2017, 5, 10), "10-05-2017"},
    {"empty pattern is c", "", at(2017, 5, 10, 12), "10-05-2017 12.00.00"},
    {"f always has the time", "f", at(2017, 5, 10, 12), "10-05-2017 12.00.00"},
    {"short time", "t", kMay10, "15.30"},
    {"long time", "tt", kMay10, "15.30.00"},
    {"am/pm in the pattern's case", "hh:nn am/pm", kMay10, "03.30 pm"},
    {"AM/PM upper case", "hh:nn AM/PM", at(2017, 5, 10, 4, 48), "04.48 AM"},
    {"mixed case marker", "hh:nn Am/pM", kMay10, "03.30 pM"},
    {"a/p", "h:nn a/p", kMay10, "3.30 p"},
    {"A/P", "h:nn A/P", at(2017, 5, 10, 2, 24), "2.24 A"},
    {"ampm writes the locale's text", "h:nn ampm", kMay10, "3.30 p.m."},
    {"AMPM in the morning", "h:nn AMPM", at(2017, 5, 10, 2, 24), "2.24 a.m."},
    {"noon on the 12-hour clock", "h ampm", at(2017, 5, 10, 12), "12 p.m."},
    {"midnight on the 12-hour clock", "h ampm", at(2017, 5, 10), "12 a.m."},
    {"quoted letters", "\"hh\" hh", at(2017, 5, 10, 12), "hh 12"},
    {"single-quoted literal", "'x'd", kMay10, "x10"},
    {"brackets are literal", "[h]:nn", at(2017, 5, 10, 12), "[12].00"},
    {"y is two digits", "y", kMay10, "17"},
    {"yyy is four digits", "yyy", kMay10, "2017"},
    {"yyyyy is four digits", "yyyyy", kMay10, "2017"},
    {"zz is three digits", "zz", at(2017, 5, 10, 0, 0, 1), "000"},
    {"milliseconds", "ss.zzz", 42865.99999999, "59.999"},
    {"year 1 padded", "dd/mm/yyyy", -693593, "01-01-0001"},
    {"two-digit year 1", "yy", -693593, "01"},
    {"last day", "dd/mm/yyyy", 2958465, "31-12-9999"},
    {"negative time of day", "hh:nn:ss", -0.25, "06.00.00"},
    {"negative date and time", "dd/mm/yyyy hh:nn", -1.75, "29-12-1899 18.00"},
    {"minutes then month after a blank", "hh:mm:ss mm", at(2017, 5, 10, 12), "12.00.00 05"},
    {"minutes glued to hours", "hhmm", at(2017, 5, 10, 12), "1200"},
    {"a literal does not break the hour-minute link", "hh\"x\"mm", at(2017, 5, 10, 12), "12x00"},
    {"mm before ss is the month", "mm:ss", at(2017, 5, 10, 12), "05.00"},
    {"n after a blank", "hh n:ss", at(2017, 5, 10, 12), "12 0.00"},
    // Deliberate difference: Free Pascal writes these literal letters in upper case ("X170");
    // the original platform, and FormatearFecha's lower-case patterns, keep them as written.
    {"other letters as written", "xyz", kMay10, "x170"},
};

// A marker anywhere in the pattern turns on the 12-hour clock, also for hours written before it:
// 15 becomes 3, and 0 becomes 12. "am/pm" and "a/p" are copied in the case the pattern has, so
// "Am/pM" gives "pM" in the afternoon, while "ampm" takes the text from the settings. In "xyz" the
// x is a literal, y gives 17 and z gives 0 milliseconds, hence "x170".
TEST(FormatDateTime, PatternsAsThePlatformWritesThem)
{
    const TFormatSettings fs = dateSettings();
    for (const DateFormatRow &row : kFormatDateTime) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(row.pattern), row.value, fs), QString::fromUtf8(row.expected))
            << "pattern " << row.pattern;
    }
}

TEST(FormatDateTime, AnAThatStartsNoMarkerIsAnError)
{
    // An a has to begin one of the known markers. "am" alone and "ap" are beginnings that lead
    // nowhere, and they are refused instead of being written as literals.
    for (const char *pattern : {"a", "am", "hh:nn ap"}) {
        SCOPED_TRACE(pattern);
        try {
            // The result is of no interest; the call is made for its exception, and reaching the
            // next line counts as a failure.
            FormatDateTime(QString::fromUtf8(pattern), kMay10, dateSettings());
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), "Illegal character in format string");
        }
    }
}

TEST(FormatDateTime, DateToStrTimeToStrAndDateTimeToStrUseTheLocalesFormats)
{
    const TFormatSettings fs = dateSettings();
    EXPECT_EQ(DateToStr(kMay10, fs), "10-05-2017");
    EXPECT_EQ(TimeToStr(kMay10, fs), "15.30.00");
    EXPECT_EQ(DateTimeToStr(kMay10, fs), "10-05-2017 15.30.00");
    // At midnight the time is left out, as with the pattern "c"; DateTimeToStr thus gives the same
    // text as DateToStr here.
    EXPECT_EQ(DateTimeToStr(at(2017, 5, 10), fs), "10-05-2017");
}

// ---------------------------------------------------------------------------------------------

// The readers fill a missing year or month from today: pin today to 22 December 2026, the day the
// expected values were taken.
class DateReading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The half day makes it noon. The expected dates are whole numbers, so a reader that let
        // the present time slip into its result would be caught.
        setClock([] { return EncodeDate(2026, 12, 22) + 0.5; });
    }
    void TearDown() override { setClock({}); }

    // Builds settings that differ from the invariant ones in the date pattern and separator alone.
    // The separator is a parameter of its own because the pattern gives the order of the parts,
    // while the character that divides them in the text comes from DateSeparator.
    static TFormatSettings withShortDate(const char *pattern, char16_t separator = u'/')
    {
        TFormatSettings fs = TFormatSettings::invariant();
        fs.ShortDateFormat = QString::fromUtf8(pattern);
        fs.DateSeparator = separator;
        return fs;
    }
};

// The pattern is not part of a row: each table belongs to one order of day, month and year, which
// the test that reads it sets up.
struct DateTextRow {
    const char *name;
    const char *text;
    TDateTime expected;
};

// A year of one or two digits is placed in the hundred years that start 50 years before today,
// here 1976 to 2075: 76 becomes 1976 and 50 becomes 2050. From three digits on the year is taken
// literally, so "017" is the year 17. A missing year is 2026 even if a separator follows the
// month.
const DateTextRow kDayMonthYear[] = {
    {"full date", "31/12/2017", at(2017, 12, 31)},
    {"two-digit year of this century", "31/12/17", at(2017, 12, 31)},
    {"two-digit year inside the window", "31/12/49", at(2049, 12, 31)},
    {"two-digit year at the window", "31/12/50", at(2050, 12, 31)},
    {"two-digit year at the window's start", "31/12/76", at(1976, 12, 31)},
    {"zero year of two digits", "31/12/0", at(2000, 12, 31)},
    {"a four-digit year is taken as written", "31/12/0017", at(17, 12, 31)},
    {"three digits are more than two", "31/12/017", at(17, 12, 31)},
    {"single digits", "1/2/3", at(2003, 2, 1)},
    {"leap day", "29/02/2016", at(2016, 2, 29)},
    {"missing year is this year", "31/12", at(2026, 12, 31)},
    {"missing year after a separator", "31/12/", at(2026, 12, 31)},
    {"day and month without the year", "15/3", at(2026, 3, 15)},
    {"day and month of two digits", "15/03/2026", at(2026, 3, 15)},
    {"leading blank", " 31/12/2017", at(2017, 12, 31)},
    {"trailing blank", "31/12/2017 ", at(2017, 12, 31)},
    {"blanks around separators", "31 / 12 / 2017", at(2017, 12, 31)},
};

TEST_F(DateReading, DayMonthYear)
{
    const TFormatSettings fs = withShortDate("dd/mm/yyyy");
    for (const DateTextRow &row : kDayMonthYear) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StrToDate(QString::fromUtf8(row.text), fs), row.expected) << row.text;
        // Starts from a value that no row expects, so the last check fails if the call answers
        // true without storing a date.
        TDateTime tried = -1;
        EXPECT_TRUE(TryStrToDate(QString::fromUtf8(row.text), tried, fs));
        EXPECT_EQ(tried, row.expected);
    }
}

const DateTextRow kMonthDayYear[] = {
    {"full date", "12/31/2017", at(2017, 12, 31)},
    {"missing year", "12/31", at(2026, 12, 31)},
};

TEST_F(DateReading, MonthDayYear)
{
    const TFormatSettings fs = withShortDate("mm/dd/yyyy");
    for (const DateTextRow &row : kMonthDayYear) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StrToDate(QString::fromUtf8(row.text), fs), row.expected) << row.text;
    }
    EXPECT_EQ(StrToDate("12/31/17", withShortDate("m/d/yy")), at(2017, 12, 31));
    try {
        // The parts are not swapped to make the text fit: 31 is read as the month, as the pattern
        // says, and refused.
        StrToDate("31/12/2017", fs);
        FAIL() << "month 31 accepted";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.message(), "Invalid date");
    }
}

TEST_F(DateReading, YearMonthDayAndOtherSeparators)
{
    const TFormatSettings ymd = withShortDate("yyyy/mm/dd");
    EXPECT_EQ(StrToDate("2017/12/31", ymd), at(2017, 12, 31));
    // The two-digit rule goes by the place of the year in the pattern and not by its place in the
    // text, so a leading 17 is 2017 here.
    EXPECT_EQ(StrToDate("17/12/31", ymd), at(2017, 12, 31));
    EXPECT_EQ(StrToDate("12/31", ymd), at(2026, 12, 31)); // month before day as in the pattern
    EXPECT_EQ(StrToDate("31-12-2017", withShortDate("dd-mm-yyyy", u'-')), at(2017, 12, 31));
    EXPECT_EQ(StrToDate("31.12.2017", withShortDate("dd.mm.yyyy", u'.')), at(2017, 12, 31));
}

struct DateErrorRow {
    const char *name;
    const char *pattern;
    const char *text;
    const char *message;
};

// Two kinds of refusal. "Invalid date" means that the text had the right shape but its numbers
// form no date, like 31/02/2017. Otherwise the message quotes the text that could not be read,
// with its blanks, except that a text of blanks alone is quoted as empty. A day without a month
// has the wrong shape, so "15" belongs to the second kind.
const DateErrorRow kDateErrors[] = {
    {"30 February", "dd/mm/yyyy", "31/02/2017", "Invalid date"},
    {"day zero", "dd/mm/yyyy", "00/12/2017", "Invalid date"},
    {"year above 9999", "dd/mm/yyyy", "31/12/99999", "Invalid date"},
    {"year above a word", "dd/mm/yyyy", "31/12/65536", "Invalid date"},
    {"letters", "dd/mm/yyyy", "abc", "\"abc\" is not a valid date format"},
    {"empty", "dd/mm/yyyy", "", "\"\" is not a valid date format"},
    {"only blanks show as empty", "dd/mm/yyyy", "  ", "\"\" is not a valid date format"},
    {"trailing letter keeps the trailing blank in the message", "dd/mm/yyyy", "31/12/2017x ",
     "\"31/12/2017x \" is not a valid date format"},
    {"four parts", "dd/mm/yyyy", "31/12/2017/1", "\"31/12/2017/1\" is not a valid date format"},
    {"another separator", "dd/mm/yyyy", "31-12-2017", "\"31-12-2017\" is not a valid date format"},
    {"a time after the date", "dd/mm/yyyy", "31/12/2017 10:30", "\"31/12/2017 10:30\" is not a valid date format"},
    {"empty middle part", "dd/mm/yyyy", "31//2017", "\"31//2017\" is not a valid date format"},
    {"empty first part", "dd/mm/yyyy", "/12/2017", "\"/12/2017\" is not a valid date format"},
    {"a sign", "dd/mm/yyyy", "+31/12/2017", "\"+31/12/2017\" is not a valid date format"},
    {"a time", "dd/mm/yyyy", "10:30", "\"10:30\" is not a valid date format"},
    // A date needs at least its day and its month.
    {"a lone digit", "dd/mm/yyyy", "1", "\"1\" is not a valid date format"},
    {"a lone day", "dd/mm/yyyy", "15", "\"15\" is not a valid date format"},
    {"a lone day with a blank", "dd/mm/yyyy", " 31 ", "\" 31 \" is not a valid date format"},
    {"a lone number in month-first order", "mm/dd/yyyy", "10", "\"10\" is not a valid date format"},
    {"a lone number in year-first order", "yyyy/mm/dd", "2017", "\"2017\" is not a valid date format"},
    {"more parts than the pattern has", "dd/mm", "31/12/2017", "\"31/12/2017\" is not a valid date format"},
    {"the slash pattern read with a dash locale", "dd-mm-yyyy", "31/12/2017", "\"31/12/2017\" is not a valid date format"},
};

TEST_F(DateReading, RefusesWithThePlatformsMessages)
{
    for (const DateErrorRow &row : kDateErrors) {
        SCOPED_TRACE(row.name);
        const QString pattern = QString::fromUtf8(row.pattern);
        // The separator is derived from the row's pattern: a '-' in it selects '-', anything else
        // '/'. In the last row the text has slashes while the settings expect dashes, which makes
        // it unreadable.
        const TFormatSettings fs = withShortDate(row.pattern, pattern.contains(u'-') ? u'-' : u'/');
        try {
            StrToDate(QString::fromUtf8(row.text), fs);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(row.message));
        }
        // A refused text must leave the caller's variable alone, so that a default stored
        // beforehand survives.
        TDateTime untouched = 5;
        EXPECT_FALSE(TryStrToDate(QString::fromUtf8(row.text), untouched, fs));
        EXPECT_EQ(untouched, 5);
    }
}

// One column serves as both value and flag: a time of day lies between 0 and 1, so a negative
// number is free to mean that the text is refused.
struct TimeTextRow {
    const char *text;
    TDateTime expected; // < 0: refused
};

// The digits after the point are a count of milliseconds and not a decimal fraction: "3.45" is 3
// seconds and 45 ms, and four digits are too many. They need seconds before them, so "1:2.5" is
// refused. With a marker the hour must lie between 1 and 12: "12:00 AM" is 0:00, while "13:00 PM"
// and "0:30 AM" fail. Leading zeros do no harm, as "007:30" shows.
const TimeTextRow kTimes[] = {
    {"10:30", at(1899, 12, 30, 10, 30)},
    {"10:30:15.250", at(1899, 12, 30, 10, 30, 15, 250)},
    {"1:2:3", at(1899, 12, 30, 1, 2, 3)},
    {"1:2:3.45", at(1899, 12, 30, 1, 2, 3, 45)},
    {"10", at(1899, 12, 30, 10)},
    {"10:30 PM", at(1899, 12, 30, 22, 30)},
    {"10:30pm", at(1899, 12, 30, 22, 30)},
    {"10:30 am", at(1899, 12, 30, 10, 30)},
    {"12:00 AM", at(1899, 12, 30, 0, 0)},
    {"PM 10:30", at(1899, 12, 30, 22, 30)},
    {"007:30", at(1899, 12, 30, 7, 30)},
    {" 10 : 30 ", at(1899, 12, 30, 10, 30)},
    {"24:00", -1},
    {"10:60", -1},
    {"1:2:3.4567", -1},
    {"1:2.5", -1},
    {"13:00 PM", -1},
    {"0:30 AM", -1},
    {"100:30", -1},
    {"10:", -1},
    {":10", -1},
    {"10::30", -1},
    {"abc", -1},
    {"31/12/2017", -1},
};

TEST(TimeReading, HoursMinutesSecondsMillisecondsAndMarkers)
{
    const TFormatSettings fs = TFormatSettings::invariant();
    for (const TimeTextRow &row : kTimes) {
        SCOPED_TRACE(row.text);
        const QString text = QString::fromUtf8(row.text);
        // Zero counts as valid, since it is midnight, the value of "12:00 AM".
        if (row.expected >= 0) {
            EXPECT_EQ(StrToTime(text, fs), row.expected);
            continue;
        }
        try {
            StrToTime(text, fs);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            // The message quotes the input unchanged, so it can be built from the row instead of
            // taking up a column.
            EXPECT_EQ(e.message(), QStringLiteral("\"%1\" is not a valid time").arg(text));
        }
        TDateTime untouched = 5;
        EXPECT_FALSE(TryStrToTime(text, untouched, fs));
        EXPECT_EQ(untouched, 5);
    }
}

// The text is split at the first blank after any leading ones: the first part is the date, the
// rest the time. With a single part the separator decides, so "10:30" is a time on day 0 and
// "10/12" is 10 December 2026. After a date a bare "10" does count as an hour.
TEST_F(DateReading, DateTimeIsTheDateThenTheTime)
{
    const TFormatSettings fs = withShortDate("dd/mm/yyyy");
    struct Row {
        const char *text;
        TDateTime expected;
    };
    const Row rows[] = {
        {"31/12/2017 10:30", at(2017, 12, 31, 10, 30)},
        {"  31/12/2017   10:30:15  ", at(2017, 12, 31, 10, 30, 15)},
        {"31/12/2017", at(2017, 12, 31)},
        {"31/12/2017 10", at(2017, 12, 31, 10)},
        {"10:30", at(1899, 12, 30, 10, 30)},
        {"10:30pm", at(1899, 12, 30, 22, 30)},
        {"10/12", at(2026, 12, 10)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(StrToDateTime(QString::fromUtf8(row.text), fs), row.expected);
        TDateTime tried = -1;
        EXPECT_TRUE(TryStrToDateTime(QString::fromUtf8(row.text), tried, fs));
        EXPECT_EQ(tried, row.expected);
    }
    // A lone number is neither a date nor a time.
    TDateTime untouched = 5;
    // StrToTime accepts "10" as ten o'clock, but with no date before it and no separator in it the
    // combined reader refuses the same text.
    EXPECT_FALSE(TryStrToDateTime(QStringLiteral("10"), untouched, fs));
    EXPECT_EQ(untouched, 5);
    const TDateTime beforeEpoch = StrToDateTime("29/12/1899 18:00", fs);
    // 29 December 1899 is -1 and 18:00 is 0.75; they join as -(1 + 0.75). A plain sum would give
    // -0.25, which decodes as 6:00 on 30 December.
    EXPECT_EQ(beforeEpoch, -1.75); // the time of a negative date counts away from zero
}

// The split at a blank explains these messages. In "10:30 PM" the marker becomes the time part and
// fails alone, although StrToTime reads the same text. In "31 / 12 / 2017" everything after the
// first blank is taken for the time. With two bad parts the time is reported, because it is read
// first.
TEST_F(DateReading, DateTimeErrorsNameThePartThatFailed)
{
    const TFormatSettings fs = withShortDate("dd/mm/yyyy");
    // Borrows the row type of the date errors; its pattern column stays empty because one set of
    // settings serves the whole table.
    const DateErrorRow rows[] = {
        {"a marker after a blank is a time of its own", "", "10:30 PM", "\"PM\" is not a valid time"},
        {"the time is read before the date", "", "abc 25:00", "\"25:00\" is not a valid time"},
        {"impossible date with a good time", "", "31/02/2017 10:00", "Invalid date"},
        {"blanks inside the date split it", "", "31 / 12 / 2017", "\"/ 12 / 2017\" is not a valid time"},
        {"letters for a time", "", "31/12/2017 abc", "\"abc\" is not a valid time"},
        {"letters alone", "", "abc", "\"abc\" is not a valid date format"},
        {"empty", "", "", "\"\" is not a valid date format"},
        {"a number with a decimal point", "", "-0.5", "\"-0.5\" is not a valid date format"},
    };
    for (const DateErrorRow &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            StrToDateTime(QString::fromUtf8(row.text), fs);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(row.message));
        }
        TDateTime untouched = 5;
        EXPECT_FALSE(TryStrToDateTime(QString::fromUtf8(row.text), untouched, fs));
        EXPECT_EQ(untouched, 5);
    }
}

// The pattern "d/m/yy" is the demanding one: it writes two digits for the year, and the reader has
// to find the century again. That works just for years from 1976 to 2075 while today is pinned to
// 2026, so the loop stays inside that range.
TEST_F(DateReading, WhatDateToStrWritesStrToDateReadsBack)
{
    for (const char *pattern : {"dd/mm/yyyy", "mm/dd/yyyy", "yyyy/mm/dd", "d/m/yy"}) {
        SCOPED_TRACE(pattern);
        const TFormatSettings fs = withShortDate(pattern);
        for (TDateTime d = at(1977, 1, 1); d < at(2075, 12, 31); d += 97) // two-digit years stay in the window
            ASSERT_EQ(StrToDate(DateToStr(d, fs), fs), d) << DateToStr(d, fs).toStdString();
    }
}

// ---------------------------------------------------------------------------------------------

struct IntegerRow {
    // The two widths are judged separately, as a text may fit 64 bits and not 32. Where a flag is
    // false the value beside it is a filler.
    const char *text;
    bool ok32;
    int32_t value32;
    bool ok64;
    int64_t value64;
};

// The prefixes $, 0x and x mean hexadecimal, & octal and % binary, so &17 is 15 and %101 is 5; a
// sign stands before the prefix. Hexadecimal digits are taken as a bit pattern: $80000000 is the
// lowest 32-bit number but 2147483648 in 64 bits. That lowest number is spelled -2147483647 - 1
// because C++ has no negative literals, and 2147483648 alone does not fit an int. Blanks are
// accepted in front but not behind.
const IntegerRow kIntegers[] = {
    {"12", true, 12, true, 12},
    {"-12", true, -12, true, -12},
    {"+12", true, 12, true, 12},
    {" 12", true, 12, true, 12},
    {"\t12", true, 12, true, 12},
    {" +12", true, 12, true, 12},
    {"00012", true, 12, true, 12},
    {"$1F", true, 31, true, 31},
    {"$ff", true, 255, true, 255},
    {"0x1F", true, 31, true, 31},
    {"0X1f", true, 31, true, 31},
    {"x1F", true, 31, true, 31},
    {"&17", true, 15, true, 15},
    {"%101", true, 5, true, 5},
    {"-$10", true, -16, true, -16},
    {"$7FFFFFFF", true, 2147483647, true, 2147483647},
    {"$80000000", true, -2147483647 - 1, true, 2147483648LL},
    {"$FFFFFFFF", true, -1, true, 4294967295LL},
    {"$FFFFFFFFFFFFFFFF", true, -1, true, -1},
    {"2147483647", true, 2147483647, true, 2147483647},
    {"-2147483648", true, -2147483647 - 1, true, -2147483648LL},
    // Deliberate difference: Free Pascal wraps a decimal text outside 32 bits round silently
    // ("2147483648" becomes -2147483648); the original platform refuses it.
    {"2147483648", false, 0, true, 2147483648LL},
    {"-2147483649", false, 0, true, -2147483649LL},
    {"9223372036854775807", false, 0, true, std::numeric_limits<int64_t>::max()},
    {"-9223372036854775808", false, 0, true, std::numeric_limits<int64_t>::min()},
    {"9223372036854775808", false, 0, false, 0},
    {"12 ", false, 0, false, 0},
    {"abc", false, 0, false, 0},
    {"", false, 0, false, 0},
    {"-", false, 0, false, 0},
    {"+", false, 0, false, 0},
    {"$", false, 0, false, 0},
    {"0x", false, 0, false, 0},
    {"--1", false, 0, false, 0},
    {"+-1", false, 0, false, 0},
    {"1e3", false, 0, false, 0},
    {"12.5", false, 0, false, 0},
    {"12a", false, 0, false, 0},
    {"1_000", false, 0, false, 0},
};

// Each row runs through four readers: the two that answer true or false and the two that throw.
// For the throwing ones, a normal return requires the row's flag to be true and an exception
// requires it to be false, so a mistake either way is reported.
TEST(IntegerReading, AsThePlatformsValReadsThem)
{
    for (const IntegerRow &row : kIntegers) {
        SCOPED_TRACE(row.text);
        const QString text = QString::fromUtf8(row.text);
        const QString message = QStringLiteral("\"%1\" is an invalid integer").arg(text);
        int32_t v32 = 77;
        EXPECT_EQ(TryStrToInt(text, v32), row.ok32);
        // No row reads as 77, so finding it after a refusal shows that the output was not touched.
        EXPECT_EQ(v32, row.ok32 ? row.value32 : 77);
        int64_t v64 = 77;
        EXPECT_EQ(TryStrToInt64(text, v64), row.ok64);
        EXPECT_EQ(v64, row.ok64 ? row.value64 : 77);
        try {
            EXPECT_EQ(StrToInt(text), row.value32);
            EXPECT_TRUE(row.ok32);
        } catch (const EConvertError &e) {
            EXPECT_FALSE(row.ok32);
            EXPECT_EQ(e.message(), message);
        }
        try {
            EXPECT_EQ(StrToInt64(text), row.value64);
            EXPECT_TRUE(row.ok64);
        } catch (const EConvertError &e) {
            EXPECT_FALSE(row.ok64);
            EXPECT_EQ(e.message(), message);
        }
    }
}

// The value is a long double because the reader keeps 80-bit precision: "0.1" has to equal 0.1L,
// and a detour through double would miss it.
struct FloatTextRow {
    const char *text;
    bool ok;
    long double value;
};

// An exponent may lack its digits if it has a sign: "1e+" reads as 1, but "1e" is refused. A point
// without digits counts as 0. Results too large become infinity and those too small become 0,
// without an error. A blank behind the number is accepted, unlike with integers, and "Infinity" is
// refused although "inf" is read.
const FloatTextRow kFloatsWithPoint[] = {
    {"12", true, 12},
    {"-12", true, -12},
    {"+12", true, 12},
    {" 12", true, 12},
    {"12 ", true, 12},
    {"\t1.5", true, 1.5},
    {" -1.5 ", true, -1.5},
    {"12.5", true, 12.5},
    {".5", true, 0.5},
    {"5.", true, 5},
    {"1e3", true, 1000},
    {"1E-3", true, 0.001L},
    {"-1.5E+10", true, -15000000000.0L},
    {"1e+", true, 1},
    {".", true, 0},
    {"e5", true, 0},
    {"-.", true, 0},
    {"0.000", true, 0},
    {"1.7e400", true, 1.7e400L},
    {"0.1", true, 0.1L},
    {"inf", true, kInf},
    {"-Inf", true, -kInf},
    {"1e5000", true, kInf},
    {"1e-5000", true, 0},
    {"abc", false, 0},
    {"", false, 0},
    {"-", false, 0},
    {"+", false, 0},
    {"E", false, 0},
    {"1e", false, 0},
    {"1 2", false, 0},
    {"12,5", false, 0}, // the thousands separator is never accepted
    {"1,234.5", false, 0},
    {"1.5.5", false, 0},
    {"$1F", false, 0},
    {"0x10", false, 0},
    {"Infinity", false, 0},
    {"1e+5x", false, 0},
};

const FloatTextRow kFloatsWithComma[] = {
    {"12,5", true, 12.5},  {"-1,5E+10", true, -15000000000.0L},
    {",5", true, 0.5},     {"12.5", false, 0}, // a point is refused where the comma is the separator
    {"1.234,5", false, 0}, {"1,5,5", false, 0},
};

// Shared by both tables, which differ in length, hence the pointer and count. Each text goes
// through the reader that answers true or false and the one that throws, and both must agree with
// the row.
void checkFloats(const FloatTextRow *rows, size_t count, const TFormatSettings &fs)
{
    for (size_t i = 0; i < count; ++i) {
        const FloatTextRow &row = rows[i];
        SCOPED_TRACE(row.text);
        const QString text = QString::fromUtf8(row.text);
        long double value = 77;
        EXPECT_EQ(TryStrToFloat(text, value, fs), row.ok);
        // For a refused row the variable must still hold its starting value of 77, which no
        // accepted row produces.
        EXPECT_EQ(value, row.ok ? row.value : 77);
        try {
            EXPECT_EQ(StrToFloat(text, fs), row.value);
            EXPECT_TRUE(row.ok);
        } catch (const EConvertError &e) {
            EXPECT_FALSE(row.ok);
            EXPECT_EQ(e.message(), QStringLiteral("\"%1\" is an invalid float").arg(text));
        }
    }
}

TEST(FloatReading, WithDecimalPoint)
{
    checkFloats(kFloatsWithPoint, std::size(kFloatsWithPoint), pointSettings());
    // Kept out of the table because a NaN is unequal even to itself, so the comparison with an
    // expected value there would fail.
    long double nan = 0;
    EXPECT_TRUE(TryStrToFloat("nan", nan, pointSettings()));
    EXPECT_TRUE(std::isnan(nan));
}

TEST(FloatReading, WithDecimalComma)
{
    checkFloats(kFloatsWithComma, std::size(kFloatsWithComma), commaSettings());
}

TEST(FloatReading, WhatFloatToStrWritesStrToFloatReadsBack)
{
    const TFormatSettings fs = commaSettings();
    // Compares texts and not numbers, because 15 digits do not preserve each value: 2/3 is written
    // as 0,666666666666667 and reads back as a slightly different number. Writing that number
    // again must give the same text.
    for (long double v : {0.1L, -234.5L, 1e-7L, 123456789012345.0L, 1.5e300L, 2.0L / 3})
        EXPECT_EQ(FloatToStr(StrToFloat(FloatToStr(v, fs), fs), fs), FloatToStr(v, fs));
}

// ---------------------------------------------------------------------------------------------

TEST(Rounding, TruncFracAndRoundTiesToEven)
{
    struct Row {
        long double value;
        int64_t round, trunc;
        long double frac;
    };
    const Row rows[] = {
        {0.5L, 0, 0, 0.5L},
        {1.5L, 2, 1, 0.5L},
        {2.5L, 2, 2, 0.5L},
        {-0.5L, 0, 0, -0.5L},
        {-1.5L, -2, -1, -0.5L},
        {-2.5L, -2, -2, -0.5L},
        {1.75L, 2, 1, 0.75L},
        {-1.25L, -1, -1, -0.25L},
        {123456.5L, 123456, 123456, 0.5L},
        {1e18L + 0.5L, 1000000000000000000, 1000000000000000000, 0.5L},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<double>(row.value));
        EXPECT_EQ(Round(row.value), row.round);
        EXPECT_EQ(Trunc(row.value), row.trunc);
        EXPECT_EQ(Frac(row.value), row.frac);
    }
}

TEST(IntToStr, DecimalWithSign)
{
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-42), "-42");
    // The lowest value cannot be negated within int64, so a conversion that simply flipped the
    // sign before writing the digits would overflow here.
    EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

} // namespace
