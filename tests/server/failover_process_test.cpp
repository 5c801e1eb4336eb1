// PostgreSQL failover on the real server program: a primary with a streaming standby
// (scripts/pg-cluster start-pair) behind one multi-host address with
// target_session_attrs=read-write. The primary dies during a run and the standby is promoted; the
// same server process then logs in and runs the period again, which gives what an uninterrupted
// run gives, and the cut run is ended as interrupted.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/identity.h"
#include "server/settingsfile.h"

#include "platform/remote/connection.h"
#include "platform/rtl/exception.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <thread>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

constexpr int RunNumber = 6262;

// scripts/pg-cluster COMMAND DIR; its output, or what went wrong.
struct PgPair {
    explicit PgPair(const QString &folder) : dir(folder) {}
    ~PgPair() { run("stop"); }
    bool run(const QString &command, QString *output = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(QANTOR_SOURCE_DIR "/scripts/pg-cluster"), {command, dir});
        const bool ended = p.waitForFinished(90'000);
        if (output)
            *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed() + QString::fromUtf8(p.readAllStandardError());
        return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QString dir;
};

// A connection to the classic server of `registry` that tried to log in as the demo user: the
// login's code and text say how it went.
struct TriedClient {
    TriedClient(const QString &registry, const QString &password)
    {
        openClassic(connection, registry);
        QVector<rtl::Variant> args = loginArgs(password);
        code = connection.call("ProgramLogin", args).toInt();
        text = rtl::VarToStr(args[2]);
    }
    // Progreso's out array: [.., .., processed, .., .., .., state].
    QVector<rtl::Variant> progress()
    {
        QVector<rtl::Variant> args{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber)}), rtl::Variant::array({}),
                                   rtl::Variant(QString())};
        connection.call("Progreso", args);
        return args[1].arrayItems();
    }
    remote::TRemoteConnection connection;
    int code = -1;
    QString text;
};

} // namespace

TEST(PostgresFailover, AfterThePrimaryDiesThePromotedStandbyServesTheSameServerProcess)
{
    if (!available(Backend::Postgres))
        GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
    const Reference reference = uninterruptedRun(Backend::Postgres, RunNumber);
    QTemporaryDir dir;
    // The clusters belong to the user postgres when the tests run as root: it must reach them.
    QFile::setPermissions(dir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    PgPair pair(dir.filePath("par"));
    QString url;
    ASSERT_TRUE(pair.run("start-pair", &url)) << url.toStdString();
    ASSERT_TRUE(url.contains("target_session_attrs=read-write")) << url.toStdString();

    // The owner creates the schema and the demo data of the period.
    const QString settings = dir.filePath("servidor.ini"), registry = dir.filePath("registry.ini");
    {
        QProcess seed;
        seed.start(QNMACTVA_SERVER, {"--seed-demo", "--demo-month", "2024-05", "--settings", settings, "--db-url", url});
        ASSERT_TRUE(seed.waitForFinished(60'000));
        ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
    }
    const QString password = server::readDemoLogin(settings).password;
    ServerProcess server;
    ASSERT_EQ(server.start({"--register", "--settings", settings, "--record-pause", "10", "--db-url", url}, registry), "");

    Apartment apartment;
    BackgroundRun run(registry, password, RunNumber);
    int reached = 0;
    {
        TriedClient monitor(registry, password);
        ASSERT_EQ(monitor.code, 0) << monitor.text.toStdString();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!run.done && (reached = monitor.progress()[2].toInt()) < 30 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    QString output;
    EXPECT_TRUE(pair.run("kill-primary", &output)) << output.toStdString();
    run.join();
    ASSERT_GE(reached, 30);
    // The run was cut: it failed, or answered with what went wrong.
    EXPECT_FALSE(run.failure.isEmpty() && run.text.isEmpty()) << run.result;
    EXPECT_TRUE(pair.run("promote", &output)) << output.toStdString();

    // The same server process, on the promoted standby: a login, the cut run seen as ended, the
    // period run again.
    TriedClient client(registry, password);
    ASSERT_EQ(client.code, 0) << client.text.toStdString();
    const QVector<rtl::Variant> left = client.progress();
    EXPECT_EQ(rtl::VarToStr(left[6]), "I");
    EXPECT_GE(left[2].toInt(), reached);
    QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
    EXPECT_EQ(client.connection.call("Procesar", args).toInt(), reference.result) << rtl::VarToStr(args[2]).toStdString();
    server::Database promoted(server::DatabaseConfig::fromUrl(url));
    EXPECT_EQ(voucherRows(promoted.connection()), reference.vouchers);
    EXPECT_EQ(allowanceMarks(promoted.connection()), reference.marks);
    EXPECT_EQ(inconsistencies(promoted.connection()), QStringList());
}

// The addresses --db-url takes: one server or several, tried in order, and the session kind libpq
// looks for; anything else is refused before a connection is tried.
TEST(DatabaseAddress, OneOrSeveralServersAndTheSessionKind)
{
    struct Row {
        const char *name;
        QString url;
        QString described; // empty: refused
        QString attrs;
    } rows[] = {
        {"one server", "postgresql://qantor@db1:5433/qantor", "PostgreSQL qantor@db1:5433/qantor", ""},
        {"default port, postgres://", "postgres://qantor@db1/qantor", "PostgreSQL qantor@db1:5432/qantor", ""},
        {"two servers, read-write", "postgresql://qantor@10.0.0.1:5432,10.0.0.2:5433/qantor?target_session_attrs=read-write",
         "PostgreSQL qantor@10.0.0.1:5432,10.0.0.2:5433/qantor", "read-write"},
        {"three, ports defaulted", "postgresql://u@a,b:6000,c/base", "PostgreSQL u@a:5432,b:6000,c:5432/base", ""},
        {"IPv6", "postgresql://u@[::1]:5432,[fe80::2]/base?target_session_attrs=primary",
         "PostgreSQL u@::1:5432,fe80::2:5432/base", "primary"},
        {"password, percent-encoded", "postgresql://u:cl%40ve@h/base", "PostgreSQL u@h:5432/base", ""},
        {"no database", "postgresql://u@h:5432/", "", ""},
        {"port out of range", "postgresql://u@h:70000/base", "", ""},
        {"empty host in the list", "postgresql://u@a,,b/base", "", ""},
        {"a quote in a host", "postgresql://u@a'b/base", "", ""},
        {"another product", "mysql://u@h/base", "", ""},
        {"an unknown parameter", "postgresql://u@h/base?sslmode=disable", "", ""},
        {"an unknown session kind", "postgresql://u@h/base?target_session_attrs=cualquiera", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            const server::DatabaseConfig c = server::DatabaseConfig::fromUrl(row.url);
            EXPECT_EQ(c.describe(), row.described);
            EXPECT_EQ(c.targetSessionAttrs, row.attrs);
        } catch (const rtl::EDatabaseError &e) {
            EXPECT_EQ(QString(), row.described) << e.message().toStdString();
        }
    }
    EXPECT_EQ(server::DatabaseConfig::fromUrl("postgresql://u:cl%40ve@h/base").password, "cl@ve");
}
