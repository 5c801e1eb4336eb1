// The log context: InicLog in both forms, CerrarLog, and the program lookup on the direct connection
// (a SQLite file, and PostgreSQL when QANTOR_TEST_PG_URL names one).
#include "logfixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "platform/rtl/exception.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using logtest::addRow;
using logtest::errorOf;

namespace {

// Checks how InicLog sets up the log context of a TDtmGnLibre and that CerrarLog hands back the
// clock. The fixture builds a small program catalogue on a direct connection, and its inicLog
// passes fixed run values so that a test varies only the program and the user. The full InicLog
// sets company and program first, then looks the program up, then sets the remaining run values,
// and the test of a failing lookup depends on that order. The tests after the fixture's need no
// database.
enum class Backend { Sqlite, Postgres };

// A catalogue of programs on the direct connection; PostgreSQL gets a temporary table, which only
// this test's session sees.
class LogContextTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            db.setDriverName(u"SQLITE"_s);
            db.Params() = {u"DATABASE="_s + dir.filePath(u"gnlibre.db"_s)};
        } else {
            const QString url = qEnvironmentVariable("QANTOR_TEST_PG_URL");
            if (url.isEmpty())
                GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
            const QUrl u(url);
            db.setDriverName(u"PG"_s);
            // path() begins with a slash, which mid(1) removes: "/pruebas" gives the database name
            // "pruebas". Without a port in the URL 5432 is used.
            db.Params() = {u"SERVER="_s + u.host(), u"PORT="_s + QString::number(u.port(5432)),
                           u"DATABASE="_s + u.path().mid(1), u"USER_NAME="_s + u.userName(), u"PASSWORD="_s + u.password()};
        }
        const QString table = GetParam() == Backend::Sqlite ? u"TABLE"_s : u"TEMPORARY TABLE"_s;
        db.ExecSQL(u"CREATE %1 GN_PROGR (COD_PROG VARCHAR(8) NOT NULL PRIMARY KEY, NOM_PROG VARCHAR(120))"_s.arg(table));
        // 'QGn     ' is stored with five trailing blanks, filling the eight characters of the
        // column, so that the lookup has something to trim.
        db.ExecSQL(u"INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('QNmActva', 'Comisariato'),"
                   " ('QNmLiqui', 'Liquidación'), ('QGn     ', 'General')"_s);
    }

    void inicLog(const QString &program, const QString &user = u"demo"_s)
    {
        // The tests below expect exactly these values: company 7, log 4242, 31 January 2024 and
        // thread 3.
        lib.InicLog(program, 7, 4242, &db, user, rtl::EncodeDate(2024, 1, 31), u"COD_EMPL > 0"_s, 3);
    }

    // Declared first and so destroyed last, after the connection that may hold a file in it. lib
    // comes last because its queries point at db.
    QTemporaryDir dir;
    sql::TADConnection db;
    TDtmGnLibre lib;
};

TEST_P(LogContextTest, ProgramLookupGivesTheCataloguesSpelling)
{
    // The executable's name is used only when the program is blank: "QNmNada" gives an empty code
    // although the executable is catalogued. From the path the last part is taken, with a
    // backslash as separator too, and ".exe" is removed in any case and wherever it stands, so
    // "QNm.exeActva.exe" gives "QNmActva".
    struct Row {
        const char *name;
        QString program;
        QString executable;
        QString expected;
    } rows[] = {
        {"other letter case", u"QNMACTVA"_s, u"/opt/qantor/qantor-host"_s, u"QNmActva"_s},
        {"as catalogued", u"QNmLiqui"_s, u"/opt/qantor/qantor-host"_s, u"QNmLiqui"_s},
        {"catalogue blanks trimmed", u"QGn     "_s, u"/opt/qantor/qantor-host"_s, u"QGn"_s},
        {"not catalogued", u"QNmNada"_s, u"/opt/qantor/QNmActva.exe"_s, QString()},
        {"empty: the executable", QString(), u"/opt/qantor/QNmActva.EXE"_s, u"QNmActva"_s},
        {"blank: Windows path, mixed case", u"  "_s, u"C:\\Qantor\\qnmliqui.Exe"_s, u"QNmLiqui"_s},
        {"every .exe removed", QString(), u"/x/QNm.exeActva.exe"_s, u"QNmActva"_s},
        {"executable not catalogued", QString(), u"/opt/qantor/qantor-host"_s, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        lib.ExecutablePath = row.executable;
        inicLog(row.program);
        EXPECT_EQ(lib.gStCodProg, row.expected);
        // The query must be closed after each lookup, whether or not a row was found.
        EXPECT_FALSE(lib.QryGnProgr.Active());
    }
}

TEST_P(LogContextTest, FullContextIsSetAndTheClientRowsEmptied)
{
    // The short form creates the error rows, so that one can be added for the full form to clear.
    lib.InicLog();
    addRow(lib.CdsRptErrores, u"anterior"_s);
    lib.gBoIndErro = true;
    sql::TADQuery otraConsulta; // a direct query of another area of the data module
    // A registered direct query gets its connection from InicLog. The last check shows it for this
    // one, which the test never connects itself.
    lib.RegisterDirectQuery(&otraConsulta);

    inicLog(u"qnmactva"_s, u"demo"_s);

    EXPECT_EQ(lib.gSmCodigoEmpresa, 7);
    EXPECT_EQ(lib.gInRmtLogP, 4242);
    EXPECT_EQ(lib.gStCodUsua, u"demo"_s);
    EXPECT_EQ(lib.gStCodProg, u"QNmActva"_s);
    EXPECT_EQ(lib.gDtFecProc, rtl::EncodeDate(2024, 1, 31));
    EXPECT_EQ(lib.gInRmtThrd, 3);
    EXPECT_FALSE(lib.gBoIndErro);
    EXPECT_TRUE(lib.CdsRptErrores.Active());
    EXPECT_EQ(lib.CdsRptErrores.RecordCount(), 0);
    EXPECT_EQ(lib.QryGnProgr.Connection(), &db);
    EXPECT_EQ(otraConsulta.Connection(), &db);
}

TEST_P(LogContextTest, TheFirstNonBlankUserCodeStays)
{
    // A user code already present wins over the one passed, and one made only of blanks and tabs
    // counts as absent. The call after the loop repeats this with the "DEMO" left by the last row.
    struct Row {
        const char *name;
        QString before;
        QString passed;
        QString expected;
    } rows[] = {
        {"none yet", QString(), u"ana"_s, u"ana"_s},
        {"blank counts as none", u" \t"_s, u"ana"_s, u"ana"_s},
        {"present stays", u"DEMO"_s, u"ana"_s, u"DEMO"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        lib.gStCodUsua = row.before;
        inicLog(u"QNmActva"_s, row.passed);
        EXPECT_EQ(lib.gStCodUsua, row.expected);
    }
    inicLog(u"QNmActva"_s, u"otro"_s);
    EXPECT_EQ(lib.gStCodUsua, u"DEMO"_s);
}

TEST_P(LogContextTest, AFailingLookupKeepsTheRunValuesOfThePreviousLog)
{
    inicLog(u"QNmActva"_s);
    db.ExecSQL(u"DROP TABLE GN_PROGR"_s);

    const QString message = errorOf(
        [&] { lib.InicLog(u"QNmLiqui"_s, 9, 5555, &db, u"x"_s, rtl::EncodeDate(2025, 2, 28), QString(), 8); });
    // Unchanged: what the same statement raises on its own.
    sql::TADQuery same;
    same.setConnection(&db);
    same.setSQL(lib.QryGnProgr.SQL());
    same.Params().ParamByName(u"PSTCODPROG"_s)->setAsString(u"QNmLiqui"_s);
    EXPECT_EQ(message, errorOf([&] { same.Open(); }));
    EXPECT_TRUE(message.startsWith(u"[%1] "_s.arg(db.driverId()))) << message.toStdString();
    EXPECT_TRUE(message.contains(u"gn_progr"_s, Qt::CaseInsensitive)) << message.toStdString();
    // Set before the lookup: the new values.
    EXPECT_EQ(lib.gStCodProg, u"QNmLiqui"_s);
    EXPECT_EQ(lib.gSmCodigoEmpresa, 9);
    // Set after it: the previous log's.
    EXPECT_EQ(lib.gInRmtLogP, 4242);
    EXPECT_EQ(lib.gInRmtThrd, 3);
    EXPECT_EQ(lib.gDtFecProc, rtl::EncodeDate(2024, 1, 31));
    EXPECT_FALSE(lib.QryGnProgr.Active());
}

INSTANTIATE_TEST_SUITE_P(Backends, LogContextTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

TEST(LogContext, ProgramLookupIsTheCataloguesStatement)
{
    TDtmGnLibre lib;
    EXPECT_EQ(lib.QryGnProgr.SQL(),
              (QStringList{u"SELECT COD_PROG"_s, u"FROM GN_PROGR"_s, u"WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)"_s}));
    ASSERT_EQ(lib.QryGnProgr.Params().Count(), 1);
    EXPECT_EQ(lib.QryGnProgr.Params()[0].Name(), u"PSTCODPROG"_s);
    EXPECT_EQ(lib.QryGnProgr.Params()[0].DataType(), db::TFieldType::ftString);
    EXPECT_TRUE(lib.DirectQueries().contains(&lib.QryGnProgr));
}

TEST(LogContext, ShortInicLogOnlyResetsTheIndicatorAndTheRows)
{
    TDtmGnLibre lib;
    // The rows must not exist yet, so that the first call has to create them; the second call
    // further down meets existing rows and has to empty them.
    ASSERT_FALSE(lib.CdsRptErrores.Active());
    lib.gBoIndErro = true;
    lib.gStCodProg = u"QNmActva"_s;
    lib.gInRmtLogP = 12;
    lib.InicLog(); // never created: created empty
    EXPECT_TRUE(lib.CdsRptErrores.Active());
    EXPECT_EQ(lib.CdsRptErrores.RecordCount(), 0);
    EXPECT_FALSE(lib.gBoIndErro);

    addRow(lib.CdsRptErrores, u"uno"_s);
    addRow(lib.CdsRptErrores, u"dos"_s);
    lib.gBoIndErro = true;
    lib.InicLog();
    EXPECT_EQ(lib.CdsRptErrores.RecordCount(), 0);
    EXPECT_FALSE(lib.gBoIndErro);
    // The program and the log number belong to the run and must outlive the short form.
    EXPECT_EQ(lib.gStCodProg, u"QNmActva"_s);
    EXPECT_EQ(lib.gInRmtLogP, 12);
}

TEST(LogContext, CerrarLogGivesTheClockWhateverTheStart)
{
    const rtl::TDateTime now = rtl::EncodeDate(2024, 3, 1) + rtl::EncodeTime(8, 15, 30, 250);
    // Fixes the clock at 08:15:30.250 on 1 March 2024, so the result can be compared exactly.
    rtl::setClock([now] { return now; });
    TDtmGnLibre lib;
    // Zero, a start ten days ahead and a negative one: none may influence the end time or raise an
    // error.
    for (const rtl::TDateTime start : {0.0, now + 10, -1.5}) {
        // Starts at a value the clock does not give, so the check proves that CerrarLog wrote to
        // it.
        rtl::TDateTime fin = 99;
        lib.CerrarLog(start, fin);
        EXPECT_EQ(fin, now);
    }
    // Removes the fixed clock, which is shared by the process and would otherwise reach later
    // tests.
    rtl::setClock({});
}

} // namespace
