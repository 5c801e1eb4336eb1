// TThLiquidador against the real server program in both editions: the classic qnmactva-server on
// the demo data, and in front of it the .NET edition, the same program started with --bridge on
// this computer, which reaches the classic server only through Set_Appserver. What the server's
// database shows after a run is read straight from its SQLite file. A classic server or a bridge
// killed in the middle of Procesar shows that the worker records the failure and ends.

#include "thliquidador_fixture.h"
#include "thliquidador_program.h"
#include "tests/e2e/serverprocess.h"

#include "DNmActva/dtmnmactva.h"

#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/inifile.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace thliqtest;
using rtl::Variant;

namespace {

// The demo data are made for the month in which they are seeded, the period the form proposes.
struct DemoPeriod {
    QDate first, last;
    static DemoPeriod of(const QDate &day)
    {
        const QDate first(day.year(), day.month(), 1);
        return {first, first.addMonths(1).addDays(-1)};
    }
};

Variant dateOf(const QDate &day)
{
    return Variant::date(rtl::EncodeDate(day.year(), day.month(), day.day()));
}

// The six run values as the run controller builds them: the selection's command text, the period,
// the run's number, the payment date (the period's last day) and the company.
Variant demoRunValues(const DemoPeriod &period, int32_t process, int32_t company)
{
    const TDtmNmActva module;
    return Variant::arrayOf({Variant(module.QryNmActva.CommandText()), dateOf(period.first), dateOf(period.last),
                             Variant(process), dateOf(period.last), Variant(company)});
}

// What the server's database holds of one run (company, process number, user).
struct RunInDatabase {
    QString failure;       // why it could not be read; empty when it was
    bool recorded = false; // the run has a process record
    int processed = 0;     // GN_RGPRO.NRO_REGI
    int total = 0;         // GN_RGPRO.TOT_REGI
    QString state;         // GN_RGPRO.IND_ESTA
    int errorEntries = 0;  // GN_DLOGE rows of the run's log
    int headerErrors = -1; // GN_LOGPR.NRO_ERRO, -1 without a header
    int vouchers = 0;      // NM_TIQUE rows written by the run
};

RunInDatabase readRun(const QString &databasePath, int company, int process, const QString &user)
{
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("thliquidador-lectura-%1").arg(++serial);
    RunInDatabase run;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
        if (!db.open()) {
            run.failure = db.lastError().text();
        } else {
            const auto one = [&](const QString &sql, int &into) {
                QSqlQuery query(db);
                query.prepare(sql);
                query.addBindValue(company);
                query.addBindValue(process);
                query.addBindValue(user);
                if (!query.exec()) {
                    run.failure = query.lastError().text();
                    return false;
                }
                if (!query.next())
                    return false;
                into = query.value(0).toInt();
                return true;
            };
            const QString key = QStringLiteral(
                " WHERE COD_EMPR = ? AND %1 = ? AND COD_USUA = ? AND TRIM(COD_PROG) = 'QNmActva'");
            QSqlQuery record(db);
            record.prepare(QStringLiteral("SELECT NRO_REGI, TOT_REGI, IND_ESTA FROM GN_RGPRO")
                           + key.arg(QStringLiteral("RMT_IPRO")));
            record.addBindValue(company);
            record.addBindValue(process);
            record.addBindValue(user);
            if (!record.exec()) {
                run.failure = record.lastError().text();
            } else if (record.next()) {
                run.recorded = true;
                run.processed = record.value(0).toInt();
                run.total = record.value(1).toInt();
                run.state = record.value(2).toString();
            }
            one(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE") + key.arg(QStringLiteral("RMT_LOGP")), run.errorEntries);
            one(QStringLiteral("SELECT NRO_ERRO FROM GN_LOGPR") + key.arg(QStringLiteral("RMT_LOGP")), run.headerErrors);
            QSqlQuery vouchers(db);
            vouchers.prepare(QStringLiteral("SELECT COUNT(*) FROM NM_TIQUE WHERE COD_EMPR = ? AND RMT_IPRO = ?"));
            vouchers.addBindValue(company);
            vouchers.addBindValue(process);
            if (vouchers.exec() && vouchers.next())
                run.vouchers = vouchers.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return run;
}

// The text of the server error a call raises, or "(sin error)".
template <typename F>
QString serverError(F &&f)
{
    try {
        f();
    } catch (const remote::EServerError &e) {
        return e.message();
    }
    return QStringLiteral("(sin error)");
}

// ---------------------------------------------------------------------------------------------
// A classic server of this suite's own (the end-to-end helper, on freshly seeded demo data), and
// for each test a bridge on 127.0.0.2 registered under the .NET class id.

class ThLiquidadorServidorRealTest : public WorkerFixture {
protected:
    static void SetUpTestSuite()
    {
        // The helper points QANTOR_REGISTRY at its own registry; the other tests of this program
        // keep the one they had.
        const bool hadRegistry = qEnvironmentVariableIsSet("QANTOR_REGISTRY");
        const QByteArray savedRegistry = qgetenv("QANTOR_REGISTRY");
        s_period = DemoPeriod::of(QDate::currentDate());
        s_classic = new ServerProcess(serverExecutable());
        if (hadRegistry)
            qputenv("QANTOR_REGISTRY", savedRegistry);
        else
            qunsetenv("QANTOR_REGISTRY");
    }
    static void TearDownTestSuite()
    {
        delete s_classic;
        s_classic = nullptr;
    }

    void SetUp() override
    {
        WorkerFixture::SetUp();
        ASSERT_TRUE(s_classic->ready()) << s_classic->error().toStdString();
        gStCodiUsua = s_classic->user();
        gStPassUsua = s_classic->password();
        gStCodiEmpr = QString::number(s_classic->company());
        ASSERT_EQ(bridge.start(kEquipoNet, {QStringLiteral("--bridge")}, registryPath(), m_dir.filePath("puente.log")),
                  QString());
        registerEditions(s_classic->port(), bridge.port());
    }

    Variant runValues(int32_t process) const { return demoRunValues(s_period, process, s_classic->company()); }
    RunInDatabase inDatabase(int process) const
    {
        return readRun(s_classic->databasePath(), s_classic->company(), process, s_classic->user());
    }

    static inline ServerProcess *s_classic = nullptr;
    static inline DemoPeriod s_period;
    ServerProgram bridge;
};

TEST_F(ThLiquidadorServidorRealTest, ARunThroughEitherEditionLiquidatesTheDemoAndKeepsTheServersResult)
{
    // The classic server refuses Set_Appserver, so the DCOM row also shows that it is not called.
    struct Row {
        const char *name;
        QString protocol;
        int32_t process; // the run's number, which keys its process record and its log
    };
    const Row rows[] = {
        {"DCOM: straight to the classic server", QStringLiteral("DCOM"), 5101},
        {"dcom: through the bridge", QStringLiteral("dcom"), 5102},
        {"any other text: through the bridge", QStringLiteral("SOCKET"), 5103},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        gStProtocolo = row.protocol;
        const Outcome outcome = run(runValues(row.process));
        ASSERT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.failed) << outcome.message.toStdString();
        EXPECT_FALSE(outcome.apartmentAfter);

        // The demo's broken assignments: Procesar answers how many failed, one log entry each.
        const RunInDatabase db = inDatabase(row.process);
        ASSERT_EQ(db.failure, QString());
        EXPECT_GT(db.errorEntries, 0);
        EXPECT_EQ(outcome.result, db.errorEntries);
        EXPECT_EQ(db.headerErrors, db.errorEntries);
        EXPECT_TRUE(db.recorded);
        EXPECT_EQ(db.state, QStringLiteral("T"));
        EXPECT_GT(db.total, db.errorEntries);
        EXPECT_EQ(db.processed, db.total);
        EXPECT_GT(db.vouchers, 0);
    }
}

TEST_F(ThLiquidadorServidorRealTest, SetAppserverNamesTheClassicServerTheBridgeForwardsTo)
{
    // Without Set_Appserver the bridge has nowhere to forward a login to.
    {
        rtl::CoInitialize();
        remote::TRemoteConnection direct;
        direct.setRegistryPath(registryPath());
        direct.setServerGUID(kNetGuid);
        direct.setServerName(kNetName);
        direct.setPublicKeyToken(kNetToken);
        QVector<Variant> login{Variant::arrayOf({"QANTOR", s_classic->user(), s_classic->password(), "U", int32_t(1),
                                                 "QNmActva", "10.1.2.3", "dcom", "N"}),
                               Variant::array({}), Variant(QString())};
        EXPECT_EQ(serverError([&] {
                      direct.Open();
                      direct.call(QStringLiteral("ProgramLogin"), login);
                  }),
                  QStringLiteral("Servidor QNmActvaBD.QNmActva: no se ha indicado el servidor de aplicaciones; llame a "
                                 "Set_Appserver antes de llamar a ProgramLogin."));
        direct.Close();
        rtl::CoUninitialize();
    }

    // gStParSrv names a computer where no classic server listens: the classic edition fails to
    // connect there itself, the bridge fails to connect there in Set_Appserver.
    const QString nowhere = QStringLiteral("127.0.0.3");
    const QString refused = QStringLiteral("Servidor %1 (%2:%3): no se pudo conectar: conexión rechazada")
                                .arg(kClassicName, nowhere)
                                .arg(s_classic->port());
    struct Row {
        const char *name;
        QString protocol;
        QString message;
    };
    const Row rows[] = {
        {"DCOM", QStringLiteral("DCOM"), refused},
        {"dcom", QStringLiteral("dcom"), QStringLiteral("No se pudo conectar con el servidor de aplicaciones: ") + refused},
    };
    gStParSrv = nowhere;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        gStProtocolo = row.protocol;
        const Outcome outcome = run(runValues(5150));
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.message, kPrefijoHilo + row.message);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_FALSE(outcome.apartmentAfter);
    }
    EXPECT_FALSE(inDatabase(5150).recorded);
}

TEST_F(ThLiquidadorServidorRealTest, ARefusedLoginCarriesTheServersTextWhicheverEditionLeadsThere)
{
    struct Row {
        const char *name;
        QString protocol;
        QString company;
        bool rightPassword;
        QString serverText;
        int32_t process;
    };
    const QString wrongPassword = QStringLiteral("Usuario o clave incorrectos.");
    const QString home = QString::number(s_classic->company());
    const Row rows[] = {
        {"DCOM: straight to the classic server", QStringLiteral("DCOM"), home, false, wrongPassword, 5201},
        {"dcom: through the bridge", QStringLiteral("dcom"), home, false, wrongPassword, 5202},
        {"any other text: through the bridge", QStringLiteral("SOCKET"), home, false, wrongPassword, 5203},
        // The company travels as the fifth value: the demo user may not run the program in company 3.
        {"a company without the right, through the bridge", QStringLiteral("Dcom"), QStringLiteral("3"), true,
         QStringLiteral("El usuario %1 no tiene derecho al programa QNmActva en la empresa 3.").arg(s_classic->user()),
         5204},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        gStProtocolo = row.protocol;
        gStCodiEmpr = row.company;
        gStPassUsua = row.rightPassword ? s_classic->password() : QStringLiteral("no-es-la-clave");
        const Outcome outcome = run(runValues(row.process));
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.message, kPrefijoHilo + kPrefijoLogin + row.serverText);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_FALSE(outcome.apartmentAfter);
        // Procesar never ran: the run has no process record.
        const RunInDatabase db = inDatabase(row.process);
        EXPECT_EQ(db.failure, QString());
        EXPECT_FALSE(db.recorded);
    }
}

// ---------------------------------------------------------------------------------------------
// A server killed while the worker is inside Procesar. Each test has a classic server of its own on
// a copy of demo data seeded once, slowed down by --record-pause so that the run is still going on
// when the test has seen its process record grow, and a bridge in front of it.

enum class Victim { Classic, Bridge };

struct KillRow {
    const char *name;
    QString protocol;
    Victim victim;
};

void PrintTo(const KillRow &row, std::ostream *out)
{
    *out << row.name;
}

class ThLiquidadorServidorCaidoTest : public WorkerFixture, public ::testing::WithParamInterface<KillRow> {
protected:
    static void SetUpTestSuite()
    {
        s_template = new QTemporaryDir;
        s_period = DemoPeriod::of(QDate::currentDate());
        s_seedFailure = s_template->isValid() ? ServerProgram::seedDemo(s_template->filePath("qnmactva.db"),
                                                                        s_template->filePath("qnmactva-server.ini"))
                                              : QStringLiteral("no se pudo crear la carpeta temporal");
    }
    static void TearDownTestSuite()
    {
        delete s_template;
        s_template = nullptr;
    }

    void SetUp() override
    {
        WorkerFixture::SetUp();
        ASSERT_EQ(s_seedFailure, QString());
        // The database with its journal, whatever files the seeding left of it, and the settings.
        const QDir source(s_template->path());
        for (const QString &file : source.entryList({"qnmactva*"}, QDir::Files))
            ASSERT_TRUE(QFile::copy(source.filePath(file), m_dir.filePath(file))) << file.toStdString();
        const rtl::TIniFile settings(m_dir.filePath("qnmactva-server.ini"));
        gStCodiUsua = settings.ReadString("Demo", "Usuario", QString());
        gStPassUsua = settings.ReadString("Demo", "Clave", QString());
        gStCodiEmpr = settings.ReadString("Demo", "Empresa", QString());

        ASSERT_EQ(classic.start(kServidor, {"--db", databasePath(), "--record-pause", "200"}, registryPath(),
                                m_dir.filePath("clasico.log")),
                  QString());
        ASSERT_EQ(bridge.start(kEquipoNet, {"--bridge"}, registryPath(), m_dir.filePath("puente.log")), QString());
        registerEditions(classic.port(), bridge.port());
    }

    QString databasePath() const { return m_dir.filePath("qnmactva.db"); }

    static inline QTemporaryDir *s_template = nullptr;
    static inline DemoPeriod s_period;
    static inline QString s_seedFailure;
    ServerProgram classic, bridge;
};

TEST_P(ThLiquidadorServidorCaidoTest, AServerKilledInsideProcesarIsARecordedFailureAndTheWorkerEnds)
{
    constexpr int32_t process = 5301;
    const KillRow &row = GetParam();
    gStProtocolo = row.protocol;
    ServerProgram &victim = row.victim == Victim::Classic ? classic : bridge;
    // The connection that breaks is the worker's own, or the bridge's towards the classic server,
    // whose transport text the bridge hands back; either names the server, its endpoint and the call.
    const QString brokenConnection =
        row.victim == Victim::Classic
            ? QStringLiteral("Servidor %1 (%2:%3)").arg(kClassicName, kServidor).arg(classic.port())
            : QStringLiteral("Servidor %1 (%2:%3)").arg(kNetName, kEquipoNet).arg(bridge.port());

    int seen = 0;
    const Outcome outcome = run(demoRunValues(s_period, process, gStCodiEmpr.toInt()), [&](const TThLiquidador &worker) {
        // Inside Procesar once the run has gone through some assignments of its 200 ms each.
        const QDeadlineTimer deadline(kHangGuard);
        while (!worker.Finished() && !deadline.hasExpired()
               && (seen = readRun(databasePath(), gStCodiEmpr.toInt(), process, gStCodiUsua).processed) < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        victim.kill();
    });
    ASSERT_GE(seen, 2) << "the run never got going: " << classic.log().toStdString();
    ASSERT_TRUE(outcome.finished) << "the worker hangs on a server that died";
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message,
              kPrefijoHilo + brokenConnection + QString::fromUtf8(": el servidor cerró la conexión en la llamada Procesar"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.apartmentAfter);
    EXPECT_TRUE(outcome.terminated);
}

INSTANTIATE_TEST_SUITE_P(Victims, ThLiquidadorServidorCaidoTest,
                         ::testing::Values(KillRow{"DCOM_classic_server_killed", QStringLiteral("DCOM"), Victim::Classic},
                                           KillRow{"dcom_classic_server_behind_the_bridge_killed", QStringLiteral("dcom"),
                                                   Victim::Classic},
                                           KillRow{"dcom_bridge_killed", QStringLiteral("dcom"), Victim::Bridge}),
                         [](const ::testing::TestParamInfo<KillRow> &info) { return std::string(info.param.name); });

} // namespace
