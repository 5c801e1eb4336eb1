// The demo data, the demo user's settings file, the schema's idempotence and the date texts.

#include "testdb.h"

#include "server/accounts.h"
#include "server/schema.h"
#include "server/settingsfile.h"
#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <sys/stat.h>

using namespace servertest;

namespace {

// Returns only the permission bits, so results compare directly with octal modes. A failed stat
// gives 0xFFFF, which lies above the 07777 mask and so cannot be mistaken for the mode of an
// existing file.
unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFF;
    // The mask removes the file type: a regular file with st_mode 0100600 yields 0600.
    return st.st_mode & 07777;
}

// Each test runs once per backend on its own copy of the template, emptied of the rows listed in
// SetUp, with a separate temporary folder for the settings file.
class SeedTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // The skip also returns from SetUp, so `fresh` stays null and googletest does not run the
        // test's body.
        if (!available(GetParam()))
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
        // An empty database: the template's copy without a single row would be no test of seeding.
        fresh = std::make_unique<FreshDatabase>(GetParam());
        QSqlDatabase db = fresh->database->connection();
        // GN_PARSV, GN_CORMT and GN_RGPRO are not in this list: their rows stay as the template
        // left them.
        for (const char *table : {"NM_TIQUE", "NM_VIATI", "NM_ENCAR", "NM_CONTR", "BI_EMPLE", "GN_DEREC", "GN_SESIO",
                                  "GN_USUAR", "GN_PROGR", "GN_EMPRE", "gn_divip", "gn_paise"})
            server::execute(db, QString("DELETE FROM %1").arg(table), {}, "prueba");
    }
    QSqlDatabase db() { return fresh->database->connection(); }
    void sql(const QString &statement)
    {
        QSqlDatabase d = db();
        server::execute(d, statement, {}, "prueba");
    }
    // Reads the first column of the first row. Without a row it gives -1, which no COUNT can
    // return, so an empty result is not taken for a zero.
    int count(const QString &sql)
    {
        QSqlDatabase d = db();
        QSqlQuery q = server::execute(d, sql, {}, "prueba");
        return q.next() ? q.value(0).toInt() : -1;
    }
    std::unique_ptr<FreshDatabase> fresh;
    QTemporaryDir dir;
};

} // namespace

// Follows the password through three starts: no file, file present, file lost. The folder conf
// does not exist beforehand, so ensureDemoUser has to create it as well as the file.
TEST_P(SeedTest, DemoUserPasswordGoesToAnOwnerOnlyFileAndLogsIn)
{
    QSqlDatabase d = db();
    server::seedDemoData(d, fresh->database->dialect(), {});
    const QString path = dir.filePath("conf/qnmactva-server.ini");
    ::umask(022); // a permissive umask must not widen the file
    ASSERT_TRUE(server::ensureDemoUser(d, path));
    // Under umask 022 a file created with the usual 0666 would end up as 0644, so this fails
    // unless the file asks for narrower rights itself.
    EXPECT_EQ(modeOf(path), 0600u);
    const server::DemoLogin login = server::readDemoLogin(path);
    EXPECT_EQ(login.user, "DEMO");
    EXPECT_EQ(login.company, 1);
    EXPECT_EQ(login.program, "QNmActva");
    EXPECT_EQ(login.password.size(), 20);
    // The same object serves all the password checks below, so it must also notice a password that
    // ensureDemoUser replaces after its construction.
    server::Accounts accounts(d);
    EXPECT_TRUE(accounts.checkPassword("DEMO", login.password));

    // Started again: the password stays.
    EXPECT_FALSE(server::ensureDemoUser(d, path));
    EXPECT_EQ(server::readDemoLogin(path).password, login.password);

    // The file lost: a new password replaces the old one, which stops working.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(server::ensureDemoUser(d, path));
    const QString renewed = server::readDemoLogin(path).password;
    EXPECT_NE(renewed, login.password);
    EXPECT_TRUE(accounts.checkPassword("DEMO", renewed));
    EXPECT_FALSE(accounts.checkPassword("DEMO", login.password));
    EXPECT_EQ(modeOf(path), 0600u);
    // No copy lies beside it.
    EXPECT_EQ(QDir(dir.filePath("conf")).entryList(QDir::Files | QDir::Hidden), QStringList{"qnmactva-server.ini"});
}

// Compares the seeding report with the asked options and with the rows really in the tables, then
// seeds a second time with the same options.
TEST_P(SeedTest, SeedingMakesTheAskedSelectionAndOnlyOnce)
{
    QSqlDatabase d = db();
    server::DemoOptions options;
    options.selectedAssignments = 1000;
    // A day in the middle of the month: the seeding must widen it to the whole month, here 1 to 28
    // February 2023.
    options.month = QDate(2023, 2, 14);
    const server::DemoReport report = server::seedDemoData(d, fresh->database->dialect(), options);
    ASSERT_TRUE(report.created);
    EXPECT_EQ(report.selected, 1000);
    EXPECT_EQ(report.periodStart, QDate(2023, 2, 1));
    EXPECT_EQ(report.periodEnd, QDate(2023, 2, 28));
    // This is the last millisecond of 31 January, not its midnight. The comparison goes through
    // the text because the value itself is a floating-point day count.
    EXPECT_EQ(server::sqlDateText(report.lastOfPreviousMonth), "2023-01-31T23:59:59.999");
    EXPECT_GT(report.broken, 0);
    EXPECT_EQ(report.companies, 3);
    // The report's total covers the whole table, whereas `selected` is only the part that was
    // asked for.
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_ENCAR"), report.assignments);
    EXPECT_EQ(count("SELECT COUNT(*) FROM BI_EMPLE"), report.employees);
    EXPECT_GT(count("SELECT COUNT(*) FROM NM_ENCAR WHERE TIP_ENCA <> 'C'"), 0);
    // The broken kinds: a contract that does not exist, no value, dates the wrong way round, a
    // contract ended before the period.
    EXPECT_GT(count("SELECT COUNT(*) FROM NM_ENCAR E WHERE NOT EXISTS (SELECT 1 FROM NM_CONTR C WHERE"
                    " C.COD_EMPR = E.COD_EMPR AND C.COD_EMPL = E.COD_EMPL AND C.NRO_CONT = E.NRO_CONT)"),
              0);
    EXPECT_GT(count("SELECT COUNT(*) FROM NM_ENCAR WHERE VAL_ENCA IS NULL"), 0);
    EXPECT_GT(count("SELECT COUNT(*) FROM NM_ENCAR WHERE FEC_FENC < FEC_IENC"), 0);
    EXPECT_GT(count("SELECT COUNT(*) FROM NM_CONTR WHERE FEC_RETI IS NOT NULL"), 0);
    EXPECT_GT(count("SELECT COUNT(*) FROM NM_VIATI WHERE FEC_PAGV IS NULL"), 0);

    // Seeding again leaves the data as they are.
    const server::DemoReport again = server::seedDemoData(d, fresh->database->dialect(), options);
    // `created` tells the two calls apart. The count below is compared with the first report, so
    // rows added by the second call would show.
    EXPECT_FALSE(again.created);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_ENCAR"), report.assignments);
}

// Turns the current schema back into the first version by hand, then checks that createSchema adds
// the column, raises the stored version from '1' to '2' and keeps the row of the running process.
TEST_P(SeedTest, ADatabaseOfTheFirstVersionGetsTheStopRequestOfItsProcessRecords)
{
    QSqlDatabase d = db();
    // The first version's process record, with a run under way.
    QSqlQuery alter(d);
    // Run on a plain QSqlQuery so that a refusal stops the test with the driver's own message.
    ASSERT_TRUE(alter.exec("ALTER TABLE GN_RGPRO DROP COLUMN IND_DETE")) << alter.lastError().text().toStdString();
    // The stored version has to go back together with the column, or the database would claim a
    // schema that it does not have.
    sql("UPDATE GN_PARSV SET VAL_PARA = '1' WHERE NOM_PARA = 'ESQUEMA'");
    // The columns are named because IND_DETE is gone at this point. Process 77 identifies the row
    // in the checks below, and its 3 of 9 records are progress that the upgrade must not lose.
    sql("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, IND_ESTA, ACT_USUA,"
        " ACT_HORA, ACT_ESTA) VALUES (1, 77, 'DEMO', 'QNmActva', 3, 9, 'P', 'DEMO', '2024-05-31T00:00:00.000', 'A')");
    server::createSchema(d, fresh->database->dialect());
    // One condition covers both halves: the new column is filled with 'N' for an existing row, and
    // the old progress value is still there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = 77 AND IND_DETE = 'N' AND NRO_REGI = 3"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_PARSV WHERE NOM_PARA = 'ESQUEMA' AND VAL_PARA = '2'"), 1);
    // Once there, a later start leaves it as it is.
    sql("UPDATE GN_RGPRO SET IND_DETE = 'S' WHERE RMT_IPRO = 77");
    server::createSchema(d, fresh->database->dialect());
    // An upgrade that ran again would put back 'N'; the 'S' shows that the second call left the
    // row alone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = 77 AND IND_DETE = 'S'"), 1);
}

TEST_P(SeedTest, SchemaCreationIsIdempotent)
{
    QSqlDatabase d = db();
    server::seedDemoData(d, fresh->database->dialect(), {});
    const int employees = count("SELECT COUNT(*) FROM BI_EMPLE");
    ASSERT_GT(employees, 200);
    server::createSchema(d, fresh->database->dialect());
    server::createSchema(d, fresh->database->dialect());
    EXPECT_EQ(count("SELECT COUNT(*) FROM BI_EMPLE"), employees);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_PARSV WHERE NOM_PARA = 'ESQUEMA'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_CORMT WHERE NOM_TABL = 'GN_SESIO'"), 1);
    // The vouchers' key refuses a second voucher for the same employee, contract and payment date.
    server::execute(d,
                    "INSERT INTO NM_TIQUE VALUES (1, 11000000, 'C1-000001', '2024-05-31T00:00:00.000',"
                    " '2024-05-01T00:00:00.000', '2024-05-31T00:00:00.000', 30, 1.0, 0.0, 1.0, 1, 'T',"
                    " '2024-05-31T00:00:00.000', 'A')",
                    {}, "prueba");
    EXPECT_THROW(server::execute(d,
                                 "INSERT INTO NM_TIQUE VALUES (1, 11000000, 'C1-000001', '2024-05-31T00:00:00.000',"
                                 " '2024-05-01T00:00:00.000', '2024-05-31T00:00:00.000', 30, 2.0, 0.0, 2.0, 2, 'T',"
                                 " '2024-05-31T00:00:00.000', 'A')",
                                 {}, "prueba"),
                 rtl::EDatabaseError);
}

// The PostgreSQL instances are registered even without a server; they skip in SetUp.
INSTANTIATE_TEST_SUITE_P(Backends, SeedTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

// Needs no database: the conversions work on values alone, so this is a plain TEST and runs once.
TEST(SqlDates, TextsRoundTripAndReadTheDriversForms)
{
    // Each row is checked in both directions. For -1.25 the whole part goes one day back from 30
    // December 1899, and the fraction 0.25 still counts forward from midnight, which gives 06:00
    // on the 29th.
    const struct {
        const char *name;
        rtl::TDateTime value;
        const char *text;
    } rows[] = {
        {"day zero", 0.0, "1899-12-30T00:00:00.000"},
        {"noon", server::daySerial(2024, 5, 31) + 0.5, "2024-05-31T12:00:00.000"},
        {"last millisecond", server::daySerial(2024, 4, 30) + (rtl::MSecsPerDay - 1) / rtl::MSecsPerDay,
         "2024-04-30T23:59:59.999"},
        {"leap day", double(server::daySerial(2000, 2, 29)), "2000-02-29T00:00:00.000"},
        {"before 1899: the time is the absolute fraction", -1.25, "1899-12-29T06:00:00.000"},
        {"far future", double(server::daySerial(9999, 12, 31)), "9999-12-31T00:00:00.000"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(server::sqlDateText(r.value), QLatin1String(r.text));
        // Starts far from every expected value, so a reader that reports success without setting
        // it is caught.
        rtl::TDateTime back = 1e9;
        ASSERT_TRUE(server::readSqlDate(QVariant(QString::fromLatin1(r.text)), back));
        // 1e-9 of a day is about 0.09 ms, fine enough to tell neighbouring milliseconds apart.
        EXPECT_NEAR(back, r.value, 1e-9);
    }
    // The microseconds case expects .123456 to be cut to .123: the remaining 0.456 ms is about
    // 5e-9 of a day and would exceed the tolerance. The UTC value must stay at 8:00 whatever the
    // computer's time zone.
    const struct {
        const char *name;
        QVariant value;
        bool ok;
        rtl::TDateTime expected;
    } reads[] = {
        {"blank instead of T, microseconds", QVariant(QString("2024-05-31 10:30:00.123456")), true,
         server::daySerial(2024, 5, 31) + (10.5 * 3600 + 0.123) / 86400},
        {"date alone", QVariant(QString("2024-05-31")), true, double(server::daySerial(2024, 5, 31))},
        {"a QDateTime keeps its wall clock", QVariant(QDateTime(QDate(2024, 5, 31), QTime(8, 0), Qt::UTC)), true,
         server::daySerial(2024, 5, 31) + 8.0 / 24},
        {"null", QVariant(QMetaType(QMetaType::QString)), false, 0},
        {"no date", QVariant(QString("31/05/2024")), false, 0},
        {"month 13", QVariant(QString("2024-13-01")), false, 0},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.name);
        rtl::TDateTime got = 0;
        EXPECT_EQ(server::readSqlDate(r.value, got), r.ok);
        // For refused inputs only the return value counts; their `expected` of 0 is a filler.
        if (r.ok) {
            EXPECT_NEAR(got, r.expected, 1e-9);
        }
    }
}
