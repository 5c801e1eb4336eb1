// Flags, sequence numbers and log entries of the library data module on a SQLite file and, when
// QANTOR_TEST_PG_URL names a database, on PostgreSQL in a schema of the test's own.
#include "UGnLibre/dtmgnlibre.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/textfile.h"
#include "platform/sql/connection.h"
#include "platform/sql/query.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

using namespace Qt::StringLiterals;

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Turns a failure into a value that can be compared. A call that does not fail gives "(sin
// error)", which matches no expected message, and exceptions outside rtl::Exception pass through.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const rtl::Exception &e) {
        return e.message();
    }
    return u"(sin error)"_s;
}

// Read without text mode, so line ends and UTF-8 bytes are compared exactly as stored. A file that
// cannot be opened gives a marker instead of looking like an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(sin archivo)");
}

enum class Backend { Sqlite, Postgres };

// The three tables in the server's shape plus a numbered table T_NUME (COD_EMPR, RMT_NUME).
class BitacoraTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        rtl::TFormatSettings fs;
        fs.DecimalSeparator = u'.';
        settings = std::make_unique<rtl::ScopedFormatSettings>(fs);
        if (GetParam() == Backend::Postgres && qEnvironmentVariable("QANTOR_TEST_PG_URL").isEmpty())
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
        if (GetParam() == Backend::Postgres)
            schema = u"bitacora_%1"_s.arg(QCoreApplication::applicationPid());
        configure(db);
        if (!schema.isEmpty()) {
            db.ExecSQL(u"DROP SCHEMA IF EXISTS %1 CASCADE"_s.arg(schema));
            db.ExecSQL(u"CREATE SCHEMA %1"_s.arg(schema));
            db.ExecSQL(u"SET search_path TO %1"_s.arg(schema));
        }
        const QString audit = u"ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, ACT_ESTA VARCHAR(1) NOT NULL"_s;
        db.ExecSQL(u"CREATE TABLE GN_CORMT (COD_EMPR SMALLINT NOT NULL, NOM_TABL VARCHAR(30) NOT NULL,"
                   " RMT_MAXI INTEGER, PRIMARY KEY (COD_EMPR, NOM_TABL))"_s);
        db.ExecSQL(u"CREATE TABLE GN_DLOGE ("_s + audit
                   + u", COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL,"
                     " COD_PROG VARCHAR(8) NOT NULL, FEC_PROC TIMESTAMP NOT NULL, RMT_ERRO INTEGER NOT NULL,"
                     " RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT,"
                     " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD))"_s);
        db.ExecSQL(u"CREATE TABLE GN_DLOGF ("_s + audit
                   + u", COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL,"
                     " COD_PROG VARCHAR(8) NOT NULL, FEC_PROC TIMESTAMP NOT NULL, RMT_FLAG INTEGER NOT NULL,"
                     " TXT_FLAG TEXT, PRIMARY KEY (COD_EMPR, RMT_FLAG))"_s);
        db.ExecSQL(u"CREATE TABLE T_NUME (COD_EMPR SMALLINT NOT NULL, RMT_NUME INTEGER NOT NULL)"_s);
        db.ExecSQL(u"CREATE TABLE GN_PROGR (COD_PROG VARCHAR(8) NOT NULL PRIMARY KEY)"_s);
        db.ExecSQL(u"INSERT INTO GN_PROGR VALUES ('QNmLiqui')"_s);
        configure(lib.DBGnLibre);
    }

    void TearDown() override
    {
        // On SQLite there is no schema, and the database file disappears with the temporary
        // directory. The connection is checked because SetUp may have failed before it opened.
        if (!schema.isEmpty() && db.Connected())
            db.ExecSQL(u"DROP SCHEMA IF EXISTS %1 CASCADE"_s.arg(schema));
    }

    // The test's database: driver and parameters.
    void address(sql::TADConnection &c)
    {
        if (GetParam() == Backend::Sqlite) {
            c.setDriverName(u"SQLITE"_s);
            c.Params() = {u"DATABASE="_s + dir.filePath(u"gnlibre.db"_s)};
            return;
        }
        const QUrl u(qEnvironmentVariable("QANTOR_TEST_PG_URL"));
        c.setDriverName(u"PG"_s);
        c.Params() = {u"SERVER="_s + u.host(), u"PORT="_s + QString::number(u.port(5432)), u"DATABASE="_s + u.path().mid(1),
                      u"USER_NAME="_s + u.userName(), u"PASSWORD="_s + u.password()};
    }

    // Same database; on PostgreSQL the test's schema once connected.
    void configure(sql::TADConnection &c)
    {
        address(c);
        // The search path belongs to one session, so each further connection must be open before
        // it can be set.
        if (GetParam() == Backend::Postgres && &c != &db) {
            c.Open();
            c.ExecSQL(u"SET search_path TO %1"_s.arg(schema));
        }
    }

    // Reads through db, a different connection from the module's own. Work that the module has not
    // committed is therefore invisible here, and the transaction tests rely on that.
    QVector<QVector<QString>> rows(const QString &select)
    {
        sql::TADQuery q;
        q.setConnection(&db);
        q.setSQL({select});
        q.Open();
        QVector<QVector<QString>> out;
        for (q.First(); !q.Eof(); q.Next()) {
            QVector<QString> row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row << q.Fields()[i]->AsString();
            out << row;
        }
        return out;
    }

    void inicLog(int32_t thread = 1)
    {
        // Passes db as the connection for the log rows. Company 7, process 4242, user demo and
        // program QNmLiqui are the values the tests later expect in the rows.
        lib.InicLog(u"QNmLiqui"_s, 7, 4242, &db, u"demo"_s, rtl::EncodeDate(2024, 1, 31), QString(), thread);
    }

    // Two data modules, each on its own connection and thread, running `numerar` at once; every
    // number they collect from 1 to `total` must be there exactly once, and neither may fail.
    void expectEveryNumberOnce(const std::function<void(TDtmGnLibre &, QVector<int32_t> &)> &numerar, int total)
    {
        QVector<int32_t> numbers[2];
        QString failures[2];
        auto worker = [&](int index) {
            try {
                TDtmGnLibre own;
                configure(own.DBGnLibre);
                numerar(own, numbers[index]);
                own.DBGnLibre.Close();
            } catch (const rtl::Exception &e) {
                failures[index] = e.message();
            }
        };
        std::thread a(worker, 0), b(worker, 1);
        a.join();
        b.join();
        EXPECT_EQ(failures[0], QString());
        EXPECT_EQ(failures[1], QString());
        QSet<int32_t> all;
        for (const auto &list : numbers)
            for (int32_t n : list)
                all.insert(n);
        EXPECT_EQ(all.size(), total);
        for (int32_t n = 1; n <= total; ++n)
            EXPECT_TRUE(all.contains(n)) << n;
    }

    std::unique_ptr<rtl::ScopedFormatSettings> settings;
    // Declared before the connections and so destroyed after them: the SQLite file is closed by
    // the time its directory is removed.
    QTemporaryDir dir;
    QString schema;
    sql::TADConnection db;
    TDtmGnLibre lib;
};

// ---------------------------------------------------------------------------------------------
// Sequence numbers

TEST_P(BitacoraTest, GenerarRmtRaisesCounterAndColumn)
{
    struct Row {
        const char *name;
        const char *counter;    // INSERT into GN_CORMT, or nullptr
        const char *columnRows; // VALUES for T_NUME, or nullptr
        rtl::Variant company;
        const char *table;
        int32_t expected;
        const char *counterAfter; // COD_EMPR|NOM_TABL|RMT_MAXI
    } table[] = {
        {"first number ever", nullptr, "(8, 40)", 7, "t_nume", 1, "7|T_NUME|1"},
        {"counter above column", "(7, 'T_NUME', 10)", "(7, 7)", 7, "T_NUME", 11, "7|T_NUME|11"},
        {"column above counter", "(7, 'T_NUME', 10)", "(7, 15), (7, 3)", 7, "T_NUME", 16, "7|T_NUME|16"},
        {"tie goes to the counter", "(7, 'T_NUME', 10)", "(7, 10)", 7, "T_NUME", 11, "7|T_NUME|11"},
        {"lower-case name, same counter", "(7, 'T_NUME', 10)", nullptr, 7, "t_Nume", 11, "7|T_NUME|11"},
        {"no counter, rows in the column", nullptr, "(7, 20)", 7, "T_NUME", 21, "7|T_NUME|21"},
        {"company cut to 16 bits", nullptr, "(4464, 5)", 70000, "T_NUME", 6, "4464|T_NUME|6"},
        {"company as text", "(7, 'T_NUME', 2)", nullptr, u"7"_s, "T_NUME", 3, "7|T_NUME|3"},
        {"counter row holding null", "(7, 'T_NUME', NULL)", "(7, 4)", 7, "T_NUME", 5, "7|T_NUME|5"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        db.ExecSQL(u"DELETE FROM GN_CORMT"_s);
        db.ExecSQL(u"DELETE FROM T_NUME"_s);
        if (row.counter)
            db.ExecSQL(u"INSERT INTO GN_CORMT VALUES "_s + QString::fromUtf8(row.counter));
        if (row.columnRows)
            db.ExecSQL(u"INSERT INTO T_NUME VALUES "_s + QString::fromUtf8(row.columnRows));
        const rtl::Variant request = rtl::VarArrayOf({row.company, QString::fromUtf8(row.table), u"RMT_NUME"_s});
        EXPECT_EQ(lib.GenerarRMT(request), row.expected);
        const auto counters = rows(u"SELECT COD_EMPR, NOM_TABL, RMT_MAXI FROM GN_CORMT"_s);
        ASSERT_EQ(counters.size(), 1);
        EXPECT_EQ(counters[0].join(u'|'), QString::fromUtf8(row.counterAfter));
    }
    // Numbers keep rising from the counter.
    EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 6);
}

TEST_P(BitacoraTest, GenerarRmtRefusesBeforeAnyStatement)
{
    // A known counter to watch: it must still be 3 after each refusal, so no number was taken and
    // no part of the request's text ran as a statement.
    db.ExecSQL(u"INSERT INTO GN_CORMT VALUES (7, 'T_NUME', 3)"_s);
    struct Row {
        const char *name;
        rtl::Variant request;
        QString error;
    } table[] = {
        {"company not a number", rtl::VarArrayOf({u"siete"_s, u"T_NUME"_s, u"RMT_NUME"_s}),
         u"Could not convert variant of type (UnicodeString) into type (Integer)"_s},
        {"statement in the table name", rtl::VarArrayOf({7, u"T_NUME; DELETE FROM GN_CORMT"_s, u"RMT_NUME"_s}),
         u"Nombre de tabla no válido: 'T_NUME; DELETE FROM GN_CORMT'"_s},
        {"expression as column", rtl::VarArrayOf({7, u"T_NUME"_s, u"1) FROM GN_CORMT --"_s}),
         u"Nombre de columna no válido: '1) FROM GN_CORMT --'"_s},
        {"quote not closed", rtl::VarArrayOf({7, u"\"T_NUME"_s, u"RMT_NUME"_s}), u"Nombre de tabla no válido: '\"T_NUME'"_s},
        {"comment after the table", rtl::VarArrayOf({7, u"T_NUME--"_s, u"RMT_NUME"_s}),
         u"Nombre de tabla no válido: 'T_NUME--'"_s},
        {"empty column", rtl::VarArrayOf({7, u"T_NUME"_s, u""_s}), u"Nombre de columna no válido: ''"_s},
    };
    // The message tells which part was refused and quotes it unchanged, so a caller can see
    // whether the company, the table or the column was at fault.
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { lib.GenerarRMT(row.request); }), row.error);
        EXPECT_EQ(rows(u"SELECT RMT_MAXI FROM GN_CORMT"_s), (QVector<QVector<QString>>{{u"3"_s}}));
    }
}

// Names databases take beyond plain ASCII ones: quoted names (exact case on PostgreSQL), letters of
// any alphabet, a schema in front.
TEST_P(BitacoraTest, GenerarRmtTakesQuotedAndNonAsciiNames)
{
    db.ExecSQL(u"CREATE TABLE \"T_CITA\" (COD_EMPR SMALLINT NOT NULL, \"Rmt Cita\" INTEGER NOT NULL)"_s);
    db.ExecSQL(u"INSERT INTO \"T_CITA\" VALUES (7, 41)"_s);
    db.ExecSQL(u"CREATE TABLE T_AÑO (COD_EMPR SMALLINT NOT NULL, RMT_AÑO INTEGER NOT NULL)"_s);
    db.ExecSQL(u"INSERT INTO T_AÑO VALUES (7, 9)"_s);
    db.ExecSQL(u"INSERT INTO T_NUME VALUES (7, 70)"_s);
    const QString schemaTable = (schema.isEmpty() ? u"main"_s : schema) + u".T_NUME"_s;
    struct Row {
        const char *name;
        QString table, column;
        int32_t expected;
    } table[] = {
        {"quoted table and column", u"\"T_CITA\""_s, u"\"Rmt Cita\""_s, 42},
        {"letters beyond ASCII", u"T_AÑO"_s, u"RMT_AÑO"_s, 10},
        {"schema in front", schemaTable, u"RMT_NUME"_s, 71},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, row.table, row.column})), row.expected);
        EXPECT_EQ(
            rows(u"SELECT RMT_MAXI FROM GN_CORMT WHERE NOM_TABL = '%1'"_s.arg(row.table.toUpper().replace(u"'"_s, u"''"_s))),
            (QVector<QVector<QString>>{{QString::number(row.expected)}}));
    }
}

// The caller's transaction on the data module's connection, opened through the connection or by a
// plain BEGIN: the number is taken inside it and shares its fate.
TEST_P(BitacoraTest, GenerarRmtInsideTheCallersTransaction)
{
    struct Row {
        const char *name;
        bool plainBegin;
        bool commit;
    } table[] = {
        {"opened through the connection, rolled back", false, false},
        {"plain BEGIN, rolled back", true, false},
        {"opened through the connection, committed", false, true},
        {"plain BEGIN, committed", true, true},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        db.ExecSQL(u"DELETE FROM GN_CORMT"_s);
        db.ExecSQL(u"DELETE FROM T_NUME"_s);
        sql::TADConnection &own = lib.DBGnLibre;
        if (row.plainBegin)
            own.ExecSQL(u"BEGIN"_s);
        else
            own.StartTransaction();
        own.ExecSQL(u"INSERT INTO T_NUME VALUES (7, 500)"_s);
        const int32_t number = lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s}));
        EXPECT_EQ(number, 501);           // the caller's own row counts
        EXPECT_TRUE(own.InTransaction()); // neither committed nor ended under the caller
        own.ExecSQL(u"INSERT INTO T_NUME VALUES (7, %1)"_s.arg(number));
        EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 502);
        // Nothing of it is visible to another session yet.
        EXPECT_EQ(rows(u"SELECT COUNT(*) FROM GN_CORMT"_s)[0][0], u"0"_s);
        EXPECT_EQ(rows(u"SELECT COUNT(*) FROM T_NUME"_s)[0][0], u"0"_s);
        if (row.commit) {
            own.Commit();
            EXPECT_EQ(rows(u"SELECT COD_EMPR, NOM_TABL, RMT_MAXI FROM GN_CORMT"_s),
                      (QVector<QVector<QString>>{{u"7"_s, u"T_NUME"_s, u"502"_s}}));
            EXPECT_EQ(rows(u"SELECT RMT_NUME FROM T_NUME ORDER BY RMT_NUME"_s),
                      (QVector<QVector<QString>>{{u"500"_s}, {u"501"_s}}));
        } else {
            own.Rollback();
            EXPECT_EQ(rows(u"SELECT COUNT(*) FROM GN_CORMT"_s)[0][0], u"0"_s);
            EXPECT_EQ(rows(u"SELECT COUNT(*) FROM T_NUME"_s)[0][0], u"0"_s);
        }
        EXPECT_FALSE(own.InTransaction());
    }
    // Alone again, it keeps its own transaction and commits the number itself.
    EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 503);
    EXPECT_FALSE(lib.DBGnLibre.InTransaction());
    EXPECT_EQ(rows(u"SELECT RMT_MAXI FROM GN_CORMT"_s)[0][0], u"503"_s);
}

// However the caller opened its transaction on the data module's connection, the number is taken
// inside it: the caller's own ROLLBACK then undoes the caller's row and the counter alike.
TEST_P(BitacoraTest, GenerarRmtKeepsTheCallersTransactionWhole)
{
    struct Row {
        const char *name;
        Backend backend;
        QString open;
    } table[] = {
        {"serializable", Backend::Postgres, u"BEGIN ISOLATION LEVEL SERIALIZABLE"_s},
        {"start, repeatable read", Backend::Postgres, u"START TRANSACTION ISOLATION LEVEL REPEATABLE READ"_s},
        {"read write", Backend::Postgres, u"BEGIN READ WRITE"_s},
        {"comment after", Backend::Postgres, u"BEGIN; -- del llamador"_s},
        {"plain", Backend::Postgres, u"begin"_s},
        {"immediate transaction", Backend::Sqlite, u"BEGIN IMMEDIATE TRANSACTION"_s},
        {"exclusive transaction", Backend::Sqlite, u"BEGIN EXCLUSIVE TRANSACTION"_s},
        {"deferred transaction", Backend::Sqlite, u"BEGIN DEFERRED TRANSACTION"_s},
        {"comment before", Backend::Sqlite, u"/* del llamador */ BEGIN"_s},
    };
    sql::TADConnection &own = lib.DBGnLibre;
    for (const Row &row : table) {
        if (row.backend != GetParam())
            continue;
        SCOPED_TRACE(row.name);
        own.ExecSQL(row.open);
        own.ExecSQL(u"INSERT INTO T_NUME VALUES (7, 500)"_s);
        EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 501);
        EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 502);
        EXPECT_TRUE(own.InTransaction());
        own.ExecSQL(u"ROLLBACK"_s); // the caller's own statement finds its transaction
        EXPECT_FALSE(own.InTransaction());
        EXPECT_EQ(rows(u"SELECT COUNT(*) FROM T_NUME"_s)[0][0], u"0"_s);
        EXPECT_EQ(rows(u"SELECT COUNT(*) FROM GN_CORMT"_s)[0][0], u"0"_s);
    }
}

// The data module's own connection loses its session (the database restarted, its backend was
// ended): the next numbering and the next log entry work on a new session.
TEST_P(BitacoraTest, TheOwnConnectionComesBackAfterItsSessionWasLost)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "un archivo SQLite no tiene sesión que perder";
    // The test's schema on every session of the data module's connection.
    const auto afterConnect = lib.DBGnLibre.AfterConnect;
    lib.DBGnLibre.AfterConnect = [afterConnect, this](sql::TADConnection &c) {
        if (afterConnect)
            afterConnect(c);
        c.ExecSQL(u"SET search_path TO %1"_s.arg(schema));
    };
    const auto endOwnSession = [&] {
        sql::TADQuery pid;
        pid.setConnection(&lib.DBGnLibre);
        pid.setSQL({u"SELECT pg_backend_pid() AS PID"_s});
        pid.Open();
        db.ExecSQL(u"SELECT pg_terminate_backend(%1)"_s.arg(pid.FieldByName(u"PID"_s)->AsInteger()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the farewell reaches the socket
    };
    EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 1);
    endOwnSession();
    EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 2);
    lib.InicLog(u"QNmLiqui"_s, 7, 4242, &lib.DBGnLibre, u"demo"_s, rtl::EncodeDate(2024, 1, 31), QString(), 1);
    lib.GrabarLogQ2(u"primera"_s);
    endOwnSession();
    lib.GrabarLogQ2(u"segunda"_s);
    EXPECT_EQ(rows(u"SELECT TXT_ERRO FROM GN_DLOGE"_s), (QVector<QVector<QString>>{{u"primera\r\nsegunda"_s}}));
}

// Numbering one counter never waits for another counter's numbering, nor the server's session
// counter (its row of GN_CORMT raised by a login) for either; the same counter waits.
TEST_P(BitacoraTest, GenerarRmtHoldsOnlyItsOwnCounter)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "SQLite tiene un solo escritor a la vez: no hay contadores independientes";
    db.ExecSQL(u"INSERT INTO GN_CORMT VALUES (0, 'GN_SESIO', 40)"_s);
    lib.DBGnLibre.StartTransaction();
    EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 1); // held until the commit
    db.ExecSQL(u"SET lock_timeout = '2s'"_s);
    // The server's login numbering its session.
    EXPECT_EQ(db.ExecSQL(u"UPDATE GN_CORMT SET RMT_MAXI = RMT_MAXI + 1 WHERE COD_EMPR = 0 AND NOM_TABL = 'GN_SESIO'"_s), 1);
    TDtmGnLibre other;
    configure(other.DBGnLibre);
    other.DBGnLibre.ExecSQL(u"SET lock_timeout = '2s'"_s);
    EXPECT_EQ(other.GenerarRMT(rtl::VarArrayOf({7, u"GN_DLOGF"_s, u"RMT_FLAG"_s})), 1); // another table
    EXPECT_EQ(other.GenerarRMT(rtl::VarArrayOf({8, u"T_NUME"_s, u"RMT_NUME"_s})), 1);   // another company
    const QString waited = errorOf([&] { other.GenerarRMT(rtl::VarArrayOf({7, u"t_nume"_s, u"RMT_NUME"_s})); });
    EXPECT_TRUE(waited.contains(u"55P03"_s) || waited.contains(u"lock timeout"_s)) << waited.toStdString();
    lib.DBGnLibre.Commit();
    EXPECT_EQ(other.GenerarRMT(rtl::VarArrayOf({7, u"t_nume"_s, u"RMT_NUME"_s})), 2);
}

// Two connections, each inside a deferred transaction of its own, numbering the same counter at
// once: every number once, and the second waits for the first instead of failing as locked.
TEST_P(BitacoraTest, GenerarRmtInsideDeferredTransactionsAtOnce)
{
    constexpr int kRounds = 15;
    const QString begin = GetParam() == Backend::Sqlite ? u"BEGIN DEFERRED"_s : u"BEGIN"_s;
    expectEveryNumberOnce(
        [&](TDtmGnLibre &own, QVector<int32_t> &numbers) {
            for (int i = 0; i < kRounds; ++i) {
                own.DBGnLibre.ExecSQL(begin);
                numbers << own.GenerarRMT(rtl::VarArrayOf({7, u"GN_DLOGF"_s, u"RMT_FLAG"_s}));
                numbers << own.GenerarRMT(rtl::VarArrayOf({7, u"GN_DLOGF"_s, u"RMT_FLAG"_s}));
                own.DBGnLibre.ExecSQL(u"COMMIT"_s);
            }
        },
        4 * kRounds);
}

// A numbering that fails inside the caller's transaction undoes only itself: the caller's work and
// its transaction go on (on PostgreSQL the failed statement would otherwise abort the transaction).
TEST_P(BitacoraTest, AFailedNumberingLeavesTheCallersTransactionUsable)
{
    sql::TADConnection &own = lib.DBGnLibre;
    own.StartTransaction();
    own.ExecSQL(u"INSERT INTO T_NUME VALUES (7, 50)"_s);
    const QString error = errorOf([&] { lib.GenerarRMT(rtl::VarArrayOf({7, u"NO_EXISTE"_s, u"RMT_NUME"_s})); });
    EXPECT_TRUE(error.startsWith(u"DBGnLibre: ["_s)) << error.toStdString();
    EXPECT_TRUE(own.InTransaction());
    EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 51);
    own.ExecSQL(u"INSERT INTO T_NUME VALUES (7, 51)"_s);
    own.Commit();
    EXPECT_EQ(rows(u"SELECT RMT_NUME FROM T_NUME ORDER BY RMT_NUME"_s), (QVector<QVector<QString>>{{u"50"_s}, {u"51"_s}}));
    EXPECT_EQ(rows(u"SELECT NOM_TABL, RMT_MAXI FROM GN_CORMT"_s), (QVector<QVector<QString>>{{u"T_NUME"_s, u"51"_s}}));
}

TEST_P(BitacoraTest, GenerarRmtOnAMissingTableRollsBack)
{
    const QString error = errorOf([&] { lib.GenerarRMT(rtl::VarArrayOf({7, u"NO_EXISTE"_s, u"RMT_NUME"_s})); });
    // The SQLite text is fixed and compared whole. PostgreSQL words its messages in the server's
    // language, so only the prefix is checked.
    if (GetParam() == Backend::Sqlite)
        EXPECT_EQ(error, u"DBGnLibre: [SQLITE] no such table: NO_EXISTE"_s); // the own connection names itself
    else
        EXPECT_TRUE(error.startsWith(u"DBGnLibre: [PG] "_s)) << error.toStdString();
    // The transaction was ended: the next number is taken normally and nothing was counted.
    EXPECT_EQ(rows(u"SELECT COUNT(*) FROM GN_CORMT"_s)[0][0], u"0"_s);
    EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({7, u"T_NUME"_s, u"RMT_NUME"_s})), 1);
}

// Two data modules, each with its own connection on its own thread, numbering the same company and
// table at once: every number is handed out exactly once.
TEST_P(BitacoraTest, GenerarRmtFromTwoConnectionsNeverRepeats)
{
    constexpr int kPerThread = 40;
    expectEveryNumberOnce(
        [](TDtmGnLibre &own, QVector<int32_t> &numbers) {
            for (int i = 0; i < kPerThread; ++i)
                numbers << own.GenerarRMT(rtl::VarArrayOf({7, u"GN_DLOGF"_s, u"RMT_FLAG"_s}));
        },
        2 * kPerThread);
}

// Three separate processes, each a data module on its own connection, number the same company and
// table at once: the 180 numbers are 1 to 180, each once.
TEST_P(BitacoraTest, GenerarRmtFromThreeProcessesNeverRepeats)
{
    constexpr int kProcesses = 3;
    constexpr int kPerProcess = 60;
    // The layout numerarEnProceso reads: count, schema, driver and then the connection parameters.
    // A dash stands for no schema, since SQLite has none.
    QStringList args{u"--numerar"_s, QString::number(kPerProcess), schema.isEmpty() ? u"-"_s : schema};
    // Not opened; it only serves to work out the driver name and parameters that the children
    // receive.
    sql::TADConnection like;
    address(like);
    args << like.DriverName() << like.Params();
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(QCoreApplication::applicationFilePath(), args);
    }
    // Each child connects and says so; then all start numbering at the same moment.
    for (auto &child : children) {
        // Output may arrive in pieces, so the loop waits until a whole line is there. A child that
        // ends early or stays silent for 30 seconds fails the test and shows what it wrote to
        // stderr.
        while (!child->canReadLine())
            ASSERT_TRUE(child->waitForReadyRead(30000)) << child->readAllStandardError().toStdString();
        ASSERT_EQ(child->readLine().trimmed(), QByteArray("conectado"));
    }
    for (auto &child : children) {
        // Sent after every child has reported its connection, because otherwise the first could
        // finish its 60 numbers before the last had connected and nothing would compete.
        child->write("empiece\n");
        child->closeWriteChannel();
    }
    QSet<int32_t> all;
    int received = 0;
    for (auto &child : children) {
        ASSERT_TRUE(child->waitForFinished(60000)) << "un proceso de numeración no terminó";
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
        // The output ends in a line break, so splitting leaves an empty last piece that must not
        // be counted as a number.
        for (const QByteArray &line : child->readAllStandardOutput().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            ++received;
            all.insert(line.trimmed().toInt());
        }
    }
    // The two counts separate the possible failures: too few lines means lost output, while 180
    // lines with a smaller set means repeated numbers.
    EXPECT_EQ(received, kProcesses * kPerProcess);
    EXPECT_EQ(all.size(), kProcesses * kPerProcess);
    for (int32_t n = 1; n <= kProcesses * kPerProcess; ++n)
        EXPECT_TRUE(all.contains(n)) << n;
    EXPECT_EQ(rows(u"SELECT RMT_MAXI FROM GN_CORMT WHERE NOM_TABL = 'GN_DLOGF'"_s)[0][0], u"180"_s);
}

// ---------------------------------------------------------------------------------------------
// Flags

TEST_P(BitacoraTest, FlagsGoToTheFileAndNumberedRows)
{
    inicLog();
    const QString path = dir.filePath(u"banderas/2024/enero/QNmLiqui.txt"_s);
    lib.InicBanderas(path, &db, u"otro"_s, rtl::EncodeDate(2024, 2, 29));
    EXPECT_TRUE(lib.gBoBanderasAbierto);
    EXPECT_EQ(lib.gStCodUsua, u"demo"_s); // a user code present stays
    lib.GenerarBandera(u"Empleado 1001 sin contrato"_s);
    lib.GenerarBandera(u"Niño: ñandú "_s);
    lib.CerrarBanderas(0, 0);
    EXPECT_FALSE(lib.gBoBanderasAbierto);
    EXPECT_EQ(lib.gQrTemporalB, nullptr);

    EXPECT_EQ(fileBytes(path), QByteArray("Empleado 1001 sin contrato\r\nNi\xC3\xB1o: \xC3\xB1"
                                          "and\xC3\xBA \r\n"));
    const auto flags = rows(u"SELECT ACT_USUA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_FLAG, TXT_FLAG"
                            " FROM GN_DLOGF ORDER BY RMT_FLAG"_s);
    EXPECT_EQ(flags,
              (QVector<QVector<QString>>{
                  {u"demo"_s, u"A"_s, u"7"_s, u"4242"_s, u"demo"_s, u"QNmLiqui"_s, u"1"_s, u"Empleado 1001 sin contrato"_s},
                  {u"demo"_s, u"A"_s, u"7"_s, u"4242"_s, u"demo"_s, u"QNmLiqui"_s, u"2"_s, u"Niño: ñandú "_s}}));
    EXPECT_EQ(rows(u"SELECT COD_EMPR, NOM_TABL, RMT_MAXI FROM GN_CORMT"_s),
              (QVector<QVector<QString>>{{u"7"_s, u"GN_DLOGF"_s, u"2"_s}}));

    // A second run appends to the same file and keeps numbering.
    lib.InicBanderas(path, &db, u"otro"_s, rtl::EncodeDate(2024, 2, 29));
    lib.GenerarBandera(u"tercera"_s);
    lib.CerrarBanderas(0, 0);
    EXPECT_TRUE(fileBytes(path).endsWith("\r\ntercera\r\n"));
    EXPECT_EQ(rows(u"SELECT MAX(RMT_FLAG) FROM GN_DLOGF"_s)[0][0], u"3"_s);
}

TEST_P(BitacoraTest, FlagWithoutAnOpenFileInsertsNothing)
{
    inicLog();
    lib.InicBanderas(dir.filePath(u"b.txt"_s), &db, u"demo"_s, rtl::EncodeDate(2024, 1, 31));
    // Closes the file while the module still believes its flags are open. The write to the file
    // then fails first, before a number is taken or a row inserted, so the file and the table
    // cannot disagree.
    lib.gTxArcBand.CloseFile();
    EXPECT_EQ(errorOf([&] { lib.GenerarBandera(u"perdida"_s); }), u"File not open"_s);
    EXPECT_EQ(rows(u"SELECT COUNT(*) FROM GN_DLOGF"_s)[0][0], u"0"_s);
    EXPECT_EQ(rows(u"SELECT COUNT(*) FROM GN_CORMT"_s)[0][0], u"0"_s); // no number spent
    // With the mark lowered by hand, CerrarBanderas must finish quietly although the file is
    // already closed. After it GenerarBandera reports that the flags were not started instead of
    // "File not open".
    lib.gBoBanderasAbierto = false;
    lib.CerrarBanderas(0, 0);
    EXPECT_EQ(errorOf([&] { lib.GenerarBandera(u"tarde"_s); }), u"Las banderas no se han iniciado"_s);
}

TEST_P(BitacoraTest, InicBanderasNamesABlankProgramAfterTheExecutable)
{
    // The name is what stands between the last backslash and the extension, its own capitals kept
    // and the extension accepted in upper case.
    lib.ExecutablePath = u"C:\\Qantor\\QNmNomin.EXE"_s;
    lib.gStCodProg.clear();
    lib.InicBanderas(dir.filePath(u"b.txt"_s), &db, u"ana"_s, rtl::EncodeDate(2024, 3, 1));
    EXPECT_EQ(lib.gStCodProg, u"QNmNomin"_s);
    EXPECT_EQ(lib.gStCodUsua, u"ana"_s);
    EXPECT_EQ(lib.gDtFecProc, rtl::EncodeDate(2024, 3, 1));
    // The company is 0 because inicLog was not called. isIdentical also compares the variant's
    // type, hence the explicit 16-bit zero.
    EXPECT_TRUE(lib.gDataIB.isIdentical(rtl::VarArrayOf({int16_t(0), u"GN_DLOGF"_s, u"RMT_FLAG"_s})));
    // Two connections are at work: log rows go through the one the caller passed, while the
    // temporary flag query uses the module's own.
    EXPECT_EQ(lib.QryInsGnDloge.Connection(), &db);
    EXPECT_EQ(lib.gQrTemporalB->Connection(), &lib.DBGnLibre);
    lib.CerrarBanderas(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Log entries

TEST_P(BitacoraTest, CodedEntriesCollectInOneRowPerThread)
{
    inicLog(1);
    lib.GrabarLog(rtl::Variant(u"0042"_s), u"primera"_s);
    lib.GrabarLog(rtl::Variant(12.7), u"  segunda  "_s);
    lib.GrabarLogQ2(u"sin código"_s);
    inicLog(2);
    lib.GrabarLog(rtl::Variant(u"AB-1"_s), u"otro hilo"_s);
    EXPECT_TRUE(lib.gBoIndErro);
    const auto log = rows(u"SELECT ACT_USUA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD,"
                          " TXT_ERRO FROM GN_DLOGE ORDER BY RMT_THRD"_s);
    EXPECT_EQ(log, (QVector<QVector<QString>>{{u"demo"_s, u"A"_s, u"7"_s, u"4242"_s, u"demo"_s, u"QNmLiqui"_s, u"0"_s,
                                               u"1"_s, u"<b>42</b>  primera\r\n<b>13</b>    segunda  \r\nsin código"_s},
                                              {u"demo"_s, u"A"_s, u"7"_s, u"4242"_s, u"demo"_s, u"QNmLiqui"_s, u"0"_s,
                                               u"2"_s, u"<b>AB-1</b>  otro hilo"_s}}));
}

TEST_P(BitacoraTest, EntryTextIsCleanedAndCut)
{
    inicLog();
    const QString longText = QString(1100, u'x');
    struct Row {
        const char *name;
        rtl::Variant code; // empty: an entry without code
        bool coded;
        QString message;
        QString client; // the client row
    } table[] = {
        {"driver chain and dbo.", 5, true,
         u"[Microsoft][ODBC][SQL Server Native Client 11.0][SQL Server]Violación de PRIMARY KEY en dbo.NM_ENCAR"_s,
         u"<b>5</b>  Violación de PRIMARY KEY en NM_ENCAR"_s},
        {"markers in lower case", {}, false, u"[phys][firedac] [microsoft]error en DBO.GN_DLOGE"_s, u"error en GN_DLOGE"_s},
        {"leading zeros", u"007"_s, true, u" a "_s, u"<b>7</b>  a"_s},
        {"half rounds away from zero", 12.5, true, u"b"_s, u"<b>13</b>  b"_s},
        {"not a number", u"AB-12"_s, true, u"c"_s, u"<b>AB-12</b>  c"_s},
        {"null code", rtl::Variant::Null(), true, u"d"_s, u"<b></b>  d"_s},
        {"just below a half, read as a double", u"0.49999999999999999"_s, true, u"e"_s, u"<b>1</b>  e"_s},
        {"long entry", {}, false, longText, longText.left(1024)},
        {"long coded entry", 1, true, longText, (u"<b>1</b>  "_s + longText).left(1024)},
    };
    lib.InicLog();
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        lib.InicLog();
        if (row.coded)
            lib.GrabarLogCli(row.code, row.message);
        else
            lib.GrabarLogQ2Cli(row.message);
        EXPECT_TRUE(lib.gBoIndErro);
        ASSERT_EQ(lib.CdsRptErrores.RecordCount(), 1);
        lib.CdsRptErrores.First();
        EXPECT_EQ(lib.CdsRptErrores.FieldByName(u"TXT_ERRO"_s)->AsString(), row.client);
    }
    // The database keeps the blanks; a long entry is cut, the row's memo is not.
    lib.GrabarLogQ2(longText);
    lib.GrabarLogQ2(u" con blancos "_s);
    EXPECT_EQ(rows(u"SELECT TXT_ERRO FROM GN_DLOGE"_s)[0][0], longText.left(1024) + u"\r\n con blancos "_s);
}

TEST_P(BitacoraTest, DatabaseFailuresCarryTheLogPrefix)
{
    inicLog();
    lib.GrabarLog(1, u"antes"_s);
    // The table disappears after a first entry was stored, so both ways of writing are tried
    // against a row that the module already knows.
    db.ExecSQL(u"DROP TABLE GN_DLOGE"_s);
    const QString error = errorOf([&] { lib.GrabarLog(2, u"después"_s); });
    if (GetParam() == Backend::Sqlite)
        EXPECT_EQ(error, u"Error GrabarLog: [SQLITE] no such table: GN_DLOGE"_s);
    else
        EXPECT_TRUE(error.startsWith(u"Error GrabarLog: [PG] "_s)) << error.toStdString();
    // The reused row of GrabarLogQ2 is still the old one: its write-back fails with the prefix too.
    EXPECT_TRUE(errorOf([&] { lib.GrabarLogQ2(u"x"_s); }).startsWith(u"Error GrabarLog: "_s));
}

// The row GrabarLogQ2 keeps open is deleted by another session: that entry fails, the next one
// reads again and creates the row anew.
TEST_P(BitacoraTest, GrabarLogQ2RecoversAfterItsRowWasDeleted)
{
    inicLog();
    lib.GrabarLogQ2(u"primera"_s);
    db.ExecSQL(u"DELETE FROM GN_DLOGE"_s);
    // This text is lost for good: the failed entry is reported to the caller and does not appear
    // in the final row.
    EXPECT_EQ(errorOf([&] { lib.GrabarLogQ2(u"perdida"_s); }),
              u"Error GrabarLog: QryInsGnDloge: el registro ya no existe en GN_DLOGE"_s);
    // Closing the query on failure is what allows the recovery, since the next entry has to read
    // again instead of writing to the row that is gone.
    EXPECT_FALSE(lib.QryInsGnDloge.Active());
    lib.GrabarLogQ2(u"tercera"_s);
    lib.GrabarLogQ2(u"cuarta"_s);
    EXPECT_EQ(rows(u"SELECT RMT_THRD, TXT_ERRO FROM GN_DLOGE"_s),
              (QVector<QVector<QString>>{{u"1"_s, u"tercera\r\ncuarta"_s}}));
}

TEST_P(BitacoraTest, TitleLinesGoToTheLogFile)
{
    // Titles go to gTxArcErro, which the caller must open; GrabarTitulo does not do it.
    EXPECT_EQ(errorOf([&] { lib.GrabarTitulo(u"sin abrir"_s); }), u"File not open"_s);
    const QString path = dir.filePath(u"log.txt"_s);
    lib.gTxArcErro.AssignFile(path);
    lib.gTxArcErro.Rewrite();
    lib.GrabarTitulo(u"LIQUIDACIÓN"_s);
    lib.GrabarTitulo(QString());
    lib.gTxArcErro.CloseFile();
    // Each title is followed by one blank before its CRLF, so an empty title still leaves a line
    // with a blank.
    EXPECT_EQ(fileBytes(path), QByteArray("LIQUIDACI\xC3\x93N \r\n \r\n"));
}

// A code is read as a number once, the way FormatFloatDef reads it: both write the same text.
TEST(TextoCodigoTest, ReadsTheCodeAsFormatFloatDefDoes)
{
    rtl::TFormatSettings fs;
    fs.DecimalSeparator = u'.';
    rtl::ScopedFormatSettings pinned(fs);
    TDtmGnLibre lib;
    const rtl::Variant values[] = {u"0.49999999999999999"_s,
                                   u"0.5"_s,
                                   u"2.5000000000000001"_s,
                                   u"-0.49999999999999999"_s,
                                   u"007"_s,
                                   12.7,
                                   u"1e3"_s,
                                   int16_t(-4),
                                   u"99999999999999999.5"_s};
    for (const rtl::Variant &value : values) {
        SCOPED_TRACE(rtl::VarToStr(value).toStdString());
        EXPECT_EQ(lib.TextoCodigo(value), lib.FormatFloatDef(u"0"_s, value, 0));
    }
}

} // namespace

// The child of GenerarRmtFromThreeProcessesNeverRepeats: "--numerar <count> <schema or -> <driver>
// <KEY=VALUE>...". Connects, prints "conectado", waits for a line on its input (the common start),
// then prints each number on a line; a failure goes to stderr with exit code 1.
int numerarEnProceso(const QStringList &args)
{
    try {
        if (args.size() < 3)
            throw rtl::Exception(u"uso: --numerar <cuántos> <esquema|-> <controlador> [CLAVE=VALOR...]"_s);
        const int count = args[0].toInt();
        TDtmGnLibre lib;
        lib.DBGnLibre.setDriverName(args[2]);
        lib.DBGnLibre.Params() = args.mid(3);
        lib.DBGnLibre.Open();
        // Each child has a session of its own, so it has to select the test's schema again.
        if (args[1] != u"-")
            lib.DBGnLibre.ExecSQL(u"SET search_path TO %1"_s.arg(args[1]));
        QTextStream out(stdout);
        out << "conectado\n";
        // Output to a pipe is buffered. Without the flush the parent would wait for "conectado"
        // while this process waits for the start line.
        out.flush();
        QTextStream(stdin).readLine(); // the start, or the end of the input
        for (int i = 0; i < count; ++i)
            out << lib.GenerarRMT(rtl::VarArrayOf({7, u"GN_DLOGF"_s, u"RMT_FLAG"_s})) << '\n';
        out.flush();
        // The exit code is how the parent learns of a failure, and it shows the text written to
        // stderr next to it.
        return 0;
    } catch (const rtl::Exception &e) {
        QTextStream(stderr) << e.message() << '\n';
        return 1;
    }
}

namespace {

// The PostgreSQL tests are listed even without a database and are then skipped in SetUp. The names
// returned here become the endings of the test names.
INSTANTIATE_TEST_SUITE_P(Backends, BitacoraTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

// The text file's own failures, as the runtime names them.
TEST(TextFileTest, FailuresUseTheRuntimeTexts)
{
    QTemporaryDir dir;
    rtl::TTextFile f;
    struct Row {
        const char *name;
        std::function<void()> action;
        QString error;
    } table[] = {
        {"write before open",
         [&] {
             f.AssignFile(dir.filePath(u"a.txt"_s));
             f.Writeln(u"x"_s);
         },
         u"File not open"_s},
        {"close before open", [&] { f.CloseFile(); }, u"File not open"_s},
        {"append to a missing file", [&] { f.Append(); }, u"File not found"_s},
        {"rewrite in a missing folder",
         [&] {
             f.AssignFile(dir.filePath(u"no/a.txt"_s));
             f.Rewrite();
         },
         u"File not found"_s},
        {"write to a file read",
         [&] {
             f.AssignFile(dir.filePath(u"r.txt"_s));
             f.Rewrite();
             f.CloseFile();
             f.Reset();
             f.Writeln(u"x"_s);
         },
         u"File not open for output"_s},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf(row.action), row.error);
    }
}

} // namespace
