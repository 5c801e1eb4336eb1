// TDateTime encoders, decoders and the injectable clock. Expected values and error texts were
// taken from Free Pascal's SysUtils, which implements the original platform's conventions.

#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rtl;

// Failure messages show texts, not UTF-16 code units.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The calendar's anchors, checked when this file compiles.
static_assert(civil::serialFromCivil(1899, 12, 30) == 0);
// Day 0 is 30 December 1899, so 31 December is 1 and 1 January 1900 is 2.
static_assert(civil::serialFromCivil(1900, 1, 1) == 2);
static_assert(civil::serialFromCivil(1, 1, 1) == -693593);
static_assert(civil::serialFromCivil(9999, 12, 31) == 2958465);
static_assert(civil::serialFromCivil(2000, 2, 29) + 1 == civil::serialFromCivil(2000, 3, 1));
static_assert(civil::civilFromSerial(0) == civil::YearMonthDay{1899, 12, 30});
static_assert(civil::civilFromSerial(-693593) == civil::YearMonthDay{1, 1, 1});
static_assert(civil::civilFromSerial(2958465) == civil::YearMonthDay{9999, 12, 31});
// The civil functions go on into year 0 here, whereas DecodeDate answers 0, 0, 0 for the same
// serial in the decoding table below.
static_assert(civil::civilFromSerial(-693594) == civil::YearMonthDay{0, 12, 31});
static_assert(!civil::isValid(1900, 2, 29) && civil::isValid(2000, 2, 29) && !civil::isValid(2017, 4, 31));

// Plain ints are wider than the 16-bit words of the decoders, so the tables can hold inputs such
// as 70000 and -1 that have to wrap.
struct Ymd {
    int year, month, day;
};

TEST(DateTime, EveryDayFromYear1To9999RoundTripsAndCountsByOne)
{
    // Starts one day before the first date, at -693594, so that the "previous + 1" check also
    // holds in the first pass, where 1 January of year 1 is -693593.
    double previous = EncodeDate(1, 1, 1) - 1;
    int previousDow = DayOfWeek(previous); // 31 December of year 0
    int days = 0;
    for (int y = 1; y <= 9999; ++y) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= DaysInMonth(y, m); ++d, ++days) {
                const double serial = EncodeDate(y, m, d);
                ASSERT_EQ(serial, previous + 1) << y << '-' << m << '-' << d;
                uint16_t yy, mm, dd;
                DecodeDate(serial, yy, mm, dd);
                ASSERT_TRUE(yy == y && mm == m && dd == d) << serial << " decodes as " << yy << '-' << mm << '-' << dd;
                // Noon of the same day decodes to the same date; before the epoch noon lies
                // half a day further from zero, since the time is the absolute fraction.
                const double noon = serial < 0 ? serial - 0.5 : serial + 0.5;
                DecodeDate(noon, yy, mm, dd);
                ASSERT_TRUE(yy == y && mm == m && dd == d) << noon;
                const int dow = DayOfWeek(serial);
                // Weekdays run from 1 (Sunday) to 7 (Saturday): 7 % 7 + 1 leads back to 1, and 1 %
                // 7 + 1 gives 2.
                ASSERT_EQ(dow, previousDow % 7 + 1) << serial;
                previous = serial;
                previousDow = dow;
            }
        }
    }
    // The serials from -693593 to 2958465, both included: 2958465 + 693593 + 1 = 3652059.
    EXPECT_EQ(days, 3652059);
}

struct DateRow {
    const char *name;
    Ymd date;
    double serial;
};

const DateRow kDates[] = {
    {"platform epoch", {1899, 12, 30}, 0},
    {"first of 1900 (the platform has no 29 Feb 1900)", {1900, 1, 1}, 2},
    {"first day", {1, 1, 1}, -693593},
    {"last day", {9999, 12, 31}, 2958465},
    {"leap day", {2016, 2, 29}, 42429},
    {"end of 2017", {2017, 12, 31}, 43100},
    {"a year passed as a 16-bit word (70000 is 4464)", {70000, 1, 1}, 936484},
};

TEST(DateTime, EncodesKnownDates)
{
    for (const DateRow &row : kDates) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EncodeDate(row.date.year, row.date.month, row.date.day), row.serial);
        // No row expects -1, so a result left unwritten shows up even for the epoch, whose serial
        // is 0.
        TDateTime tried = -1;
        EXPECT_TRUE(TryEncodeDate(row.date.year, row.date.month, row.date.day, tried));
        EXPECT_EQ(tried, row.serial);
    }
}

struct BadDateRow {
    const char *name;
    Ymd date;
    const char *message;
};

const BadDateRow kBadDates[] = {
    {"30 February", {2017, 2, 30}, "2017-2-30 is not a valid calendar date"},
    {"29 February of a common year", {2017, 2, 29}, "2017-2-29 is not a valid calendar date"},
    {"century that is not a leap year", {1900, 2, 29}, "1900-2-29 is not a valid calendar date"},
    {"year 0", {0, 1, 1}, "0-1-1 is not a valid calendar date"},
    {"year 10000", {10000, 1, 1}, "10000-1-1 is not a valid calendar date"},
    {"month 13", {2017, 13, 1}, "2017-13-1 is not a valid calendar date"},
    {"month 0", {2017, 0, 1}, "2017-0-1 is not a valid calendar date"},
    {"day 0", {2017, 3, 0}, "2017-3-0 is not a valid calendar date"},
    {"day 32", {2017, 1, 32}, "2017-1-32 is not a valid calendar date"},
    {"31 April", {2017, 4, 31}, "2017-4-31 is not a valid calendar date"},
    {"negative day shown as its word", {2017, 1, -1}, "2017-1-65535 is not a valid calendar date"},
    {"negative year shown as its word", {-1, 1, 1}, "65535-1-1 is not a valid calendar date"},
};

// Both ways of refusing are checked for each row: EncodeDate throws with the exact text, while
// TryEncodeDate answers false and leaves its output as it was. The message shows the parts after
// their conversion to 16-bit words, so a day of -1 reads 65535.
TEST(DateTime, RefusesImpossibleDatesWithThePlatformsMessage)
{
    for (const BadDateRow &row : kBadDates) {
        SCOPED_TRACE(row.name);
        try {
            EncodeDate(row.date.year, row.date.month, row.date.day);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(row.message));
        }
        TDateTime untouched = 123;
        EXPECT_FALSE(TryEncodeDate(row.date.year, row.date.month, row.date.day, untouched));
        EXPECT_EQ(untouched, 123);
    }
}

// A null message marks a valid time and sends the row down the round-trip branch; otherwise the
// text is what the exception must say. A minute of -5 appears there as 65536 - 5 = 65531.
struct TimeRow {
    const char *name;
    int h, n, s, z;
    const char *message; // nullptr: valid
};

const TimeRow kTimes[] = {
    {"midnight", 0, 0, 0, 0, nullptr},
    {"noon", 12, 0, 0, 0, nullptr},
    {"last millisecond", 23, 59, 59, 999, nullptr},
    {"hour 24", 24, 0, 0, 0, "24:0:0.0 is not a valid time of day"},
    {"minute 60", 0, 60, 0, 0, "0:60:0.0 is not a valid time of day"},
    {"second 60", 0, 0, 60, 0, "0:0:60.0 is not a valid time of day"},
    {"millisecond 1000", 0, 0, 0, 1000, "0:0:0.1000 is not a valid time of day"},
    {"minute below zero wraps to its word", 10, -5, 0, 0, "10:65531:0.0 is not a valid time of day"},
};

TEST(DateTime, EncodesTimesAndRefusesImpossibleOnes)
{
    for (const TimeRow &row : kTimes) {
        SCOPED_TRACE(row.name);
        if (!row.message) {
            // The milliseconds are summed first and divided once, so noon is 43200000 / 86400000 =
            // 0.5. The comparison is exact: an encoder that added separately rounded fractions of
            // a day could miss it in the last bit.
            const double expected = (row.h * 3600000.0 + row.n * 60000.0 + row.s * 1000.0 + row.z) / MSecsPerDay;
            EXPECT_EQ(EncodeTime(row.h, row.n, row.s, row.z), expected);
            uint16_t h, n, s, z;
            DecodeTime(expected, h, n, s, z);
            EXPECT_TRUE(h == row.h && n == row.n && s == row.s && z == row.z);
            continue;
        }
        try {
            EncodeTime(row.h, row.n, row.s, row.z);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(row.message));
        }
        TDateTime untouched = 7;
        EXPECT_FALSE(TryEncodeTime(row.h, row.n, row.s, row.z, untouched));
        EXPECT_EQ(untouched, 7);
    }
}

// The weekday is a column of its own because it does not follow from the decoded date: the date
// may be rounded, cleared or held at the last day while the weekday still follows the raw value.
struct DecodeRow {
    const char *name;
    double value;
    Ymd date;
    int h, n, s, z;
    int dayOfWeek;
};

// Decoding rounds to the millisecond, takes the date of a negative value by truncation and its
// time from the absolute fraction, and knows no date before year 1.
const DecodeRow kDecodes[] = {
    {"half a day before the epoch", -0.5, {1899, 12, 30}, 12, 0, 0, 0, 7},
    {"a day and a half before", -1.5, {1899, 12, 29}, 12, 0, 0, 0, 6},
    {"negative quarter past", -1.25, {1899, 12, 29}, 6, 0, 0, 0, 6},
    {"just under a day before", -0.9999999942, {1899, 12, 30}, 23, 59, 59, 999, 7},
    {"first day at noon", -693593.5, {1, 1, 1}, 12, 0, 0, 0, 2},
    {"before year 1", -693594.0, {0, 0, 0}, 0, 0, 0, 0, 1},
    {"rounded into the day before year 1", -693593.9999999999, {0, 12, 31}, 0, 0, 0, 0, 2},
    {"last displayable moment", 2958465.99999999, {9999, 12, 31}, 23, 59, 59, 999, 6},
    {"past the last day the date stays there", 2958466.5, {9999, 12, 31}, 12, 0, 0, 0, 7},
    {"a hair before midnight rounds into the next day", 0.99999999999, {1899, 12, 31}, 0, 0, 0, 0, 7},
    {"half a millisecond short of midnight", 36526.999999994, {2000, 1, 1}, 23, 59, 59, 999, 7},
};

// For -1.25 the date part truncates to -1, 29 December, and the fraction 0.25 gives 6:00. A value
// of 0.99999999999 lies less than a thousandth of a millisecond before midnight, so date and time
// round to 31 December 0:00, yet the weekday stays 7, that of 30 December. By contrast
// 36526.999999994 is about 0.52 ms short and rounds down to 23:59:59.999.
TEST(DateTime, DecodesNegativeRoundedAndOutOfRangeValuesAsThePlatform)
{
    for (const DecodeRow &row : kDecodes) {
        SCOPED_TRACE(row.name);
        uint16_t y, m, d, h, n, s, z;
        DecodeDate(row.value, y, m, d);
        DecodeTime(row.value, h, n, s, z);
        // Comparing the seven parts as one vector prints the whole decoded moment when one of them
        // is wrong.
        EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}),
                  (std::vector<int>{row.date.year, row.date.month, row.date.day, row.h, row.n, row.s, row.z}));
        EXPECT_EQ(DayOfWeek(row.value), row.dayOfWeek);
    }
}

// Composing truncates the date, takes the absolute time and gives it the date's sign. So (-1.9,
// -0.25) becomes -1 and 0.25, together -1.25, and (42865.9, -0.75) becomes 42865.75. Adding the
// two parts plainly would move a negative date towards zero, to -0.75 for (-1, 0.25).
TEST(DateTime, SplitsAndComposesNegativeValuesByTruncation)
{
    EXPECT_EQ(DatePart(-1.25), -1.0);
    EXPECT_EQ(TimePart(-1.25), 0.25);
    EXPECT_EQ(DatePart(42865.75), 42865.0);
    EXPECT_EQ(TimePart(42865.75), 0.75);
    EXPECT_EQ(ComposeDateTime(-1, 0.25), -1.25);
    EXPECT_EQ(ComposeDateTime(-1.9, -0.25), -1.25);
    EXPECT_EQ(ComposeDateTime(42865.9, -0.75), 42865.75);
}

TEST(DateTime, LeapYearsAndMonthLengths)
{
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2016));
    EXPECT_FALSE(IsLeapYear(2017));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2100));
    const int lengths2017[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(DaysInMonth(2017, m), lengths2017[m - 1]) << m;
    EXPECT_EQ(DaysInMonth(2016, 2), 29);
    // A month outside the year answers 0 days instead of raising an error.
    EXPECT_EQ(DaysInMonth(2017, 13), 0);
}

// Clock and sleeper are process-wide hooks. Resetting them in TearDown also covers a test that
// ends early, and it drops lambdas that refer to the finished test's locals.
class ClockTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        setClock({});
        setSleeper({});
    }
};

TEST_F(ClockTest, NowDateAndTimeComeFromTheInjectedClock)
{
    const TDateTime moment = EncodeDate(2017, 5, 10) + EncodeTime(15, 30, 0, 0);
    setClock([&] { return moment; });
    EXPECT_EQ(Now(), moment);
    EXPECT_EQ(Date(), EncodeDate(2017, 5, 10));
    // 15:30 has no exact binary fraction, and adding it to 42865 rounds it further. Subtracting
    // the date from the same sum yields the fraction that survived, so the exact comparison holds.
    EXPECT_EQ(Time(), moment - EncodeDate(2017, 5, 10));

    setClock({});
    EXPECT_NE(Now(), moment);
    // Reads the real clock, so the machine's date has to lie after 1 January 2020.
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1)); // the system clock again
}

TEST_F(ClockTest, SleepGoesToTheInjectedSleeperWithoutWaiting)
{
    std::vector<unsigned> slept;
    TDateTime fakeNow = 42865;
    setClock([&] { return fakeNow; });
    setSleeper([&](unsigned ms) {
        slept.push_back(ms);
        // The fake sleeper moves the fake clock on by the requested time, turned into a fraction
        // of a day, so code that sleeps and then looks at the clock sees time pass.
        fakeNow += ms / MSecsPerDay;
    });
    Sleep(1500);
    Sleep(20000);
    EXPECT_EQ(slept, (std::vector<unsigned>{1500, 20000}));
    // 1.5 s and 20 s make 21.5 s. A double near 42865 has steps of roughly 0.6 microseconds, so an
    // exact comparison could fail while a millisecond of tolerance is ample.
    EXPECT_NEAR((Now() - 42865) * SecsPerDay, 21.5, 1e-3);
}

} // namespace
