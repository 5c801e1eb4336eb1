// The rule of a voucher on its own: what one assignment earns in a period, or the reason it cannot be
// liquidated, with the days counted by hand in the 30/360 calendar (the 31st counts as the 30th).

#include "server/voucher.h"

#include "platform/rtl/datetime.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using rtl::EncodeDate;

rtl::TDateTime may(int day)
{
    return EncodeDate(2024, 5, day);
}

struct Case {
    const char *name;
    rtl::TDateTime begin, end;
    QVariant monthly;
    bool hasContract;
    rtl::TDateTime hired;
    std::optional<rtl::TDateTime> retired;
    // Either the reason, or the days, the value and the first and last day earned.
    const char *reason;
    int days;
    double value;
    rtl::TDateTime start, finish;
};

const rtl::TDateTime LongAgo = EncodeDate(2020, 1, 15);

const Case Cases[] = {
    {"a whole month of 31 days counts 30",
     EncodeDate(2024, 3, 10),
     EncodeDate(2024, 8, 31),
     900000.0,
     true,
     LongAgo,
     {},
     nullptr,
     30,
     900000,
     may(1),
     may(31)},
    {"from the 16th: half the month",
     may(16),
     EncodeDate(2024, 9, 30),
     1000000.0,
     true,
     LongAgo,
     {},
     nullptr,
     15,
     500000,
     may(16),
     may(31)},
    {"half a peso goes up",
     EncodeDate(2024, 3, 1),
     may(15),
     100001.0,
     true,
     LongAgo,
     {},
     nullptr,
     15,
     50001,
     may(1),
     may(15)},
    {"a third of a peso goes down",
     EncodeDate(2024, 3, 1),
     may(7),
     100000.0,
     true,
     LongAgo,
     {},
     nullptr,
     7,
     23333,
     may(1),
     may(7)},
    {"the time of day of the assignment's dates is dropped",
     may(16) + 0.75,
     may(20) + 0.25,
     300000.0,
     true,
     LongAgo,
     {},
     nullptr,
     5,
     50000,
     may(16),
     may(20)},
    {"a contract hired within the period starts the days",
     EncodeDate(2024, 4, 1),
     EncodeDate(2024, 12, 31),
     210000.0,
     true,
     may(10),
     {},
     nullptr,
     21,
     147000,
     may(10),
     may(31)},
    {"a contract retired within the period ends them", EncodeDate(2024, 3, 1), EncodeDate(2024, 12, 31), 175000.0, true,
     EncodeDate(2023, 1, 1), may(20), nullptr, 20, 116667, may(1), may(20)},
    {"a monthly value stored as text that reads as a number",
     may(1),
     may(31),
     QVariant(QString("300000")),
     true,
     LongAgo,
     {},
     nullptr,
     30,
     300000,
     may(1),
     may(31)},
    {"no contract", may(1), may(31), 300000.0, false, 0, {}, "el contrato no existe en la empresa.", 0, 0, 0, 0},
    {"no monthly value", may(1), may(31), QVariant(), true, LongAgo, {}, "el encargo no tiene valor mensual.", 0, 0, 0, 0},
    {"a monthly value that is no number",
     may(1),
     may(31),
     QVariant(QString("mil")),
     true,
     LongAgo,
     {},
     "el valor mensual del encargo no es un número válido (mil).",
     0,
     0,
     0,
     0},
    {"a negative monthly value",
     may(1),
     may(31),
     -5.0,
     true,
     LongAgo,
     {},
     "el valor mensual del encargo es negativo (-5.00).",
     0,
     0,
     0,
     0},
    {"an assignment that ends before it begins",
     may(10),
     may(9),
     300000.0,
     true,
     LongAgo,
     {},
     "la fecha final del encargo (09/05/2024) es anterior a la inicial (10/05/2024).",
     0,
     0,
     0,
     0},
    {"a contract that ended before the period", EncodeDate(2024, 3, 1), may(31), 300000.0, true, LongAgo,
     EncodeDate(2024, 4, 30), "el contrato terminó el 30/04/2024, antes del periodo.", 0, 0, 0, 0},
    {"an assignment after the period",
     EncodeDate(2024, 6, 1),
     EncodeDate(2024, 6, 30),
     300000.0,
     true,
     LongAgo,
     {},
     "el encargo no tiene días dentro del periodo del 01/05/2024 al 31/05/2024.",
     0,
     0,
     0,
     0},
};

TEST(VoucherRule, AnAssignmentEarnsItsCommercialDaysInThePeriodOrSaysWhyNot)
{
    const TGnLibreCalendario calendar;
    for (const Case &c : Cases) {
        SCOPED_TRACE(c.name);
        server::Assignment a;
        a.begin = c.begin;
        a.end = c.end;
        a.monthly = c.monthly;
        a.hasContract = c.hasContract;
        a.hired = c.hired;
        a.retired = c.retired;
        const auto result = server::evaluate(a, may(1), may(31), calendar);
        if (c.reason) {
            ASSERT_TRUE(std::holds_alternative<QString>(result));
            EXPECT_EQ(std::get<QString>(result), QString::fromUtf8(c.reason));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<server::Earned>(result)) << std::get<QString>(result).toStdString();
        const server::Earned &e = std::get<server::Earned>(result);
        EXPECT_EQ(e.days, c.days);
        EXPECT_EQ(static_cast<double>(e.value), c.value);
        EXPECT_EQ(e.start, c.start);
        EXPECT_EQ(e.finish, c.finish);
    }
}

TEST(VoucherRule, AContractsVoucherSpansAndSumsItsAssignments)
{
    server::Voucher v;
    EXPECT_FALSE(v.any);
    v.add({may(21), may(31), 10, 100000});
    v.add({may(1), may(10), 10, 100000.5L});
    EXPECT_TRUE(v.any);
    EXPECT_EQ(v.start, may(1));
    EXPECT_EQ(v.finish, may(31));
    EXPECT_EQ(v.days, 20);
    EXPECT_EQ(v.commissary, 200000.5L);
}

TEST(VoucherRule, TheCutOffIsTheLastMillisecondOfThePreviousMonth)
{
    const struct {
        rtl::TDateTime payment;
        int year, month, day;
    } rows[] = {{EncodeDate(2024, 6, 30), 2024, 5, 31},
                {EncodeDate(2024, 3, 1), 2024, 2, 29},
                {EncodeDate(2025, 1, 15) + 0.5, 2024, 12, 31}};
    for (const auto &r : rows) {
        const rtl::TDateTime cutoff = server::cutoffOf(r.payment);
        EXPECT_EQ(std::floor(cutoff), EncodeDate(r.year, r.month, r.day));
        EXPECT_NEAR((cutoff - std::floor(cutoff)) * rtl::MSecsPerDay, rtl::MSecsPerDay - 1, 1e-3);
    }
}

} // namespace
