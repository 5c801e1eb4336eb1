// Array values of PostgreSQL as the server builds them, read back element by element by the server
// itself: every text, null and double must come back exactly as it went.

#include "testdb.h"

#include "server/pgarray.h"

#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace servertest;

namespace {

// Writes texts, nulls, doubles and integers into server::PgArray values, binds their text() to one
// PostgreSQL statement and reads the elements back through unnest. Three arrays are filled in
// step, so element i of each belongs to row i. The first test needs a PostgreSQL server and is
// skipped without one; the second checks the literal alone and needs no database.
TEST(PgArrayTest, TextsNullsAndDoublesComeBackExactlyFromUnnest)
{
    if (!available(Backend::Postgres))
        GTEST_SKIP() << "no PostgreSQL (QANTOR_TEST_PG_URL)";
    struct Row {
        const char *name;
        std::optional<QString> text; // empty: NULL
        double number;
    };
    using L = std::numeric_limits<double>;
    const std::vector<Row> rows = {
        {"plain", QString("abc"), 0.1},
        {"double quote", QString("a\"b\""), 1.0 / 3},
        {"backslashes", QString("\\\\x\\"), -1.0 / 3},
        {"single quotes", QString("'o''k'"), L::denorm_min()},
        {"commas and braces", QString("{a,b},{}"), L::max()},
        {"the word NULL", QString("NULL"), L::lowest()},
        {"null", std::nullopt, L::min()},
        {"empty", QString(""), 0.0},
        {"blanks, tab and newline", QString(" a\tb\n "), 123456789.12345679},
        {"non-ASCII", QString::fromUtf8("Ñandú José €日本 😀"), 9007199254740993.0},
        {"dollar and colon", QString("$1 :k0 ?"), 1e-300},
        {"infinite", QString("inf"), L::infinity()},
        {"minus infinite", QString("-inf"), -L::infinity()},
    };
    server::PgArray texts, numbers, positions;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].text)
            texts.add(*rows[i].text);
        else
            texts.addNull();
        numbers.add(rows[i].number);
        // SQL promises no row order of its own, so the index travels along as the sort key.
        positions.add(int(i));
    }
    EXPECT_EQ(texts.size(), int(rows.size()));

    FreshDatabase fresh(Backend::Postgres, true);
    QSqlDatabase db = fresh.database->connection();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    ASSERT_TRUE(q.prepare("SELECT u.p, u.t, u.n, u.t IS NULL FROM unnest(CAST(:p AS integer[]), CAST(:t AS text[]),"
                          " CAST(:n AS float8[])) AS u(p, t, n) ORDER BY u.p"))
        << q.lastError().text().toStdString();
    q.bindValue(":p", positions.text());
    q.bindValue(":t", texts.text());
    q.bindValue(":n", numbers.text());
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    size_t seen = 0;
    while (q.next()) {
        ASSERT_LT(seen, rows.size());
        const Row &r = rows[seen];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(q.value(0).toInt(), int(seen));
        // Asked of the server, because a NULL and an empty text both read as an empty string.
        EXPECT_EQ(q.value(3).toBool(), !r.text.has_value());
        if (r.text) {
            EXPECT_EQ(q.value(1).toString(), *r.text);
        }
        const double back = q.value(2).toDouble();
        // Compares the bits: == would take -0.0 for 0.0, and the denormal and largest values must
        // not lose their last digit.
        EXPECT_EQ(std::memcmp(&back, &r.number, sizeof back), 0) << back << " for " << r.number;
        ++seen;
    }
    // Fails when rows are missing; surplus ones are caught by the ASSERT_LT in the loop.
    EXPECT_EQ(seen, rows.size());
}

TEST(PgArrayTest, AnEmptyArrayAndOneClearedAreTheEmptyLiteral)
{
    server::PgArray a;
    EXPECT_EQ(a.text(), "{}");
    a.add(QString("x"));
    a.add(qint64(-5));
    a.addNull();
    // Texts stand in quotes, numbers and NULL do not; the quotes are what keeps the text "NULL"
    // apart from a null.
    EXPECT_EQ(a.text(), "{\"x\",-5,NULL}");
    a.clear();
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.text(), "{}");
}

} // namespace
