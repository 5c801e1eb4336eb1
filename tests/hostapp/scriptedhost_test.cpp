// qantor-host run for real, as ./run runs it: a separate process, offscreen, the real module and the
// real server, driven by a script. What it prints is what a user would have seen.

#include "tests/e2e/serverprocess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Readable failures: texts as they would be shown.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// What one run of the host left behind, gathered by ScriptedHost::run after the process has ended.
struct HostRun {
    // Stays -1 for a process that crashed or did not end normally, a value that none of the tests
    // expects.
    int exitCode = -1;
    QStringList lines; // stdout, after the two session lines
    QString out, err;
};

// Limit in milliseconds for a whole run: process start, login and all the script's commands.
constexpr int HostTimeoutMs = 60000;

class ScriptedHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so a server that did not
        // start is reported with its own error and not as a wrong transcript.
        ASSERT_TRUE(server().ready()) << server().error().toStdString();
        ASSERT_TRUE(dir.isValid());
    }
    static ServerProcess &server() { return ServerProcess::shared(); }

    // Runs the host with the demo login from the server's settings file and `script`.
    HostRun run(const QString &script, QStringList extra = {})
    {
        const QString path = dir.filePath(u"guion.txt"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script.toUtf8());
        file.close();

        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s); // dates as dd/mm/yyyy
        env.remove(u"QANTOR_LOCALE"_s);
        env.remove(u"QANTOR_PASSWORD"_s);
        host.setProcessEnvironment(env);
        QStringList args = {u"--module"_s, QStringLiteral(CNMACTVA_PATH), u"--server"_s, server().endpoint(), u"--script"_s,
                            path};
        if (!extra.contains(u"--password-file"_s))
            args << u"--login-file"_s << server().settingsPath();
        else
            args << u"--user"_s << server().user();
        host.start(QStringLiteral(QANTOR_HOST_PATH), args + extra);
        HostRun result;
        EXPECT_TRUE(host.waitForFinished(HostTimeoutMs));
        result.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
        result.out = QString::fromUtf8(host.readAllStandardOutput());
        result.err = QString::fromUtf8(host.readAllStandardError());
        result.lines = result.out.split(u'\n');
        if (!result.lines.isEmpty() && result.lines.last().isEmpty())
            result.lines.removeLast();
        EXPECT_GE(result.lines.size(), 2) << result.out.toStdString() << result.err.toStdString();
        if (result.lines.size() >= 2) {
            EXPECT_TRUE(result.lines[0].startsWith(u"Sesión: usuario "_s)) << result.lines[0].toStdString();
            EXPECT_TRUE(result.lines[1].startsWith(u"Módulo: "_s)) << result.lines[1].toStdString();
            result.lines = result.lines.mid(2);
        }
        // Whatever happened, the password never shows.
        EXPECT_FALSE(result.out.contains(server().password()));
        EXPECT_FALSE(result.err.contains(server().password()));
        return result;
    }

    // Holds the script and the password files, and is deleted with its contents when the test
    // ends.
    QTemporaryDir dir;
};

TEST_F(ScriptedHost, PrintsTheDemoSelectionWithItsCount)
{
    const HostRun result = run(u"mostrar 0\nconsultar\nmostrar\n"_s);
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList &lines = result.lines;
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines[0], u"> mostrar 0"_s);
    EXPECT_TRUE(lines[1].startsWith(u"Periodo: "_s));
    EXPECT_EQ(lines[2], u"Registros a Procesar : 0"_s); // as designed, before any selection
    const QString header =
        u"Identificación | Nombres | Apellidos | Nro. Contrato | Fecha Inicio Encargo | Fecha Final Encargo"_s;
    EXPECT_EQ(lines[3], header);
    EXPECT_EQ(lines[4], u"> consultar"_s);
    EXPECT_EQ(lines[5], u"> mostrar"_s);
    EXPECT_EQ(lines[6], lines[1]);                        // the period did not change
    EXPECT_EQ(lines[7], u"Registros a procesar : 180"_s); // company 1 of the demo data, this month
    EXPECT_EQ(lines[8], header);
    const QStringList rows = lines.mid(9);
    EXPECT_EQ(rows.size(), 180);
    for (const QString &row : rows) {
        const QStringList cells = row.split(u" | "_s);
        ASSERT_EQ(cells.size(), 6) << row.toStdString();
        bool numeric = false;
        cells[0].toLongLong(&numeric);
        EXPECT_TRUE(numeric) << row.toStdString();
        EXPECT_FALSE(cells[3].isEmpty()) << row.toStdString();
    }
}

TEST_F(ScriptedHost, TypesDatesKeyByKeyPressesButtonsAndPrintsEveryBox)
{
    struct Row {
        const char *name;
        QString script;
        QStringList transcript;
    };
    const Row rows[] = {
        {"the initial date proposes the period",
         u"fecha-inicial 31/01/2023\nmostrar 0\n"_s,
         {u"> fecha-inicial 31/01/2023"_s, u"> mostrar 0"_s, u"Periodo: 31/01/2023 - 27/02/2023, pago 31/01/2023"_s,
          u"Registros a Procesar : 0"_s,
          u"Identificación | Nombres | Apellidos | Nro. Contrato | Fecha Inicio Encargo | Fecha Final Encargo"_s}},
        {"letters in the final date are filtered out",
         u"fecha-inicial 01/03/2023\nfecha-final 3x1/0y3/2023\nmostrar 0\n"_s,
         {u"> fecha-inicial 01/03/2023"_s, u"> fecha-final 3x1/0y3/2023"_s, u"> mostrar 0"_s,
          u"Periodo: 01/03/2023 - 31/03/2023, pago 31/03/2023"_s, u"Registros a Procesar : 0"_s,
          u"Identificación | Nombres | Apellidos | Nro. Contrato | Fecha Inicio Encargo | Fecha Final Encargo"_s}},
        {"a bad payment date is refused on leaving and by the query",
         u"fecha-pago 3l/0l/2023\nconsultar\n"_s,
         {u"> fecha-pago 3l/0l/2023"_s, u"[caja error] Qantor HCM"_s, u"    Formato de fecha no válido."_s, u"> consultar"_s,
          u"[caja error] Qantor HCM"_s, u"    Debe establecer un valor válido de fecha de pago"_s}},
        {"the task area's size reaches the form",
         u"tamano 900 600\ntamano 700 500\n"_s,
         {u"> tamano 900 600"_s, u"area de tareas 900 x 600, formulario 900 x 600"_s, u"> tamano 700 500"_s,
          u"area de tareas 700 x 500, formulario 700 x 500"_s}},
        {"an empty selection",
         u"fecha-inicial 01/01/1990\nconsultar\nmostrar\n"_s,
         {u"> fecha-inicial 01/01/1990"_s, u"> consultar"_s, u"> mostrar"_s,
          u"Periodo: 01/01/1990 - 31/01/1990, pago 31/01/1990"_s, u"Registros a procesar : 0"_s,
          u"Identificación | Nombres | Apellidos | Nro. Contrato | Fecha Inicio Encargo | Fecha Final Encargo"_s}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const HostRun result = run(row.script);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.lines, row.transcript) << result.out.toStdString();
    }
}

TEST_F(ScriptedHost, ARefusedLoginIsShownAndEndsTheRun)
{
    const QString wrong = u"claveEquivocada42"_s;
    const QString path = dir.filePath(u"clave.txt"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wrong.toUtf8() + "\n");
    file.close();

    const HostRun result = run(u"mostrar\n"_s, {u"--password-file"_s, path});
    EXPECT_EQ(result.exitCode, 1);
    // The host asks again; the file has no other password, so the prompt is cancelled.
    EXPECT_EQ(
        result.lines,
        QStringList({u"[caja error] Qantor HCM"_s, u"    Error al iniciar sesión: Usuario o clave incorrectos."_s,
                     u"[clave] Inicio de sesión rechazado: se pide de nuevo la clave del usuario %1"_s.arg(server().user()),
                     u"    respuesta: cancelar (el archivo de claves no tiene más líneas)"_s}));
    EXPECT_FALSE(result.out.contains(wrong));
    EXPECT_FALSE(result.err.contains(wrong));
}

TEST_F(ScriptedHost, ARefusedLoginAsksForThePasswordAgainAndTheAnswerOpensTheTask)
{
    struct Row {
        const char *name;
        QStringList wrong; // refused passwords before the right one
    };
    // One wrong password: the server slows down an address's logins after each (asking more than
    // once is shown in-process, tests/e2e/fault_test.cpp).
    const Row rows[] = {{"one wrong password", {u"claveEquivocada42"_s}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(u"claves.txt"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((row.wrong.join(u'\n') + u'\n' + server().password() + u'\n').toUtf8());
        file.close();

        const HostRun result = run(u"consultar\nmostrar 0\n"_s, {u"--password-file"_s, path});
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        QStringList expected;
        for (qsizetype i = 0; i < row.wrong.size(); ++i)
            expected << u"[caja error] Qantor HCM"_s << u"    Error al iniciar sesión: Usuario o clave incorrectos."_s
                     << u"[clave] Inicio de sesión rechazado: se pide de nuevo la clave del usuario %1"_s.arg(
                            server().user())
                     << u"    respuesta: la línea siguiente del archivo de claves"_s;
        ASSERT_GE(result.lines.size(), expected.size() + 2) << result.out.toStdString();
        EXPECT_EQ(result.lines.mid(0, expected.size()), expected) << result.out.toStdString();
        // Then the task is open and works.
        EXPECT_EQ(result.lines.value(expected.size()), u"> consultar"_s);
        EXPECT_TRUE(result.out.contains(u"Registros a procesar : 180"_s)) << result.out.toStdString();
        for (const QString &wrong : row.wrong)
            EXPECT_FALSE(result.out.contains(wrong));
    }
}

TEST_F(ScriptedHost, AScriptErrorNamesItsLine)
{
    const HostRun result = run(u"# comentario\n\nvolar\nmostrar\n"_s);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.lines, QStringList({u"> volar"_s, u"qantor-host: línea 3: orden desconocida: volar"_s}));
}

// ayuda lists the commands from the table the runner dispatches on: every command a script may use,
// each once, with its argument.
TEST_F(ScriptedHost, TheHelpCommandListsEveryCommand)
{
    const HostRun result = run(u"ayuda\n"_s);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    QStringList listed;
    for (const QString &line : result.lines)
        if (line.startsWith(u"  "_s))
            listed << line.trimmed().section(u' ', 0, 0);
    const QStringList expected = {
        u"fecha-inicial"_s, u"fecha-final"_s, u"fecha-pago"_s,   u"empresa"_s, u"consultar"_s, u"aceptar"_s,   u"iniciar"_s,
        u"esperar-fin"_s,   u"actualizar"_s,  u"estadisticas"_s, u"errores"_s, u"pulsar"_s,    u"responder"_s, u"esperar"_s,
        u"mostrar"_s,       u"tamano"_s,      u"captura"_s,      u"abrir"_s,   u"cerrar"_s,    u"medir"_s,     u"ayuda"_s};
    EXPECT_EQ(listed, expected) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(u"  errores [ARCHIVO] "_s)) << result.out.toStdString();
}

} // namespace

namespace {

// The run commands where no run takes place: what they do with nothing to run, report or show.
TEST_F(ScriptedHost, RunCommandsWithoutARun)
{
    struct Row {
        const char *name;
        QString script;
        int exitCode;
        QStringList transcript;
    };
    const QString sinRegistros = u"    No ha Selecionado Registros a procesar..."_s;
    const Row rows[] = {
        {"iniciar that cannot start: its error, then the next commands in order",
         u"iniciar\nesperar-fin\nerrores\n"_s,
         0,
         {u"> iniciar"_s, u"[caja error] Qantor HCM"_s, sinRegistros, u"> esperar-fin"_s, u"> errores"_s,
          u"(btnReporte está deshabilitado)"_s}},
        {"aceptar on an empty selection",
         u"fecha-inicial 01/01/1990\nconsultar\naceptar\n"_s,
         0,
         {u"> fecha-inicial 01/01/1990"_s, u"> consultar"_s, u"> aceptar"_s, u"[caja error] Qantor HCM"_s, sinRegistros}},
        {"no report before a run that ended with errors",
         u"errores reporte.pdf\n"_s,
         0,
         {u"> errores reporte.pdf"_s, u"(btnReporte está deshabilitado)"_s}},
        {"a report goes to a PDF, DOCX, text, Excel or CSV file only",
         u"errores reporte.doc\nmostrar\n"_s,
         2,
         {u"> errores reporte.doc"_s,
          u"qantor-host: línea 1: el reporte se guarda en un archivo .pdf, .docx, .txt, .xlsx o .csv: \"reporte.doc\""_s}},
        {"the statistics tab before any run",
         u"estadisticas\n"_s,
         0,
         {u"> estadisticas"_s, u"Último Empleado Liquidado: "_s, u"Tiempo Transcurrido: "_s, u"Tiempo restante estimado: "_s,
          u"0 de 0"_s, u"Barra: color 255, 255, 255"_s}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const HostRun result = run(row.script);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err.toStdString();
        EXPECT_EQ(result.lines, row.transcript) << result.out.toStdString();
    }
}

} // namespace
