// "Detener" and the estimated time left, for real: the host program's window with the real module
// against the real server pausing after each assignment, so that the run is certainly under way when
// the test acts. What the user is told, what the statistics tab shows, and what the server's tables
// hold afterwards, against an uninterrupted run of the same data on another server.

#include "hostedmodule.h"
#include "serverprocess.h"

#include "host/session.h"

#include <QAbstractButton>
#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString AvisoInicio = u"Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".\r"
                            u"Una vez terminado el proceso se indicará la finalización del mismo."_s;
const QString Confirmar = u"¿Detener la liquidación en curso? Lo ya liquidado se conserva y el periodo puede "
                          u"ejecutarse de nuevo."_s;
const QRegularExpression Tiempo(u"^(-?\\d+)D:(-?\\d+)H:(-?\\d+)M:(-?\\d+)S\\.$"_s);

// Generous: a run of ten on the pausing server takes about four seconds.
constexpr int RunBoundSeconds = 120;

// Presses the accept button within a bound: a run whose stop hangs fails the program.
bool accept(HostedModule &host)
{
    const Watchdog bound(RunBoundSeconds, "la ejecución con \"Detener\"");
    return host.press(u"BitBtnAcepta"_s);
}

MessageBoxCall confirmation()
{
    // "No" is the default: Return does not stop a run.
    return {TituloProceso, Confirmar, MessageIcon::Question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
}

// Seconds of an elapsed-time text, -1 when it is none.
long long seconds(const QString &text)
{
    const QRegularExpressionMatch m = Tiempo.match(text);
    if (!m.hasMatch())
        return -1;
    return ((m.captured(1).toLongLong() * 24 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 60
           + m.captured(4).toLongLong();
}

// The payment date of the form as the server stores it.
QString paymentDate(const HostedModule &host)
{
    const QDate date = QDate::fromString(host.control<QLineEdit>(u"EdtFecPago"_s).text(), u"dd/MM/yyyy"_s);
    return date.toString(u"yyyy-MM-dd"_s) + u"T00:00:00.000"_s;
}

// Company 1's vouchers of the payment date, without the run number and audit columns.
QStringList vouchers(ServerDatabase &db, const QString &payment)
{
    QStringList rows;
    for (const QVariant &row :
         db.column(u"SELECT COD_EMPL || '|' || NRO_CONT || '|' || FEC_INIC || '|' || FEC_FINA || '|' || DIA_COME || '|'"
                   u" || VAL_COMI || '|' || VAL_VIAT || '|' || VAL_TOTA FROM NM_TIQUE WHERE COD_EMPR = 1 AND"
                   u" FEC_PAGO = ? ORDER BY COD_EMPL, NRO_CONT"_s,
                   {payment}))
        rows << row.toString();
    return rows;
}
// Company 1's travel allowances and the payment date that collected each ("-": none yet; the date
// as text first, since PostgreSQL keeps it as a timestamp).
QStringList allowances(ServerDatabase &db)
{
    QStringList rows;
    for (const QVariant &row : db.column(u"SELECT COD_EMPL || '|' || NRO_CONT || '|' || RMT_VIAT || '|' ||"
                                         u" COALESCE(CAST(FEC_PAGV AS VARCHAR(30)), '-') FROM NM_VIATI WHERE"
                                         u" COD_EMPR = 1 ORDER BY COD_EMPL, NRO_CONT, RMT_VIAT"_s))
        rows << row.toString();
    return rows;
}

// Employee and contract of the selection's first `count` rows, as the grid lists them.
QStringList firstContracts(const HostedModule &host, int count)
{
    QStringList keys;
    for (int row = 0; row < count; ++row) {
        const QStringList cells = host.gridRow(row);
        const QString key = QString::number(cells[0].toDouble(), 'f', 0) + u'|' + cells[3];
        if (!keys.contains(key))
            keys << key;
    }
    return keys;
}

class StopOnTheRealServer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !ServerProcess::postgresAvailable())
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
        ASSERT_TRUE(tenServer(GetParam()).ready()) << tenServer(GetParam()).error().toStdString();
        ASSERT_TRUE(slowServer(GetParam()).ready()) << slowServer(GetParam()).error().toStdString();
    }

    // What an uninterrupted run of the same ten assignments leaves, on the server that does not pause.
    void uninterrupted(QStringList &rows, QStringList &marks)
    {
        HostedModule host(tenServer(GetParam()));
        ASSERT_TRUE(host.opened());
        ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
        ASSERT_TRUE(accept(host));
        ASSERT_EQ(host.boxes.size(), 2);
        ASSERT_EQ(host.boxes[1].text.split(u'\r').value(2), u"Proceso Terminado Exitosamente."_s);
        ServerDatabase db(tenServer(GetParam()));
        rows = vouchers(db, paymentDate(host));
        marks = allowances(db);
    }

    // The period's vouchers and the allowances they collected gone, as before any run of it.
    static void forgetThePeriod(ServerDatabase &db, const QString &payment)
    {
        db.exec(u"DELETE FROM NM_TIQUE WHERE COD_EMPR = 1 AND FEC_PAGO = ?"_s, {payment});
        db.exec(u"UPDATE NM_VIATI SET FEC_PAGV = NULL WHERE COD_EMPR = 1 AND FEC_PAGV = ?"_s, {payment});
    }
    // The uninterrupted run's outcome, then the form on the pausing server with its selection listed
    // and the period's vouchers gone.
    void prepare()
    {
        ASSERT_NO_FATAL_FAILURE(uninterrupted(reference, referenceMarks));
        ASSERT_EQ(reference.size(), 10);
        hosted = std::make_unique<HostedModule>(slowServer(GetParam()));
        ASSERT_TRUE(hosted->opened());
        ASSERT_TRUE(hosted->press(u"QSDBQbe1"_s));
        database = std::make_unique<ServerDatabase>(slowServer(GetParam()));
        payment = paymentDate(*hosted);
        forgetThePeriod(*database, payment);
    }
    // Once the server has counted `count` records of the run, `act`, on the user-interface thread
    // inside the controller's wait (polled from the run's notice on); `onBox` sees every box.
    void whenProcessed(int count, std::function<void()> act, std::function<void(const MessageBoxCall &)> onBox = {})
    {
        m_poll.setInterval(50);
        QObject::connect(&m_poll, &QTimer::timeout, [this, count, act] {
            if (processed(*database) < count)
                return;
            m_poll.stop();
            act();
        });
        hosted->onBox = [this, onBox](const MessageBoxCall &call) {
            if (call.text == AvisoInicio)
                m_poll.start();
            if (onBox)
                onBox(call);
        };
    }

    // The accept button with the test's hooks, which are cleared afterwards; the lines of the summary
    // of a run whose boxes were the notice, the confirmation of "Detener" and the summary.
    QStringList acceptWithAStop()
    {
        hosted->boxes.clear();
        const bool pressed = accept(*hosted);
        hosted->onBox = nullptr;
        hosted->answer = nullptr;
        EXPECT_TRUE(pressed);
        EXPECT_EQ(hosted->boxes.size(), 3);
        EXPECT_EQ(hosted->boxes.value(1), confirmation());
        return hosted->boxes.isEmpty() ? QStringList() : hosted->boxes.last().text.split(u'\r');
    }
    void TearDown() override
    {
        database.reset();
        hosted.reset();
    }

    QStringList reference, referenceMarks;
    std::unique_ptr<HostedModule> hosted;
    std::unique_ptr<ServerDatabase> database;
    QString payment;
    QTimer m_poll;

    static int processed(ServerDatabase &db)
    {
        const QVariantList done = db.column(u"SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s,
                                            {gInSessionID});
        return done.isEmpty() ? 0 : done.first().toInt();
    }
};

TEST_P(StopOnTheRealServer, DetenerAtAboutHalfKeepsWhatIsDoneReportsItAndARerunCompletesThePeriod)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    HostedModule &host = *hosted;
    ServerDatabase &db = *database;
    ASSERT_FALSE(host.control<QAbstractButton>(u"BitBtnDetener"_s).isEnabled());

    // While the controller waits for its worker: once the server has counted two records,
    // "Actualizar" (what the estimate then says), then "Detener", confirmed.
    struct Seen {
        bool stopEnabled = false, refreshed = false, stopped = false;
        QString before, elapsed, estimate, count;
    } seen;
    whenProcessed(2, [&] {
        seen.before = host.control<QLabel>(u"LblRestante"_s).text();
        seen.refreshed = host.press(u"BitBtnActualizar"_s);
        seen.elapsed = host.control<QLabel>(u"LblEllapsed"_s).text();
        seen.estimate = host.control<QLabel>(u"LblRestante"_s).text();
        seen.count = host.control<QLabel>(u"LblItemActual"_s).text();
        seen.stopEnabled = host.control<QAbstractButton>(u"BitBtnDetener"_s).isEnabled();
        seen.stopped = host.press(u"BitBtnDetener"_s);
    });
    host.answer = [](const MessageBoxCall &call) { return call.text == Confirmar ? IDYES : IDOK; };
    host.boxes.clear();
    ASSERT_TRUE(accept(host));
    host.onBox = nullptr;

    ASSERT_TRUE(seen.stopped);
    EXPECT_TRUE(seen.stopEnabled);
    EXPECT_EQ(seen.before, u""_s); // nothing to estimate before the first refresh
    // The estimate: the rest at the pace so far, from the same moment as the elapsed time.
    ASSERT_TRUE(seen.refreshed);
    const QRegularExpressionMatch count = QRegularExpression(u"^(\\d+) de 10$"_s).match(seen.count);
    ASSERT_TRUE(count.hasMatch()) << seen.count.toStdString();
    const int done = count.captured(1).toInt();
    ASSERT_GE(done, 2);
    ASSERT_LT(done, 10) << "la corrida terminó antes de poder detenerla";
    const long long elapsed = seconds(seen.elapsed), estimate = seconds(seen.estimate);
    ASSERT_GE(elapsed, 0) << seen.elapsed.toStdString();
    ASSERT_GE(estimate, 0) << seen.estimate.toStdString();
    const double expected = double(elapsed) * (10 - done) / done;
    // The elapsed text drops its milliseconds; the estimate is worked out before that.
    EXPECT_LE(std::abs(double(estimate) - expected), double(10 - done) / done + 1)
        << seen.elapsed.toStdString() << " " << seen.estimate.toStdString();

    // Confirmed, then the summary of a run with errors, with the real count.
    ASSERT_EQ(host.boxes.size(), 3);
    EXPECT_EQ(host.boxes[0].text, AvisoInicio);
    EXPECT_EQ(host.boxes[1], confirmation());
    const QStringList lines = host.boxes[2].text.split(u'\r');
    ASSERT_EQ(lines.size(), 3) << host.boxes[2].text.toStdString();
    const QRegularExpressionMatch summary = QRegularExpression(u"^Registros procesados: (\\d+) de 10$"_s).match(lines[1]);
    ASSERT_TRUE(summary.hasMatch()) << lines[1].toStdString();
    const int n = summary.captured(1).toInt();
    EXPECT_GE(n, done);
    EXPECT_LT(n, 10);
    // The summary says the user stopped it, where the errors line would be.
    EXPECT_EQ(lines[2], u"Proceso detenido por el usuario en %1 de 10."_s.arg(n));
    EXPECT_EQ(host.boxes[2].flags, MB_OK | MB_ICONWARNING);
    EXPECT_FALSE(host.control<QAbstractButton>(u"BitBtnDetener"_s).isEnabled());
    ASSERT_TRUE(host.control<QAbstractButton>(u"btnReporte"_s).isEnabled());

    // The vouchers of the contracts gone through, as the uninterrupted run wrote them, and no other.
    const QStringList written = vouchers(db, payment);
    EXPECT_EQ(written.size(), n);
    QStringList kept;
    for (const QString &row : reference)
        if (firstContracts(host, n).contains(row.section(u'|', 0, 1)))
            kept << row;
    EXPECT_EQ(written, kept);

    // The report tells where the run stopped.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"reporte.txt"_s);
    ASSERT_TRUE(host.exportReport(path));
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();
    QFile report(path);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(text.contains(u"Proceso detenido por el usuario en %1 de 10."_s.arg(n))) << text.toStdString();

    // The period run again: the same vouchers and allowances as the uninterrupted run, row by row.
    host.answer = nullptr;
    host.boxes.clear();
    ASSERT_TRUE(accept(host));
    ASSERT_EQ(host.boxes.size(), 2);
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(1), u"Registros procesados: 10 de 10"_s);
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(2), u"Proceso Terminado Exitosamente."_s);
    EXPECT_EQ(vouchers(db, payment), reference);
    EXPECT_EQ(allowances(db), referenceMarks);
}

TEST_P(StopOnTheRealServer, DetenerAsSoonAsTheRunStartsStopsAfterTheFirstContract)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    HostedModule &host = *hosted;
    ServerDatabase &db = *database;

    // Pressed with the notice, before the worker has logged in or the server begun: the request is
    // made again until the server has the run, which then stops at its first look, after one contract.
    bool stopped = false;
    host.onBox = [&](const MessageBoxCall &call) {
        if (call.text == AvisoInicio)
            QTimer::singleShot(0, [&] { stopped = host.press(u"BitBtnDetener"_s); });
    };
    host.answer = [](const MessageBoxCall &call) { return call.text == Confirmar ? IDYES : IDOK; };
    const QStringList lines = acceptWithAStop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(lines.value(1), u"Registros procesados: 1 de 10"_s);
    EXPECT_EQ(lines.value(2), u"Proceso detenido por el usuario en 1 de 10."_s);
    EXPECT_EQ(vouchers(db, payment), reference.mid(0, 1));
}

TEST_P(StopOnTheRealServer, ARefusedStopSaysWhyAndTheRunGoesOnToItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    HostedModule &host = *hosted;
    ServerDatabase &db = *database;

    // The user loses the right to the program while the run goes on: the server refuses the stop.
    const QString grant = u"INSERT INTO GN_DEREC (COD_USUA, COD_EMPR, COD_PROG, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES"
                          u" ('DEMO', 1, 'QNmActva', 'DEMO', '2024-01-01T00:00:00.000', 'A')"_s;
    bool stopped = false, enabledAfterTheRefusal = false;
    whenProcessed(2, [&] {
        db.exec(u"DELETE FROM GN_DEREC WHERE COD_USUA = 'DEMO' AND COD_EMPR = 1 AND COD_PROG = 'QNmActva'"_s);
        stopped = host.press(u"BitBtnDetener"_s);
        enabledAfterTheRefusal = host.control<QAbstractButton>(u"BitBtnDetener"_s).isEnabled();
        db.exec(grant);
    });
    host.answer = [](const MessageBoxCall &call) { return call.text == Confirmar ? IDYES : IDOK; };
    host.boxes.clear();
    const bool accepted = accept(host);
    host.onBox = nullptr;
    host.answer = nullptr;
    if (db.count(u"SELECT COUNT(*) FROM GN_DEREC WHERE COD_USUA = 'DEMO' AND COD_EMPR = 1 AND COD_PROG = 'QNmActva'"_s) == 0)
        db.exec(grant);
    ASSERT_TRUE(accepted);

    ASSERT_TRUE(stopped);
    EXPECT_TRUE(enabledAfterTheRefusal); // the user may try again
    ASSERT_EQ(host.boxes.size(), 4);
    EXPECT_EQ(host.boxes[1], confirmation());
    EXPECT_EQ(host.boxes[2], (MessageBoxCall{u"Qantor HCM"_s,
                                             u"No se pudo detener la liquidación: El usuario DEMO no tiene derecho al "
                                             u"programa QNmActva en la empresa 1."_s,
                                             MessageIcon::Stop, MB_OK | MB_ICONSTOP}));
    // Nothing of the run changed: it went on to its end.
    const QStringList lines = host.boxes[3].text.split(u'\r');
    EXPECT_EQ(lines.value(1), u"Registros procesados: 10 de 10"_s);
    EXPECT_EQ(lines.value(2), u"Proceso Terminado Exitosamente."_s);
    EXPECT_EQ(vouchers(db, payment), reference);
}

TEST_P(StopOnTheRealServer, DetenerConfirmedOnlyAfterTheRunEndedLeavesACompleteRun)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    HostedModule &host = *hosted;
    ServerDatabase &db = *database;

    // "Detener" pressed near the end; the question is answered only once the server has ended the
    // run, so the stop comes after its end whatever the timing.
    bool stopped = false, stopEnabledAtTheSummary = true;
    whenProcessed(
        8, [&] { stopped = host.press(u"BitBtnDetener"_s); },
        [&](const MessageBoxCall &call) {
            if (call.text.startsWith(u"Tiempo Total de Liquidación: "_s))
                stopEnabledAtTheSummary = host.control<QAbstractButton>(u"BitBtnDetener"_s).isEnabled();
        });
    host.answer = [&](const MessageBoxCall &call) {
        if (call.text != Confirmar)
            return IDOK;
        const QDeadlineTimer deadline(30'000);
        while (!deadline.hasExpired()
               && db.count(u"SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ? AND IND_ESTA = 'T'"_s,
                           {gInSessionID})
                      == 0)
            QThread::msleep(20);
        return IDYES;
    };
    // Whether the form saw the worker end first and asked nothing, or the server answered that the
    // run was over: no word of it, only the summary of a whole run.
    const QStringList lines = acceptWithAStop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(lines.value(1), u"Registros procesados: 10 de 10"_s);
    EXPECT_EQ(lines.value(2), u"Proceso Terminado Exitosamente."_s);
    // Nothing is left to stop once the run has ended: disabled before its summary shows.
    EXPECT_FALSE(stopEnabledAtTheSummary);
    EXPECT_FALSE(host.control<QAbstractButton>(u"BitBtnDetener"_s).isEnabled());
    EXPECT_EQ(vouchers(db, payment), reference);
    EXPECT_EQ(allowances(db), referenceMarks);
    EXPECT_EQ(db.count(u"SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ?"_s, {gInSessionID}), 0);
    EXPECT_EQ(db.count(u"SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s, {gInSessionID}), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, StopOnTheRealServer, ::testing::Bool(), databaseName);

} // namespace
