// The real qnmactva-server program on 127.0.0.1 with a free port, reached through the remote client.

#include "serverprocess.h"
#include "testdb.h"

#include "server/knownstatements.h"
#include "server/liquidation.h"
#include "server/settingsfile.h"
#include "server/sqlvalues.h"

#include "platform/db/datapacket.h"
#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/rtl/apartment.h"

#include <QDate>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <thread>

using namespace servertest;

namespace {

// The two names a client knows the server by: connect() hands over both, and the registration
// entry is looked up by the second.
const QString ClassId = "{61C78352-B54E-4765-9554-FD05FF88E4AC}";
const QString ProgramId = "QNmActva.QNmActvaDmr";

class ServerProcessTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (!available(GetParam()))
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
        database = std::make_unique<FreshDatabase>(GetParam(), true);
        registry = dir.filePath("registry.ini");
        settings = dir.filePath("servidor.ini");
        // Fifty clients of one test connect from 127.0.0.1 at once, more than one address's share.
        const QString failure = server.start(
            QStringList{"--seed-demo", "--settings", settings, "--register", "--prelogin-per-address", "64"}
                + databaseArgs(database->config),
            registry);
        ASSERT_EQ(failure, "");
        port = server.port();
    }

    void TearDown() override
    {
        // The server goes first, so that it holds no connection to the database when that is
        // discarded.
        server.kill();
        database.reset();
    }

    // The client is given no host or port: it has to find them through the registry file, so the
    // path must be set before Open().
    void connect(remote::TRemoteConnection &c)
    {
        c.setRegistryPath(registry);
        c.setServerGUID(ClassId);
        c.setServerName(ProgramId);
        c.Open();
    }

    rtl::Variant login(remote::TRemoteConnection &c, const QString &password, QVector<rtl::Variant> &args)
    {
        args = {rtl::Variant::array({rtl::Variant("QANTOR"), rtl::Variant("DEMO"), rtl::Variant(password), rtl::Variant("U"),
                                     rtl::Variant(int32_t(1)), rtl::Variant("QNmActva"), rtl::Variant("127.0.0.1"),
                                     rtl::Variant("DCOM"), rtl::Variant("N")}),
                rtl::Variant::array({}), rtl::Variant(QString())};
        return c.call("ProgramLogin", args);
    }

    std::unique_ptr<FreshDatabase> database;
    QTemporaryDir dir;
    QString registry, settings;
    ServerProcess server;
    // Bound to a member of server, so it must stay declared after it: members are initialised in
    // the order of their declaration.
    QProcess &process = server.process();
    quint16 port = 0;
};

} // namespace

TEST_P(ServerProcessTest, ServesTheModulesCallsAndStopsCleanlyOnSigterm)
{
    Apartment apartment;
    // --register wrote where clients find the server.
    const remote::Registration entry = remote::ObjectRegistry(registry).findByProgramId(ProgramId);
    EXPECT_EQ(entry.endpoint.host, "127.0.0.1");
    EXPECT_EQ(entry.endpoint.port, port);

    const QString password = server::readDemoLogin(settings).password;
    ASSERT_EQ(password.size(), 20);
    {
        remote::TRemoteConnection c;
        connect(c);
        QVector<rtl::Variant> none;
        try {
            c.call("BuscarFechaServidor", none);
            ADD_FAILURE() << "sin sesión debía fallar";
        } catch (const remote::EServerError &e) {
            EXPECT_EQ(e.message(),
                      "Sesión no iniciada: inicie sesión con ProgramLogin antes de llamar a BuscarFechaServidor.");
        }
        QVector<rtl::Variant> args;
        ASSERT_EQ(login(c, "no-es-la-clave", args).toInt(), 1);
        EXPECT_EQ(rtl::VarToStr(args[2]), "Usuario o clave incorrectos.");
        ASSERT_EQ(login(c, password, args).toInt(), 0) << rtl::VarToStr(args[2]).toStdString();
        EXPECT_GT(args[1][0].toInt(), 0);

        const rtl::Variant now = c.call("BuscarFechaServidor", none);
        EXPECT_EQ(now.type(), rtl::varDate);
        EXPECT_NEAR(now.toDate(), rtl::Now(), 1.0 / 24 / 60);

        // The selection of this month, which the demo data were made for.
        const QDate first(QDate::currentDate().year(), QDate::currentDate().month(), 1);
        const auto serial = [](const QDate &d) { return double(server::daySerial(d.year(), d.month(), d.day())); };
        const QVector<remote::ParamValue> params{
            {"FEC_PAGD", int(db::TFieldType::ftDateTime), rtl::Variant::date(serial(first))},
            {"FEC_PAGH", int(db::TFieldType::ftDateTime), rtl::Variant::date(serial(first.addMonths(1).addDays(-1)))},
            {"FEC_IPER", int(db::TFieldType::ftDateTime),
             rtl::Variant::date(serial(first) - 1 + (rtl::MSecsPerDay - 1) / rtl::MSecsPerDay)}};
        const db::PacketData packet = db::readDataPacket(c.fetch("DtsPNmActva", server::selectionCommandText(), params));
        EXPECT_EQ(packet.rows.size(), 180);

        // A refused call leaves the connection serving.
        try {
            c.call("Liquidar", none);
            ADD_FAILURE() << "un método desconocido debía fallar";
        } catch (const remote::EServerError &e) {
            EXPECT_EQ(e.message(), "El servidor no conoce el método \"Liquidar\".");
        }
        EXPECT_TRUE(c.Connected());
        EXPECT_EQ(c.call("BuscarFechaServidor", none).type(), rtl::varDate);
    }

    process.terminate(); // SIGTERM
    ASSERT_TRUE(process.waitForFinished(20'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // The log names the settings file, never the password.
    const QByteArray log = process.readAllStandardError();
    EXPECT_TRUE(log.contains(settings.toUtf8())) << log.toStdString();
    EXPECT_FALSE(log.contains(password.toUtf8()));
}

TEST_P(ServerProcessTest, FiftyClientsMakingTwoHundredCallsEachAreAllAnsweredCorrectly)
{
    const QString password = server::readDemoLogin(settings).password;
    constexpr int Clients = 50, Calls = 200;
    std::atomic<int> right{0};
    std::vector<std::string> failures(Clients);
    std::vector<std::thread> threads;
    for (int t = 0; t < Clients; ++t)
        threads.emplace_back([&, t] {
            Apartment apartment;
            try {
                remote::TRemoteConnection c;
                connect(c);
                QVector<rtl::Variant> args;
                if (const int code = login(c, password, args).toInt(); code != 0)
                    throw std::runtime_error("login refused: " + std::to_string(code) + " "
                                             + rtl::VarToStr(args.value(2)).toStdString());
                for (int i = 0; i < Calls; ++i) {
                    if (i % 2 == 0) {
                        QVector<rtl::Variant> none;
                        if (c.call("BuscarFechaServidor", none).type() == rtl::varDate)
                            ++right;
                    } else {
                        // Each client asks for its own municipality, so answers cannot be swapped.
                        const bool cali = (t + i) % 4 == 1;
                        QVector<rtl::Variant> div{
                            rtl::Variant::arrayOf({int16_t(169), int16_t(cali ? 76 : 5), int16_t(cali ? 1 : 88)}),
                            rtl::Variant::array({}), rtl::Variant(QString())};
                        if (c.call("DiviPol", div).toInt() == 0 && div[1].arrayCount() == 3
                            && div[1][2].toString() == (cali ? "CALI" : "BELLO"))
                            ++right;
                    }
                }
            } catch (const std::exception &e) {
                failures[t] = e.what();
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < Clients; ++t)
        EXPECT_EQ(failures[t], "") << "cliente " << t;
    EXPECT_EQ(right.load(), Clients * Calls);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerProcessTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

namespace {

// A code of -1 means that the program did not end normally.
struct Finished {
    int code = -1;
    QString errors;
};

// Runs the program to its end and collects its error output. waitForFinished() is also false when
// the program could not be started, so that case gives -1 with no text, as a run of over a minute
// does. After kill() the second wait lets the process end before its QProcess is destroyed.
Finished runServer(const QStringList &args)
{
    QProcess process;
    process.start(QNMACTVA_SERVER, args);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

// Starts no server: each test runs the program itself, against a database that has no tables yet.
class SeedOptionsTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (!available(GetParam()))
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
        database = std::make_unique<FreshDatabase>(GetParam(), true);
    }
    std::unique_ptr<FreshDatabase> database;
    QTemporaryDir dir;
};

} // namespace

TEST_P(SeedOptionsTest, SeedDemoMakesTheAskedSelectionForTheAskedMonth)
{
    const Finished seeded = runServer(
        QStringList{"--seed-demo", "--assignments", "2345", "--demo-month", "2024-02", "--settings", dir.filePath("s.ini")}
        + databaseArgs(database->config));
    ASSERT_EQ(seeded.code, 0) << seeded.errors.toStdString();
    EXPECT_TRUE(
        seeded.errors.contains(QString::fromUtf8("2345 en la selección de la empresa 1 del 01/02/2024 al 29/02/2024")))
        << seeded.errors.toStdString();

    // The liquidation's own selection of that period finds exactly that many for company 1.
    QSqlDatabase db = database->database->connection();
    const double from = server::daySerial(2024, 2, 1);
    QSqlQuery rows = server::execute(db, server::liquidationQuery(),
                                     server::selectionValues(from, from + 28, server::cutoffOf(from + 28), 1), "prueba");
    int count = 0;
    while (rows.next())
        ++count;
    EXPECT_EQ(count, 2345);
}

TEST_P(SeedOptionsTest, BadSeedOptionsAreRefusedBeforeTheDatabaseIsTouched)
{
    struct Case {
        const char *name;
        QStringList args;
        const char *message;
    };
    const char *const range = "La opción --assignments espera un número de encargos entre 1 y 5000000.";
    const Case cases[] = {
        {"cero", {"--seed-demo", "--assignments", "0"}, range},
        {"texto", {"--seed-demo", "--assignments", "mil"}, range},
        {"demasiados", {"--seed-demo", "--assignments", "5000001"}, range},
        {"sin --seed-demo",
         {"--assignments", "10"},
         "Las opciones --assignments y --demo-month solo valen con --seed-demo."},
        {"mes no válido",
         {"--seed-demo", "--demo-month", "2024-13"},
         "La opción --demo-month espera un mes como AAAA-MM, por ejemplo 2024-05."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Finished refused = runServer(c.args + QStringList{"--settings", dir.filePath("s.ini")}
                                           + databaseArgs(database->config));
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(refused.errors.contains(QString::fromUtf8(c.message))) << refused.errors.toStdString();
    }
    // Nothing was created: not even the schema.
    QSqlDatabase db = database->database->connection();
    EXPECT_FALSE(db.tables().contains("GN_EMPRE", Qt::CaseInsensitive));
}

INSTANTIATE_TEST_SUITE_P(Backends, SeedOptionsTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);
