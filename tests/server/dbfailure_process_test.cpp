// Database faults met by the real server program, each made for real: a backend ended under a run,
// a right revoked, the database dropped or its file moved, no room for a write, no free connection,
// a read-only database, the SQLite file held by another process. The client reads one Spanish
// sentence of what happened and what to do; the server's log holds the driver's words on one line.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/dbfailure.h"
#include "server/identity.h"

#include "platform/remote/connection.h"
#include "platform/remote/errors.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace servertest;
using namespace std::chrono_literals;
using server::DbFailureKind;

namespace {

constexpr int RunNumber = 4711;

// The test's own statements on the fault's database; the test fails on an error.
void exec(QSqlDatabase db, const QString &statement)
{
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(statement)) << statement.toStdString() << ": " << query.lastError().text().toStdString();
}

// One fault: the database of a server program that the test damages.
class Fault {
public:
    Fault(Backend backend, bool ownRole) : fresh(backend)
    {
        config = fresh.config;
        if (backend == Backend::Postgres && ownRole) {
            // A role that owns the tables but is no superuser: rights and connection limits apply.
            static int serial = 0;
            role = QString("qnm_r_%1_%2").arg(::getpid()).arg(++serial);
            QSqlDatabase d = db();
            exec(d, "DROP ROLE IF EXISTS " + role);
            exec(d, "CREATE ROLE " + role + " LOGIN");
            exec(d, QString("ALTER DATABASE %1 OWNER TO %2").arg(fresh.config.databaseName, role));
            exec(d, "DO $$ DECLARE t record; BEGIN FOR t IN SELECT tablename FROM pg_tables WHERE schemaname ="
                    " 'public' LOOP EXECUTE format('ALTER TABLE %I OWNER TO "
                        + role
                        + "', t.tablename); END LOOP;"
                          " END $$");
            config.user = role;
        }
        registry = dir.filePath("registry.ini");
        password = demoPassword(backend);
    }
    ~Fault()
    {
        server.kill();
        if (!role.isEmpty()) {
            const QString name = fresh.config.databaseName;
            server::DatabaseConfig admin = fresh.config;
            admin.databaseName = server::DatabaseConfig::fromUrl(qEnvironmentVariable("QANTOR_TEST_PG_URL")).databaseName;
            server::Database postgres(admin);
            QSqlDatabase d = postgres.connection();
            QSqlQuery(d).exec(QString("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
            QSqlQuery(d).exec("DROP ROLE IF EXISTS " + role);
        }
    }
    QSqlDatabase db() { return fresh.database->connection(); }
    // A lock-wait limit of one second, so that a row that waits on a lock is quick.
    QString start()
    {
        return server.start(QStringList{"--register", "--record-pause", "20", "--lock-timeout", "1"} + databaseArgs(config),
                            registry);
    }
    // A logged-in client of the server, or what refused it.
    QString login(remote::TRemoteConnection &c)
    {
        return serverError([&] {
            openClassic(c, registry);
            QVector<rtl::Variant> args = loginArgs(password);
            if (c.call("ProgramLogin", args).toInt() != 0)
                throw remote::EServerError("(inicio de sesión rechazado: " + rtl::VarToStr(args[2]) + ")");
        });
    }
    QString progreso(remote::TRemoteConnection &c)
    {
        return serverError([&] {
            QVector<rtl::Variant> args{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber)}), rtl::Variant::array({}),
                                       rtl::Variant(QString())};
            c.call("Progreso", args);
        });
    }
    QString procesar(remote::TRemoteConnection &c)
    {
        return serverError([&] {
            QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
            c.call("Procesar", args);
        });
    }
    // The server's log lines so far.
    QStringList log()
    {
        // What the program has written by now reaches this process's buffer only in a wait.
        QProcess &p = server.process();
        p.setReadChannel(QProcess::StandardError);
        while (p.waitForReadyRead(300))
            logText += QString::fromUtf8(p.readAllStandardError());
        logText += QString::fromUtf8(server.process().readAllStandardError());
        return logText.split('\n', Qt::SkipEmptyParts);
    }

    FreshDatabase fresh;
    server::DatabaseConfig config;
    QString role, registry, password, logText;
    QTemporaryDir dir;
    ServerProcess server;
};

// Procesar on its own connection while `during` damages the database, once the run has committed a
// part of its work; the run's error text.
QString runMeeting(Fault &f, const std::function<void()> &during)
{
    QString failure = "(sin terminar)";
    std::thread run([&] {
        Apartment apartment;
        remote::TRemoteConnection c;
        const QString refused = f.login(c);
        failure = refused != "(sin error)" ? refused : f.procesar(c);
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (countOf(f.db(), "SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?", {RunNumber}) <= 0
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    during();
    run.join();
    return failure;
}

struct Row {
    const char *name;
    Backend backend;
    bool ownRole; // the server logs in as a role that owns the tables, not as a superuser
    DbFailureKind kind;
    const char *method;   // the call that fails
    // The driver's words that the log line keeps; where the driver may say one of several things,
    // each of them, '|' between.
    const char *logWords;
    // Damages the database and makes the failing call on `client` (logged in before) or a new one.
    std::function<QString(Fault &, remote::TRemoteConnection &client)> act;
};

QString newLogin(Fault &f)
{
    remote::TRemoteConnection c;
    return f.login(c);
}

const Row Rows[] = {
    {"PostgreSQL: the run's backend ended (pg_terminate_backend)", Backend::Postgres, false, DbFailureKind::ConnectionLost,
     // libpq reads the backend's farewell, unless the connection was reset before it could.
     "Procesar", "terminating connection due to administrator command|server closed the connection unexpectedly",
     [](Fault &f, remote::TRemoteConnection &) {
         return runMeeting(f, [&] {
             exec(f.db(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
                          " AND application_name = 'qnmactva-server' AND pid <> pg_backend_pid()");
         });
     }},
    {"PostgreSQL: another session holds the process records", Backend::Postgres, false, DbFailureKind::LockTimeout,
     "Progreso", "canceling statement due to lock timeout",
     [](Fault &f, remote::TRemoteConnection &client) {
         QSqlDatabase d = f.db();
         exec(d, "BEGIN");
         exec(d, "LOCK TABLE gn_rgpro IN ACCESS EXCLUSIVE MODE");
         const QString text = f.progreso(client);
         exec(d, "ROLLBACK");
         return text;
     }},
    {"PostgreSQL: a right revoked", Backend::Postgres, true, DbFailureKind::PermissionDenied, "Progreso",
     "permission denied for table gn_rgpro",
     [](Fault &f, remote::TRemoteConnection &client) {
         QSqlDatabase d = f.db();
         exec(d, "REVOKE SELECT ON gn_rgpro FROM " + f.role);
         return f.progreso(client);
     }},
    {"PostgreSQL: the database dropped", Backend::Postgres, true, DbFailureKind::DatabaseMissing, "ProgramLogin",
     "does not exist",
     [](Fault &f, remote::TRemoteConnection &) {
         f.fresh.database->releaseConnection();
         server::DatabaseConfig admin = f.fresh.config;
         admin.databaseName = server::DatabaseConfig::fromUrl(qEnvironmentVariable("QANTOR_TEST_PG_URL")).databaseName;
         server::Database postgres(admin);
         exec(postgres.connection(), QString("DROP DATABASE %1 WITH (FORCE)").arg(f.fresh.config.databaseName));
         return newLogin(f);
     }},
    {"PostgreSQL: no room to write (a trigger fails as a full disk does)", Backend::Postgres, false, DbFailureKind::DiskFull,
     "ProgramLogin", "No space left on device",
     [](Fault &f, remote::TRemoteConnection &) {
         QSqlDatabase d = f.db();
         exec(d, "CREATE FUNCTION prueba_lleno() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'could not extend"
                 " file: No space left on device' USING ERRCODE = '53100'; END $$ LANGUAGE plpgsql");
         exec(d, "CREATE TRIGGER prueba_lleno BEFORE INSERT ON GN_SESIO FOR EACH ROW EXECUTE FUNCTION prueba_lleno()");
         return newLogin(f);
     }},
    {"PostgreSQL: no free connection for the server's role", Backend::Postgres, true, DbFailureKind::Busy, "ProgramLogin",
     "too many connections for role",
     [](Fault &f, remote::TRemoteConnection &) {
         exec(f.db(), "ALTER ROLE " + f.role + " CONNECTION LIMIT 0");
         return newLogin(f);
     }},
    {"PostgreSQL: the database only reads", Backend::Postgres, false, DbFailureKind::ReadOnly, "ProgramLogin",
     "read-only transaction",
     [](Fault &f, remote::TRemoteConnection &) {
         exec(f.db(), "ALTER DATABASE " + f.fresh.config.databaseName + " SET default_transaction_read_only = on");
         return newLogin(f);
     }},
    {"SQLite: the database file moved away", Backend::Sqlite, false, DbFailureKind::DatabaseMissing, "ProgramLogin",
     "no such table",
     [](Fault &f, remote::TRemoteConnection &) {
         f.fresh.database->releaseConnection();
         for (const char *suffix : {"", "-wal", "-shm"})
             QFile::rename(f.config.path + suffix, f.config.path + ".movido" + suffix);
         const QString text = newLogin(f);
         for (const char *suffix : {"", "-wal", "-shm"}) {
             QFile::remove(f.config.path + suffix);
             QFile::rename(f.config.path + ".movido" + suffix, f.config.path + suffix);
         }
         return text;
     }},
    {"SQLite: another process holds the write lock", Backend::Sqlite, false, DbFailureKind::Busy, "ProgramLogin",
     "database is locked",
     [](Fault &f, remote::TRemoteConnection &) {
         QSqlDatabase d = f.db();
         exec(d, "BEGIN IMMEDIATE");
         const QString text = newLogin(f);
         exec(d, "ROLLBACK");
         return text;
     }},
};

} // namespace

TEST(DatabaseFaultsOnTheRealServer, TellTheOperatorWhatHappenedAndWhatToDoAndLogTheDriversWords)
{
    Apartment apartment;
    for (const Row &row : Rows) {
        SCOPED_TRACE(row.name);
        if (!available(row.backend))
            continue;
        Fault f(row.backend, row.ownRole);
        const QString started = f.start();
        if (!started.isEmpty()) {
            ADD_FAILURE() << "el servidor no arrancó: " << started.toStdString();
            continue;
        }
        remote::TRemoteConnection client;
        const QString login = f.login(client);
        if (login != "(sin error)") {
            ADD_FAILURE() << "inicio de sesión: " << login.toStdString();
            continue;
        }
        const QString text = row.act(f, client);
        EXPECT_EQ(text, QString("Error en %1: %2").arg(row.method, server::operatorText(row.kind)));

        // One line of the log names the kind and keeps the driver's words, its line breaks escaped.
        const QStringList lines = f.log().filter(
            QString("Error de base de datos (%1)").arg(QLatin1String(server::kindName(row.kind))));
        if (lines.isEmpty()) {
            ADD_FAILURE() << "sin línea en el registro:\n" << f.logText.toStdString();
            continue;
        }
        const QStringList words = QString::fromLatin1(row.logWords).split('|');
        EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                                [&](const QString &w) { return lines.first().contains(w, Qt::CaseInsensitive); }))
            << lines.first().toStdString();
        if (row.backend == Backend::Postgres && row.kind != DbFailureKind::ConnectionLost
            && row.kind != DbFailureKind::DatabaseMissing && row.kind != DbFailureKind::Busy) {
            // An error of a statement carries its SQLSTATE.
            EXPECT_TRUE(QRegularExpression("código [0-9A-Z]{5}: ").match(lines.first()).hasMatch())
                << lines.first().toStdString();
        }
    }
}
