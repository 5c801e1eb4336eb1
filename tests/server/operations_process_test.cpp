// What an operator does with the real program besides serving: --runs lists the runs and shows one
// with its error entries (both backends), --check-config says what is wrong in a settings file, and
// the settings file's [Servidor] section configures the server as its options do.

#include "serverprocess.h"
#include "testdb.h"
#include "runcheck.h"

#include "server/settingsfile.h"
#include "server/sqlvalues.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

using namespace servertest;

// Texts in failure messages (QString lives in the global namespace, so gtest finds this).
static std::ostream &operator<<(std::ostream &os, const QString &text)
{
    return os << text.toStdString();
}

namespace {

struct Output {
    int exitCode = -1;
    QString out, err;
};

Output runProgram(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.start(QNMACTVA_SERVER, args);
    Output o;
    if (!p.waitForFinished(60'000)) {
        p.kill();
        p.waitForFinished();
        return o;
    }
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

// The listing's line of one run: its cells split at runs of two blanks or more.
QStringList cellsOf(const QString &listing, int company, int process)
{
    for (const QString &line : listing.split('\n')) {
        const QStringList cells = line.trimmed().split(QRegularExpression("\\s{2,}"));
        if (cells.size() >= 2 && cells[0] == QString::number(company) && cells[1] == QString::number(process))
            return cells;
    }
    return {};
}

QString at(const QDate &day, const QTime &time)
{
    return server::sqlDateText(serialOf(day) + time.msecsSinceStartOfDay() / 86'400'000.0);
}

class RunsTest : public ServiceTest {
protected:
    // A process record as a run leaves it; end null for a run under way.
    void record(int company, int process, const QString &state, int done, int total, const QString &start,
                const QVariant &end)
    {
        sql("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, FEC_INIC, FEC_FINA,"
            " IND_ESTA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, 'DEMO', 'QNmActva', ?, ?, ?, ?, ?, 'DEMO', ?, 'A')",
            {company, process, done, total, start, end, state, start});
    }
    Output runs(const QStringList &more) { return runProgram(QStringList{"--runs"} + databaseArgs(fresh->config) + more); }
};

} // namespace

TEST_P(RunsTest, ListsEveryRunWithItsStateCountsTimesAndErrors)
{
    loginDemo();
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    ASSERT_EQ(service->call(session, "Procesar", args).toInt(), demoReport().broken);
    const QDate day = demoMonth();
    record(2, 20, "E", 30, 70, at(day, QTime(8, 0, 0)), at(day, QTime(8, 1, 5)));
    record(2, 21, "D", 12, 70, at(day.addDays(1), QTime(9, 0, 0)), at(day.addDays(1), QTime(10, 0, 1)));
    record(1, 22, "I", 90, 180, at(day.addDays(2), QTime(7, 0, 0)), at(day.addDays(2), QTime(7, 0, 30)));
    record(1, 23, "P", 5, 180, at(day.addDays(3), QTime(6, 0, 0)), QVariant(QMetaType(QMetaType::QString)));
    // A run whose record the desktop has removed: its log header stays.
    sql("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, FEC_INIC, FEC_FINA, NRO_ERRO,"
        " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (2, 24, 'DEMO', 'QNmActva', ?, ?, ?, 3, 'DEMO', ?, 'A')",
        {at(day, QTime()), at(day.addDays(4), QTime(5, 0, 0)), at(day.addDays(4), QTime(5, 2, 0)), at(day, QTime())});

    const Output all = runs({});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const QString ended = QString::number(demoReport().selected);
    struct Expected {
        int company, process;
        QStringList cells; // program, user, state, processed, errors, start, end, duration
    };
    const QString d = day.toString("dd/MM/yyyy"), d1 = day.addDays(1).toString("dd/MM/yyyy"),
                  d2 = day.addDays(2).toString("dd/MM/yyyy"), d3 = day.addDays(3).toString("dd/MM/yyyy"),
                  d4 = day.addDays(4).toString("dd/MM/yyyy");
    const QList<Expected> expected{
        {2, 20, {"QNmActva", "DEMO", "fallido", "30 de 70", "-", d + " 08:00:00", d + " 08:01:05", "0:01:05"}},
        {2, 21, {"QNmActva", "DEMO", "detenido", "12 de 70", "-", d1 + " 09:00:00", d1 + " 10:00:01", "1:00:01"}},
        {1, 22, {"QNmActva", "DEMO", "interrumpido", "90 de 180", "-", d2 + " 07:00:00", d2 + " 07:00:30", "0:00:30"}},
        {1, 23, {"QNmActva", "DEMO", "en curso", "5 de 180", "-", d3 + " 06:00:00", "-", "-"}},
        {2, 24, {"QNmActva", "DEMO", "sin registro", "-", "3", d4 + " 05:00:00", d4 + " 05:02:00", "0:02:00"}},
    };
    for (const Expected &e : expected)
        EXPECT_EQ(cellsOf(all.out, e.company, e.process),
                  QStringList({QString::number(e.company), QString::number(e.process)}) + e.cells)
            << all.out;
    // The real run: the record as the liquidation left it.
    const QStringList real = cellsOf(all.out, 1, 4711);
    ASSERT_EQ(real.size(), 10) << all.out;
    EXPECT_EQ(real[4], "terminado");
    EXPECT_EQ(real[5], ended + " de " + ended);
    EXPECT_EQ(real[6], QString::number(demoReport().broken));
    EXPECT_TRUE(all.out.contains(QString::fromUtf8("«sin registro»: el escritorio ya borró el registro")));
    // Newest first: the run started last (the real one, today) heads the list.
    EXPECT_TRUE(all.out.split('\n').value(1).contains(" 4711 ")) << all.out;

    // Filters: a company, a first day, both.
    struct Filter {
        QStringList args;
        QList<int> processes;
    };
    const QList<Filter> filters{
        {{"--empresa", "2"}, {20, 21, 24}},
        {{"--desde", day.addDays(2).toString("yyyy-MM-dd")}, {22, 23, 24, 4711}},
        {{"--empresa", "1", "--desde", day.addDays(2).toString("yyyy-MM-dd")}, {22, 23, 4711}},
    };
    for (const Filter &f : filters) {
        const Output o = runs(f.args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        QList<int> listed;
        for (const QString &line : o.out.split('\n').mid(1))
            if (const QStringList cells = line.trimmed().split(QRegularExpression("\\s{2,}")); cells.size() == 10)
                listed.append(cells[1].toInt());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, f.processes) << f.args.join(' ').toStdString() << "\n" << o.out;
    }
    const Output none = runs({"--empresa", "3"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "No hay ejecuciones de la empresa 3.\n");
}

TEST_P(RunsTest, ShowsOneRunWithTheEntriesOfItsLog)
{
    loginDemo();
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4712);
    ASSERT_EQ(service->call(session, "Procesar", args).toInt(), demoReport().broken);
    const Output one = runs({"--empresa", "1", "--proceso", "4712"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(one.out.contains("Estado:     terminado\n")) << one.out;
    EXPECT_TRUE(one.out.contains(QString("Procesados: %1 de %1\n").arg(demoReport().selected))) << one.out;
    // Every entry of the log, in order, as plain text.
    QSqlDatabase d = db();
    QSqlQuery q = server::execute(d,
                                  "SELECT RMT_ERRO, TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = 4712"
                                  " ORDER BY RMT_ERRO",
                                  {}, "prueba");
    QStringList entries;
    while (q.next())
        entries << QString("  %1. %2").arg(q.value(0).toInt()).arg(q.value(1).toString().remove("<b>").remove("</b>"));
    ASSERT_EQ(entries.size(), demoReport().broken);
    const QString printed = one.out.section("Entradas del log de errores:\n", 1);
    EXPECT_EQ(printed, entries.join('\n') + '\n');

    const Output missing = runs({"--empresa", "2", "--proceso", "4712"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, QString::fromUtf8("No hay ejecución con el proceso 4712 en la empresa 2.\n"));
    // Read only: the records are as they were.
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = 4712 AND IND_ESTA = 'T'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, RunsTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

TEST(RunsOptions, AreRefusedInSpanishWithoutTouchingAnyFile)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("no-existe.db");
    const QList<std::pair<QStringList, QString>> refusals{
        {{"--runs", "--db", missing}, QString::fromUtf8("qnmactva-server: La base SQLite %1 no existe.").arg(missing)},
        {{"--runs", "--proceso", "3", "--db", missing},
         QString::fromUtf8(
             "qnmactva-server: La opción --proceso necesita --empresa: el número de proceso es de una empresa.")},
        {{"--empresa", "2", "--db", missing},
         QString::fromUtf8("qnmactva-server: Las opciones --empresa, --desde y --proceso solo valen con --runs.")},
        {{"--runs", "--desde", "31/05/2024", "--db", missing},
         QString::fromUtf8("qnmactva-server: La opción --desde espera una fecha AAAA-MM-DD, por ejemplo 2024-05-01.")},
        {{"--runs", "--empresa", "0", "--db", missing},
         QString::fromUtf8("qnmactva-server: La opción --empresa espera un número de empresa entre 1 y 32767.")},
        {{"--runs", "--seed-demo", "--db", missing},
         QString::fromUtf8("qnmactva-server: La opción --runs solo consulta la base: quite --seed-demo.")},
    };
    for (const auto &[args, text] : refusals) {
        const Output o = runProgram(args + QStringList{"--settings", dir.filePath("nada.ini")});
        EXPECT_EQ(o.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_EQ(o.err.trimmed(), text) << args.join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(missing));
    }
}

namespace {

// A settings file with `text` and `mode`.
QString settingsFile(QTemporaryDir &dir, const QString &name, const QString &text, mode_t mode = 0600)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

} // namespace

TEST(CheckConfig, SaysInSpanishWhatIsWrongInTheSettingsFile)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QString text;
        mode_t mode;
        int exitCode;
        QStringList said; // each line must be in the report, in this order
    };
    const QString good = "; comment\n[Servidor]\nlisten=0.0.0.0:5050\ndb-url=postgresql://qantor@db1,db2:5432/qantor\n"
                         "max-connections=512\nregister=no\nmetrics=9464\n\n[Demo]\nUsuario=DEMO\nClave=x\nEmpresa=1\n";
    const QList<Case> cases{
        {"good.ini", good, 0600, 0, {QString::fromUtf8("es correcta (4 ajustes en [Servidor])")}},
        {"readable.ini",
         good,
         0644,
         1,
         {QString::fromUtf8("tiene un problema:"),
          QString::fromUtf8("tiene permisos 0644: otros usuarios pueden leer los ajustes y las claves que guarda. "
                            "Déjelo solo para su dueño con «chmod 600 ")}},
        {"bad.ini",
         "[Servidor]\nlisen=127.0.0.1:1\nlisten=127.0.0.1\nmax-connections=0\nregister=quizá\nseed-demo=sí\n"
         "max-connections=5\nsin igual\nmetrics=\n[Demo]\nEmpresa=uno\nColor=azul\n[Otra]\nx=1\n",
         0600,
         1,
         {QString::fromUtf8("tiene 11 problemas:"), QString::fromUtf8("línea 2: clave desconocida «lisen» en [Servidor]"),
          QString::fromUtf8("línea 3: La opción --listen espera HOST:PUERTO"),
          QString::fromUtf8("línea 4: La opción --max-connections espera un número entero entre 1 y 100000."),
          QString::fromUtf8("línea 5: «register» espera sí o no, no «quizá»."),
          QString::fromUtf8("línea 6: «seed-demo» es una orden de una vez: solo vale en la línea de órdenes"),
          QString::fromUtf8("línea 7: «max-connections» ya se dio en la línea 4."),
          QString::fromUtf8("línea 8: no es «clave=valor», «[sección]» ni un comentario."),
          QString::fromUtf8("línea 9: «metrics» no tiene valor."),
          QString::fromUtf8("línea 11: Empresa de [Demo] espera un número de empresa, no «uno»."),
          QString::fromUtf8("línea 12: clave desconocida «Color» en [Demo]"),
          QString::fromUtf8("línea 14: sección desconocida [Otra]")}},
        {"both.ini",
         "[Servidor]\ndb=/tmp/x.db\ndb-url=postgresql://a@b/c\ntls-cert=/tmp/c.pem\n",
         0600,
         1,
         {QString::fromUtf8("tiene un problema:"), QString::fromUtf8("[Servidor]: Use --db o --db-url, no ambos.")}},
        {"loose.ini",
         "listen=127.0.0.1:1\n",
         0600,
         1,
         {QString::fromUtf8("línea 1: «listen» está fuera de toda sección; los ajustes del servidor van en [Servidor].")}},
    };
    for (const Case &c : cases) {
        const QString path = settingsFile(dir, c.name, c.text, c.mode);
        const Output o = runProgram({"--check-config", "--settings", path});
        EXPECT_EQ(o.exitCode, c.exitCode) << c.name << "\n" << o.out << o.err;
        const QString report = o.out + o.err;
        qsizetype from = 0;
        for (const QString &line : c.said) {
            const qsizetype found = report.indexOf(line, from);
            EXPECT_GE(found, from) << c.name << ": " << line << "\n" << report;
            from = std::max(from, found);
        }
        EXPECT_FALSE(report.contains("Clave=x")) << report;
    }
    const Output missing = runProgram({"--check-config", "--settings", dir.filePath("ninguno.ini")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err.trimmed(),
              QString::fromUtf8("El archivo de configuración %1 no existe.").arg(dir.filePath("ninguno.ini")));
}

TEST(SettingsFile, ConfiguresTheServerAndTheCommandLineWins)
{
    FreshDatabase fresh(Backend::Sqlite);
    QTemporaryDir dir;
    // The file names the database; --runs reads it from there. A bad value in the file stops the
    // program before it touches anything, naming the file and the line.
    const QString named = settingsFile(dir, "named.ini", "[Servidor]\ndb=" + fresh.config.path + "\n");
    const Output fromFile = runProgram({"--runs", "--settings", named});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_TRUE(fromFile.out.startsWith("No hay ejecuciones.")) << fromFile.out;
    // --db on the command line sets aside the file's db-url (no such server) and its db.
    const QString elsewhere = settingsFile(dir, "elsewhere.ini", "[Servidor]\ndb-url=postgresql://nadie@127.0.0.1:1/nada\n");
    const Output overridden = runProgram({"--runs", "--settings", elsewhere, "--db", fresh.config.path});
    EXPECT_EQ(overridden.exitCode, 0) << overridden.err;
    const QString bad = settingsFile(dir, "bad.ini", "[Servidor]\nmax-frame=12\n");
    const Output refused = runProgram({"--runs", "--settings", bad, "--db", fresh.config.path});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QString::fromUtf8("el archivo de configuración %1 no vale: línea 2: La opción "
                                                       "--max-frame espera un número entero entre 4096")
                                         .arg(bad)))
        << refused.err;
    // A file others may read is served with a warning.
    const QString open = settingsFile(dir, "open.ini", "[Servidor]\ndb=" + fresh.config.path + "\n", 0644);
    const Output warned = runProgram({"--runs", "--settings", open});
    EXPECT_EQ(warned.exitCode, 0);
    EXPECT_TRUE(warned.err.contains(QString::fromUtf8("aviso: el archivo %1 tiene permisos 0644").arg(open))) << warned.err;
}

TEST(SettingsFile, SeedingKeepsTheServersSettingsBesideTheDemoLogin)
{
    QTemporaryDir dir;
    const QString text = "; ajustes del servicio\n[Servidor]\nlisten=127.0.0.1:5050\ndb-url=postgresql://q@h/d\n";
    const QString path = settingsFile(dir, "servicio.ini", text);
    const Output seeded = runProgram({"--seed-demo", "--db", dir.filePath("demo.db"), "--settings", path});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString after = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(after.startsWith(text)) << after;
    const server::DemoLogin login = server::readDemoLogin(path);
    EXPECT_EQ(login.user, "DEMO");
    EXPECT_EQ(login.password.size(), 20);
    // A second password replaces the [Demo] section and nothing else.
    server::writeDemoLogin(path, {"DEMO", "otra-clave", 2, "QNmActva"});
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString again = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(again.startsWith(text)) << again;
    EXPECT_EQ(again.count("[Demo]"), 1) << again;
    EXPECT_EQ(again.count(QString::fromUtf8("; Inicio de sesión de demostración")), 1) << again;
    EXPECT_EQ(server::readDemoLogin(path).password, "otra-clave");
    EXPECT_EQ(runProgram({"--check-config", "--settings", path}).exitCode, 0);
}

// Every option the program knows has its row in server/README.md's table of options and settings.
TEST(SettingsFile, TheReadmeTableHasEveryOption)
{
    const Output help = runProgram({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    QFile readme(QANTOR_SOURCE_DIR "/server/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    static const QRegularExpression option("^\\s+(?:-\\w, )?--([a-z-]+)", QRegularExpression::MultilineOption);
    int options = 0;
    for (auto m = option.globalMatch(help.out); m.hasNext(); ++options) {
        const QString name = m.next().captured(1);
        const QRegularExpression row("^\\|.*`--" + QRegularExpression::escape(name) + "[` ]",
                                     QRegularExpression::MultilineOption);
        EXPECT_TRUE(row.match(text).hasMatch()) << "server/README.md: falta --" << name.toStdString();
    }
    EXPECT_GT(options, 20);
}
