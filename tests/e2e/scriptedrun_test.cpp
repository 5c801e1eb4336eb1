// qantor-host as ./run starts it: a separate process, offscreen, the real module and the real server,
// driven by a script through a whole run. What it prints is what the user would have seen; the
// report files are what the user would have kept.

#include "hostedmodule.h"
#include "serverprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int HostTimeoutMs = 300000;

// The host's transcript after its two session lines.
QStringList runHost(ServerProcess &server, const QString &script, int &exitCode)
{
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s); // dates as dd/mm/yyyy
    env.remove(u"QANTOR_LOCALE"_s);
    env.remove(u"QANTOR_PASSWORD"_s);
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(QANTOR_HOST_PATH),
               {u"--module"_s, QStringLiteral(CNMACTVA_PATH), u"--login-file"_s, server.settingsPath(), u"--server"_s,
                server.endpoint(), u"--script"_s, u"-"_s});
    host.write(script.toUtf8());
    host.closeWriteChannel();
    EXPECT_TRUE(host.waitForFinished(HostTimeoutMs));
    exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    const QString out = QString::fromUtf8(host.readAllStandardOutput());
    EXPECT_FALSE(out.contains(server.password()));
    QStringList lines = out.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.mid(2);
}

QString readText(const QString &path, const QStringList &arguments = {})
{
    if (arguments.isEmpty()) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QProcess p;
    p.start(u"pdftotext"_s, arguments + QStringList{path, u"-"_s});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Each of the log rows `texts` appears in `document`, in that order, after `from`: printed, their
// emphasis tags are bold and no longer text, and blanks may be laid out differently.
void expectInOrder(const QString &printed, const QString &from, const QVariantList &texts)
{
    const QString document = printed.simplified();
    qsizetype at = document.indexOf(from);
    ASSERT_GE(at, 0) << from.toStdString() << "\n" << document.toStdString();
    for (const QVariant &text : texts) {
        const qsizetype found = document.indexOf(text.toString().remove(u"<b>"_s).remove(u"</b>"_s).simplified(), at);
        EXPECT_GT(found, at) << text.toString().toStdString() << "\n" << document.toStdString();
        at = std::max(at, found);
    }
}

const QString Caption =
    u"GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina- Actualización Comisariato y tiquetera viaticos atrazados"_s;
const QString Header =
    u"Identificación | Nombres | Apellidos | Nro. Contrato | Fecha Inicio Encargo | Fecha Final Encargo"_s;
const QRegularExpression TiempoTotal(u"^    Tiempo Total de Liquidación: \\d+D:\\d+H:\\d+M:\\d+S\\.$"_s);

class ScriptedRun : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !ServerProcess::postgresAvailable())
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
    }
};

TEST_P(ScriptedRun, TheDemoRunPrintsItsSummaryAndKeepsTheErrorReport)
{
    ServerProcess &server = demoServer(GetParam());
    ASSERT_TRUE(server.ready()) << server.error().toStdString();
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"reporte-errores.pdf"_s), txt = dir.filePath(u"reporte-errores.txt"_s);
    const QString xlsx = dir.filePath(u"reporte-errores.xlsx"_s), csv = dir.filePath(u"reporte-errores.csv"_s);
    int exitCode = -1;
    const QStringList lines = runHost(
        server,
        u"consultar\nmostrar 0\naceptar\nerrores %1\nerrores %2\nerrores %3\nerrores %4\nerrores\n"_s.arg(pdf, txt, xlsx,
                                                                                                          csv),
        exitCode);
    ASSERT_EQ(exitCode, 0) << lines.join(u'\n').toStdString();
    ASSERT_EQ(lines.size(), 24) << lines.join(u'\n').toStdString();
    const QString count = lines[3].mid(lines[3].lastIndexOf(u' ') + 1); // "Registros a procesar : 180"
    EXPECT_TRUE(TiempoTotal.match(lines[11]).hasMatch()) << lines[11].toStdString();
    const QStringList expected = {
        u"> consultar"_s, u"> mostrar 0"_s, lines[2], u"Registros a procesar : "_s + count, Header,
        u"... %1 filas más"_s.arg(count), u"> aceptar"_s, u"[caja información] "_s + Caption,
        u"    Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\"."_s,
        u"    Una vez terminado el proceso se indicará la finalización del mismo."_s, u"[caja error] "_s + Caption,
        lines[11], u"    Registros procesados: %1 de %1"_s.arg(count), u"    Proceso Terminado con Errores. Ver Detalle."_s,
        u"> errores "_s + pdf, u"reporte de errores guardado en "_s + pdf, u"> errores "_s + txt,
        u"reporte de errores guardado en "_s + txt, u"> errores "_s + xlsx, u"reporte de errores guardado en "_s + xlsx,
        u"> errores "_s + csv, u"reporte de errores guardado en "_s + csv,
        // Without a file the preview opens, modal; nobody is there to close it.
        u"> errores"_s, u"(ventana \"Reporte de Errores\" abierta: el guion la cierra)"_s};
    EXPECT_EQ(lines, expected) << lines.join(u'\n').toStdString();

    // The run's log rows as the server keeps them, in the order the report prints them.
    ServerDatabase db(server);
    const QVariantList errors = db.column(
        u"SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 ORDER BY RMT_LOGP, RMT_THRD, RMT_ERRO"_s);
    ASSERT_FALSE(errors.isEmpty());
    // The spreadsheets: a header and one row per log row (the cells are compared in spreadsheet_test).
    EXPECT_GT(QFileInfo(xlsx).size(), 0);
    const QStringList csvLines = readText(csv).split(u"\r\n"_s, Qt::SkipEmptyParts);
    EXPECT_EQ(csvLines.size(), errors.size() + 1) << readText(csv).toStdString();
    if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) no está instalado";
    const QString text = readText(pdf, {u"-layout"_s, u"-enc"_s, u"UTF-8"_s});
    for (const QString &part : {u"QANTOR DEMOSTRACIÓN"_s, u"NIT: "_s, u"Reporte de Errores"_s, u"Página: 1"_s,
                                u"Qantor: QNmActva"_s, u"Usuario: DEMO"_s})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    expectInOrder(text, u"Reporte de Errores"_s, errors);
    expectInOrder(readText(txt), u"Reporte de Errores"_s, errors);
    EXPECT_FALSE(readText(txt).contains(u"\n\n"_s));
}

TEST_P(ScriptedRun, CommandsAfterIniciarRunWhileTheRunIsUnderWay)
{
    ServerProcess &server = slowServer(GetParam());
    ASSERT_TRUE(server.ready()) << server.error().toStdString();
    int exitCode = -1;
    const QStringList lines = runHost(
        server, u"consultar\niniciar\nesperar 1000\nactualizar\nestadisticas\ncerrar\nesperar-fin\nestadisticas\n"_s,
        exitCode);
    ASSERT_EQ(exitCode, 0) << lines.join(u'\n').toStdString();
    ASSERT_EQ(lines.size(), 27) << lines.join(u'\n').toStdString();

    // What "estadisticas" printed during the run, and the same once it had ended: the tab keeps
    // the last refresh.
    const QStringList during = lines.mid(8, 5);
    const QRegularExpressionMatch count = QRegularExpression(u"^(\\d+) de 10$"_s).match(during[3]);
    ASSERT_TRUE(count.hasMatch()) << during[3].toStdString();
    const int processed = count.captured(1).toInt();
    // A refresh that found records moves the colour one step of 51 (510 / 10); with none yet the
    // bar is empty and the gauge white.
    const QString colour = processed == 0 ? u"255, 255, 255"_s : processed * 2 > 10 ? u"0, 204, 0"_s : u"51, 255, 0"_s;
    EXPECT_EQ(during[4], u"Barra: color "_s + colour);
    // The estimate once a record is processed and while some are left; blank otherwise.
    const bool estimated = processed > 0 && processed < 10;
    EXPECT_EQ(QRegularExpression(u"^Tiempo restante estimado: \\d+D:\\d+H:\\d+M:\\d+S\\.$"_s).match(during[2]).hasMatch(),
              estimated)
        << during[2].toStdString();
    if (!estimated) {
        EXPECT_EQ(during[2], u"Tiempo restante estimado: "_s);
    }
    EXPECT_EQ(during[0] == u"Último Empleado Liquidado: "_s, processed == 0) << during[0].toStdString();

    const QStringList expected = {u"> consultar"_s,
                                  u"> iniciar"_s,
                                  u"[caja información] "_s + Caption,
                                  u"    Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\"."_s,
                                  u"    Una vez terminado el proceso se indicará la finalización del mismo."_s,
                                  u"> esperar 1000"_s,
                                  u"> actualizar"_s,
                                  u"> estadisticas"_s,
                                  during[0],
                                  during[1],
                                  during[2],
                                  during[3],
                                  during[4],
                                  u"> cerrar"_s,
                                  u"[caja advertencia] Qantor HCM"_s,
                                  u"    La tarea no se puede cerrar mientras su proceso está en ejecución."_s,
                                  u"> esperar-fin"_s,
                                  u"[caja información] "_s + Caption,
                                  lines[18],
                                  u"    Registros procesados: 10 de 10"_s,
                                  u"    Proceso Terminado Exitosamente."_s,
                                  u"> estadisticas"_s,
                                  during[0],
                                  during[1],
                                  during[2],
                                  during[3],
                                  during[4]};
    EXPECT_EQ(lines, expected) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(TiempoTotal.match(lines[18]).hasMatch()) << lines[18].toStdString();
    EXPECT_TRUE(during[0].startsWith(u"Último Empleado Liquidado: "_s));
    EXPECT_TRUE(during[1].startsWith(u"Tiempo Transcurrido: "_s));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Databases, ScriptedRun, ::testing::Bool(), databaseName);
