// The civil calendar every layer shares (rtl::civil): every day over the span the data packets and
// the server's database dates may carry, against the standard library's calendar, which computes
// its dates independently.

#include "platform/rtl/datetime.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace rtl::civil;
namespace chr = std::chrono;

// Anchors, checked by the compiler: the epoch, the platform's first and last day, the leap rules
// around February, and years far before 1 and after 9999.
static_assert(serialFromCivil(1899, 12, 30) == 0);
static_assert(serialFromCivil(1900, 3, 1) == 61);
static_assert(serialFromCivil(1, 1, 1) == -693593);
static_assert(serialFromCivil(9999, 12, 31) == 2958465);
static_assert(serialFromCivil(2000, 2, 29) + 1 == serialFromCivil(2000, 3, 1));
static_assert(serialFromCivil(2100, 2, 28) + 1 == serialFromCivil(2100, 3, 1));
static_assert(civilFromSerial(-693594) == YearMonthDay{0, 12, 31});
static_assert(civilFromSerial(serialFromCivil(-32800, 3, 1)) == YearMonthDay{-32800, 3, 1});
static_assert(civilFromSerial(serialFromCivil(2'900'000, 12, 31)) == YearMonthDay{2'900'000, 12, 31});

// 30 December 1899 as the standard library counts days (from 1 January 1970).
constexpr int kEpoch = -25569;

// The leap rule for every year, negative ones too.
constexpr bool leapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned monthLength(int year, unsigned month)
{
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : lengths[month - 1];
}

chr::year_month_day standardDate(int32_t serial)
{
    return chr::year_month_day{chr::sys_days{chr::days{serial + kEpoch}}};
}

// Every day of the standard library's years (-32767 to 32767): each decodes to what the standard
// library says, encodes back to its serial, and the next day's date is one serial further.
TEST(CivilCalendar, EveryDayOfALongSpanMatchesTheStandardCalendarAndRoundTrips)
{
    const int32_t first = serialFromCivil(-32767, 1, 1);
    const int32_t last = serialFromCivil(32767, 12, 31);
    int64_t days = 0;
    YearMonthDay previous = civilFromSerial(first - 1);
    for (int32_t serial = first; serial <= last; ++serial, ++days) {
        const YearMonthDay ymd = civilFromSerial(serial);
        const chr::year_month_day expected = standardDate(serial);
        if (ymd.year != int(expected.year()) || ymd.month != unsigned(expected.month())
            || ymd.day != unsigned(expected.day())) [[unlikely]]
            FAIL() << serial << " decodes as " << ymd.year << '-' << ymd.month << '-' << ymd.day;
        if (serialFromCivil(ymd.year, ymd.month, ymd.day) != serial) [[unlikely]]
            FAIL() << ymd.year << '-' << ymd.month << '-' << ymd.day << " does not encode as " << serial;
        // The day after the previous one: within its month, or the first of the next month.
        const bool nextInMonth = ymd.year == previous.year && ymd.month == previous.month && ymd.day == previous.day + 1;
        const bool nextMonth = ymd.day == 1 && previous.day == monthLength(previous.year, previous.month)
                               && (ymd.month == previous.month % 12 + 1)
                               && ymd.year == previous.year + (previous.month == 12);
        if (!nextInMonth && !nextMonth) [[unlikely]]
            FAIL() << serial << " does not follow " << previous.year << '-' << previous.month << '-' << previous.day;
        previous = ymd;
    }
    EXPECT_EQ(days, int64_t(last) - first + 1);
    EXPECT_EQ(previous, (YearMonthDay{32767, 12, 31}));
}

// Beyond the standard library's years, down to the smallest year and up to the largest: the first
// and last day of every 997th year round-trip, and consecutive years are a year apart.
TEST(CivilCalendar, FarYearsRoundTripAndCountAYearApart)
{
    for (int year = -32799; year <= 2'900'000; year += 997) {
        for (const auto &[month, day] : {std::pair{3u, 1u}, std::pair{12u, 31u}}) {
            const int32_t serial = serialFromCivil(year, month, day);
            ASSERT_EQ(civilFromSerial(serial), (YearMonthDay{year, month, day})) << year;
        }
        // Consecutive years: 365 or 366 days apart, by the leap rule.
        const int32_t span = serialFromCivil(year + 1, 1, 1) - serialFromCivil(year, 1, 1);
        ASSERT_EQ(span, leapYear(year) ? 366 : 365) << year;
    }
}

} // namespace
