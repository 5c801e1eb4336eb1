// The allowance total of a voucher: the exact sum of its terms rounded once, whatever their order.
// Checked against the cases in every order and against an independent exact sum in 128-bit
// integers for many ordinary vouchers of cents.

#include "runcheck.h"

#include "server/exactsum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

double exactSum(const std::vector<double> &terms)
{
    server::ExactSum sum;
    for (double t : terms)
        sum += t;
    return sum.value();
}

double naiveSum(const std::vector<double> &terms)
{
    double sum = 0;
    for (double t : terms)
        sum += t;
    return sum;
}

TEST(ExactSum, GivesTheCorrectlyRoundedSumInEveryOrder)
{
    struct Row {
        const char *name;
        std::vector<double> terms;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"no allowance", {}, 0.0},
        {"one allowance", {1234.56}, 1234.56},
        {"0.1 + 0.2 + 0.3 is 0.6", {0.1, 0.2, 0.3}, 0.6},
        {"1e16 + 1 + 1 is 1.0000000000000002e16", {1e16, 1, 1}, 1.0000000000000002e16},
        {"a tie broken by a term far below it", {1e-16, 1, 1e16}, 1.0000000000000002e16},
        {"a large term and its opposite leave the small one", {1e100, 1.0, -1e100}, 1.0},
        {"allowances that cancel to nothing", {0.1, -0.1, 0.2, -0.2}, 0.0},
        {"an infinite allowance", {1.5, inf, 2.5}, inf},
        {"terms whose sum passes the largest double", {1.7e308, 1.7e308, 1.0}, inf},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> order = row.terms;
        std::sort(order.begin(), order.end());
        do {
            EXPECT_EQ(exactSum(order), row.expected);
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // Not a number stays so.
    EXPECT_TRUE(std::isnan(exactSum({1.0, std::numeric_limits<double>::quiet_NaN()})));
    EXPECT_TRUE(std::isnan(exactSum({inf, -inf})));
}

TEST(ExactSum, OrdinaryVouchersOfCentsMatchAnExactIntegerSum)
{
    std::mt19937_64 random(20240531);
    std::uniform_int_distribution<int> count(1, 15);
    std::uniform_int_distribution<long long> cents(1, 200'000'000); // 0.01 to 2,000,000.00
    int differsFromDoubles = 0;
    for (int v = 0; v < 5000; ++v) {
        std::vector<double> terms(count(random));
        for (double &t : terms)
            t = double(cents(random)) / 100;
        const double expected = servertest::integerSum(terms);
        for (int order = 0; order < 4; ++order) {
            std::shuffle(terms.begin(), terms.end(), random);
            ASSERT_EQ(exactSum(terms), expected) << "comprobante " << v << ", orden " << order;
            if (naiveSum(terms) != expected)
                ++differsFromDoubles;
        }
    }
    // The cases that made adding as doubles depend on the order are among them.
    EXPECT_GT(differsFromDoubles, 0);
}

} // namespace
