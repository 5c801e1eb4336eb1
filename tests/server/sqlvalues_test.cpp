// The database text of a date-time, as the server writes it and reads it back.

#include "server/sqlvalues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using server::daySerial;

constexpr double MsPerDay = 86'400'000.0;

struct Case {
    const char *name;
    rtl::TDateTime value;
    const char *text;
};

const Case Cases[] = {
    {"the platform's day zero", 0, "1899-12-30T00:00:00.000"},
    {"a payment day", double(daySerial(2024, 5, 31)), "2024-05-31T00:00:00.000"},
    {"the last millisecond of a day", daySerial(2024, 5, 31) + 86'399'999 / MsPerDay, "2024-05-31T23:59:59.999"},
    {"half a millisecond before midnight rounds into the next day", daySerial(2024, 5, 31) + 86'399'999.6 / MsPerDay,
     "2024-06-01T00:00:00.000"},
    {"a leap day at noon", daySerial(2024, 2, 29) + 0.5, "2024-02-29T12:00:00.000"},
    {"before day zero the time is the fraction's absolute value", -1.25, "1899-12-29T06:00:00.000"},
    {"the first day of the calendar", double(daySerial(1, 1, 1)), "0001-01-01T00:00:00.000"},
    {"the last millisecond of year 9999", daySerial(9999, 12, 31) + 86'399'999 / MsPerDay, "9999-12-31T23:59:59.999"},
    {"a year of five digits", double(daySerial(10000, 1, 1)), "10000-01-01T00:00:00.000"},
};

TEST(SqlDateText, WritesEachFieldWithItsWidth)
{
    for (const Case &c : Cases) {
        EXPECT_EQ(server::sqlDateText(c.value), QString::fromLatin1(c.text)) << c.name;
        EXPECT_EQ(server::sqlDateUtf8(c.value), QByteArray(c.text)) << c.name;
    }
}

// Every text written reads back as the value it was written from, to the millisecond, for dates
// spread over the whole calendar and times spread over the day.
TEST(SqlDateText, ReadsBackAsTheValueItWasWrittenFrom)
{
    std::mt19937_64 random(20240531);
    std::uniform_int_distribution<int64_t> days(daySerial(1, 1, 1), daySerial(9999, 12, 31));
    std::uniform_int_distribution<int64_t> ms(0, 86'399'999);
    for (int i = 0; i < 20'000; ++i) {
        const int64_t day = days(random), time = ms(random);
        const rtl::TDateTime value = day >= 0 ? day + time / MsPerDay : day - time / MsPerDay;
        const QByteArray text = server::sqlDateUtf8(value);
        ASSERT_EQ(text.size(), 23) << text.constData();
        rtl::TDateTime back = 0;
        ASSERT_TRUE(server::readSqlDateText(QByteArrayView(text), back)) << text.constData();
        EXPECT_EQ(std::llround((back - value) * MsPerDay), 0) << text.constData();
        ASSERT_EQ(server::sqlDateText(back), QString::fromLatin1(text));
    }
}

} // namespace
