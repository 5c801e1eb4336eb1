// The health and metrics endpoint of the real program (--metrics): /metrics scraped during and
// after a real run, each value held against what the database holds, the text checked by
// Prometheus's own promtool; /healthz answering for the database and its schema; the endpoint's
// limits.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/identity.h"
#include "server/schema.h"

#include "platform/remote/connection.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTcpSocket>

#include <atomic>
#include <chrono>
#include <thread>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

constexpr int RunNumber = 4801;

struct HttpAnswer {
    int status = 0; // 0: no answer (the connection was closed)
    QString body;
};

// One request on a connection of its own, read up to the end of the answer's body (its
// Content-Length) or until the server closes the connection.
HttpAnswer httpRequest(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    static const QRegularExpression status("^HTTP/1\\.[01] (\\d{3})"),
        length("\r\nContent-Length: (\\d+)\r\n", QRegularExpression::CaseInsensitiveOption);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QRegularExpressionMatch size = length.match(QString::fromLatin1(answer.left(headerEnd + 2)));
            if (size.hasMatch() && answer.size() >= headerEnd + 4 + size.captured(1).toLongLong())
                break;
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    const QRegularExpressionMatch m = status.match(QString::fromLatin1(answer));
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), QString::fromUtf8(answer.mid(answer.indexOf("\r\n\r\n") + 4))};
}

HttpAnswer get(quint16 port, const char *path)
{
    return httpRequest(port, QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The value of one sample ("name{labels}"); -1 when the text has no such sample.
double sample(const QString &text, const QString &series)
{
    for (const QString &line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
}

// What promtool says of the text: empty when it accepts it.
QString promtoolVerdict(const QString &text)
{
    QProcess promtool;
    promtool.start("promtool", {"check", "metrics"});
    if (!promtool.waitForStarted(10'000))
        return "promtool no está instalado (scripts/bootstrap instala prometheus)";
    promtool.write(text.toUtf8());
    promtool.closeWriteChannel();
    promtool.waitForFinished(30'000);
    const QString said = QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError()).trimmed();
    return promtool.exitCode() == 0 && said.isEmpty() ? QString()
                                                      : "promtool (" + QString::number(promtool.exitCode()) + "): " + said;
}

class MetricsProcessTest : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        if (IsSkipped())
            return;
        // A pause per assignment keeps the run going while the test scrapes.
        ASSERT_EQ(startServer(server, {"--record-pause", "8", "--metrics", "127.0.0.1:0"}), "");
        const QString said = QString::fromUtf8(server.process().readAllStandardError());
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromUtf8("Salud y métricas en http://127\\.0\\.0\\.1:(\\d+)/healthz y /metrics\\."))
                .match(said);
        ASSERT_TRUE(m.hasMatch()) << said.toStdString();
        port = m.captured(1).toUShort();
    }

    void connect(remote::TRemoteConnection &c) { openClassic(c, registry); }
    int scalar(const QString &sql, const QVariantList &values = {})
    {
        return countOf(db(), sql, values);
    }
    // Not prepared: PostgreSQL prepares no DROP.
    void sql(const QString &statement)
    {
        QSqlQuery q(db());
        ASSERT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }

    ServerProcess server;
    quint16 port = 0;
};

} // namespace

TEST_P(MetricsProcessTest, CountsARunAndItsLoginsAsTheDatabaseHoldsThem)
{
    Apartment apartment;
    remote::TRemoteConnection c;
    connect(c);
    // One wrong password, then the right one.
    QVector<rtl::Variant> wrong = loginArgs("no-es-la-clave");
    ASSERT_EQ(c.call("ProgramLogin", wrong).toInt(), 1);
    QVector<rtl::Variant> login = loginArgs(password);
    ASSERT_EQ(c.call("ProgramLogin", login).toInt(), 0);

    const HttpAnswer before = get(port, "/metrics");
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(promtoolVerdict(before.body), "");
    EXPECT_EQ(sample(before.body, "qnmactva_runs_started_total"), 0);
    EXPECT_EQ(sample(before.body, "qnmactva_logins_total{result=\"accepted\"}"), 1);
    EXPECT_EQ(sample(before.body, "qnmactva_logins_total{result=\"refused\"}"), 1);
    EXPECT_EQ(sample(before.body, "qnmactva_logins_total{result=\"throttled\"}"), 0);
    EXPECT_EQ(sample(before.body, "qnmactva_connections_open"), 1);

    BackgroundRun run(registry, password, RunNumber);
    // During the run: what the endpoint counts has been committed, so it never runs ahead of the
    // record read just after it, and the run counts as started and not ended.
    const QString progress = "SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?";
    int scrapedDuring = 0;
    for (int tries = 0; tries < 400 && !run.done && scrapedDuring < 3; ++tries) {
        const HttpAnswer during = get(port, "/metrics");
        const int held = scalar(progress, {RunNumber});
        const double processed = sample(during.body, "qnmactva_assignments_processed_total");
        if (processed > 0 && held < demoReport().selected && !run.done) {
            ++scrapedDuring;
            EXPECT_LE(processed, held);
            EXPECT_EQ(sample(during.body, "qnmactva_runs_started_total"), 1);
            EXPECT_EQ(sample(during.body, "qnmactva_runs_ended_total{outcome=\"ended\"}"), 0);
            EXPECT_EQ(sample(during.body, "qnmactva_connections_open"), 2);
            EXPECT_EQ(promtoolVerdict(during.body), "");
        }
        std::this_thread::sleep_for(50ms);
    }
    run.join();
    EXPECT_GE(scrapedDuring, 1) << "the run ended before the test could scrape it";
    ASSERT_EQ(run.result, demoReport().broken) << run.failure.toStdString();

    const HttpAnswer after = get(port, "/metrics");
    ASSERT_EQ(after.status, 200);
    EXPECT_EQ(promtoolVerdict(after.body), "");
    const QString &m = after.body;
    EXPECT_EQ(sample(m, "qnmactva_runs_started_total"), 1);
    EXPECT_EQ(sample(m, "qnmactva_runs_ended_total{outcome=\"ended\"}"), 1);
    for (const char *outcome : {"failed", "stopped", "interrupted"})
        EXPECT_EQ(sample(m, QString("qnmactva_runs_ended_total{outcome=\"%1\"}").arg(outcome)), 0) << outcome;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ? AND IND_ESTA = 'T'", {RunNumber}),
              1);
    EXPECT_EQ(sample(m, "qnmactva_assignments_processed_total"), scalar(progress, {RunNumber}));
    EXPECT_EQ(sample(m, "qnmactva_assignments_processed_total"), demoReport().selected);
    const RunPeriod period = mayRun();
    EXPECT_EQ(sample(m, "qnmactva_vouchers_written_total"),
              scalar("SELECT COUNT(*) FROM NM_TIQUE WHERE COD_EMPR = 1 AND FEC_PAGO >= ?",
                     {period.payment.toString("yyyy-MM-dd")}));
    EXPECT_GT(sample(m, "qnmactva_vouchers_written_total"), 0);
    EXPECT_EQ(sample(m, "qnmactva_run_duration_seconds_count"), 1);
    EXPECT_EQ(sample(m, "qnmactva_run_duration_seconds_bucket{le=\"+Inf\"}"), 1);
    // 180 assignments with a pause of 8 ms each: more than a second, so not in the first bucket.
    EXPECT_EQ(sample(m, "qnmactva_run_duration_seconds_bucket{le=\"1\"}"), 0);
    EXPECT_GT(sample(m, "qnmactva_run_duration_seconds_sum"), 1.0);
    EXPECT_EQ(sample(m, "qnmactva_logins_total{result=\"accepted\"}"), 2);
    EXPECT_FALSE(m.contains(QRegularExpression("qnmactva_database_errors_total\\{kind=\"[a-z_]+\"\\} [1-9]")))
        << m.toStdString();
    EXPECT_EQ(sample(m, "qnmactva_database_errors_total{kind=\"other\"}"), 0);
    EXPECT_EQ(sample(m, "qnmactva_database_reconnections_total"), 0);
    // The remote layer's counts: the one wrong password, nothing in flight once the run has answered.
    EXPECT_EQ(sample(m, "qnmactva_refusals_total{kind=\"login_failed\"}"), 1);
    EXPECT_EQ(sample(m, "qnmactva_connections_refused_total{reason=\"connection_cap\"}"), 0);
    // The run's reply is let go just after its last byte is handed to the network, which the client
    // may have read a moment before (on a loaded machine, a long moment): the gauge has to come back
    // to nothing, and bytes held for good would never.
    double inFlight = sample(m, "qnmactva_reply_bytes_in_flight");
    for (QDeadlineTimer settled(30'000); inFlight != 0 && !settled.hasExpired(); std::this_thread::sleep_for(20ms))
        inFlight = sample(get(port, "/metrics").body, "qnmactva_reply_bytes_in_flight");
    EXPECT_EQ(inFlight, 0);
}

TEST_P(MetricsProcessTest, AStoppedRunAndARunWhoseServerDiedEndAsTheirRecordsSay)
{
    const QString progress = "SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?";
    const auto waitForProgress = [&](int process, const std::atomic<bool> &done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done && scalar(progress, {process}) < 10 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    };
    // A run on this server that its user stops halfway.
    Apartment apartment;
    {
        BackgroundRun run(registry, password, RunNumber + 1);
        waitForProgress(RunNumber + 1, run.done);
        remote::TRemoteConnection c;
        connect(c);
        QVector<rtl::Variant> login = loginArgs(password);
        ASSERT_EQ(c.call("ProgramLogin", login).toInt(), 0);
        QVector<rtl::Variant> stop{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber + 1)}), rtl::Variant::array({}),
                                   rtl::Variant(QString())};
        EXPECT_EQ(c.call("DetenerProceso", stop).toInt(), 0) << rtl::VarToStr(stop[2]).toStdString();
        run.join();
    }
    // A run on a second server that dies in the middle; this server ends its record when asked.
    {
        ServerProcess dying;
        ASSERT_EQ(startServer(dying, {"--record-pause", "8"}, "dying.ini"), "");
        BackgroundRun run(dir.filePath("dying.ini"), password, RunNumber + 2);
        waitForProgress(RunNumber + 2, run.done);
        dying.kill();
        run.join();
        remote::TRemoteConnection c;
        connect(c);
        QVector<rtl::Variant> login = loginArgs(password);
        ASSERT_EQ(c.call("ProgramLogin", login).toInt(), 0);
        QVector<rtl::Variant> ask{rtl::Variant::arrayOf({int32_t(1), int32_t(RunNumber + 2)}), rtl::Variant::array({}),
                                  rtl::Variant(QString())};
        c.call("Progreso", ask);
    }
    const QString state = "SELECT COUNT(*) FROM GN_RGPRO WHERE IND_ESTA = ?";
    ASSERT_EQ(scalar(state, {"D"}), 1);
    ASSERT_EQ(scalar(state, {"I"}), 1);
    const QString m = get(port, "/metrics").body;
    EXPECT_EQ(promtoolVerdict(m), "");
    EXPECT_EQ(sample(m, "qnmactva_runs_started_total"), 1); // the dead server's run started there
    EXPECT_EQ(sample(m, "qnmactva_runs_ended_total{outcome=\"stopped\"}"), scalar(state, {"D"}));
    EXPECT_EQ(sample(m, "qnmactva_runs_ended_total{outcome=\"interrupted\"}"), scalar(state, {"I"}));
    EXPECT_EQ(sample(m, "qnmactva_runs_ended_total{outcome=\"ended\"}"), 0);
    EXPECT_EQ(sample(m, "qnmactva_run_duration_seconds_count"), 1);
    EXPECT_EQ(sample(m, "qnmactva_assignments_processed_total"), scalar(progress, {RunNumber + 1}));
}

TEST_P(MetricsProcessTest, HealthzAnswersForTheDatabaseAndItsSchema)
{
    const HttpAnswer healthy = get(port, "/healthz");
    EXPECT_EQ(healthy.status, 200);
    EXPECT_TRUE(healthy.body.startsWith("ok: ")) << healthy.body.toStdString();
    // A database whose schema is another version than this server's.
    sql("UPDATE GN_PARSV SET VAL_PARA = '99' WHERE NOM_PARA = 'ESQUEMA'");
    const HttpAnswer other = get(port, "/healthz");
    EXPECT_EQ(other.status, 503);
    EXPECT_TRUE(
        other.body.contains(QString::fromUtf8("es la versión 99 y este servidor usa la %1").arg(server::SchemaVersion)))
        << other.body.toStdString();
    // No schema row at all, then the table gone: 503 with the reason; the database errors are counted.
    sql("DELETE FROM GN_PARSV WHERE NOM_PARA = 'ESQUEMA'");
    EXPECT_TRUE(get(port, "/healthz").body.contains(QString::fromUtf8("no tiene esquema")));
    sql("DROP TABLE GN_PARSV");
    const HttpAnswer broken = get(port, "/healthz");
    EXPECT_EQ(broken.status, 503);
    EXPECT_TRUE(broken.body.contains(QString::fromUtf8("no responde: "))) << broken.body.toStdString();
    const QString after = get(port, "/metrics").body;
    double errors = 0;
    for (const QString &line : after.split('\n'))
        if (line.startsWith("qnmactva_database_errors_total{"))
            errors += line.section(' ', 1).toDouble();
    EXPECT_EQ(errors, 1) << after.toStdString();
}

TEST_P(MetricsProcessTest, TheEndpointIsBounded)
{
    // Only GET of the two paths.
    EXPECT_EQ(get(port, "/").status, 404);
    EXPECT_EQ(
        httpRequest(port, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab").status,
        404);
    // A request larger than the limit is cut off without an answer.
    const QByteArray huge = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Relleno: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n";
    EXPECT_EQ(httpRequest(port, huge).status, 0);
    // Connections held open take the endpoint's few slots: one more is closed at once, and the
    // endpoint serves again once they go.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost("127.0.0.1", port);
        ASSERT_TRUE(held.back()->waitForConnected(5000));
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(get(port, "/healthz").status, 0);
    held.clear();
    // Their slots come back once the endpoint has seen them go, which takes a while on a loaded machine.
    int status = 0;
    for (QDeadlineTimer freed(30'000); status != 200 && !freed.hasExpired(); std::this_thread::sleep_for(50ms))
        status = get(port, "/healthz").status;
    EXPECT_EQ(status, 200);
    // The program's own port is untouched by all this.
    Apartment apartment;
    remote::TRemoteConnection c;
    connect(c);
    QVector<rtl::Variant> login = loginArgs(password);
    EXPECT_EQ(c.call("ProgramLogin", login).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, MetricsProcessTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

TEST(MetricsOption, IsCheckedBeforeAnythingStarts)
{
    const QList<std::pair<QString, QString>> refusals{
        {"127.0.0.1", QString::fromUtf8("La opción --metrics espera DIRECCIÓN:PUERTO o PUERTO")},
        {"127.0.0.1:99999", QString::fromUtf8("La opción --metrics espera DIRECCIÓN:PUERTO o PUERTO")},
        {"otra-cosa:9464",
         QString::fromUtf8("No se pudo abrir el puerto de métricas otra-cosa:9464: no es una dirección IP")},
    };
    QTemporaryDir dir;
    for (const auto &[value, text] : refusals) {
        QProcess p;
        p.start(QNMACTVA_SERVER, {"--metrics", value, "--db", dir.filePath("m.db"), "--settings", dir.filePath("s.ini"),
                                  "--listen", "127.0.0.1:0"});
        ASSERT_TRUE(p.waitForFinished(30'000));
        EXPECT_EQ(p.exitCode(), 1) << value.toStdString();
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(text)) << value.toStdString();
    }
}
