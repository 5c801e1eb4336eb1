// The liquidation on the real server program: the process record read from a second connection
// while a run goes on, a server killed in the middle of a run, and the .NET edition's bridge.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/identity.h"

#include "platform/db/datapacket.h"
#include "platform/remote/connection.h"
#include "platform/remote/errors.h"

#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

constexpr int RunNumber = 4711; // the form's session number, which numbers the run

// What the form's monitor reads: NRO_REGI of the provider "DtsPGnRgpro", 0 without a record.
int recordOf(remote::TRemoteConnection &c)
{
    const QVector<remote::ParamValue> params{
        {"PSM_COD_EMPR", int(db::TFieldType::ftSmallint), rtl::Variant(int16_t(1))},
        {"PIN_RMT_IPRO", int(db::TFieldType::ftInteger), rtl::Variant(int32_t(RunNumber))},
        {"PST_COD_PROG", int(db::TFieldType::ftString), rtl::Variant::Null()},
        {"PST_COD_USUA", int(db::TFieldType::ftString), rtl::Variant::Null()}};
    const db::PacketData packet = db::readDataPacket(c.fetch("DtsPGnRgpro", "", params));
    for (int i = 0; i < packet.fields.size(); ++i)
        if (packet.fields[i].name == "NRO_REGI")
            return packet.rows.isEmpty() ? 0 : packet.rows[0][i].toInt();
    return -1;
}

// What the run controller reads: element 2 of Progreso's out array.
int progressOf(remote::TRemoteConnection &c)
{
    QVector<rtl::Variant> args{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber)}), rtl::Variant::array({}),
                               rtl::Variant(QString())};
    c.call("Progreso", args);
    return args[1][2].toInt();
}

// The values strictly between 0 and `total` among `seen`: the counts a reader saw mid-run.
std::set<int> midway(const QVector<int> &seen, int total)
{
    std::set<int> values;
    for (int v : seen)
        if (v > 0 && v < total)
            values.insert(v);
    return values;
}

class LiquidationProcessTest : public RealServerTest {};

} // namespace

TEST_P(LiquidationProcessTest, TwoServersOnOneDatabaseRunTwoCompaniesAndOneCompanyTwiceAtOnce)
{
    // What sequential runs of both companies leave, in-process on a copy of the same data.
    QStringList reference;
    {
        FreshDatabase copy(GetParam());
        server::QNmActvaService service(*copy.database);
        for (const int company : {1, 2}) {
            remote::Session session = clientSession(90 + company);
            QVector<rtl::Variant> login = loginArgs(password, company);
            ASSERT_EQ(service.call(session, "ProgramLogin", login).toInt(), 0);
            QVector<rtl::Variant> args = procesarArgs(mayRun(), 100 + company, company);
            service.call(session, "Procesar", args);
            service.closed(session);
        }
        reference = voucherRows(copy.database->connection());
    }
    ASSERT_GT(reference.size(), 200);

    // Two server programs on the one database, each found through a registry of its own; a pause
    // per assignment makes their runs overlap.
    ServerProcess first, second;
    const QString registry2 = dir.filePath("registry2.ini");
    ASSERT_EQ(startServer(first, {"--record-pause", "5"}), "");
    ASSERT_EQ(startServer(second, {"--record-pause", "5"}, "registry2.ini"), "");
    const auto logRows = [&](int company, int process) {
        return countOf(db(), "SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ?", {company, process});
    };
    const auto state = [&](int company, int process) {
        QSqlDatabase d = db();
        QSqlQuery q = server::execute(d, "SELECT IND_ESTA FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ?",
                                      {company, process}, "prueba");
        return q.next() ? q.value(0).toString() : QString("(ninguno)");
    };

    // Runs at once, one through each server: each ends well with every log row of its errors, and
    // the vouchers are those of sequential runs, each once and whole.
    struct Pair {
        const char *name;
        int company1, process1, company2, process2;
    };
    for (const Pair &p : {Pair{"dos empresas a la vez", 1, 5001, 2, 5002},
                          Pair{"la misma empresa dos veces a la vez, cada vez en su sesión", 1, 6001, 1, 6002}}) {
        SCOPED_TRACE(p.name);
        BackgroundRun one(registry, password, p.process1, p.company1), two(registry2, password, p.process2, p.company2);
        one.join();
        two.join();
        for (const auto &[run, company, process] :
             {std::tuple{&one, p.company1, p.process1}, std::tuple{&two, p.company2, p.process2}}) {
            EXPECT_EQ(run->failure, "");
            EXPECT_GT(run->result, 0);
            EXPECT_EQ(logRows(company, process), run->result);
            EXPECT_EQ(state(company, process), "T");
        }
        if (p.company1 == 1 && p.company2 == 1) {
            EXPECT_EQ(one.result, demoReport().broken);
            EXPECT_EQ(two.result, demoReport().broken);
        }
        EXPECT_EQ(voucherRows(db()), reference);
        EXPECT_EQ(inconsistencies(db()), QStringList());
    }
    {
        SCOPED_TRACE("el mismo registro de proceso desde los dos servidores");
        std::optional<BackgroundRun> one;
        one.emplace(registry, password, 7001, 1);
        // The second asks once the first has committed a part of its run.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (countOf(db(), "SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = 7001") <= 0
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        BackgroundRun two(registry2, password, 7001, 1);
        two.join();
        one->join();
        EXPECT_EQ(two.failure, QString::fromUtf8("Ya hay una liquidación en curso de la empresa 1 con el número de proceso "
                                                 "7001 del programa QNmActva. Espere a que termine (el avance se ve con "
                                                 "\"Actualizar\") y vuelva a intentarlo."));
        EXPECT_EQ(one->failure, "");
        EXPECT_EQ(one->result, demoReport().broken);
        // The run that went on kept its log and record whole.
        EXPECT_EQ(logRows(1, 7001), demoReport().broken);
        EXPECT_EQ(state(1, 7001), "T");
        EXPECT_EQ(countOf(db(), "SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = 7001"),
                  demoReport().selected);
        EXPECT_EQ(voucherRows(db()), reference);
    }
    // Once it has ended, the same record may run again from either server.
    BackgroundRun again(registry2, password, 7001, 1);
    again.join();
    EXPECT_EQ(again.failure, "");
    EXPECT_EQ(again.result, demoReport().broken);
}

TEST_P(LiquidationProcessTest, ASecondConnectionSeesTheProcessRecordGrowWhileTheRunGoesOn)
{
    ServerProcess server;
    // A pause per assignment makes the run last long enough to be watched.
    ASSERT_EQ(startServer(server, {"--record-pause", "10"}), "");
    const int total = demoReport().selected;

    QVector<int> record, progress;
    QString monitorFailure;
    BackgroundRun worker(registry, password, RunNumber);
    {
        Apartment apartment;
        try {
            Client monitor(registry, password);
            while (!worker.done) {
                record << recordOf(monitor.connection);
                progress << progressOf(monitor.connection);
                std::this_thread::sleep_for(20ms);
            }
            worker.join();
            EXPECT_EQ(recordOf(monitor.connection), total);
            EXPECT_EQ(progressOf(monitor.connection), total);
        } catch (const std::exception &e) {
            monitorFailure = QString::fromUtf8(e.what());
        }
    }
    worker.join();
    EXPECT_EQ(monitorFailure, "");
    EXPECT_EQ(worker.failure, "");
    EXPECT_EQ(worker.result, demoReport().broken);
    // Both readers saw the count only grow, and saw it at several points of the run.
    EXPECT_TRUE(std::is_sorted(record.begin(), record.end()));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(midway(record, total).size(), 2u) << record.size() << " lecturas";
    EXPECT_GE(midway(progress, total).size(), 2u) << progress.size() << " lecturas";
}

TEST_P(LiquidationProcessTest, AServerKilledInARunLeavesWholeVouchersAndARerunMatchesAnUninterruptedOne)
{
    const Reference reference = uninterruptedRun(GetParam(), RunNumber);
    ASSERT_GT(reference.vouchers.size(), 100);

    ServerProcess server;
    ASSERT_EQ(startServer(server, {"--record-pause", "10"}), "");
    const quint16 port = server.port();
    int reached = 0;
    {
        BackgroundRun worker(registry, password, RunNumber);
        {
            Apartment apartment;
            Client monitor(registry, password);
            while (!worker.done && (reached = recordOf(monitor.connection)) < 40)
                std::this_thread::sleep_for(10ms);
            server.kill();
        }
        worker.join();
        // The worker's call ends at once with the transport's text, naming the server and the call.
        EXPECT_TRUE(worker.connectionFailed);
        EXPECT_EQ(worker.failure, QString("Servidor QNmActva.QNmActvaDmr (127.0.0.1:%1): el servidor cerró la conexión "
                                          "en la llamada Procesar")
                                      .arg(port));
    }
    ASSERT_GE(reached, 40);

    // What the crash left: an intact database whose vouchers are all whole, and only some of them.
    {
        QSqlDatabase d = db();
        if (GetParam() == Backend::Sqlite) {
            QSqlQuery check = server::execute(d, "PRAGMA integrity_check", {}, "prueba");
            ASSERT_TRUE(check.next());
            EXPECT_EQ(check.value(0).toString(), "ok");
        }
        EXPECT_EQ(inconsistencies(d), QStringList());
        const int written = countOf(d, "SELECT COUNT(*) FROM NM_TIQUE");
        EXPECT_GT(written, 0);
        EXPECT_LT(written, reference.vouchers.size());
    }

    ServerProcess restarted;
    ASSERT_EQ(startServer(restarted), "");
    {
        Apartment apartment;
        Client again(registry, password);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
        EXPECT_EQ(again.connection.call("Procesar", args).toInt(), reference.result);
        EXPECT_EQ(rtl::VarToStr(args[2]), reference.text);
    }
    EXPECT_EQ(voucherRows(db()), reference.vouchers);
    EXPECT_EQ(allowanceMarks(db()), reference.marks);
}

TEST_P(LiquidationProcessTest, SigtermDuringARunCommitsWhatItHasMarksTheRecordAndStops)
{
    QString failure;
    bool closedFirst = false;
    ServerProcess server;
    ASSERT_EQ(startServer(server, {"--record-pause", "10"}), "");
    {
        BackgroundRun worker(registry, password, RunNumber);
        {
            Apartment apartment;
            Client monitor(registry, password);
            while (!worker.done && recordOf(monitor.connection) < 20)
                std::this_thread::sleep_for(10ms);
        }
        const quint16 port = server.port();
        ASSERT_TRUE(server.terminate());
        worker.join();
        EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.process().exitCode(), 0) << server.process().readAllStandardError().toStdString();
        // The run answers why it ended, unless the stopping server closed the connection first.
        failure = worker.failure;
        closedFirst = worker.connectionFailed;
        if (closedFirst) {
            EXPECT_EQ(failure, QString("Servidor QNmActva.QNmActvaDmr (127.0.0.1:%1): el servidor cerró la conexión en "
                                       "la llamada Procesar")
                                   .arg(port));
        }
    }

    // The run was left as interrupted, counting exactly the assignments whose vouchers it committed.
    QSqlDatabase d = db();
    QSqlQuery record = server::execute(d, "SELECT IND_ESTA, NRO_REGI, TOT_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?",
                                       {RunNumber}, "prueba");
    ASSERT_TRUE(record.next());
    EXPECT_EQ(record.value(0).toString(), "I");
    const int processed = record.value(1).toInt();
    EXPECT_GE(processed, 20);
    EXPECT_LT(processed, record.value(2).toInt());
    if (!closedFirst) {
        EXPECT_EQ(failure, QString("El servidor se detuvo durante la liquidación: se procesaron %1 de %2 encargos. "
                                   "Ejecute de nuevo el periodo.")
                               .arg(processed)
                               .arg(record.value(2).toInt()));
    }
    record.finish();
    EXPECT_EQ(inconsistencies(d), QStringList());
    const int vouchers = countOf(d, "SELECT COUNT(*) FROM NM_TIQUE"),
              errors = countOf(d, "SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?", {RunNumber});
    // Every assignment gone through left a voucher or an error entry; two of a contract share one.
    EXPECT_GT(vouchers + errors, 0);
    EXPECT_LE(vouchers + errors, processed);
    EXPECT_EQ(countOf(d, "SELECT NRO_ERRO FROM GN_LOGPR WHERE RMT_LOGP = ?", {RunNumber}), errors);
}

TEST_P(LiquidationProcessTest, TheNetEditionForwardsEveryCallToTheClassicServerItIsGiven)
{
    const Reference reference = uninterruptedRun(GetParam(), RunNumber);
    ServerProcess classic, bridge;
    ASSERT_EQ(startServer(classic), "");
    ASSERT_EQ(bridge.start({"--bridge", "--register"}, registry), "");

    Apartment apartment;
    remote::TRemoteConnection c;
    c.setRegistryPath(registry);
    c.setServerGUID(QLatin1String(server::NetClassId));
    c.setServerName(QLatin1String(server::NetProgramId));
    c.setPublicKeyToken(QLatin1String(server::NetPublicKeyToken));
    c.Open();
    EXPECT_EQ(c.endpoint().port, bridge.port());

    // Nothing is forwarded before Set_Appserver.
    QVector<rtl::Variant> login = loginArgs(password);
    EXPECT_EQ(serverError([&] { c.call("ProgramLogin", login); }),
              "Servidor QNmActvaBD.QNmActva: no se ha indicado el servidor de aplicaciones; llame a Set_Appserver antes "
              "de llamar a ProgramLogin.");
    EXPECT_EQ(serverError([&] { recordOf(c); }),
              "Servidor QNmActvaBD.QNmActva: no se ha indicado el servidor de aplicaciones; llame a Set_Appserver antes "
              "de consultar el proveedor DtsPGnRgpro.");
    struct Row {
        const char *name;
        QVector<rtl::Variant> args;
        QString text;
    };
    const Row refused[] = {
        {"one argument", {rtl::Variant("TCP")}, "El método Set_Appserver espera 2 argumentos y recibió 1."},
        {"a number for the protocol",
         {rtl::Variant(int32_t(1)), rtl::Variant("127.0.0.1")},
         "El argumento 1 de Set_Appserver (protocolo) debe ser un texto."},
        {"a number for the server",
         {rtl::Variant("TCP"), rtl::Variant(int32_t(1))},
         "El argumento 2 de Set_Appserver (servidor) debe ser un texto."},
        {"a computer where no classic server listens",
         {rtl::Variant("TCP"), rtl::Variant("127.0.0.2")},
         QString("No se pudo conectar con el servidor de aplicaciones: Servidor QNmActva.QNmActvaDmr (127.0.0.2:%1): no "
                 "se pudo conectar: conexión rechazada")
             .arg(classic.port())},
    };
    for (const Row &row : refused) {
        SCOPED_TRACE(row.name);
        QVector<rtl::Variant> args = row.args;
        EXPECT_EQ(serverError([&] { c.call("Set_Appserver", args); }), row.text);
    }

    QVector<rtl::Variant> appserver{rtl::Variant("TCP"), rtl::Variant("127.0.0.1")};
    EXPECT_TRUE(c.call("Set_Appserver", appserver).isEmpty());
    ASSERT_EQ(c.call("ProgramLogin", login).toInt(), 0) << rtl::VarToStr(login[2]).toStdString();
    // The classic server's out array came back through the bridge.
    ASSERT_EQ(login[1].arrayCount(), 8);
    EXPECT_EQ(login[1][1].toString(), "DEMO");

    QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
    EXPECT_EQ(c.call("Procesar", args).toInt(), reference.result);
    EXPECT_EQ(rtl::VarToStr(args[2]), reference.text);
    EXPECT_EQ(recordOf(c), demoReport().selected);
    EXPECT_EQ(progressOf(c), demoReport().selected);
    EXPECT_EQ(serverError([&] {
                  QVector<rtl::Variant> none;
                  c.call("Liquidar", none);
              }),
              "El servidor no conoce el método \"Liquidar\".");
    EXPECT_EQ(voucherRows(db()), reference.vouchers);
}

TEST_P(LiquidationProcessTest, TheNetEditionStopsARunAsTheClassicOneDoes)
{
    ServerProcess classic, bridge;
    ASSERT_EQ(startServer(classic, {"--record-pause", "10"}), "");
    ASSERT_EQ(bridge.start({"--bridge", "--register"}, registry), "");
    // The worker and the form, each on a connection of its own to the .NET edition.
    const auto netClient = [&](remote::TRemoteConnection &c) {
        openNetEdition(c, registry);
        QVector<rtl::Variant> login = loginArgs(password);
        if (c.call("ProgramLogin", login).toInt() != 0)
            throw std::runtime_error("login refused: " + rtl::VarToStr(login[2]).toStdString());
    };
    std::atomic<bool> done{false};
    int result = -1;
    QString text, failure;
    std::thread worker([&] {
        Apartment apartment;
        try {
            remote::TRemoteConnection c;
            netClient(c);
            QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
            result = c.call("Procesar", args).toInt();
            text = rtl::VarToStr(args[2]);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        done = true;
    });
    int asked = -1, stopResult = -1;
    QString stopText;
    {
        Apartment apartment;
        try {
            remote::TRemoteConnection form;
            netClient(form);
            while (!done && (asked = recordOf(form)) < 40)
                std::this_thread::sleep_for(10ms);
            QVector<rtl::Variant> args{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber)}), rtl::Variant::array({}),
                                       rtl::Variant(QString())};
            stopResult = form.call("DetenerProceso", args).toInt();
            stopText = rtl::VarToStr(args[2]);
        } catch (const std::exception &e) {
            stopText = QString::fromUtf8(e.what());
        }
    }
    worker.join();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(stopResult, 0) << stopText.toStdString();
    ASSERT_GE(asked, 40);

    // Stopped where the record says, a little after the request, with whole vouchers.
    QSqlDatabase d = db();
    QSqlQuery record = server::execute(d, "SELECT IND_ESTA, NRO_REGI, TOT_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?",
                                       {RunNumber}, "prueba");
    ASSERT_TRUE(record.next());
    EXPECT_EQ(record.value(0).toString(), "D");
    const int processed = record.value(1).toInt(), total = record.value(2).toInt();
    record.finish();
    EXPECT_GE(processed, asked);
    EXPECT_LT(processed, total);
    EXPECT_NE(result, 0);
    EXPECT_EQ(text, QString("Proceso detenido por el usuario en %1 de %2.").arg(processed).arg(total));
    EXPECT_EQ(inconsistencies(d), QStringList());
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ? AND TXT_ERRO = ?", {RunNumber, text}), 1);
}

// Two runs of one company, process number and program would delete and write each other's log and
// process record. On PostgreSQL the second one goes to another server sharing the database, so
// it is the database that refuses it.
TEST_P(LiquidationProcessTest, ASecondRunOfTheSameKeyIsRefusedBeforeItWritesAnything)
{
    ServerProcess server, other;
    ASSERT_EQ(startServer(server, {"--record-pause", "10"}), "");
    const QString otherRegistry = dir.filePath("otro-registro.ini");
    const bool shared = GetParam() == Backend::Postgres;
    if (shared) {
        ASSERT_EQ(startServer(other, {}, "otro-registro.ini"), "");
    }
    QVector<int> record;
    QString refusal, rerunFailure;
    int rerun = -1;
    {
        BackgroundRun worker(registry, password, RunNumber);
        Apartment apartment;
        Client monitor(registry, password);
        while (!worker.done && (record.isEmpty() || record.last() < 20))
            record << recordOf(monitor.connection);
        Client rival(shared ? otherRegistry : registry, password);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
        refusal = serverError([&] { rival.connection.call("Procesar", args); });
        while (!worker.done)
            record << recordOf(monitor.connection);
        worker.join();
        EXPECT_EQ(worker.failure, "");
        EXPECT_EQ(worker.result, demoReport().broken);
        // Once the first has ended, the same key runs again.
        args = procesarArgs(mayRun(), RunNumber);
        try {
            rerun = rival.connection.call("Procesar", args).toInt();
        } catch (const std::exception &e) {
            rerunFailure = QString::fromUtf8(e.what());
        }
    }
    EXPECT_EQ(refusal, "Ya hay una liquidación en curso de la empresa 1 con el número de proceso 4711 del programa "
                       "QNmActva. Espere a que termine (el avance se ve con \"Actualizar\") y vuelva a intentarlo.");
    // The refused run reset nothing: the first run's count only grew, to its end.
    EXPECT_TRUE(std::is_sorted(record.begin(), record.end()));
    EXPECT_EQ(record.last(), demoReport().selected);
    EXPECT_EQ(rerunFailure, "");
    EXPECT_EQ(rerun, demoReport().broken);
}

INSTANTIATE_TEST_SUITE_P(Backends, LiquidationProcessTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

namespace {

// A client of the .NET edition of `registry`, pointed at the classic server on this computer and
// logged in as the demo user; its waits bounded so that a bridge that hangs fails the test.
void openNetClient(remote::TRemoteConnection &c, const QString &registry, const QString &password)
{
    remote::ClientTimeouts bounded = c.timeouts();
    bounded.callMs = 20'000;
    c.setTimeouts(bounded);
    openNetEdition(c, registry);
    QVector<rtl::Variant> login = loginArgs(password);
    if (c.call("ProgramLogin", login).toInt() != 0)
        throw std::runtime_error("login refused: " + rtl::VarToStr(login[2]).toStdString());
}

} // namespace

// The classic server killed and started again on its port: the client, still connected to the
// bridge, goes on with its next call or fetch as if nothing had happened, each time on a session
// the bridge opened again with the client's login (without it the classic server would answer
// "Sesión no iniciada").
TEST_P(LiquidationProcessTest, TheNetEditionLogsInAgainWhenTheClassicServerComesBack)
{
    ServerProcess classic, bridge;
    ASSERT_EQ(startServer(classic), "");
    const quint16 port = classic.port();
    ASSERT_EQ(bridge.start({"--bridge", "--register"}, registry), "");
    Apartment apartment;
    remote::TRemoteConnection c;
    openNetClient(c, registry, password);
    ASSERT_EQ(progressOf(c), 0);

    struct Row {
        const char *name;
        std::function<int(remote::TRemoteConnection &)> next;
    };
    const Row rows[] = {
        {"a call", progressOf},
        {"a fetch", recordOf},
        {"a fetch in pieces",
         [](remote::TRemoteConnection &c) {
             const QVector<remote::ParamValue> params{
                 {"PSM_COD_EMPR", int(db::TFieldType::ftSmallint), rtl::Variant(int16_t(1))},
                 {"PIN_RMT_IPRO", int(db::TFieldType::ftInteger), rtl::Variant(int32_t(RunNumber))},
                 {"PST_COD_PROG", int(db::TFieldType::ftString), rtl::Variant::Null()},
                 {"PST_COD_USUA", int(db::TFieldType::ftString), rtl::Variant::Null()}};
             db::PacketAssembler rows;
             c.fetchPieces("DtsPGnRgpro", "", params, [&](QByteArray &&piece) { rows.add(piece); });
             return int(rows.take().rows.size());
         }},
        {"a call once more", progressOf},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        classic.kill();
        ASSERT_EQ(startServer(classic, {"--listen", QString("127.0.0.1:%1").arg(port)}), "");
        ASSERT_EQ(classic.port(), port);
        int value = -1;
        try {
            value = row.next(c);
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
        EXPECT_EQ(value, 0);
        EXPECT_TRUE(c.Connected());
        EXPECT_EQ(c.endpoint().port, bridge.port());
    }
    // A liquidation goes through too, on the last session.
    QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
    EXPECT_EQ(c.call("Procesar", args).toInt(), demoReport().broken) << rtl::VarToStr(args[2]).toStdString();
    EXPECT_EQ(recordOf(c), demoReport().selected);
}

// A liquidation under way when the classic server dies ends at once with the transport's words
// for it (the classic server is not there to take the call again), and the same client connection
// works again once the classic server is back.
TEST_P(LiquidationProcessTest, TheNetEditionReportsARunLostWithTheClassicServerAndRecovers)
{
    ServerProcess classic, bridge;
    ASSERT_EQ(startServer(classic, {"--record-pause", "10"}), "");
    const quint16 port = classic.port();
    ASSERT_EQ(bridge.start({"--bridge", "--register"}, registry), "");
    QString failure;
    std::atomic<bool> done{false};
    std::atomic<bool> restarted{false};
    int after = -1;
    QString afterFailure;
    std::thread run([&] {
        Apartment apartment;
        remote::TRemoteConnection c;
        try {
            openNetClient(c, registry, password);
            QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
            c.call("Procesar", args);
            failure = "(sin error) " + rtl::VarToStr(args[2]);
        } catch (const remote::EServerError &e) {
            failure = e.message();
        } catch (const std::exception &e) {
            failure = "(otro error) " + QString::fromUtf8(e.what());
        }
        done = true;
        while (!restarted)
            std::this_thread::sleep_for(10ms);
        try {
            after = progressOf(c);
        } catch (const std::exception &e) {
            afterFailure = QString::fromUtf8(e.what());
        }
    });
    {
        Apartment apartment;
        remote::TRemoteConnection monitor;
        openNetClient(monitor, registry, password);
        while (!done && recordOf(monitor) < 20)
            std::this_thread::sleep_for(10ms);
    }
    classic.kill();
    const auto killed = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - killed < 30s)
        std::this_thread::sleep_for(10ms);
    const bool ended = done;
    ASSERT_EQ(startServer(classic, {"--record-pause", "10", "--listen", QString("127.0.0.1:%1").arg(port)}), "");
    restarted = true;
    run.join();
    ASSERT_TRUE(ended);
    const QString subject = QString("Servidor QNmActva.QNmActvaDmr (127.0.0.1:%1): ").arg(port);
    EXPECT_TRUE(failure == subject + "el servidor cerró la conexión en la llamada Procesar"
                || (failure.startsWith(subject + "fallo de comunicación") && failure.endsWith("en la llamada Procesar")))
        << failure.toStdString();
    EXPECT_EQ(afterFailure, "");
    // The killed run left its record where it was; the process record is read again, not run.
    EXPECT_GE(after, 20);
}

// A forward call that ran out of time is never made a second time: the classic server may still be
// at it. The client hears of the timeout, not of a second run refused as a duplicate, and its next
// call goes through on a session the bridge opened again.
TEST_P(LiquidationProcessTest, TheNetEditionNeverRepeatsACallThatTimedOut)
{
    ServerProcess classic, bridge;
    // A run of about nine seconds; the bridge's calls to the classic server time out after two.
    ASSERT_EQ(startServer(classic, {"--record-pause", "50"}), "");
    ASSERT_EQ(bridge.start({"--bridge", "--register"}, registry, {"QANTOR_REMOTE_CALL_TIMEOUT_MS=2000"}), "");
    Apartment apartment;
    remote::TRemoteConnection c;
    openNetClient(c, registry, password);
    QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
    EXPECT_EQ(serverError([&] { c.call("Procesar", args); }),
              QString("Servidor QNmActva.QNmActvaDmr (127.0.0.1:%1): tiempo de espera agotado en la llamada Procesar")
                  .arg(classic.port()));
    // The run goes on on the classic server, seen through the same client connection.
    int seen = -1;
    try {
        seen = recordOf(c);
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    EXPECT_GT(seen, 0);
    EXPECT_LT(seen, demoReport().selected);
}
