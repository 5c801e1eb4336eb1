// Runs that meet a fault, for real: the server stopped or killed under a run, the server back
// afterwards, a company change after a query, a period whose dates are the wrong way round, and a
// selection that changed on the server between the query and the run. What the user is told and
// what the form shows afterwards.

#include "hostedmodule.h"
#include "serverprocess.h"

#include "host/session.h"
#include "hostapp/hostwindow.h"
#include "hostapp/login.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

const QString AvisoInicio = u"Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".\r"
                            u"Una vez terminado el proceso se indicará la finalización del mismo."_s;
const QString PrefijoHilo = u"Error en la ejecución del hilo de Liquidación: "_s;
const QString EjecutarDeNuevo = u"El periodo se puede ejecutar de nuevo sin riesgo: la nueva liquidación reemplaza los "
                                u"tiquetes de la anterior."_s;
const QString CuandoVuelva = u"Cuando el servidor vuelva a responder (al pulsar Consultar, Actualizar o Aceptar), se "
                             u"leerá el registro del proceso y se dirá cómo terminó."_s;
const QString CuentaInicial = u"Registros a Procesar : 0"_s;

// Generous: a run of ten on the pausing server takes about three seconds.
constexpr int RunBoundSeconds = 120;
constexpr int StopTimeoutMs = 20000;

int gridRows(const HostedModule &host)
{
    return host.control<QTableView>(u"DBGrid1"_s).model()->rowCount();
}

bool enabled(const HostedModule &host, const QString &name)
{
    return host.control<QWidget>(name).isEnabled();
}

// The server as the module's connections name it.
QString serverName(const ServerProcess &server)
{
    return u"QNmActva.QNmActvaDmr (127.0.0.1:%1)"_s.arg(server.port());
}

// Threads of this process now, but for Qt's pooled ones (host lookups, which come and go on their
// own): a worker that ended and was freed is no longer among them.
int threadCount()
{
    const QDir tasks(u"/proc/self/task"_s);
    int count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + u"/comm"_s));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() != "Thread (pooled)")
            ++count;
    }
    return count;
}

// Whether the thread count comes back to `count` within a few seconds.
bool threadsBackTo(int count)
{
    QDeadlineTimer deadline(5000);
    while (threadCount() > count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Presses the accept button within a bound: a run that never ends fails the program.
bool pressAccept(HostedModule &host)
{
    const Watchdog bound(RunBoundSeconds, "la ejecución");
    return host.press(u"BitBtnAcepta"_s);
}

class FaultsOnTheRealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerProcess &server = faultServer();
        ASSERT_TRUE(server.ready()) << server.error().toStdString();
        // A test that stopped it may have failed before starting it again.
        ASSERT_TRUE(server.restart()) << server.error().toStdString();
    }
    void TearDown() override { faultServer().restart(); }

    static int logRows(ServerDatabase &db, int company)
    {
        return db.count(u"SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ?"_s, {company, gInSessionID});
    }
    static int sessions(ServerDatabase &db) { return db.count(u"SELECT COUNT(*) FROM GN_SESIO"_s); }
};

TEST_F(FaultsOnTheRealServer, AServerLostDuringARunIsExplainedAndTheFormRecoversWhenItIsBack)
{
    struct Row {
        const char *name;
        int signal;
    };
    const Row rows[] = {{"stopped (SIGTERM)", SIGTERM}, {"killed (SIGKILL)", SIGKILL}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ServerProcess &server = faultServer();
        ASSERT_TRUE(server.restart()) << server.error().toStdString();
        HostedModule host(server);
        ASSERT_TRUE(host.opened());
        ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
        ASSERT_EQ(host.selectionCount(), 10);
        const bool reportBefore = enabled(host, u"btnReporte"_s);

        // Once the server has counted two records: "Actualizar" (the last count the user saw), then
        // the server goes away; the run's wait goes on only once it has.
        ServerDatabase db(server);
        struct Seen {
            bool refreshed = false, stopped = false;
            int threadsDuringRun = 0;
            QString count;
        } seen;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const QVariantList done = db.column(u"SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s,
                                                {gInSessionID});
            if (done.isEmpty() || done.first().toInt() < 2)
                return;
            poll.stop();
            seen.threadsDuringRun = threadCount();
            seen.refreshed = host.press(u"BitBtnActualizar"_s);
            seen.count = host.control<QLabel>(u"LblItemActual"_s).text();
            seen.stopped = server.stop(row.signal, StopTimeoutMs);
        });
        host.onBox = [&](const MessageBoxCall &call) {
            if (call.text == AvisoInicio)
                poll.start();
        };
        host.boxes.clear();
        const int threadsBefore = threadCount();
        ASSERT_GT(threadsBefore, 0);
        ASSERT_TRUE(pressAccept(host));
        host.onBox = nullptr;
        // The worker's thread, there during the run, is gone with it (its last instants may outlive
        // the object briefly).
        EXPECT_GT(seen.threadsDuringRun, threadsBefore);
        EXPECT_TRUE(threadsBackTo(threadsBefore)) << threadCount() << " hilos, antes " << threadsBefore;
        ASSERT_TRUE(seen.refreshed);
        ASSERT_TRUE(seen.stopped);
        ASSERT_TRUE(QRegularExpression(u"^\\d+ de 10$"_s).match(seen.count).hasMatch()) << seen.count.toStdString();

        // One box, captioned with the process: in plain words what happened, what is known and what
        // to do; the technical lines (the progress query that failed, the worker's own failure, the
        // failed cleanup) are its details. The run is not called cut before its record says so.
        ASSERT_EQ(host.boxes.size(), 2) << host.boxes.last().text.toStdString();
        EXPECT_EQ(host.boxes[0], notice(AvisoInicio));
        EXPECT_EQ(host.boxes[1].caption, TituloProceso);
        EXPECT_EQ(host.boxes[1].flags, MB_OK | MB_ICONSTOP);
        const QStringList lines = host.boxes[1].text.split(u'\r');
        ASSERT_EQ(lines.size(), 3) << host.boxes[1].text.toStdString();
        EXPECT_EQ(lines[0], u"Se perdió la conexión con el servidor %1 mientras liquidaba."_s.arg(serverName(server)));
        // A server told to stop still says how far it got; of a killed one the last count seen.
        if (row.signal == SIGTERM)
            EXPECT_TRUE(lines[1].startsWith(u"El servidor se detuvo durante la liquidación"_s)
                        && lines[1].endsWith(u"Ejecute de nuevo el periodo."_s))
                << lines[1].toStdString();
        else
            EXPECT_EQ(lines[1], u"Último avance visto: %1 registros procesados. Todavía no se sabe si la liquidación "
                                u"terminó en el servidor."_s.arg(seen.count));
        EXPECT_FALSE(seen.count.startsWith(u"0 de"_s));
        EXPECT_EQ(lines[2], CuandoVuelva);
        for (const QString &line : lines)
            EXPECT_FALSE(line.contains(u"socket"_s) || line.contains(u"hilo de Liquidación"_s)
                         || line.contains(u"llamada"_s))
                << line.toStdString();
        const QStringList details = host.boxes[1].details.split(u'\n');
        ASSERT_EQ(details.size(), 3) << host.boxes[1].details.toStdString();
        const QString servidor = u"Servidor "_s + serverName(server) + u": "_s;
        // The transport's own words for a connection the server's end has closed.
        const QRegularExpression progreso(u"^"_s + QRegularExpression::escape(servidor)
                                          + u"(el servidor cerró la conexión|fallo de comunicación) en la llamada "
                                            u"Progreso(: .+)?$"_s);
        EXPECT_TRUE(progreso.match(details[0]).hasMatch()) << details[0].toStdString();
        if (row.signal == SIGTERM)
            EXPECT_TRUE(details[1].startsWith(PrefijoHilo + u"El servidor se detuvo durante la liquidación"_s))
                << details[1].toStdString();
        else
            EXPECT_EQ(details[1], PrefijoHilo + servidor + u"el servidor cerró la conexión en la llamada Procesar"_s);
        EXPECT_EQ(details[2], servidor + u"no se pudo conectar: conexión rechazada"_s);

        // The run is over on every count: the worker ended and was freed, the form is usable again.
        EXPECT_FALSE(host.statisticsTabVisible());
        for (const QString &name : {u"BitBtnAcepta"_s, u"QSDBQbe1"_s, u"BitBtnCancela"_s, u"cmbEmpresa"_s})
            EXPECT_TRUE(enabled(host, name)) << name.toStdString();
        EXPECT_EQ(enabled(host, u"btnReporte"_s), reportBefore);

        // The server is back: the first query reads the run's record and says how it ended, once;
        // the same task then queries, refreshes the statistics and runs again, each on a session the
        // connection re-established by itself.
        ASSERT_TRUE(server.restart()) << server.error().toStdString();
        const QVariantList left = db.column(u"SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s,
                                            {gInSessionID});
        ASSERT_EQ(left.size(), 1);
        host.boxes.clear();
        ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
        ASSERT_EQ(host.boxes.size(), 1);
        EXPECT_EQ(host.boxes[0].caption, TituloProceso);
        EXPECT_EQ(host.boxes[0].text,
                  u"La liquidación que quedó sin resumen no terminó: el servidor se detuvo en %1 de 10 registros.\r"_s.arg(
                      left[0].toInt())
                      + EjecutarDeNuevo);
        EXPECT_EQ(db.count(u"SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s, {gInSessionID}), 0);
        host.boxes.clear();
        ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
        EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();
        EXPECT_EQ(host.selectionCount(), 10);
        EXPECT_EQ(gridRows(host), 10);
        ASSERT_TRUE(host.press(u"BitBtnActualizar"_s));
        EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();
        ASSERT_TRUE(pressAccept(host));
        ASSERT_EQ(host.boxes.size(), 2) << host.boxes.last().text.toStdString();
        EXPECT_EQ(host.boxes[1].text.split(u'\r').value(1), u"Registros procesados: 10 de 10"_s);
        EXPECT_EQ(host.boxes[1].text.split(u'\r').value(2), u"Proceso Terminado Exitosamente."_s);
    }
}

TEST_F(FaultsOnTheRealServer, AServerKilledWhileTheSummaryIsOpenContradictsItNowhere)
{
    ServerProcess &server = faultServer();
    HostedModule host(server);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 10);
    bool stopped = false;
    host.onBox = [&](const MessageBoxCall &call) {
        if (call.text.startsWith(u"Tiempo Total de Liquidación: "_s))
            stopped = server.stop(SIGKILL, StopTimeoutMs);
    };
    host.boxes.clear();
    ASSERT_TRUE(pressAccept(host));
    host.onBox = nullptr;
    ASSERT_TRUE(stopped);

    // The summary, then one box that leaves it standing: no other count, no cut run.
    ASSERT_EQ(host.boxes.size(), 3) << host.boxes.last().text.toStdString();
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(1), u"Registros procesados: 10 de 10"_s);
    EXPECT_EQ(host.boxes[2].caption, TituloProceso);
    EXPECT_EQ(host.boxes[2].text,
              u"Se perdió la conexión con el servidor %1 después de la liquidación.\r"_s.arg(serverName(server))
                  + u"El resumen mostrado es el resultado de la liquidación. Solo quedó por borrar su registro de "
                    u"proceso en el servidor: se borrará cuando el servidor vuelva a responder."_s);
    EXPECT_TRUE(host.boxes[2].details.contains(u"EjecutarSQL"_s)) << host.boxes[2].details.toStdString();

    // Back: the record is deleted without a word.
    ASSERT_TRUE(server.restart()) << server.error().toStdString();
    ServerDatabase db(server);
    host.boxes.clear();
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();
    EXPECT_EQ(db.count(u"SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s, {gInSessionID}), 0);
}

TEST_F(FaultsOnTheRealServer, AServerKilledOnceTheRunHasEndedReportsTheRunAsEndedWithItsCount)
{
    ServerProcess &server = faultServer();
    HostedModule host(server);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 10);
    // Killed as soon as the server's record says the run ended, whether or not its answer reached
    // the worker yet.
    ServerDatabase db(server);
    bool stopped = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QVariantList state = db.column(u"SELECT IND_ESTA FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s,
                                             {gInSessionID});
        if (state.isEmpty() || state.first().toString() != u"T"_s)
            return;
        poll.stop();
        stopped = server.stop(SIGKILL, StopTimeoutMs);
    });
    host.onBox = [&](const MessageBoxCall &call) {
        if (call.text == AvisoInicio)
            poll.start();
    };
    host.boxes.clear();
    ASSERT_TRUE(pressAccept(host));
    host.onBox = nullptr;
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(server.restart()) << server.error().toStdString();
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));

    // Whichever way it went (the worker had the answer or not, the summary came first or not),
    // nothing the user read calls the run cut, and every count is the whole selection.
    bool told = false;
    for (const MessageBoxCall &box : host.boxes) {
        SCOPED_TRACE(box.text.toStdString());
        EXPECT_FALSE(box.text.contains(u"durante la liquidación"_s) || box.text.contains(u"no terminó"_s));
        static const QRegularExpression count(u"(\\d+) de (\\d+)"_s);
        for (auto m = count.globalMatch(box.text); m.hasNext();) {
            const QRegularExpressionMatch found = m.next();
            EXPECT_EQ(found.captured(0), u"10 de 10"_s);
        }
        told = told || box.text.contains(u"Registros procesados: 10 de 10"_s)
               || box.text.contains(u"terminó en el servidor: 10 de 10 registros procesados."_s);
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(db.count(u"SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s, {gInSessionID}), 0);
}

TEST_F(FaultsOnTheRealServer, ACompanyChangeEmptiesTheSelectionTheCountAndTheReport)
{
    // Company 2 keeps the demo data's broken assignments: its run enables the error report.
    HostedModule host(tenServer(false), 2);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    const int company2 = host.selectionCount();
    ASSERT_GT(company2, 10);
    ASSERT_TRUE(pressAccept(host));
    ASSERT_TRUE(enabled(host, u"btnReporte"_s));
    ASSERT_EQ(gridRows(host), company2);

    host.pickCompany(1);
    EXPECT_EQ(gridRows(host), 0);
    EXPECT_EQ(host.control<QLabel>(u"LblCanReg"_s).text(), CuentaInicial);
    EXPECT_FALSE(enabled(host, u"btnReporte"_s));
    // Nothing of company 2 is left to run.
    host.boxes.clear();
    ASSERT_TRUE(pressAccept(host));
    EXPECT_EQ(host.boxes, QVector<MessageBoxCall>({errorDisplay(u"No ha Selecionado Registros a procesar..."_s)}));

    // A new query shows company 1's own selection, and its run counts it.
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    EXPECT_EQ(host.selectionCount(), 10);
    EXPECT_EQ(gridRows(host), 10);
    host.boxes.clear();
    ASSERT_TRUE(pressAccept(host));
    ASSERT_EQ(host.boxes.size(), 2);
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(1), u"Registros procesados: 10 de 10"_s);
}

TEST_F(FaultsOnTheRealServer, AFinalDateBeforeTheInitialIsRefusedBeforeTheLogIsTouched)
{
    HostedModule host(tenServer(false), 2);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_TRUE(pressAccept(host));
    ASSERT_TRUE(enabled(host, u"btnReporte"_s));
    ServerDatabase db(tenServer(false));
    const int rowsBefore = logRows(db, 2);
    ASSERT_GT(rowsBefore, 0);
    const QVariantList errors = db.column(
        u"SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 2 AND RMT_LOGP = ? ORDER BY RMT_THRD, RMT_ERRO"_s, {gInSessionID});

    struct Row {
        const char *name;
        QString inicial, final;
    };
    const Row rows[] = {
        {"one day before", u"15/03/2024"_s, u"14/03/2024"_s},
        {"a year before", u"01/03/2024"_s, u"31/03/2023"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        host.setPeriod(row.inicial, row.final, u"31/03/2024"_s);
        const int sessionsBefore = sessions(db);
        host.boxes.clear();
        ASSERT_TRUE(pressAccept(host));
        EXPECT_EQ(host.boxes, QVector<MessageBoxCall>({errorDisplay(
                                  u"La fecha final (%1) es anterior a la fecha inicial (%2): corrija el periodo y pulse "
                                  u"Aceptar de nuevo."_s.arg(row.final, row.inicial))}));
        // Nothing was touched: the log, the sessions (no worker), the report button.
        EXPECT_EQ(logRows(db, 2), rowsBefore);
        EXPECT_EQ(sessions(db), sessionsBefore);
        EXPECT_FALSE(host.statisticsTabVisible());
        EXPECT_TRUE(enabled(host, u"btnReporte"_s));
    }

    // The previous run's report still reads, row by row.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"reporte.txt"_s);
    host.boxes.clear();
    ASSERT_TRUE(host.exportReport(path));
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll()).simplified();
    ASSERT_FALSE(errors.isEmpty());
    for (const QVariant &error : errors) {
        const QString expected = error.toString().remove(u"<b>"_s).remove(u"</b>"_s).simplified();
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
    }
}

TEST(SelectionChangedOnTheServer, TheSummaryCountsWhatTheServerProcessedOutOfWhatTheFormSelected)
{
    // A server of its own: its selection grows under the test.
    ServerProcess server(QStringLiteral(QNMACTVA_SERVER_PATH),
                         ServerProcess::Options{QStringLiteral(E2E_SEED_PATH), {u"10"_s}, {}});
    ASSERT_TRUE(server.ready()) << server.error().toStdString();
    HostedModule host(server);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 10);

    // Between the query and the run, two more assignments of the period: copies of two selected
    // ones under another contract number.
    ServerDatabase db(server);
    for (int row : {0, 1}) {
        const QStringList cells = host.gridRow(row);
        const int copied = db.count(u"SELECT COUNT(*) FROM NM_ENCAR WHERE COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ?"
                                    u" AND TIP_ENCA = 'C'"_s,
                                    {cells[0].toLongLong(), cells[3]});
        ASSERT_EQ(copied, 1) << cells.join(u' ').toStdString();
        db.exec(u"INSERT INTO NM_ENCAR (COD_EMPR, COD_EMPL, NRO_CONT, RMT_ENCA, TIP_ENCA, FEC_INIC, FEC_FINA, FEC_IENC,"
                u" FEC_FENC, VAL_ENCA, ACT_USUA, ACT_HORA, ACT_ESTA) SELECT COD_EMPR, COD_EMPL, 'NUEVO-' || ?, RMT_ENCA,"
                u" TIP_ENCA, FEC_INIC, FEC_FINA, FEC_IENC, FEC_FENC, VAL_ENCA, ACT_USUA, ACT_HORA, ACT_ESTA FROM NM_ENCAR"
                u" WHERE COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ? AND TIP_ENCA = 'C'"_s,
                {row, cells[0].toLongLong(), cells[3]});
    }

    host.boxes.clear();
    ASSERT_TRUE(pressAccept(host));
    ASSERT_EQ(host.boxes.size(), 2) << host.boxes.last().text.toStdString();
    // Processed first (what the server went through), then the form's own count.
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(1), u"Registros procesados: 12 de 10"_s)
        << host.boxes[1].text.toStdString();
}

// The host program's window with a login the server refuses: the host asks for the password again,
// with the user kept and the password emptied, and opens the task with the answer. A server of its
// own for each test: the server slows down the logins of an address after its wrong passwords, and
// remembers them for a quarter of an hour.
class RefusedLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<ServerProcess>(QStringLiteral(QNMACTVA_SERVER_PATH),
                                                   ServerProcess::Options{QStringLiteral(E2E_SEED_PATH), {u"10"_s}, {}});
        ASSERT_TRUE(m_server->ready()) << m_server->error().toStdString();
        qputenv("QANTOR_REGISTRY", m_server->registryPath().toLocal8Bit());
        m_previousHook = Application->setMessageBoxHook([this](const MessageBoxCall &call) {
            boxes.append(call);
            return IDOK;
        });
        login.user = m_server->user();
        login.password = u"claveEquivocada42"_s;
        login.company = 1;
        login.versionFecha = u"1.0.0;"_s;
    }
    void TearDown() override { Application->setMessageBoxHook(std::move(m_previousHook)); }

    // A prompt that answers `answers` in turn, then gives up; records what it was asked with.
    HostWindow::PasswordPrompt prompt(QStringList answers)
    {
        return [this, answers](Login &again) mutable {
            asked << again.user + u'|' + again.password;
            if (answers.isEmpty())
                return false;
            again.password = answers.takeFirst();
            return true;
        };
    }

    const ServerProcess &server() const { return *m_server; }

    Login login;
    QVector<MessageBoxCall> boxes;
    QStringList asked;

private:
    std::unique_ptr<ServerProcess> m_server;
    MessageBoxHook m_previousHook;
};

TEST_F(RefusedLogin, TheHostAsksAgainUntilThePasswordIsRight)
{
    const MessageBoxCall refused = errorDisplay(u"Error al iniciar sesión: Usuario o clave incorrectos."_s);
    HostWindow window(login, QStringLiteral(CNMACTVA_PATH));
    window.setPasswordPrompt(prompt({u"otraClaveMala7"_s, server().password()}));
    EXPECT_TRUE(window.openTask());
    ASSERT_NE(window.taskForm(), nullptr);
    const QString user = server().user() + u'|';
    EXPECT_EQ(asked, QStringList({user, user}));
    EXPECT_EQ(boxes, QVector<MessageBoxCall>({refused, refused}));
    // Opened again, the task uses the password that worked: no more questions.
    ASSERT_TRUE(window.closeTask());
    asked.clear();
    EXPECT_TRUE(window.openTask());
    EXPECT_TRUE(asked.isEmpty());
    window.closeTask();
}

TEST_F(RefusedLogin, GivingUpLeavesTheTaskClosedAndTheNextOpeningAsksAgain)
{
    HostWindow window(login, QStringLiteral(CNMACTVA_PATH));
    window.setPasswordPrompt(prompt({}));
    EXPECT_FALSE(window.openTask());
    EXPECT_EQ(window.taskForm(), nullptr);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(window.openTask());
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(boxes.size(), 2);
}

} // namespace
