// A run whose server is gone, or whose writing connection is, on the real server program: its
// process record never stays "under way". A server killed in a run leaves the record 'P'; the next
// server that starts, takes a run key or is asked about the run marks it interrupted ('I') with a log
// entry of where it stopped, Progreso tells it has ended, DetenerProceso has nothing to stop and the
// period runs again at once. A run that loses its writing connection marks its record failed on a
// fresh one.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/dbfailure.h"
#include "server/identity.h"

#include "platform/remote/connection.h"
#include "platform/remote/errors.h"

#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <thread>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

constexpr int RunNumber = 4711;

struct Record {
    QString state;
    int processed = -1, total = -1;
    bool ended = false; // FEC_FINA set
};

class InterruptedRunTest : public RealServerTest {
protected:
    QString start(ServerProcess &p, const QString &registryFile, int pauseMs = 10)
    {
        return startServer(p, {"--record-pause", QString::number(pauseMs)}, registryFile);
    }
    Record record()
    {
        QSqlDatabase d = db();
        QSqlQuery q = server::execute(d,
                                      "SELECT IND_ESTA, NRO_REGI, TOT_REGI, FEC_FINA FROM GN_RGPRO WHERE COD_EMPR = 1"
                                      " AND RMT_IPRO = ?",
                                      {RunNumber}, "prueba");
        Record r;
        if (q.next())
            r = {q.value(0).toString(), q.value(1).toInt(), q.value(2).toInt(), !q.value(3).isNull()};
        return r;
    }
    // Waits until the run has committed `count` assignments (or the run ends).
    void waitFor(const BackgroundRun &run, int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!run.done && record().processed < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    QStringList logEntries()
    {
        QSqlDatabase d = db();
        QSqlQuery q = server::execute(d,
                                      "SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ? ORDER BY"
                                      " RMT_ERRO",
                                      {RunNumber}, "prueba");
        QStringList entries;
        while (q.next())
            entries << q.value(0).toString();
        return entries;
    }
    // The record after a kill: 'P' still, with what the dead run had committed.
    Record killDuringRun(ServerProcess &server, const QString &registryFile)
    {
        BackgroundRun run(dir.filePath(registryFile), password, RunNumber);
        waitFor(run, 30);
        server.kill();
        run.join();
        return record();
    }
    // What a run of another server left, checked as the client sees it through `c`.
    void expectEndedAndInterrupted(remote::TRemoteConnection &c, const Record &left)
    {
        QVector<rtl::Variant> progress{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber)}), rtl::Variant::array({}),
                                       rtl::Variant(QString())};
        c.call("Progreso", progress);
        EXPECT_EQ(progress[1][2].toInt(), left.processed);
        EXPECT_EQ(rtl::VarToStr(progress[1][6]), "I"); // the record's state: ended, interrupted
        const Record now = record();
        EXPECT_EQ(now.state, "I");
        EXPECT_TRUE(now.ended);
        EXPECT_EQ(now.processed, left.processed);
        const QStringList entries = logEntries();
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_EQ(entries.last(), QString("Proceso interrumpido en %1 de %2: la liquidación terminó sin registrar su "
                                          "final (su servidor se detuvo o la base de datos no se lo permitió). "
                                          "Ejecute de nuevo el periodo.")
                                      .arg(left.processed)
                                      .arg(left.total));
        QVector<rtl::Variant> stop{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber)}), rtl::Variant::array({}),
                                   rtl::Variant(QString())};
        EXPECT_EQ(c.call("DetenerProceso", stop).toInt(), 2) << rtl::VarToStr(stop[2]).toStdString();
    }

};

} // namespace

TEST_P(InterruptedRunTest, ARunOfAKilledServerIsEndedByTheServerAskedAboutItAndRunsAgainAtOnce)
{
    const Reference reference = uninterruptedRun(GetParam(), RunNumber);
    ServerProcess dying, other;
    ASSERT_EQ(start(dying, "dying.ini"), "");
    ASSERT_EQ(start(other, "other.ini"), "");
    const Record left = killDuringRun(dying, "dying.ini");
    // The fault: the dead server's run is still "under way".
    ASSERT_EQ(left.state, "P");
    ASSERT_GE(left.processed, 30);
    ASSERT_LT(left.processed, left.total);

    Apartment apartment;
    Client c(dir.filePath("other.ini"), password);
    expectEndedAndInterrupted(c.connection, left);
    // The same key runs again at once, and gives what an uninterrupted run gives.
    QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber);
    EXPECT_EQ(c.connection.call("Procesar", args).toInt(), reference.result);
    EXPECT_EQ(voucherRows(db()), reference.vouchers);
    EXPECT_EQ(record().state, "T");
}

TEST_P(InterruptedRunTest, AServerThatStartsEndsTheRunsADeadServerLeft)
{
    ServerProcess dying, next;
    ASSERT_EQ(start(dying, "dying.ini"), "");
    const Record left = killDuringRun(dying, "dying.ini");
    ASSERT_EQ(left.state, "P");
    ASSERT_EQ(start(next, "next.ini"), "");
    // Marked before the server listens: nobody has asked about it yet.
    EXPECT_EQ(record().state, "I");
    Apartment apartment;
    Client c(dir.filePath("next.ini"), password);
    expectEndedAndInterrupted(c.connection, left);
}

TEST_P(InterruptedRunTest, ARunUnderWayOnAnotherServerIsNeverTakenForInterrupted)
{
    ServerProcess first, second;
    ASSERT_EQ(start(first, "first.ini", 40), "");
    BackgroundRun run(dir.filePath("first.ini"), password, RunNumber);
    waitFor(run, 10);
    // A server starting and a run of another key taken on it, while the run goes on.
    ASSERT_EQ(start(second, "second.ini"), "");
    {
        Apartment apartment;
        Client c(dir.filePath("second.ini"), password);
        QVector<rtl::Variant> progress{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber)}), rtl::Variant::array({}),
                                       rtl::Variant(QString())};
        c.connection.call("Progreso", progress);
        EXPECT_EQ(rtl::VarToStr(progress[1][6]), "P");
        EXPECT_GE(progress[1][2].toInt(), 10);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), RunNumber + 1);
        c.connection.call("Procesar", args);
    }
    EXPECT_EQ(record().state, "P");
    run.join();
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(record().state, "T");
}

TEST_P(InterruptedRunTest, ARunThatLosesItsWritingConnectionMarksItsRecordFailedOnAFreshOne)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "una conexión de SQLite no se pierde";
    ServerProcess server;
    ASSERT_EQ(start(server, "registry.ini"), "");
    BackgroundRun run(registry, password, RunNumber);
    waitFor(run, 30);
    {
        QSqlDatabase d = db();
        server::execute(d,
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
                        " AND application_name = 'qnmactva-server' AND pid <> pg_backend_pid()",
                        {}, "prueba");
    }
    run.join();
    EXPECT_EQ(run.failure, "Error en Procesar: " + server::operatorText(server::DbFailureKind::ConnectionLost));
    const Record after = record();
    EXPECT_EQ(after.state, "E");
    EXPECT_TRUE(after.ended);
    EXPECT_GE(after.processed, 30);
    EXPECT_LT(after.processed, after.total);
    EXPECT_EQ(inconsistencies(db()), QStringList());
    EXPECT_GT(countOf(db(), "SELECT COUNT(*) FROM NM_TIQUE WHERE RMT_IPRO = ?", {RunNumber}), 0);
    server.process().setReadChannel(QProcess::StandardError);
    server.process().waitForReadyRead(500);
    const QString log = QString::fromUtf8(server.process().readAllStandardError());
    EXPECT_TRUE(log.contains(QString("Liquidación %1 de la empresa 1 (DEMO) fallida tras %2 de %3 encargos escritos")
                                 .arg(RunNumber)
                                 .arg(after.processed)
                                 .arg(after.total)))
        << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, InterruptedRunTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);
