// The direct connection and its queries: statement text (parameters, dialect sections), then the same
// cases on a SQLite file and, when QANTOR_TEST_PG_URL names a PostgreSQL server, on PostgreSQL.
#include "platform/db/params.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/sql/connection.h"
#include "platform/sql/query.h"
#include "platform/sql/sqltext.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// --- statement text -----------------------------------------------------------------------------

struct PositionalRow {
    const char *name;
    QString sql;
    QString text;
    QStringList names;
};

TEST(SqlText, ParametersBecomePositionalMarkers)
{
    const PositionalRow rows[] = {
        {"one parameter", u"WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)"_s, u"WHERE UPPER (COD_PROG) = UPPER (?)"_s, {u"PSTCODPROG"_s}},
        {"repeated in order", u"A = :PA AND B = :PB OR A = :PA"_s, u"A = ? AND B = ? OR A = ?"_s, {u"PA"_s, u"PB"_s, u"PA"_s}},
        {"quoted text", u"A = ':NO' AND B = :SI AND C = 'it''s :NO'"_s, u"A = ':NO' AND B = ? AND C = 'it''s :NO'"_s, {u"SI"_s}},
        {"quoted identifier", u"SELECT \":NO\" FROM T WHERE X=:SI"_s, u"SELECT \":NO\" FROM T WHERE X=?"_s, {u"SI"_s}},
        {"line comment", u"A = :SI -- :NO\r\nAND B = :OTRO"_s, u"A = ? -- :NO\r\nAND B = ?"_s, {u"SI"_s, u"OTRO"_s}},
        {"block comment", u"/* :NO */ A = :SI"_s, u"/* :NO */ A = ?"_s, {u"SI"_s}},
        {"cast stays", u"A::text = :PST_COD"_s, u"A::text = ?"_s, {u"PST_COD"_s}},
        {"colon alone", u"A = : B"_s, u"A = : B"_s, {}},
        {"name ends at a bracket", u"(UPPER(:PST_COD_USUA))"_s, u"(UPPER(?))"_s, {u"PST_COD_USUA"_s}},
    };
    for (const PositionalRow &row : rows) {
        SCOPED_TRACE(row.name);
        const sql::PositionalSql result = sql::toPositional(row.sql);
        EXPECT_EQ(result.text, row.text);
        EXPECT_EQ(result.names, row.names);
    }
    EXPECT_EQ(sql::parameterNames(u"A = :Pa AND B = :PB OR A = :PA"_s), (QStringList{u"Pa"_s, u"PB"_s}));
}

TEST(SqlText, DialectSectionsKeepTheDriversText)
{
    const QString text = u"SELECT 1{IF MSSQL} WITH (NOLOCK){fi}{if ora} FROM DUAL{FI};"_s;
    struct Row {
        const char *driver;
        QString expected;
    } rows[] = {
        {"MSSQL", u"SELECT 1 WITH (NOLOCK);"_s},
        {"mssql", u"SELECT 1 WITH (NOLOCK);"_s},
        {"ORA", u"SELECT 1 FROM DUAL;"_s},
        {"SQLITE", u"SELECT 1;"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.driver);
        EXPECT_EQ(sql::applyDialectSections(text, QString::fromLatin1(row.driver)), row.expected);
    }
    try {
        sql::applyDialectSections(u"SELECT 1 {IF PG} LIMIT 1"_s, u"PG"_s);
        FAIL() << "an open section was accepted";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_EQ(e.message(), u"Falta {fi} en la sentencia"_s);
    }
}

// --- on a database ------------------------------------------------------------------------------

enum class Backend { Sqlite, Postgres };

class SqlDatabaseTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            ASSERT_TRUE(m_dir.isValid());
            db.setDriverName(u"SQLITE"_s);
            db.Params() = {u"DATABASE="_s + m_dir.filePath(u"prueba.db"_s)};
        } else {
            const QString url = qEnvironmentVariable("QANTOR_TEST_PG_URL");
            if (url.isEmpty())
                GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
            const QUrl u(url);
            db.setDriverName(u"PG"_s);
            db.Params() = {u"SERVER="_s + u.host(), u"PORT="_s + QString::number(u.port(5432)),
                           u"DATABASE="_s + u.path().mid(1), u"USER_NAME="_s + u.userName(),
                           u"PASSWORD="_s + u.password()};
        }
        db.Open();
        // A temporary table lives as long as this test's session, on both products.
        db.ExecSQL(u"CREATE TEMPORARY TABLE T_PRUEBA (COD SMALLINT NOT NULL, NUM INTEGER, TXT VARCHAR(20),"
                   " GRANDE BIGINT, IMPORTE DOUBLE PRECISION)"_s);
    }

    QString id() const { return GetParam() == Backend::Sqlite ? u"SQLITE"_s : u"PG"_s; }

    void insert(int cod, const rtl::Variant &num, const rtl::Variant &txt)
    {
        db::TParams params;
        params.CreateParam(db::TFieldType::ftSmallint, u"PSM_COD"_s, db::ptInput)->setAsSmallInt(int16_t(cod));
        params.CreateParam(db::TFieldType::ftInteger, u"PIN_NUM"_s, db::ptInput)->setValue(num);
        params.CreateParam(db::TFieldType::ftString, u"PST_TXT"_s, db::ptInput)->setValue(txt);
        EXPECT_EQ(db.ExecSQL(u"INSERT INTO T_PRUEBA (COD, NUM, TXT) VALUES (:PSM_COD, :PIN_NUM, :PST_TXT)"_s, params), 1);
    }

    QTemporaryDir m_dir;
    sql::TADConnection db;
};

TEST_P(SqlDatabaseTest, QueryReadsWhatNamedParametersWrote)
{
    insert(1, rtl::Variant(int32_t(10)), rtl::Variant(u"uno"_s));
    insert(2, rtl::Variant::Null(), rtl::Variant(u"dos"_s));
    insert(3, rtl::Variant(int32_t(-7)), rtl::Variant::Null());

    sql::TADQuery query;
    query.setConnection(&db);
    query.setSQL({u"SELECT COD, NUM, TXT"_s, u"FROM T_PRUEBA"_s, u"WHERE COD >= :PSM_DESDE OR TXT = :PST_TXT"_s,
                  u"ORDER BY COD"_s});
    EXPECT_EQ(query.Text(), u"SELECT COD, NUM, TXT\r\nFROM T_PRUEBA\r\nWHERE COD >= :PSM_DESDE OR TXT = :PST_TXT\r\nORDER BY COD\r\n"_s);
    ASSERT_EQ(query.Params().Count(), 2);
    EXPECT_EQ(query.Params()[0].Name(), u"PSM_DESDE"_s);
    query.Params().ParamByName(u"PSM_DESDE"_s)->setAsSmallInt(2);
    query.Params().ParamByName(u"PST_TXT"_s)->setAsString(u"uno"_s);
    query.Open();

    struct Row {
        int cod;
        bool numNull;
        int num;
        QString txt;
    } expected[] = {{1, false, 10, u"uno"_s}, {2, true, 0, u"dos"_s}, {3, false, -7, QString()}};
    ASSERT_EQ(query.RecordCount(), 3);
    EXPECT_EQ(query.FieldByName(u"NUM"_s)->DataType(), db::TFieldType::ftInteger);
    for (const Row &row : expected) {
        SCOPED_TRACE(row.cod);
        EXPECT_EQ(query.FieldByName(u"COD"_s)->AsInteger(), row.cod);
        EXPECT_EQ(query.FieldByName(u"NUM"_s)->IsNull(), row.numNull);
        EXPECT_EQ(query.FieldByName(u"NUM"_s)->AsInteger(), row.num);
        EXPECT_EQ(query.FieldByName(u"TXT"_s)->AsString(), row.txt);
        query.Next();
    }
    EXPECT_TRUE(query.Eof());
}

TEST_P(SqlDatabaseTest, ValuesKeepTheirKind)
{
    db::TParams params;
    params.CreateParam(db::TFieldType::ftLargeint, u"G"_s, db::ptInput)->setAsLargeInt(5000000000LL);
    params.CreateParam(db::TFieldType::ftFloat, u"I"_s, db::ptInput)->setAsFloat(1234.5);
    db.ExecSQL(u"INSERT INTO T_PRUEBA (COD, GRANDE, IMPORTE) VALUES (9, :G, :I)"_s, params);
    sql::TADQuery query;
    query.setConnection(&db);
    query.setSQL({u"SELECT GRANDE, IMPORTE FROM T_PRUEBA"_s});
    query.Open();
    EXPECT_EQ(query.FieldByName(u"GRANDE"_s)->DataType(), db::TFieldType::ftLargeint);
    EXPECT_EQ(query.FieldByName(u"GRANDE"_s)->AsLargeInt(), 5000000000LL);
    EXPECT_EQ(query.FieldByName(u"IMPORTE"_s)->DataType(), db::TFieldType::ftFloat);
    EXPECT_DOUBLE_EQ(query.FieldByName(u"IMPORTE"_s)->AsFloat(), 1234.5);
}

TEST_P(SqlDatabaseTest, AnEmptyResultStillHasItsFields)
{
    sql::TADQuery query;
    query.setConnection(&db);
    query.setSQL({u"SELECT TXT FROM T_PRUEBA WHERE COD = :C"_s});
    query.Params().ParamByName(u"C"_s)->setAsInteger(99);
    query.Open();
    EXPECT_TRUE(query.IsEmpty());
    ASSERT_NE(query.FindField(u"TXT"_s), nullptr);
    EXPECT_EQ(query.FieldByName(u"TXT"_s)->AsString(), QString());
}

TEST_P(SqlDatabaseTest, ExecSqlCountsRowsAndSqlChangesKeepValues)
{
    insert(1, rtl::Variant(int32_t(1)), rtl::Variant(u"a"_s));
    insert(2, rtl::Variant(int32_t(2)), rtl::Variant(u"a"_s));
    sql::TADQuery query;
    query.setConnection(&db);
    query.setSQL({u"DELETE FROM T_PRUEBA WHERE TXT = :PST_TXT"_s});
    query.Params().ParamByName(u"PST_TXT"_s)->setAsString(u"a"_s);
    query.setSQL({u"DELETE FROM T_PRUEBA WHERE TXT = :PST_TXT AND COD > :C"_s});
    query.Params().ParamByName(u"C"_s)->setAsInteger(1);
    query.ExecSQL();
    EXPECT_EQ(query.RowsAffected(), 1);
}

TEST_P(SqlDatabaseTest, FailuresNameTheDriverAndTheMissingPiece)
{
    sql::TADQuery query;
    query.setName(u"QryPrueba"_s);
    query.setSQL({u"SELECT COD FROM T_PRUEBA WHERE COD = :FALTA"_s});
    const auto message = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const rtl::EDatabaseError &e) {
            return e.message();
        }
        return u"(sin error)"_s;
    };
    EXPECT_EQ(message([&] { query.Open(); }), u"QryPrueba: Falta la conexión"_s);
    query.setConnection(&db);
    query.Params().Clear();
    EXPECT_EQ(message([&] { query.Open(); }), u"QryPrueba: Parámetro 'FALTA' no encontrado"_s);
    EXPECT_TRUE(message([&] { db.ExecSQL(u"SELECT * FROM NO_EXISTE"_s); }).startsWith(u"[%1] "_s.arg(id())));
    query.setSQL({u"DELETE FROM T_PRUEBA"_s});
    EXPECT_EQ(message([&] { query.Open(); }), u"QryPrueba: La sentencia no devuelve filas"_s);

    sql::TADConnection unknown;
    unknown.setDriverName(u"DBASE"_s);
    EXPECT_EQ(message([&] { unknown.Open(); }), u"Controlador de base de datos desconocido: \"DBASE\""_s);
    EXPECT_FALSE(unknown.Connected());

    QString fromOtherThread;
    std::thread([&] { fromOtherThread = message([&] { db.ExecSQL(u"DELETE FROM T_PRUEBA"_s); }); }).join();
    EXPECT_EQ(fromOtherThread, u"La conexión %1 pertenece a otro hilo"_s.arg(db.describe()));
}

TEST_P(SqlDatabaseTest, AfterConnectRunsOnEveryConnect)
{
    QStringList seen;
    db.AfterConnect = [&](sql::TADConnection &c) { seen.append(c.driverId()); };
    db.Close();
    db.Open();
    db.Open(); // already connected: no second event
    db.Close();
    db.ExecSQL(u"SELECT 1"_s);
    EXPECT_EQ(seen, (QStringList{id(), id()}));
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlDatabaseTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

TEST(SqlConnection, SqliteFileComesFromDriverIdParameter)
{
    QTemporaryDir dir;
    sql::TADConnection db;
    db.Params() = {u"DriverID=sqlite"_s, u"DATABASE="_s + dir.filePath(u"x.db"_s)};
    db.Open();
    EXPECT_EQ(db.driverId(), u"SQLITE"_s);
    EXPECT_EQ(db.ExecSQL(u"CREATE TABLE A (B INTEGER)"_s), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath(u"x.db"_s)));
}

TEST(SqlConversions, DatesTravelAsLocalDateTimes)
{
    // 31 December 2017 10:00 and a moment before 1899 (the time is the absolute fraction).
    struct Row {
        const char *name;
        rtl::TDateTime value;
        QDateTime expected;
    } rows[] = {
        {"day zero", 0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
        {"2017 at ten", rtl::EncodeDate(2017, 12, 31) + 10.0 / 24, QDateTime(QDate(2017, 12, 31), QTime(10, 0))},
        {"before 1899 at noon", -1.5, QDateTime(QDate(1899, 12, 29), QTime(12, 0))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QVariant value = sql::toQVariant(rtl::Variant::date(row.value), int(db::TFieldType::ftDateTime));
        EXPECT_EQ(value.toDateTime(), row.expected);
    }
    EXPECT_TRUE(sql::toQVariant(rtl::Variant::Null(), int(db::TFieldType::ftInteger)).isNull());
    EXPECT_EQ(sql::toQVariant(rtl::Variant::Null(), int(db::TFieldType::ftInteger)).metaType(), QMetaType::fromType<int>());
}

} // namespace
