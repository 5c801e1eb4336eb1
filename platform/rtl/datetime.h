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

// The proleptic Gregorian calendar as day serials (Howard Hinnant's days_from_civil and
// civil_from_days, shifted so that 30 December 1899 is serial 0). Neither checks its input; the
// encoders above check before they call SerialFromCivil.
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

// Days from 1 March of year 0 to 30 December 1899.
constexpr int32_t SerialShift = 693899;

// Valid for years 1..9999, the encoder's range.
constexpr int32_t serialFromCivil(int year, unsigned month, unsigned day) noexcept
{
    const unsigned y = static_cast<unsigned>(year) - (month <= 2);  // [0, 9999]; years start in March
    const unsigned era = y / 400;                                    // [0, 24]
    const unsigned yoe = y - era * 400;                              // [0, 399]
    const unsigned mp = month > 2 ? month - 3 : month + 9;           // [0, 11], March = 0
    const unsigned doy = (153 * mp + 2) / 5 + day - 1;               // [0, 365]
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;      // [0, 146096]
    return static_cast<int32_t>(era * 146097 + doe) - SerialShift;   // 0 on 1899-12-30
}

// Valid for serials from -693899 (1 March of year 0) upwards.
constexpr YearMonthDay civilFromSerial(int32_t serial) noexcept
{
    const int32_t z = serial + SerialShift;                          // days since 0000-03-01, >= 0
    const int32_t era = z / 146097;                                  // [0, 25) for years up to 9999
    const unsigned doe = static_cast<unsigned>(z - era * 146097);    // [0, 146096]
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // [0, 399]
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);    // [0, 365]
    const unsigned mp = (5 * doy + 2) / 153;                         // [0, 11]
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;               // [1, 31]
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;                // [1, 12]
    const int year = static_cast<int>(yoe) + era * 400 + (month <= 2); // [0, 10000)
    return {year, month, day};
}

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
