#pragma once
// TDateTime: days since 30 December 1899 as a double; the fraction is the time of day (0.5 is noon).
// For negative values the integer part is the day and the absolute fraction the time, as on the
// original platform. Encoders cover years 1..9999 and refuse impossible values with EConvertError.

#include <cstdint>
#include <functional>

namespace rtl {

using TDateTime = double;
using TDate = double;
using TTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = 24.0 * 60 * 60 * 1000;
// Day number of 30 December 1899 counted from 1 January 0001 as day 1.
constexpr int DateDelta = 693594;
// The first and the last moment the decoders take apart (1 January 0001 and 31 December 9999,
// each to the last displayed millisecond); DecodeDate clamps larger values to MaxDateTime.
constexpr TDateTime MinDateTime = -693593.99999999;
constexpr TDateTime MaxDateTime = 2958465.99999999;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Gregorian year/month/day <-> day serial. The Try forms report validity instead of throwing.
// The parts are the platform's 16-bit unsigned words: an int outside 0..65535 is taken modulo
// 65536 exactly as a Word parameter receives it, so a day of -1 is reported as 65535.
// (Defined below: the encoder sits in hot loops, so it is inline.)
bool TryEncodeDate(int year, int month, int day, TDateTime &result);
TDateTime EncodeDate(int year, int month, int day); // EConvertError on impossible dates
// Values at or below -DateDelta decode to 0-0-0; the date is rounded to the nearest millisecond
// first, as the time decoder rounds, so 0.9999999999 is 31 December 1899.
void DecodeDate(TDateTime value, uint16_t &year, uint16_t &month, uint16_t &day);

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &result);
TDateTime EncodeTime(int hour, int min, int sec, int msec); // EConvertError when hour >= 24 etc.
// Rounds to the nearest millisecond; the time of a negative value is its absolute fraction.
void DecodeTime(TDateTime value, uint16_t &hour, uint16_t &min, uint16_t &sec, uint16_t &msec);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

// Integer and fractional parts as the platform computes them (truncation toward zero).
double DatePart(TDateTime value);
double TimePart(TDateTime value);
// The date of `date` with the time of day of `time`: trunc(date) -/+ |frac(time)|.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// The current local moment. Tests replace the clock; an empty function restores the system clock.
using Clock = std::function<TDateTime()>;
TDateTime Now();
TDateTime Date();
TDateTime Time();
void setClock(Clock clock);

// Sleep in milliseconds, replaceable so that tests never wait for real.
using Sleeper = std::function<void(unsigned milliseconds)>;
void Sleep(unsigned milliseconds);
void setSleeper(Sleeper sleeper);

// The proleptic Gregorian calendar as day serials, 30 December 1899 being serial 0: the one form
// every layer uses (dates of data packets, of the server's SQL values, the library's calendar).
// Neri and Schneider's algorithms ("Euclidean affine functions and their application to calendar
// algorithms", 2022), on unsigned numbers shifted by 82 eras of 400 years so that years before 1
// need no signed division; the fastest of the forms compared in bench/calendar_bench.
// serialFromCivil takes years -32799 to 2,900,000, civilFromSerial serials -12,000,000 to
// 1,000,000,000 (isLeapYear and lastDayOfMonth years 0 and up); neither checks its input (the encoders above check before
// they call).
namespace civil {

struct YearMonthDay {
    int year;
    unsigned month; // [1, 12]
    unsigned day;   // [1, 31]
    friend constexpr bool operator==(const YearMonthDay &, const YearMonthDay &) = default;
};

constexpr bool isLeapYear(int year) noexcept
{
    const unsigned y = static_cast<unsigned>(year); // unsigned remainders are cheaper; 0..9999 here
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr unsigned lastDayOfMonth(int year, unsigned month) noexcept
{
    // 30 or 31 by the month's place in the year (the bit pattern flips at August), 28/29 for February.
    return month != 2 ? 30u + ((month ^ (month >> 3)) & 1u) : (isLeapYear(year) ? 29u : 28u);
}

constexpr bool isValid(int year, int month, int day) noexcept
{
    return static_cast<unsigned>(year - 1) < 9999u && static_cast<unsigned>(month - 1) < 12u
           && static_cast<unsigned>(day - 1) < lastDayOfMonth(year, static_cast<unsigned>(month));
}

namespace detail {
constexpr uint32_t Eras = 82;                         // the shift, in eras of 400 years
constexpr uint32_t YearShift = 400 * Eras;            // year -32800 counts as 0
constexpr uint32_t DayShift = 693899 + 146097 * Eras; // serial of 1 March of year -32800, negated
} // namespace detail

constexpr int32_t serialFromCivil(int year, unsigned month, unsigned day) noexcept
{
    const uint32_t january = month < 3; // January and February close the year before
    const uint32_t y = static_cast<uint32_t>(year) + detail::YearShift - january; // years starting on 1 March
    const uint32_t m = january ? month + 12 : month;                              // [3, 14], March = 3
    const uint32_t centuries = y / 100;
    const uint32_t yearDays = 1461 * y / 4 - centuries + centuries / 4;
    const uint32_t monthDays = (979 * m - 2919) / 32; // [0, 337], from 1 March
    return static_cast<int32_t>(yearDays + monthDays + day - 1 - detail::DayShift);
}

constexpr YearMonthDay civilFromSerial(int32_t serial) noexcept
{
    const uint32_t n = static_cast<uint32_t>(serial) + detail::DayShift; // days since 1 March of year -32800
    const uint32_t n1 = 4 * n + 3;
    const uint32_t century = n1 / 146097;
    const uint32_t dayOfCentury = n1 % 146097 / 4;
    const uint64_t p2 = uint64_t(2939745) * (4 * dayOfCentury + 3);
    const uint32_t yearOfCentury = static_cast<uint32_t>(p2 >> 32);
    const uint32_t dayOfYear = static_cast<uint32_t>(p2) / 2939745 / 4; // [0, 365], from 1 March
    const uint32_t n3 = 2141 * dayOfYear + 197913;
    const uint32_t month = n3 >> 16;               // [3, 14]
    const uint32_t day = (n3 & 0xFFFF) / 2141 + 1; // [1, 31]
    const uint32_t january = dayOfYear >= 306;
    const int year = static_cast<int>(100 * century + yearOfCentury - detail::YearShift + january);
    return {year, january ? month - 12 : month, day};
}

static_assert(serialFromCivil(1899, 12, 30) == 0 && civilFromSerial(0) == YearMonthDay{1899, 12, 30});
static_assert(serialFromCivil(1, 1, 1) == -693593 && civilFromSerial(-693593) == YearMonthDay{1, 1, 1});
static_assert(serialFromCivil(9999, 12, 31) == 2958465 && civilFromSerial(2958465) == YearMonthDay{9999, 12, 31});
static_assert(serialFromCivil(1970, 1, 1) == 25569 && serialFromCivil(2000, 3, 1) == 36586);
static_assert(civilFromSerial(serialFromCivil(-4713, 11, 24)) == YearMonthDay{-4713, 11, 24});
static_assert(civilFromSerial(serialFromCivil(294276, 12, 31)) == YearMonthDay{294276, 12, 31});

} // namespace civil

namespace detail {
[[noreturn]] void throwInvalidDate(int year, int month, int day);
}

inline bool TryEncodeDate(int year, int month, int day, TDateTime &result)
{
    const int y = static_cast<uint16_t>(year);
    const int m = static_cast<uint16_t>(month);
    const int d = static_cast<uint16_t>(day);
    if (!civil::isValid(y, m, d)) [[unlikely]]
        return false;
    result = civil::serialFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

inline TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result)) [[unlikely]]
        detail::throwInvalidDate(year, month, day);
    return result;
}

} // namespace rtl
