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

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Gregorian year/month/day <-> day serial. The Try forms report validity instead of throwing.
bool TryEncodeDate(int year, int month, int day, TDateTime &result);
TDateTime EncodeDate(int year, int month, int day); // EConvertError on impossible dates
void DecodeDate(TDateTime value, uint16_t &year, uint16_t &month, uint16_t &day);

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &result);
TDateTime EncodeTime(int hour, int min, int sec, int msec); // EConvertError when hour >= 24 etc.
void DecodeTime(TDateTime value, uint16_t &hour, uint16_t &min, uint16_t &sec, uint16_t &msec);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

// Integer and fractional parts as the platform computes them (truncation toward zero).
double DatePart(TDateTime value);
double TimePart(TDateTime value);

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

} // namespace rtl
