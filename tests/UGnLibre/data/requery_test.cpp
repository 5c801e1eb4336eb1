// ReConsultar: values by parameter position, converted to the declared type; an open dataset
// whose parameters already hold the values is not reopened; a null input parameter is refused.

#include "datafixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "host/sclientdataset.h"
#include "platform/rtl/exception.h"
#include "platform/sql/query.h"

#include <gtest/gtest.h>

using datatest::errorOf;
using db::TFieldType;
using rtl::Variant;

namespace {

// --- the direct query, on SQLite and on PostgreSQL ------------------------------------------------

class ReConsultarQuery : public ::testing::TestWithParam<datatest::Backend> {
protected:
    // Leaves the query with its text set, no parameter values given and still closed, so a test's
    // first ReConsultar always has to open it. GoogleTest builds a new fixture for each test, so
    // opens starts at 0 every time.
    void SetUp() override
    {
        // A false result means the backend is not available. The skip leaves SetUp at once and
        // GoogleTest then does not run the test body, so nothing below touches a connection that
        // is not open.
        if (!datatest::openBackend(GetParam(), db, dir))
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
        // A temporary table belongs to its session, so a run on a shared PostgreSQL server leaves
        // nothing behind and does not collide with another run.
        db.ExecSQL(QStringLiteral("CREATE TEMPORARY TABLE T_REQ (NUM INTEGER NOT NULL, TXT VARCHAR(20))"));
        db.ExecSQL(QStringLiteral("INSERT INTO T_REQ (NUM, TXT) VALUES (1, 'uno'), (2, 'dos'), (3, 'tres')"));
        qry.setName(QStringLiteral("QryPrueba"));
        qry.setConnection(&db);
        // The order in which the parameters appear in this text is the order of the values passed
        // to ReConsultar: PIN_DESDE is position 0 and PST_TXT position 1. Swapping the two
        // conditions would shift the values in every test of this fixture.
        qry.setSQL({QStringLiteral("SELECT NUM, TXT FROM T_REQ"),
                    QStringLiteral("WHERE NUM >= :PIN_DESDE AND TXT <> :PST_TXT ORDER BY NUM")});
        // Counts real opens, which is how the tests tell a reopened query from one that was merely
        // moved back to its first record.
        qry.AfterOpen = [this](db::TDataSet &) { ++opens; };
    }

    // Members are destroyed in reverse order: the query goes before its connection, and the
    // connection before the folder that may hold its database file. Keep this order of
    // declaration.
    QTemporaryDir dir;
    sql::TADConnection db;
    sql::TADQuery qry;
    TDtmGnLibre dtm;
    int opens = 0;
};

TEST_P(ReConsultarQuery, ReopensOnlyWhenValuesChangeOrForced)
{
    const Variant nulo = Variant::Null();
    struct Step {
        const char *name;
        QVector<Variant> values;
        bool force;
        int opensAfter;   // how many opens so far
        int firstNum;     // NUM of the current record afterwards, 0: no record
        QString txtParam; // PST_TXT afterwards
    };
    const Step steps[] = {
        {"closed: opens on the first record", {int32_t(1), "zz"}, false, 1, 1, "zz"},
        {"same values: not reopened, back on the first", {int32_t(1), "zz"}, false, 1, 1, "zz"},
        {"same values forced: reopened", {int32_t(1), "zz"}, true, 2, 1, "zz"},
        {"a null element: reopened, its parameter kept", {int32_t(1), nulo}, false, 3, 1, "zz"},
        {"an empty element: reopened too", {Variant(), "zz"}, false, 4, 1, "zz"},
        {"no values: reopened with the parameters as they are", {}, false, 5, 1, "zz"},
        {"a changed value: reopened with it", {int32_t(2), "zz"}, false, 6, 2, "zz"},
        {"a value that excludes rows", {int32_t(1), "uno"}, false, 7, 2, "uno"},
        {"an empty result stays open", {int32_t(100), "zz"}, false, 8, 0, "zz"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (qry.Active() && !qry.IsEmpty())
            qry.Last(); // so that landing on the first record shows
        dtm.ReConsultar(&qry, step.values, step.force);
        EXPECT_EQ(opens, step.opensAfter);
        ASSERT_TRUE(qry.Active());
        if (step.firstNum == 0) {
            EXPECT_TRUE(qry.IsEmpty());
        } else {
            EXPECT_EQ(qry.RecNo(), 1);
            EXPECT_EQ(qry.FieldByName(QStringLiteral("NUM"))->AsInteger(), step.firstNum);
        }
        EXPECT_EQ(qry.Params().ParamByName(QStringLiteral("PST_TXT"))->AsString(), step.txtParam);
    }
}

// The same values are passed three times. The first call opens (1), the second is skipped (still
// 1), and the third has to open (2) because equal parameters do not count while the query is
// closed.
TEST_P(ReConsultarQuery, OverloadWithoutForceSkipsTooButNeverOnAClosedQuery)
{
    dtm.ReConsultar(&qry, {int32_t(1), "zz"});
    dtm.ReConsultar(&qry, {int32_t(1), "zz"});
    EXPECT_EQ(opens, 1);
    qry.Close();
    dtm.ReConsultar(&qry, {int32_t(1), "zz"});
    EXPECT_EQ(opens, 2);
}

TEST_P(ReConsultarQuery, NullInputParameterIsRefusedAndTheQueryStaysClosed)
{
    // Opened first, so that finding it closed at the end shows that the refused call closed it.
    dtm.ReConsultar(&qry, {int32_t(1), "zz"});
    qry.Params().Items(1)->Clear();
    // Only one value is passed, so position 1 keeps the null set above. The message counts from 1:
    // index 1 is "parámetro 2".
    EXPECT_EQ(errorOf([&] { dtm.ReConsultar(&qry, {int32_t(2)}, true); }),
              QStringLiteral("No se ha asignado el parámetro 2 de la consulta QryPrueba"));
    EXPECT_FALSE(qry.Active());
    // What was assigned before the check stays assigned.
    EXPECT_EQ(qry.Params().Items(0)->AsInteger(), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReConsultarQuery,
                         ::testing::Values(datatest::Backend::Sqlite, datatest::Backend::Postgres), datatest::backendName);

// --- conversion by declared type and by the value's own type (SQLite: any value binds) -----------

class ReConsultarSqlite : public ::testing::Test {
protected:
    // Fails instead of skipping: SQLite needs no server, so there is no valid reason for it to be
    // unavailable.
    void SetUp() override
    {
        ASSERT_TRUE(datatest::openBackend(datatest::Backend::Sqlite, db, dir));
        qry.setName(QStringLiteral("QryInsGnDloge"));
        qry.setConnection(&db);
    }
    QTemporaryDir dir;
    sql::TADConnection db;
    sql::TADQuery qry;
    TDtmGnLibre dtm;
};

TEST_F(ReConsultarSqlite, ConvertsEachValueToItsParameter)
{
    struct Row {
        const char *name;
        TFieldType declared;
        Variant value;
        uint16_t type; // of the parameter's value afterwards
        QString text;  // its text
        TFieldType declaredAfter;
    };
    const Row rows[] = {
        {"16-bit takes the low 16 bits", TFieldType::ftSmallint, int32_t(70000), rtl::varSmallint, "4464",
         TFieldType::ftSmallint},
        {"16-bit, negative low half", TFieldType::ftSmallint, int32_t(98304), rtl::varSmallint, "-32768",
         TFieldType::ftSmallint},
        {"16-bit from text", TFieldType::ftSmallint, "12", rtl::varSmallint, "12", TFieldType::ftSmallint},
        {"32-bit from a double rounds", TFieldType::ftInteger, 5.6, rtl::varInteger, "6", TFieldType::ftInteger},
        {"word as 32-bit", TFieldType::ftWord, int16_t(7), rtl::varInteger, "7", TFieldType::ftInteger},
        {"byte as 32-bit", TFieldType::ftByte, int32_t(300), rtl::varInteger, "300", TFieldType::ftInteger},
        {"string from a number", TFieldType::ftString, int32_t(42), rtl::varUString, "42", TFieldType::ftString},
        {"currency as float", TFieldType::ftCurrency, int32_t(3), rtl::varDouble, "3", TFieldType::ftFloat},
        {"date keeps the day", TFieldType::ftDate, Variant::date(43000.75), rtl::varDate, "", TFieldType::ftDate},
        {"date-time from a double", TFieldType::ftDateTime, 43000.5, rtl::varDate, "", TFieldType::ftDateTime},
        {"undeclared, 16-bit value", TFieldType::ftUnknown, int16_t(5), rtl::varSmallint, "5", TFieldType::ftSmallint},
        {"undeclared, byte value", TFieldType::ftUnknown, uint8_t(9), rtl::varInteger, "9", TFieldType::ftInteger},
        {"undeclared, currency value", TFieldType::ftUnknown, rtl::Currency{25000}, rtl::varDouble, "2.5",
         TFieldType::ftFloat},
        {"undeclared, date value", TFieldType::ftUnknown, Variant::date(43000.25), rtl::varDate, "", TFieldType::ftDateTime},
        {"undeclared, OLE text", TFieldType::ftUnknown, Variant::oleStr("abc"), rtl::varUString, "abc",
         TFieldType::ftString},
        {"undeclared, 64-bit goes in unchanged", TFieldType::ftUnknown, int64_t(5000000000LL), rtl::varInt64, "5000000000",
         TFieldType::ftLargeint},
        {"Boolean declared: the value decides", TFieldType::ftBoolean, int32_t(1), rtl::varInteger, "1",
         TFieldType::ftInteger},
        {"Boolean value goes in unchanged", TFieldType::ftBoolean, true, rtl::varBoolean, "True", TFieldType::ftBoolean},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        qry.setSQL({QStringLiteral("SELECT :P AS X")});
        qry.Params().Items(0)->setDataType(row.declared);
        dtm.ReConsultar(&qry, {row.value});
        const db::TParam *p = qry.Params().Items(0);
        EXPECT_EQ(p->Value().type(), row.type);
        if (!row.text.isEmpty()) {
            EXPECT_EQ(rtl::VarToStr(p->Value()), row.text);
        }
        EXPECT_EQ(p->DataType(), row.declaredAfter);
    }
    // The date-only parameter dropped the time; the date-time one kept it.
    qry.setSQL({QStringLiteral("SELECT :P AS X")});
    qry.Params().Items(0)->setDataType(TFieldType::ftDate);
    dtm.ReConsultar(&qry, {Variant::date(43000.75)});
    EXPECT_DOUBLE_EQ(qry.Params().Items(0)->AsDateTime(), 43000.0);
    qry.Params().Items(0)->setDataType(TFieldType::ftDateTime);
    dtm.ReConsultar(&qry, {43000.5}, true);
    EXPECT_DOUBLE_EQ(qry.Params().Items(0)->AsDateTime(), 43000.5);
}

TEST_F(ReConsultarSqlite, FailuresKeepTheirOwnTexts)
{
    qry.setSQL({QStringLiteral("SELECT :A AS A, :B AS B, :C AS C")});
    struct Row {
        const char *name;
        std::function<void()> prepare;
        QVector<Variant> values;
        QString error;
    };
    const Row rows[] = {
        {"third input parameter null",
         [] {},
         {int32_t(1), "x"},
         "No se ha asignado el parámetro 3 de la consulta QryInsGnDloge"},
        {"a null output parameter is no error",
         [&] { qry.Params().Items(2)->setParamType(db::ptOutput); },
         {int32_t(1), "x"},
         "(sin error)"},
        {"more values than parameters",
         [] {},
         {int32_t(1), "x", int32_t(3), int32_t(4)},
         "Índice de lista fuera de límites (3)"},
        {"text that is no number for a 16-bit parameter",
         [&] { qry.Params().Items(0)->setDataType(TFieldType::ftSmallint); },
         {"abc"},
         "Could not convert variant of type (UnicodeString) into type (Integer)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare();
        EXPECT_EQ(errorOf([&] { dtm.ReConsultar(&qry, row.values, true); }), row.error);
    }
}

// --- the client dataset, through the application server --------------------------------------------

TEST(ReConsultarClientDataSet, FetchesAgainOnlyWhenNeeded)
{
    datatest::FakeServerScope server;
    SClientDataSet cds;
    cds.setName(QStringLiteral("QryRemota"));
    cds.setProviderName(QStringLiteral("DtsPPrueba"));
    cds.setRemoteServer(&server.connection);
    // There is no SQL text to take parameters from, so they are declared by hand. Their order of
    // creation is the order of the values.
    cds.Params().CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_DESDE"), db::ptInput);
    cds.Params().CreateParam(TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"), db::ptInput);
    TDtmGnLibre dtm;

    EXPECT_EQ(errorOf([&] { dtm.ReConsultar(&cds, {int32_t(10)}); }),
              QStringLiteral("No se ha asignado el parámetro 2 de la consulta QryRemota"));
    EXPECT_FALSE(cds.Active());
    // The null parameter is refused before any request goes to the server.
    EXPECT_EQ(server.service.fetches().size(), 0);

    // The second value does not fit 16 bits: 70001 - 65536 = 4465 is what must reach the server,
    // as a varSmallint.
    dtm.ReConsultar(&cds, {int32_t(10), int32_t(70001)});
    ASSERT_EQ(server.service.fetches().size(), 1);
    const auto sent = server.service.fetches().last().params;
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].value.type(), rtl::varSmallint);
    EXPECT_EQ(sent[1].value.toInt(), 4465);
    // The first record's NUM follows PIN_DESDE, 10 here and 11 at the end, so it shows which
    // request the data came from.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NUM"))->AsInteger(), 10);

    cds.Last();
    // 4465 as 32-bit equals the 16-bit parameter: same values, no fetch, back on the first record.
    dtm.ReConsultar(&cds, {int32_t(10), int32_t(4465)});
    EXPECT_EQ(server.service.fetches().size(), 1);
    EXPECT_EQ(cds.RecNo(), 1);

    // The values are the same again, so only the force flag can account for the second fetch; the
    // third comes from the changed PIN_DESDE.
    dtm.ReConsultar(&cds, {int32_t(10), int32_t(4465)}, true);
    EXPECT_EQ(server.service.fetches().size(), 2);
    dtm.ReConsultar(&cds, {int32_t(11), int32_t(4465)});
    EXPECT_EQ(server.service.fetches().size(), 3);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NUM"))->AsInteger(), 11);
}

} // namespace
