// The direct connection and its queries: statement text (parameters, dialect sections), then the same
// cases on a SQLite file and, when QANTOR_TEST_PG_URL names a PostgreSQL server, on PostgreSQL.
#include "platform/db/params.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/sql/connection.h"
#include "platform/sql/query.h"
#include "platform/sql/sessionstate.h"
#include "platform/sql/sqlnames.h"
#include "platform/sql/sqltext.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

using namespace Qt::StringLiterals;

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// --- statement text -----------------------------------------------------------------------------

struct PositionalRow {
    // Shown by SCOPED_TRACE, so a failure inside the loop says which row it came from.
    const char *name;
    QString sql;
    QString text;
    // One entry per marker in text, in marker order, so a name used twice is listed twice: A = :PA
    // AND B = :PB OR A = :PA gives PA, PB, PA. Binding by position depends on this.
    QStringList names;
};

TEST(SqlText, ParametersBecomePositionalMarkers)
{
    const PositionalRow rows[] = {
        {"one parameter",
         u"WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)"_s,
         u"WHERE UPPER (COD_PROG) = UPPER (?)"_s,
         {u"PSTCODPROG"_s}},
        {"repeated in order",
         u"A = :PA AND B = :PB OR A = :PA"_s,
         u"A = ? AND B = ? OR A = ?"_s,
         {u"PA"_s, u"PB"_s, u"PA"_s}},
        {"quoted text",
         u"A = ':NO' AND B = :SI AND C = 'it''s :NO'"_s,
         u"A = ':NO' AND B = ? AND C = 'it''s :NO'"_s,
         {u"SI"_s}},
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
    // The two sections spell their marks in different cases, and both must be recognised. A driver
    // that no section names loses both of them, which leaves SELECT 1; for SQLITE.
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
    // The driver asked for is the one the section names, so the error comes from the missing end
    // mark alone and not from a section being dropped.
    try {
        sql::applyDialectSections(u"SELECT 1 {IF PG} LIMIT 1"_s, u"PG"_s);
        FAIL() << "an open section was accepted";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_EQ(e.message(), u"Falta {fi} en la sentencia"_s);
    }
}

// --- names and order lists spliced into statements ----------------------------------------------

struct AcceptRow {
    const char *name;
    QString text;
    bool accepted;
};

// Taking the array by reference lets the compiler deduce N, so a table can grow without a count to
// update. The check is a plain function pointer, which both IsIdentifier and IsOrderList fit.
template <size_t N>
void expectAccepted(const AcceptRow (&rows)[N], bool (*check)(const QString &))
{
    for (const AcceptRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(check(row.text), row.accepted);
    }
}

TEST(SqlNames, IdentifiersTheProductsTake)
{
    // The limits are tested on both sides: 128 characters pass and 129 fail, three dotted parts
    // pass and four fail. Quotes or brackets admit blanks, but an empty or unclosed quoted name
    // and a control character are refused. U+1D400 takes two UTF-16 units, so letters must be read
    // as whole code points; 0xD835, its first half alone, is refused.
    const AcceptRow rows[] = {
        {"plain", u"GN_DLOGE"_s, true},
        {"lower case", u"t_nume"_s, true},
        {"letters beyond ASCII", u"RMT_AÑO"_s, true},
        {"another alphabet", u"Таблица_1"_s, true},
        {"letter outside the basic plane", u"T_\U0001D400"_s, true},
        {"dollar and hash", u"T$NUM#1"_s, true},
        {"quoted", u"\"T_NUME\""_s, true},
        {"quoted with blanks and accents", u"\"Nombre Completo Año\""_s, true},
        {"quoted with a doubled quote", u"\"A\"\"B\""_s, true},
        {"bracketed", u"[Nombre Completo]"_s, true},
        {"schema-qualified", u"qantor.T_NUME"_s, true},
        {"three parts, quoted in the middle", u"base.\"Esquema\".T_NUME"_s, true},
        {"128 characters", QString(128, u'A'), true},
        {"empty", u""_s, false},
        {"statement after it", u"T_NUME; DELETE FROM GN_CORMT"_s, false},
        {"comment after it", u"T_NUME--"_s, false},
        {"blank inside", u"T NUME"_s, false},
        {"digit first", u"1T"_s, false},
        {"quote not closed", u"\"T_NUME"_s, false},
        {"quote closed early", u"\"T\"X\""_s, false},
        {"empty quotes", u"\"\""_s, false},
        {"control character in quotes", u"\"T\nX\""_s, false},
        {"four parts", u"a.b.c.d"_s, false},
        {"dot at the end", u"qantor."_s, false},
        {"blank around the dot", u"qantor . T"_s, false},
        {"129 characters", QString(129, u'A'), false},
        {"expression", u"1) FROM GN_CORMT --"_s, false},
        {"lone surrogate", QString(QChar(0xD835)), false},
    };
    expectAccepted(rows, sql::IsIdentifier);
}

TEST(SqlNames, OrderLists)
{
    // An item is a column, a column number or a call, then optionally COLLATE with a name, a
    // direction and NULLS FIRST or LAST, in that order. A keyword in first place counts as a
    // column name, hence ASC alone passes. The two longest rows are well-formed lists, so length
    // alone decides: 1999 * 2 + 2 = 4000 characters pass, 2000 * 2 + 1 = 4001 do not.
    const AcceptRow rows[] = {
        {"one column", u"NOM"_s, true},
        {"column number", u"2"_s, true},
        {"qualified, direction, number", u"t_ord.b desc, 1"_s, true},
        {"function call", u"UPPER(NOM)"_s, true},
        {"nested calls with text and number", u"COALESCE(UPPER(NOM), '', 'it''s'), ROUND(SALARIO, 2)"_s, true},
        {"call without arguments", u"RANDOM()"_s, true},
        {"nulls last", u"NOM NULLS LAST"_s, true},
        {"everything on one item", u"NOM COLLATE NOCASE DESC NULLS FIRST"_s, true},
        {"quoted names", u"\"Nombre Completo\", t.\"Año\" ASC"_s, true},
        {"quoted collation", u"NOM COLLATE \"C\""_s, true},
        {"letters beyond ASCII", u"AÑO"_s, true},
        {"blanks and line breaks between words", u"  A\r\n DESC ,\tB  "_s, true},
        {"keywords in any case", u"a Desc nulls Last"_s, true},
        {"a column called ASC", u"ASC"_s, true},
        {"empty", u""_s, false},
        {"blanks only", u"   "_s, false},
        {"trailing comma", u"A,"_s, false},
        {"two directions", u"A DESC DESC"_s, false},
        {"direction before collation", u"A DESC COLLATE NOCASE"_s, false},
        {"NULLS without its word", u"A NULLS"_s, false},
        {"COLLATE without a name", u"A COLLATE"_s, false},
        {"statement separator", u"A; DROP TABLE T_ORD"_s, false},
        {"separator at the end", u"A;"_s, false},
        {"line comment", u"A -- x"_s, false},
        {"block comment", u"A /* x */"_s, false},
        {"subquery", u"(SELECT 1)"_s, false},
        {"subquery after a column", u"A, (SELECT MAX(B) FROM T)"_s, false},
        {"subquery as an argument", u"COALESCE((SELECT 1), A)"_s, false},
        {"query words in a call", u"EXISTS(SELECT 1 FROM T)"_s, false},
        {"operator", u"A + B"_s, false},
        {"CASE expression", u"CASE WHEN A = 1 THEN 0 END"_s, false},
        {"text not closed", u"COALESCE(A, 'x)"_s, false},
        {"backslash in text", u"COALESCE(A, '\\')"_s, false},
        {"call not closed", u"UPPER(NOM"_s, false},
        {"union", u"A UNION SELECT 1"_s, false},
        {"nested 16 deep", QString(u"F("_s).repeated(16) + u"A"_s + QString(u")"_s).repeated(16), true},
        {"nested 17 deep", QString(u"F("_s).repeated(17) + u"A"_s + QString(u")"_s).repeated(17), false},
        {"4,000 characters", u"A,"_s.repeated(1999) + u"AB"_s, true},
        {"4,001 characters", u"A,"_s.repeated(2000) + u"A"_s, false},
    };
    expectAccepted(rows, sql::IsOrderList);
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
                           u"DATABASE="_s + u.path().mid(1), u"USER_NAME="_s + u.userName(), u"PASSWORD="_s + u.password()};
        }
        db.Open();
        // A temporary table lives as long as this test's session, on both products.
        db.ExecSQL(u"CREATE TEMPORARY TABLE T_PRUEBA (COD SMALLINT NOT NULL, NUM INTEGER, TXT VARCHAR(20),"
                   " GRANDE BIGINT, IMPORTE DOUBLE PRECISION)"_s);
    }

    // The identifier that driverId() reports and that stands in square brackets before the
    // connection's error messages; the tests build their expected texts from it.
    QString id() const { return GetParam() == Backend::Sqlite ? u"SQLITE"_s : u"PG"_s; }

    // Adds one row and checks that exactly one was counted. The values come as variants so that a
    // test can pass Null, and each parameter is given its field type separately, so a null still
    // has one. GRANDE and IMPORTE stay null.
    void insert(int cod, const rtl::Variant &num, const rtl::Variant &txt)
    {
        db::TParams params;
        // The cast narrows without a check, so cod must fit in 16 bits.
        params.CreateParam(db::TFieldType::ftSmallint, u"PSM_COD"_s, db::ptInput)->setAsSmallInt(int16_t(cod));
        params.CreateParam(db::TFieldType::ftInteger, u"PIN_NUM"_s, db::ptInput)->setValue(num);
        params.CreateParam(db::TFieldType::ftString, u"PST_TXT"_s, db::ptInput)->setValue(txt);
        EXPECT_EQ(db.ExecSQL(u"INSERT INTO T_PRUEBA (COD, NUM, TXT) VALUES (:PSM_COD, :PIN_NUM, :PST_TXT)"_s, params), 1);
    }

    // Members are destroyed in reverse order, so db goes before the directory that holds its
    // SQLite file. Swapping the two declarations would remove the directory while the connection
    // object still exists.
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
    query.setSQL(
        {u"SELECT COD, NUM, TXT"_s, u"FROM T_PRUEBA"_s, u"WHERE COD >= :PSM_DESDE OR TXT = :PST_TXT"_s, u"ORDER BY COD"_s});
    EXPECT_EQ(query.Text(),
              u"SELECT COD, NUM, TXT\r\nFROM T_PRUEBA\r\nWHERE COD >= :PSM_DESDE OR TXT = :PST_TXT\r\nORDER BY COD\r\n"_s);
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
    // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so any step that narrows
    // it to 32 bits changes the result.
    params.CreateParam(db::TFieldType::ftLargeint, u"G"_s, db::ptInput)->setAsLargeInt(5000000000LL);
    params.CreateParam(db::TFieldType::ftFloat, u"I"_s, db::ptInput)->setAsFloat(1234.5);
    db.ExecSQL(u"INSERT INTO T_PRUEBA (COD, GRANDE, IMPORTE) VALUES (9, :G, :I)"_s, params);
    sql::TADQuery query;
    query.setConnection(&db);
    query.setSQL({u"SELECT GRANDE, IMPORTE FROM T_PRUEBA"_s});
    query.Open();
    // SQLite stores whole numbers in one INTEGER class, so the value does not tell a BIGINT from
    // an INTEGER column. GRANDE must still come out as ftLargeint, where NUM is ftInteger in the
    // test above.
    EXPECT_EQ(query.FieldByName(u"GRANDE"_s)->DataType(), db::TFieldType::ftLargeint);
    EXPECT_EQ(query.FieldByName(u"GRANDE"_s)->AsLargeInt(), 5000000000LL);
    EXPECT_EQ(query.FieldByName(u"IMPORTE"_s)->DataType(), db::TFieldType::ftFloat);
    EXPECT_DOUBLE_EQ(query.FieldByName(u"IMPORTE"_s)->AsFloat(), 1234.5);
}

// The fields come from the statement's columns and not from its rows, so code that looks up a
// field before testing IsEmpty() still finds it. With no current row, its text reads as empty.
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
    // The new text still uses :PST_TXT, so the value set before survives, while :C is new and
    // needs one.
    query.setSQL({u"DELETE FROM T_PRUEBA WHERE TXT = :PST_TXT AND COD > :C"_s});
    query.Params().ParamByName(u"C"_s)->setAsInteger(1);
    query.ExecSQL();
    // Both rows have the text a, but only COD 2 is greater than 1. Had the value of PST_TXT been
    // lost, the comparison with null would match nothing and the count would be 0.
    EXPECT_EQ(query.RowsAffected(), 1);
}

TEST_P(SqlDatabaseTest, FailuresNameTheDriverAndTheMissingPiece)
{
    sql::TADQuery query;
    query.setName(u"QryPrueba"_s);
    query.setSQL({u"SELECT COD FROM T_PRUEBA WHERE COD = :FALTA"_s});
    // Runs f and returns the text of its EDatabaseError, or a fixed text when nothing is thrown,
    // so one comparison covers both outcomes. Exceptions of other types pass through.
    const auto message = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const rtl::EDatabaseError &e) {
            return e.message();
        }
        return u"(sin error)"_s;
    };
    // The parameter has no value yet either, but the missing connection is what gets reported. The
    // name of the query leads the message.
    EXPECT_EQ(message([&] { query.Open(); }), u"QryPrueba: Falta la conexión"_s);
    query.setConnection(&db);
    // This removes the entry that setSQL made, so the marker :FALTA is left without a parameter to
    // take its value from.
    query.Params().Clear();
    EXPECT_EQ(message([&] { query.Open(); }), u"QryPrueba: Parámetro 'FALTA' no encontrado"_s);
    // Only the start is compared, because the rest is worded differently by each product.
    EXPECT_TRUE(message([&] { db.ExecSQL(u"SELECT * FROM NO_EXISTE"_s); }).startsWith(u"[%1] "_s.arg(id())));
    query.setSQL({u"DELETE FROM T_PRUEBA"_s});
    EXPECT_EQ(message([&] { query.Open(); }), u"QryPrueba: La sentencia no devuelve filas"_s);

    // Setting an unknown driver name raises nothing; the error comes when the connection is
    // opened, and the connection stays closed.
    sql::TADConnection unknown;
    unknown.setDriverName(u"DBASE"_s);
    EXPECT_EQ(message([&] { unknown.Open(); }), u"Controlador de base de datos desconocido: \"DBASE\""_s);
    EXPECT_FALSE(unknown.Connected());

    QString fromOtherThread;
    // The error has to be caught inside the thread, since an exception that leaves a thread's
    // function ends the program. join() waits for the thread, so fromOtherThread can be read
    // afterwards without a lock.
    std::thread([&] { fromOtherThread = message([&] { db.ExecSQL(u"DELETE FROM T_PRUEBA"_s); }); }).join();
    EXPECT_EQ(fromOtherThread, u"La conexión %1 pertenece a otro hilo"_s.arg(db.describe()));
}

TEST_P(SqlDatabaseTest, TransactionsAndSavepoints)
{
    // Uses a new query for each call, so the number comes from the table as it is now and not from
    // rows read earlier.
    const auto count = [&] {
        sql::TADQuery q;
        q.setConnection(&db);
        q.setSQL({u"SELECT COUNT(*) AS N FROM T_PRUEBA"_s});
        q.Open();
        return q.FieldByName(u"N"_s)->AsInteger();
    };
    const auto message = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const rtl::EDatabaseError &e) {
            return e.message();
        }
        return u"(sin error)"_s;
    };
    EXPECT_FALSE(db.InTransaction());
    db.StartTransaction();
    EXPECT_TRUE(db.InTransaction());
    // The refused second start leaves the first transaction open; the inserts and the Commit()
    // below still belong to it.
    EXPECT_EQ(message([&] { db.StartTransaction(); }),
              u"[%1] Ya hay una transacción abierta en %2"_s.arg(id(), db.describe()));
    insert(1, rtl::Variant(int32_t(1)), rtl::Variant(u"a"_s));
    db.Savepoint(u"paso"_s);
    insert(2, rtl::Variant(int32_t(2)), rtl::Variant(u"b"_s));
    // Undoes row 2, inserted after the savepoint, and keeps row 1. The savepoint itself survives a
    // rollback to it, which is why it can still be released on the next line.
    db.RollbackToSavepoint(u"paso"_s);
    db.ReleaseSavepoint(u"paso"_s);
    insert(3, rtl::Variant(int32_t(3)), rtl::Variant(u"c"_s));
    db.Commit();
    EXPECT_FALSE(db.InTransaction());
    // Rows 1 and 3 remain.
    EXPECT_EQ(count(), 2);

    db.StartTransaction();
    insert(4, rtl::Variant(int32_t(4)), rtl::Variant(u"d"_s));
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(message([&] { db.Rollback(); }), u"(sin error)"_s); // nothing open: nothing to do
    // Commit() with nothing open is an error, unlike Rollback(), which can therefore be called in
    // clean-up code without asking first.
    EXPECT_EQ(message([&] { db.Commit(); }), u"[%1] No hay una transacción abierta en %2"_s.arg(id(), db.describe()));

    // A transaction opened and ended by plain statements counts as well.
    db.ExecSQL(u"begin"_s);
    EXPECT_TRUE(db.InTransaction());
    insert(5, rtl::Variant(int32_t(5)), rtl::Variant(u"e"_s));
    db.Rollback();
    EXPECT_EQ(count(), 2);
    // Blanks around the statement, a closing semicolon and the optional word TRANSACTION must not
    // hide the start or end of a transaction.
    db.ExecSQL(u" BEGIN TRANSACTION "_s);
    EXPECT_TRUE(db.InTransaction());
    db.ExecSQL(u"COMMIT;"_s);
    EXPECT_FALSE(db.InTransaction());
    sql::TADQuery statement; // a query's statement counts as well
    statement.setConnection(&db);
    statement.setSQL({u"START TRANSACTION"_s});
    // SQLite has no START TRANSACTION statement, so it gets a form of its own that also carries an
    // extra word after BEGIN.
    if (GetParam() == Backend::Sqlite)
        statement.setSQL({u"BEGIN DEFERRED"_s});
    statement.ExecSQL();
    EXPECT_TRUE(db.InTransaction());
    statement.setSQL({u"ROLLBACK TRANSACTION"_s});
    statement.ExecSQL();
    EXPECT_FALSE(db.InTransaction());

    // SQLite itself would accept a SAVEPOINT outside a transaction and open one with it. The
    // connection refuses it, so both products behave alike.
    EXPECT_EQ(message([&] { db.Savepoint(u"paso"_s); }),
              u"[%1] No hay una transacción abierta en %2"_s.arg(id(), db.describe()));
    db.StartTransaction();
    // The name becomes part of the statement and cannot be sent as a parameter, so it is checked
    // first. The refusal leaves the transaction open.
    EXPECT_EQ(message([&] { db.Savepoint(u"paso; DROP TABLE T_PRUEBA"_s); }),
              u"[%1] Nombre de punto de recuperación no válido: 'paso; DROP TABLE T_PRUEBA'"_s.arg(id()));
    EXPECT_TRUE(db.InTransaction());
    // Closing the session ends what it had open.
    db.Close();
    EXPECT_FALSE(db.InTransaction());
    // The connection is closed here, so starting a transaction has to connect again. T_PRUEBA went
    // with the old session, so nothing from here on may use it.
    db.StartTransaction();
    db.Commit();
}

TEST_P(SqlDatabaseTest, AfterConnectRunsOnEveryConnect)
{
    QStringList seen;
    // The handler refers to a local of this test, while db lives until the fixture is destroyed,
    // so nothing may connect once the body has ended.
    db.AfterConnect = [&](sql::TADConnection &c) { seen.append(c.driverId()); };
    db.Close();
    db.Open();
    db.Open(); // already connected: no second event
    db.Close();
    // Running a statement on a closed connection opens it, which gives the second event. SELECT 1
    // needs no table, and the temporary one is gone after Close().
    db.ExecSQL(u"SELECT 1"_s);
    EXPECT_EQ(seen, (QStringList{id(), id()}));
}

TEST_P(SqlDatabaseTest, BeforeConnectMayRefuseTheConnect)
{
    QStringList seen;
    db.Close();
    // The handler runs while the connection is still closed. What it throws comes out of Open()
    // unchanged, and neither the connect nor AfterConnect follows.
    db.BeforeConnect = [&](sql::TADConnection &c) {
        seen.append(u"antes "_s + (c.Connected() ? u"abierta"_s : u"cerrada"_s));
        throw rtl::EDatabaseError(u"Falta configurar la conexión"_s);
    };
    db.AfterConnect = [&](sql::TADConnection &) { seen.append(u"después"_s); };
    try {
        db.Open();
        ADD_FAILURE() << "se conectó";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_EQ(e.message(), u"Falta configurar la conexión"_s);
    }
    EXPECT_FALSE(db.Connected());
    // Replaces the refusing handler; the same connection object can then connect without being set
    // up again.
    db.BeforeConnect = [&](sql::TADConnection &) { seen.append(u"antes"_s); };
    db.ExecSQL(u"SELECT 1"_s);
    // The refused attempt leaves one entry and the successful one leaves two, with the event
    // before the connect ahead of the one after it.
    EXPECT_EQ(seen, (QStringList{u"antes cerrada"_s, u"antes"_s, u"después"_s}));
}

// Whether a transaction is open is what the database says, however the caller opened or ended it.
TEST_P(SqlDatabaseTest, TransactionStateIsTheDatabasesOwn)
{
    struct Row {
        const char *name;
        Backend backend;
        QString open, close;
    } rows[] = {
        {"serializable", Backend::Postgres, u"BEGIN ISOLATION LEVEL SERIALIZABLE"_s, u"COMMIT"_s},
        {"start with isolation", Backend::Postgres, u"START TRANSACTION ISOLATION LEVEL REPEATABLE READ"_s, u"ROLLBACK"_s},
        {"read write", Backend::Postgres, u"BEGIN READ WRITE"_s, u"END"_s},
        {"comment after", Backend::Postgres, u"BEGIN; -- del llamador"_s, u"COMMIT; -- fin"_s},
        {"immediate transaction", Backend::Sqlite, u"BEGIN IMMEDIATE TRANSACTION"_s, u"COMMIT TRANSACTION"_s},
        {"exclusive", Backend::Sqlite, u"BEGIN EXCLUSIVE TRANSACTION"_s, u"ROLLBACK TRANSACTION"_s},
        {"deferred, comment before", Backend::Sqlite, u"/* del llamador */ BEGIN DEFERRED TRANSACTION"_s, u"END"_s},
    };
    for (const Row &row : rows) {
        if (row.backend != GetParam())
            continue;
        SCOPED_TRACE(row.name);
        db.ExecSQL(row.open);
        EXPECT_TRUE(db.InTransaction());
        EXPECT_THROW(db.StartTransaction(), rtl::EDatabaseError);
        db.ExecSQL(row.close);
        EXPECT_FALSE(db.InTransaction());
        db.StartTransaction(); // nothing is left open behind the connection's back
        db.Commit();
    }
}

// The session behind the connection ended by the database (a restart, a killed backend): the next
// statement finds it gone and works on a new one; a read cut while it runs is read again, a write
// cut while it runs is not repeated and says so.
TEST_P(SqlDatabaseTest, ALostSessionIsOpenedAgain)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "un archivo SQLite no tiene sesión que perder";
    const auto backend = [&] {
        sql::TADQuery q;
        q.setConnection(&db);
        q.setSQL({u"SELECT pg_backend_pid() AS PID"_s});
        q.Open();
        return q.FieldByName(u"PID"_s)->AsInteger();
    };
    // Ends the session `pid` from a connection of its own, after `delayMs`.
    const auto terminate = [&](int pid, int delayMs) {
        return std::thread([this, pid, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            sql::TADConnection killer;
            killer.setDriverName(u"PG"_s);
            killer.Params() = db.Params();
            killer.ExecSQL(u"SELECT pg_terminate_backend(%1)"_s.arg(pid));
            killer.Close();
        });
    };
    int connects = 0;
    db.AfterConnect = [&](sql::TADConnection &) { ++connects; };

    int before = backend();
    terminate(before, 0).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));                 // the farewell reaches the socket
    EXPECT_NO_THROW(db.ExecSQL(u"CREATE TEMPORARY TABLE T_OTRA (N INTEGER)"_s)); // a write, sent on the new session
    EXPECT_NE(backend(), before);
    EXPECT_EQ(connects, 1);

    // A read cut while it runs is read again on a new session.
    before = backend();
    std::thread cut = terminate(before, 300);
    sql::TADQuery slow;
    slow.setConnection(&db);
    slow.setSQL({u"SELECT 7 AS N FROM pg_sleep(1.5)"_s});
    QString readError;
    try {
        slow.Open();
    } catch (const rtl::EDatabaseError &e) {
        readError = e.message();
    }
    cut.join();
    EXPECT_EQ(readError, QString());
    EXPECT_EQ(slow.FieldByName(u"N"_s)->AsInteger(), 7);
    EXPECT_EQ(connects, 2);

    // A write cut while it runs is not sent again.
    before = backend();
    cut = terminate(before, 300);
    QString error;
    try {
        db.ExecSQL(u"CREATE TEMPORARY TABLE T_CORTADA AS SELECT 1 AS N FROM pg_sleep(1.5)"_s);
    } catch (const rtl::EDatabaseError &e) {
        error = e.message();
    }
    cut.join();
    EXPECT_EQ(error, u"[PG] Se perdió la conexión con la base de datos %1 mientras se ejecutaba una instrucción que "
                     "escribe; no se repite porque pudo haber llegado a la base de datos. La conexión se restableció; "
                     "compruebe si el cambio quedó hecho antes de repetirlo."_s.arg(db.describe()));
    EXPECT_EQ(connects, 3);
    EXPECT_NO_THROW(db.ExecSQL(u"CREATE TEMPORARY TABLE T_CORTADA (N INTEGER)"_s)); // it never was

    // A transaction that went with its session is reported, not continued as if nothing happened.
    db.StartTransaction();
    terminate(backend(), 0).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
        db.ExecSQL(u"CREATE TEMPORARY TABLE T_EN_TRANSACCION (N INTEGER)"_s);
        ADD_FAILURE() << "la transacción perdida pasó inadvertida";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(u"con una transacción abierta"_s)) << e.message().toStdString();
    }
    EXPECT_FALSE(db.InTransaction());
    db.Rollback(); // the caller's cleanup finds nothing to undo
    EXPECT_GT(backend(), 0);
}

// The function names each run after its backend, so reports end in /SQLite or /PostgreSQL and not
// in an index. GoogleTest needs these names to be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Backends, SqlDatabaseTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

// Qt refuses a statement on a connection that is no longer open and leaves no error; the error of
// that statement says the session is gone. Any other outcome is left as the driver gave it.
TEST(SqlSessionState, AStatementRefusedWithoutAnErrorOnAClosedSessionGetsOne)
{
    QTemporaryDir dir;
    const QString name = u"prueba-sesion-cerrada"_s;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(dir.filePath(u"prueba.db"_s));
        ASSERT_TRUE(db.open());
        QSqlQuery fine(db);
        ASSERT_TRUE(fine.exec(u"SELECT 1"_s));
        EXPECT_EQ(sql::statementError(fine).type(), QSqlError::NoError);
        QSqlQuery wrong(db);
        ASSERT_FALSE(wrong.exec(u"SELEC 1"_s));
        EXPECT_EQ(sql::statementError(wrong).type(), wrong.lastError().type());
        EXPECT_EQ(sql::statementError(wrong).databaseText(), wrong.lastError().databaseText());

        db.close();
        QSqlQuery refused(db);
        ASSERT_FALSE(refused.exec(u"SELECT 1"_s));
        ASSERT_EQ(refused.lastError().type(), QSqlError::NoError); // what Qt leaves
        const QSqlError said = sql::statementError(refused);
        EXPECT_EQ(said.type(), QSqlError::ConnectionError);
        EXPECT_EQ(said.driverText(), u"la sesión con la base de datos ya no está abierta"_s);
        EXPECT_EQ(sql::statementError(db, QSqlError()).type(), QSqlError::ConnectionError);
    }
    QSqlDatabase::removeDatabase(name);
}

TEST(SqlConnection, SqliteFileComesFromDriverIdParameter)
{
    QTemporaryDir dir;
    sql::TADConnection db;
    // setDriverName is not called: the DriverID entry alone selects the driver, and its lower-case
    // value is reported as SQLITE.
    db.Params() = {u"DriverID=sqlite"_s, u"DATABASE="_s + dir.filePath(u"x.db"_s)};
    db.Open();
    EXPECT_EQ(db.driverId(), u"SQLITE"_s);
    // Creating a table affects no rows, so the count is 0 and not an error value.
    EXPECT_EQ(db.ExecSQL(u"CREATE TABLE A (B INTEGER)"_s), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath(u"x.db"_s)));
}

TEST(SqlConversions, DatesTravelAsLocalDateTimes)
{
    // 31 December 2017 10:00 and a moment before 1899 (the time is the absolute fraction).
    struct Row {
        const char *name;
        // Whole days from 30 December 1899, with the time as a fraction. For -1.5 the day part -1
        // gives 29 December and the fraction 0.5 gives noon; plain addition would give noon on the
        // 28th. 10.0 / 24 has no exact binary form, yet the result must equal 10:00 to the
        // millisecond.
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
    // A null keeps the type of its field kind: ftInteger gives a null variant of type int, not one
    // without a type.
    EXPECT_EQ(sql::toQVariant(rtl::Variant::Null(), int(db::TFieldType::ftInteger)).metaType(), QMetaType::fromType<int>());
}

} // namespace
