#include "platform/rtl/datetime.h"

#include "platform/rtl/exception.h"

#include <QDateTime>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace rtl {

namespace {

// The encoders' parts are 16-bit words on the original platform: whatever a caller passes arrives
// modulo 65536 (a day of -1 is day 65535), and the error message shows that word.
constexpr unsigned asWord(int value) noexcept
{
    return static_cast<uint16_t>(value);
}

[[noreturn]] void throwInvalidTime(unsigned hour, unsigned min, unsigned sec, unsigned msec)
{
    throw EConvertError(
        QStringLiteral("%1:%2:%3.%4 is not a valid time of day").arg(hour).arg(min).arg(sec).arg(msec));
}

// Milliseconds of the day, rounded half away from zero the way the platform's time stamp does it
// (the product is taken with the day length as a single-precision constant, which is exact).
int64_t roundedMilliseconds(TDateTime value)
{
    double ms = value * static_cast<double>(static_cast<float>(MSecsPerDay));
    ms += ms < 0 ? -0.5 : 0.5;
    return std::fabs(ms) < 9.2e18 ? static_cast<int64_t>(ms) : 0; // NaN and the absurd: midnight
}

std::mutex &hookMutex()
{
    static std::mutex mutex;
    return mutex;
}

Clock &clockHook()
{
    static Clock clock;
    return clock;
}

Sleeper &sleeperHook()
{
    static Sleeper sleeper;
    return sleeper;
}

TDateTime systemNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return ComposeDateTime(EncodeDate(d.year(), d.month(), d.day()), EncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
}

} // namespace

bool IsLeapYear(int year)
{
    return civil::isLeapYear(static_cast<int>(asWord(year)));
}

int DaysInMonth(int year, int month)
{
    const unsigned m = asWord(month);
    if (m < 1 || m > 12)
        return 0;
    return static_cast<int>(civil::lastDayOfMonth(static_cast<int>(asWord(year)), m));
}

void detail::throwInvalidDate(int year, int month, int day)
{
    throw EConvertError(
        QStringLiteral("%1-%2-%3 is not a valid calendar date").arg(asWord(year)).arg(asWord(month)).arg(asWord(day)));
}

void DecodeDate(TDateTime value, uint16_t &year, uint16_t &month, uint16_t &day)
{
    if (!(value > -DateDelta)) { // before 1 January 0001 (and NaN): no date at all
        year = month = day = 0;
        return;
    }
    // Half a millisecond towards the value's sign, so that the date agrees with DecodeTime's
    // rounding: a moment that shows as 00:00:00.000 belongs to the following day.
    value += value > 0 ? 1 / (MSecsPerDay * 2) : -1 / (MSecsPerDay * 2);
    if (value > MaxDateTime)
        value = MaxDateTime;
    const civil::YearMonthDay ymd = civil::civilFromSerial(static_cast<int32_t>(std::trunc(value)));
    year = static_cast<uint16_t>(ymd.year);
    month = static_cast<uint16_t>(ymd.month);
    day = static_cast<uint16_t>(ymd.day);
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &result)
{
    const unsigned h = asWord(hour), n = asWord(min), s = asWord(sec), z = asWord(msec);
    if (h >= 24 || n >= 60 || s >= 60 || z >= 1000)
        return false;
    result = static_cast<double>(h * 3600000u + n * 60000u + s * 1000u + z) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime result;
    if (!TryEncodeTime(hour, min, sec, msec, result))
        throwInvalidTime(asWord(hour), asWord(min), asWord(sec), asWord(msec));
    return result;
}

void DecodeTime(TDateTime value, uint16_t &hour, uint16_t &min, uint16_t &sec, uint16_t &msec)
{
    int64_t ms = roundedMilliseconds(value);
    ms = (ms < 0 ? -ms : ms) % static_cast<int64_t>(MSecsPerDay); // [0, 86399999]
    hour = static_cast<uint16_t>(ms / 3600000);
    ms %= 3600000;
    min = static_cast<uint16_t>(ms / 60000);
    ms %= 60000;
    sec = static_cast<uint16_t>(ms / 1000);
    msec = static_cast<uint16_t>(ms % 1000);
}

int DayOfWeek(TDateTime value)
{
    // Serial 1 (31 December 1899) was a Sunday; the remainder of a negative day count is negative.
    const int64_t day = std::fabs(value) < 9.2e18 ? static_cast<int64_t>(value) : 0;
    const int result = 1 + static_cast<int>((day - 1) % 7);
    return result <= 0 ? result + 7 : result;
}

double DatePart(TDateTime value)
{
    return std::trunc(value);
}

double TimePart(TDateTime value)
{
    return std::fabs(value - std::trunc(value));
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time)
{
    const double t = std::fabs(time - std::trunc(time));
    return date < 0 ? std::trunc(date) - t : std::trunc(date) + t;
}

TDateTime Now()
{
    Clock clock;
    {
        std::lock_guard lock(hookMutex());
        clock = clockHook();
    }
    return clock ? clock() : systemNow();
}

TDateTime Date()
{
    return DatePart(Now());
}

TDateTime Time()
{
    return TimePart(Now());
}

void setClock(Clock clock)
{
    std::lock_guard lock(hookMutex());
    clockHook() = std::move(clock);
}

void Sleep(unsigned milliseconds)
{
    Sleeper sleeper;
    {
        std::lock_guard lock(hookMutex());
        sleeper = sleeperHook();
    }
    if (sleeper)
        sleeper(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void setSleeper(Sleeper sleeper)
{
    std::lock_guard lock(hookMutex());
    sleeperHook() = std::move(sleeper);
}

} // namespace rtl
