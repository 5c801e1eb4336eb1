// A run from the accept button to the summary, for real: the host program's window with the real
// module loaded by dlopen, the real server process on 127.0.0.1 with its own seeded SQLite file. The
// boxes are what the user is told; the server's tables are what the run left behind.

#include "hostedmodule.h"
#include "serverprocess.h"

#include "host/session.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString SinRegistros = u"No ha Selecionado Registros a procesar..."_s;
const QString AvisoInicio = u"Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".\r"
                            u"Una vez terminado el proceso se indicará la finalización del mismo."_s;
// The first line of a summary: the elapsed time as the library writes it, ending in "S.".
const QRegularExpression TiempoTotal(u"^Tiempo Total de Liquidación: \\d+D:\\d+H:\\d+M:\\d+S\\.$"_s);

// What pdftotext reads from a PDF, empty when poppler-utils is missing.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(u"pdftotext"_s, {u"-layout"_s, u"-enc"_s, u"UTF-8"_s, path, u"-"_s});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class RunOnTheRealServer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !ServerProcess::postgresAvailable())
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
        ASSERT_TRUE(tenServer(GetParam()).ready()) << tenServer(GetParam()).error().toStdString();
    }

    // Sessions the server has opened: each worker logs in once, so a run that starts no worker
    // leaves the number as it was.
    static int sessions(ServerDatabase &db) { return db.count(u"SELECT COUNT(*) FROM GN_SESIO"_s); }
    static int processRecords(ServerDatabase &db, int company)
    {
        return db.count(u"SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ?"_s, {company, gInSessionID});
    }
    static int logRows(ServerDatabase &db, int company)
    {
        return db.count(u"SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ?"_s, {company, gInSessionID});
    }

    // A run over the whole selection of `company` in the period the form proposes; the boxes of
    // the run are those after the query.
    static void queryAndAccept(HostedModule &host)
    {
        ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
        ASSERT_GT(host.selectionCount(), 0);
        host.boxes.clear();
        ASSERT_TRUE(host.press(u"BitBtnAcepta"_s));
    }
};

TEST_P(RunOnTheRealServer, AnEmptySelectionIsRefusedBeforeAnyDateIsRead)
{
    struct Row {
        const char *name;
        bool query; // queried for a period without assignments, or never queried
    };
    const Row rows[] = {{"never queried", false}, {"a period without assignments", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HostedModule host(tenServer(GetParam()));
        ASSERT_TRUE(host.opened());
        if (row.query) {
            host.setPeriod(u"01/01/1990"_s, u"31/01/1990"_s, u"31/01/1990"_s);
            ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
            ASSERT_EQ(host.selectionCount(), 0);
        }
        // Not one of the dates reads: the selection is checked first.
        host.setPeriod(u"x"_s, u"y"_s, u"z"_s);
        ServerDatabase db(tenServer(GetParam()));
        const int before = sessions(db);
        host.boxes.clear();
        ASSERT_TRUE(host.press(u"BitBtnAcepta"_s));
        EXPECT_EQ(host.boxes, QVector<MessageBoxCall>({errorDisplay(SinRegistros)}));
        EXPECT_EQ(sessions(db), before);
        EXPECT_FALSE(host.statisticsTabVisible());
    }
}

TEST_P(RunOnTheRealServer, ABadDateIsRefusedWithoutTouchingTheLogOrStartingAWorker)
{
    struct Row {
        const char *name;
        QString inicial, final, pago, message;
    };
    const Row rows[] = {
        {"initial", u"32/01/2024"_s, u"31/01/2024"_s, u"31/01/2024"_s,
         u"Debe establecer un valor válido de fecha inicial"_s},
        {"final", u"01/01/2024"_s, u"31/02/2024"_s, u"31/01/2024"_s, u"Debe establecer un valor válido de fecha final"_s},
        {"payment", u"01/01/2024"_s, u"31/01/2024"_s, u""_s, u"Debe establecer un valor válido de fecha de pago"_s},
        // Only the first bad date is reported.
        {"final and payment", u"01/01/2024"_s, u"31/13/2024"_s, u"x"_s, u"Debe establecer un valor válido de fecha final"_s},
    };
    HostedModule host(tenServer(GetParam()));
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 10);

    // A log row of this session that a started run would delete first.
    ServerDatabase db(tenServer(GetParam()));
    db.exec(u"INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
            u" RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ('DEMO', '2024-01-01T00:00:00.000', 'A', 1, ?, 'DEMO', 'QNmActva',"
            u" '2024-01-01T00:00:00.000', 1, 1, 'fila anterior')"_s,
            {gInSessionID});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        host.setPeriod(row.inicial, row.final, row.pago);
        const int before = sessions(db);
        host.boxes.clear();
        ASSERT_TRUE(host.press(u"BitBtnAcepta"_s));
        EXPECT_EQ(host.boxes, QVector<MessageBoxCall>({errorDisplay(row.message)}));
        EXPECT_EQ(logRows(db, 1), 1);
        EXPECT_EQ(sessions(db), before);
        EXPECT_FALSE(host.statisticsTabVisible());
        EXPECT_TRUE(host.control<QAbstractButton>(u"BitBtnAcepta"_s).isEnabled());
    }
    db.exec(u"DELETE FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ?"_s, {gInSessionID});
}

TEST_P(RunOnTheRealServer, ARunWithErrorsEnablesTheReportAndACleanRunOfTenDisablesIt)
{
    // Company 2 keeps the demo data's broken assignments.
    HostedModule host(tenServer(GetParam()), 2);
    ASSERT_TRUE(host.opened());
    ServerDatabase db(tenServer(GetParam()));
    queryAndAccept(host);
    const int total = host.selectionCount();
    ASSERT_EQ(host.boxes.size(), 2);
    EXPECT_EQ(host.boxes[0], notice(AvisoInicio));
    const QStringList lines = host.boxes[1].text.split(u'\r');
    ASSERT_EQ(lines.size(), 3) << host.boxes[1].text.toStdString();
    EXPECT_TRUE(TiempoTotal.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[1], u"Registros procesados: %1 de %1"_s.arg(total));
    EXPECT_EQ(lines[2], u"Proceso Terminado con Errores. Ver Detalle."_s);
    EXPECT_EQ(host.boxes[1].caption, TituloProceso);
    EXPECT_EQ(host.boxes[1].flags, MB_OK | MB_ICONSTOP);
    EXPECT_TRUE(host.control<QAbstractButton>(u"btnReporte"_s).isEnabled());
    EXPECT_FALSE(host.statisticsTabVisible());
    EXPECT_EQ(processRecords(db, 2), 0);
    EXPECT_GT(logRows(db, 2), 0); // what the report shows
    // Everything the run disabled is back.
    for (const QString &name : {u"BitBtnAcepta"_s, u"QSDBQbe1"_s, u"BitBtnCancela"_s})
        EXPECT_TRUE(host.control<QAbstractButton>(name).isEnabled()) << name.toStdString();

    // Company 1: ten clean assignments. The company change logs in again: a new session.
    host.pickCompany(1);
    queryAndAccept(host);
    ASSERT_EQ(host.boxes.size(), 2);
    EXPECT_EQ(host.boxes[0], notice(AvisoInicio));
    const QStringList clean = host.boxes[1].text.split(u'\r');
    ASSERT_EQ(clean.size(), 3) << host.boxes[1].text.toStdString();
    EXPECT_TRUE(TiempoTotal.match(clean[0]).hasMatch()) << clean[0].toStdString();
    EXPECT_EQ(clean[1], u"Registros procesados: 10 de 10"_s);
    EXPECT_EQ(clean[2], u"Proceso Terminado Exitosamente."_s);
    EXPECT_EQ(host.boxes[1].caption, TituloProceso);
    EXPECT_EQ(host.boxes[1].flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_FALSE(host.control<QAbstractButton>(u"btnReporte"_s).isEnabled());
    EXPECT_EQ(processRecords(db, 1), 0);
    EXPECT_EQ(logRows(db, 1), 0);
}

TEST_P(RunOnTheRealServer, ASelectionMuchLargerThanTheServersFrameLimitReachesTheCountLabel)
{
    // 6,000 assignments make a packet of about a megabyte; the server's frames are kept to 64 KiB,
    // so the answer can only come in pieces.
    ServerProcess::Options options{QStringLiteral(E2E_SEED_PATH), {u"6000"_s}, {u"--max-frame"_s, u"65536"_s}};
    options.postgres = GetParam();
    ServerProcess server(QStringLiteral(QNMACTVA_SERVER_PATH), options);
    ASSERT_TRUE(server.ready()) << server.error().toStdString();
    HostedModule host(server);
    ASSERT_TRUE(host.opened());
    host.boxes.clear();
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    EXPECT_EQ(host.boxes, QVector<MessageBoxCall>{});
    EXPECT_EQ(host.selectionCount(), 6000);
    EXPECT_EQ(host.control<QAbstractItemView>(u"DBGrid1"_s).model()->rowCount(), 6000);
}

TEST_P(RunOnTheRealServer, TheReportOfARunIsWrittenWhereTheHostAsks)
{
    if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) no está instalado";
    HostedModule host(tenServer(GetParam()), 2);
    ASSERT_TRUE(host.opened());
    queryAndAccept(host);
    ASSERT_TRUE(host.control<QAbstractButton>(u"btnReporte"_s).isEnabled());

    QTemporaryDir dir;
    const QString path = dir.filePath(u"reporte.pdf"_s);
    host.boxes.clear();
    ASSERT_TRUE(host.exportReport(path));
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();

    // The run's log rows, in the order the provider gives them (thread, then error number); the
    // client rows of this module's run are none (the log starts empty and the server writes it).
    ServerDatabase db(tenServer(GetParam()));
    const QVariantList errors = db.column(
        u"SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 2 AND RMT_LOGP = ? ORDER BY RMT_THRD, RMT_ERRO"_s, {gInSessionID});
    ASSERT_FALSE(errors.isEmpty());
    const QString text = pdfText(path);
    const QString company = db.column(u"SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 2"_s).value(0).toString();
    const QString nit = db.column(u"SELECT NIT_EMPR FROM GN_EMPRE WHERE COD_EMPR = 2"_s).value(0).toString();
    for (const QString &expected :
         {company, u"NIT: "_s + nit, u"Reporte de Errores"_s, u"Página: 1"_s, u"Qantor: QNmActva"_s, u"Usuario: DEMO"_s})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    // Printed with the emphasis tags as bold, so the text reads without them.
    const QString printed = text.simplified();
    qsizetype at = printed.indexOf(u"Reporte de Errores"_s);
    for (const QVariant &error : errors) {
        const QString row = error.toString().remove(u"<b>"_s).remove(u"</b>"_s).simplified();
        const qsizetype found = printed.indexOf(row, at);
        EXPECT_GT(found, at) << row.toStdString() << "\n" << text.toStdString();
        at = std::max(at, found);
    }
}

TEST_P(RunOnTheRealServer, ARefusedLoginShowsTheWorkersMessageAndStillDeletesTheProcessRecord)
{
    HostedModule host(tenServer(GetParam()));
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 10);
    const bool reportBefore = host.control<QAbstractButton>(u"btnReporte"_s).isEnabled();

    ServerDatabase db(tenServer(GetParam()));
    // The form's session stays open; the worker's own login is refused. A process record of this
    // session is there for the cleanup to delete.
    db.exec(u"UPDATE GN_USUAR SET IND_ACTI = 'N' WHERE COD_USUA = 'DEMO'"_s);
    db.exec(u"INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, COD_EMPL, NOM_EMPL,"
            u" FEC_INIC, FEC_FINA, IND_ESTA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 'DEMO', 'QNmActva', 3, 10, 1,"
            u" 'ANTERIOR', '2024-01-01T00:00:00.000', NULL, 'P', 'DEMO', '2024-01-01T00:00:00.000', 'A')"_s,
            {gInSessionID});
    ASSERT_EQ(processRecords(db, 1), 1);
    host.boxes.clear();
    const bool pressed = host.press(u"BitBtnAcepta"_s);
    db.exec(u"UPDATE GN_USUAR SET IND_ACTI = 'S' WHERE COD_USUA = 'DEMO'"_s);
    ASSERT_TRUE(pressed);

    EXPECT_EQ(host.boxes,
              QVector<MessageBoxCall>(
                  {notice(AvisoInicio), failure(u"Error en la ejecución del hilo de Liquidación: Error al iniciar sesión: "
                                                u"El usuario DEMO está inactivo."_s)}));
    EXPECT_EQ(processRecords(db, 1), 0);
    EXPECT_EQ(host.control<QAbstractButton>(u"btnReporte"_s).isEnabled(), reportBefore);
    EXPECT_FALSE(host.statisticsTabVisible());
}

TEST_P(RunOnTheRealServer, ActualizarDuringARunShowsTheLastEmployeeTheCountAndTheRampColour)
{
    ASSERT_TRUE(slowServer(GetParam()).ready()) << slowServer(GetParam()).error().toStdString();
    HostedModule host(slowServer(GetParam()));
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 10);
    ServerDatabase db(slowServer(GetParam()));

    // While the controller waits for its worker: as soon as the server has counted a record,
    // "Actualizar", and what the statistics tab then shows.
    struct Seen {
        bool pressed = false, tabShown = false, acceptDisabled = false;
        QString employee, elapsed, count;
        QColor colour;
    } seen;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QVariantList done = db.column(u"SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s,
                                            {gInSessionID});
        if (done.isEmpty() || done.first().toInt() < 1)
            return;
        poll.stop();
        seen.tabShown = host.statisticsTabVisible()
                        && host.control<QTabWidget>(u"PgeProceso"_s).currentWidget()
                               == &host.control<QWidget>(u"TbsProgreso"_s);
        seen.acceptDisabled = !host.control<QAbstractButton>(u"BitBtnAcepta"_s).isEnabled();
        seen.pressed = host.press(u"BitBtnActualizar"_s);
        seen.employee = host.control<QLabel>(u"LblNomEmpl"_s).text();
        seen.elapsed = host.control<QLabel>(u"LblEllapsed"_s).text();
        seen.count = host.control<QLabel>(u"LblItemActual"_s).text();
        seen.colour = host.gaugeColour();
    });
    host.onBox = [&](const MessageBoxCall &call) {
        if (call.text == AvisoInicio)
            poll.start();
    };
    host.boxes.clear();
    ASSERT_TRUE(host.press(u"BitBtnAcepta"_s));

    ASSERT_TRUE(seen.pressed);
    EXPECT_TRUE(seen.tabShown);
    EXPECT_TRUE(seen.acceptDisabled);
    const QRegularExpressionMatch count = QRegularExpression(u"^(\\d+) de 10$"_s).match(seen.count);
    ASSERT_TRUE(count.hasMatch()) << seen.count.toStdString();
    const int processed = count.captured(1).toInt();
    ASSERT_GE(processed, 1);
    ASSERT_LE(processed, 10);
    // The last employee: the one of the selection's row `processed` (the server goes through the
    // selection in its order), code and names.
    const QStringList row = host.gridRow(processed - 1);
    EXPECT_EQ(seen.employee, row[0] + u' ' + (row[1].trimmed() + u' ' + row[2].trimmed()).trimmed());
    EXPECT_TRUE(QRegularExpression(u"^\\d+D:\\d+H:\\d+M:\\d+S\\.$"_s).match(seen.elapsed).hasMatch())
        << seen.elapsed.toStdString();
    // One refresh that found records: a step of 510 / 10 = 51, red up to half the records, green
    // down after them.
    const QColor expected = processed * 2 > 10 ? QColor(0, 204, 0) : QColor(51, 255, 0);
    EXPECT_EQ(seen.colour, expected) << seen.colour.name().toStdString();

    // The run then ends as a clean run of ten.
    ASSERT_EQ(host.boxes.size(), 2);
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(1), u"Registros procesados: 10 de 10"_s);
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(2), u"Proceso Terminado Exitosamente."_s);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Databases, RunOnTheRealServer, ::testing::Bool(), databaseName);
