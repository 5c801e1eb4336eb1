// The real server program against its database's faults: a session the database ended, a lock
// another session holds, a schema of another version, and a service role with row rights only.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/dbfailure.h"
#include "server/identity.h"
#include "server/schema.h"

#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/sql/sessionstate.h"

#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

constexpr int RunNumber = 5150;

class DatabaseFaultTest : public RealServerTest {
protected:
    QString start(const QStringList &extra = {}) { return startServer(server, extra); }

    void open(remote::TRemoteConnection &c) { openClassic(c, registry); }

    // ProgramLogin's result code; `text` receives its text.
    int login(remote::TRemoteConnection &c, QString *text = nullptr)
    {
        QVector<rtl::Variant> args = loginArgs(password);
        const int code = c.call("ProgramLogin", args).toInt();
        if (text)
            *text = rtl::VarToStr(args[2]);
        return code;
    }

    // Progreso's processed count of the test's run (0 before it ran).
    int progress(remote::TRemoteConnection &c)
    {
        QVector<rtl::Variant> args{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber)}), rtl::Variant::array({}),
                                   rtl::Variant(QString())};
        c.call("Progreso", args);
        return args[1][2].toInt();
    }

    // Ends every session of the test's database but the test's own, as a restart does.
    void endServerSessions()
    {
        QSqlDatabase d = db();
        QSqlQuery query(d);
        ASSERT_TRUE(query.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                               " WHERE datname = current_database() AND pid <> pg_backend_pid()"))
            << query.lastError().text().toStdString();
        std::this_thread::sleep_for(200ms); // the farewells reach the server's sockets
    }

    ServerProcess server;
};

// The database ends the server's sessions (a restart, pg_terminate_backend): the next call of every
// client connection works, and so does a new login, on the same server process.
TEST_P(DatabaseFaultTest, TheCallAfterTheDatabaseEndedTheSessionsWorks)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "un archivo SQLite no tiene sesiones que la base pueda cortar";
    ASSERT_EQ(start(), "");
    Apartment apartment;
    remote::TRemoteConnection monitor, other;
    open(monitor);
    open(other);
    ASSERT_EQ(login(monitor), 0);
    ASSERT_EQ(login(other), 0);
    EXPECT_EQ(progress(monitor), 0);
    EXPECT_EQ(progress(other), 0);
    endServerSessions();
    EXPECT_EQ(progress(monitor), 0);
    EXPECT_EQ(progress(other), 0);
    endServerSessions();
    remote::TRemoteConnection late;
    open(late);
    EXPECT_EQ(login(late), 0);
    endServerSessions();
    QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
    EXPECT_EQ(monitor.call("Procesar", args).toInt(), demoReport().broken) << rtl::VarToStr(args[2]).toStdString();
}

// Another session holds what a login must write (the session counter's row, SQLite's write lock):
// the login waits the lock limit, then says the database is busy; once it is free, logins work.
TEST_P(DatabaseFaultTest, ALoginThatMeetsABusyDatabaseSaysSo)
{
    ASSERT_EQ(start({"--lock-timeout", "1"}), "");
    QSqlDatabase holder = db();
    {
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(GetParam() == Backend::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN"));
        if (GetParam() == Backend::Postgres) {
            ASSERT_TRUE(lock.exec("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 0 AND NOM_TABL = 'GN_SESIO' FOR UPDATE"));
        }
    }
    Apartment apartment;
    remote::TRemoteConnection c;
    open(c);
    QString refusal;
    try {
        login(c);
    } catch (const remote::EServerError &e) {
        refusal = e.message();
    }
    EXPECT_EQ(refusal, "Error en ProgramLogin: " + server::operatorText(server::DbFailureKind::Busy));
    ASSERT_TRUE(QSqlQuery(holder).exec("ROLLBACK"));
    QString text;
    EXPECT_EQ(login(c, &text), 0) << text.toStdString();
    EXPECT_EQ(progress(c), 0);
}

// Serving checks the schema's version and refuses, saying what to run, one it does not know;
// --upgrade-schema brings an older one to its version.
TEST_P(DatabaseFaultTest, ServingRefusesASchemaOfAnotherVersion)
{
    const auto setVersion = [&](const QString &version) {
        QSqlDatabase d = db();
        QSqlQuery query(d);
        ASSERT_TRUE(query.exec("UPDATE GN_PARSV SET VAL_PARA = '" + version + "' WHERE NOM_PARA = 'ESQUEMA'"));
    };
    const QString where = fresh->config.describe();
    struct Row {
        const char *name;
        QString version, refusal;
    } rows[] = {
        {"older", "1",
         QString("qnmactva-server: El esquema de la base de datos %1 es de la versión 1 y este servidor necesita la %2. "
                 "Actualícelo con qnmactva-server --upgrade-schema, ejecutado por el dueño de la base de datos.\n")
             .arg(where)
             .arg(server::SchemaVersion)},
        {"newer", "99",
         QString("qnmactva-server: El esquema de la base de datos %1 es de la versión 99, más nueva que la %2 que "
                 "conoce este servidor. Use un qnmactva-server de la misma versión que el esquema.\n")
             .arg(where)
             .arg(server::SchemaVersion)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setVersion(row.version);
        ServerProcess refused;
        EXPECT_EQ(refused.start(databaseArgs(fresh->config), registry), row.refusal);
    }
    setVersion("1");
    QProcess upgrade;
    upgrade.start(QNMACTVA_SERVER, QStringList{"--upgrade-schema"} + databaseArgs(fresh->config));
    ASSERT_TRUE(upgrade.waitForFinished(60'000));
    EXPECT_EQ(upgrade.exitCode(), 0) << upgrade.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(upgrade.readAllStandardError()),
              QString("Esquema de %1 llevado de la versión 1 a la %2.\n").arg(where).arg(server::SchemaVersion));
    ASSERT_EQ(start(), "");
    Apartment apartment;
    remote::TRemoteConnection c;
    open(c);
    EXPECT_EQ(login(c), 0);
}

// A PostgreSQL database without the server's tables: serving refuses and names the owner's
// command; --init-schema creates them.
TEST_P(DatabaseFaultTest, ServingNeverCreatesTheSchemaOnPostgres)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "un archivo SQLite nuevo lo crea quien lo abre, que es su dueño";
    FreshDatabase empty(Backend::Postgres, true);
    ServerProcess refused;
    EXPECT_EQ(refused.start(databaseArgs(empty.config), registry),
              QString("qnmactva-server: La base de datos %1 no tiene las tablas de QNmActva. Créelas una vez con "
                      "qnmactva-server --init-schema, ejecutado por el dueño de la base de datos.\n")
                  .arg(empty.config.describe()));
    QProcess init;
    init.start(QNMACTVA_SERVER, QStringList{"--init-schema"} + databaseArgs(empty.config));
    ASSERT_TRUE(init.waitForFinished(60'000));
    EXPECT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
    QSqlDatabase d = empty.database->connection();
    EXPECT_EQ(server::schemaVersion(d, server::Dialect::Postgres), server::SchemaVersion);
}

// The service runs as a role that may read and write rows and nothing more: a whole run through it
// gives what an uninterrupted run gives.
TEST_P(DatabaseFaultTest, AWholeRunAsARoleWithRowRightsOnly)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "SQLite no tiene roles";
    const Reference reference = uninterruptedRun(GetParam(), RunNumber);
    const QString role = QString("qnm_filas_%1").arg(::getpid());
    pgExec("DROP ROLE IF EXISTS " + role);
    pgExec("CREATE ROLE " + role + " LOGIN");
    struct DropRole {
        QString role;
        ~DropRole()
        {
            try {
                pgExec("DROP ROLE IF EXISTS " + role);
            } catch (const std::exception &) {
            }
        }
    };
    {
        QSqlDatabase d = db();
        for (const QString &grant : {"GRANT CONNECT ON DATABASE " + fresh->config.databaseName + " TO " + role,
                                     "GRANT USAGE ON SCHEMA public TO " + role,
                                     "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " + role}) {
            QSqlQuery query(d);
            ASSERT_TRUE(query.exec(grant)) << query.lastError().text().toStdString();
        }
    }
    {
        server::DatabaseConfig asRole = fresh->config;
        asRole.user = role;
        ASSERT_EQ(server.start(QStringList{"--register"} + databaseArgs(asRole), registry), "");
        Apartment apartment;
        remote::TRemoteConnection c;
        open(c);
        ASSERT_EQ(login(c), 0);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
        EXPECT_EQ(c.call("Procesar", args).toInt(), reference.result);
        EXPECT_EQ(rtl::VarToStr(args[2]), reference.text);
        c.Close();
        server.kill();
    }
    EXPECT_EQ(voucherRows(db()), reference.vouchers);
    EXPECT_EQ(allowanceMarks(db()), reference.marks);
    fresh.reset(); // the database goes first: its grants hold the role
    DropRole{role};
}

// The read limit holds a client's statement outside a write transaction; a write transaction lifts
// it for itself, and the reader connection of a run's stream has none.
TEST_P(DatabaseFaultTest, TheReadLimitHoldsReadsAndNotWriteTransactions)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "SQLite no limita lo que dura una instrucción";
    server::DatabaseConfig limited = fresh->config;
    limited.readTimeoutMs = 300;
    server::Database database(limited);
    QSqlDatabase db = database.connection();
    try {
        server::execute(db, "SELECT pg_sleep(1)", {}, "prueba");
        ADD_FAILURE() << "la lectura pasó del límite";
    } catch (const server::DatabaseFailure &e) {
        EXPECT_EQ(e.kind(), server::DbFailureKind::LockTimeout) << e.message().toStdString();
    }
    {
        server::Transaction transaction(db, "prueba");
        EXPECT_NO_THROW(server::execute(db, "SELECT pg_sleep(0.6)", {}, "prueba"));
        transaction.commit();
    }
    QSqlDatabase reader = database.readerConnection();
    EXPECT_NO_THROW(server::execute(reader, "SELECT pg_sleep(0.6)", {}, "prueba"));
    EXPECT_THROW(server::execute(db, "SELECT pg_sleep(1)", {}, "prueba"), server::DatabaseFailure); // limited again
}

// The database ends a session, and what first meets its farewell is the release of a prepared
// statement, which Qt only warns about: the driver then refuses the next statement with no error
// of its own. That statement still fails as a lost connection, with the database's words.
TEST_P(DatabaseFaultTest, AStatementOnASessionAlreadyFoundGoneFailsAsALostConnection)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "un archivo SQLite no tiene sesiones que la base pueda cortar";
    server::Database database(fresh->config);
    QSqlDatabase d = database.connection();
    std::optional<QSqlQuery> prepared = server::execute(d, "SELECT pg_backend_pid()", {}, "prueba");
    ASSERT_TRUE(prepared->next());
    const int pid = prepared->value(0).toInt();
    QSqlDatabase killer = db();
    server::execute(killer, "SELECT pg_terminate_backend(?)", {pid}, "prueba");
    std::this_thread::sleep_for(200ms); // the farewell reaches the session's socket
    prepared.reset();
    ASSERT_FALSE(d.isOpen()) << "the release did not meet the farewell: nothing left to show";
    ASSERT_EQ(d.lastError().type(), QSqlError::NoError);

    const QSqlError said = sql::statementError(d, QSqlError());
    EXPECT_EQ(said.type(), QSqlError::ConnectionError);
    EXPECT_TRUE(said.databaseText().contains("terminating connection due to administrator command"))
        << said.databaseText().toStdString();
    for (const char *statement : {"BEGIN", "SELECT"}) {
        SCOPED_TRACE(statement);
        try {
            if (QLatin1String(statement) == QLatin1String("BEGIN"))
                server::Transaction transaction(d, "prueba");
            else
                server::execute(d, "SELECT 1", {}, "prueba");
            ADD_FAILURE() << "the statement ran on a session that is gone";
        } catch (const server::DatabaseFailure &e) {
            EXPECT_EQ(e.kind(), server::DbFailureKind::ConnectionLost) << server::kindName(e.kind());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseFaultTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

} // namespace
