// EjecutarSQL runs the three cleanup statements of the module, with their values bound, and
// refuses everything else with result 1 and a text.

#include "testdb.h"

#include "server/knownstatements.h"
#include "server/sqlvalues.h"

using namespace servertest;

namespace {

// Seeds four rows in each of the three tables a cleanup deletes from, just one of them belonging
// to the run, so a correct cleanup takes a table from 4 rows to 3 and a refused one leaves 4.
class EjecutarSqlTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // A skip in the base SetUp returns from that function only; without this check the login
        // and inserts below would still go ahead.
        if (IsSkipped())
            return;
        QVector<rtl::Variant> args;
        ASSERT_EQ(login("DEMO", demoPassword(), 1, "QNmActva", &args).toInt(), 0);
        // The session number that the login returns serves as the run's number in the seeded rows
        // and in the requests.
        sessionId = args[1][0].toInt();
        // The run's rows, stored as other writers may leave them (blanks, lower case), and rows of
        // another log, another user and another company that must survive.
        const QString stamp = server::sqlDateText(server::daySerial(2024, 5, 31));
        // The first key is the run's. Each of the others differs from it in a single part, the
        // number, the user or the company, so a cleanup that ignored one of these conditions would
        // delete a second row.
        const struct {
            int company;
            int number;
            const char *user;
        } keys[] = {{1, sessionId, " demo "}, {1, sessionId + 1000, "DEMO"}, {1, sessionId, "ANA"}, {2, sessionId, "DEMO"}};
        for (const auto &k : keys) {
            sql("INSERT INTO GN_DLOGE VALUES ('DEMO', ?, 'A', ?, ?, ?, 'QNmActva', ?, 0, 1, 'error')",
                {stamp, k.company, k.number, k.user, stamp});
            sql("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, NRO_ERRO, ACT_USUA, ACT_HORA,"
                " ACT_ESTA) VALUES (?, ?, ?, 'QNmActva', ?, 1, 'DEMO', ?, 'A')",
                {k.company, k.number, k.user, stamp, stamp});
            // The user goes in trimmed here, " demo " as "demo", unlike in the two log tables: the
            // cleanup of this table is tested with the user exactly as typed.
            sql("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, IND_ESTA, ACT_USUA,"
                " ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, 'QNmActva', 5, 10, 'T', 'DEMO', ?, 'A')",
                {k.company, k.number, QString(k.user).trimmed(), stamp});
        }
    }

    // The request as the module builds it: the text, then the company (16-bit), the number
    // (32-bit), the user and the program.
    rtl::Variant run(const rtl::Variant &statement, const rtl::Variant &company, int number, const QString &user,
                     const QString &program, QString &text, QVector<rtl::Variant> *request = nullptr)
    {
        QVector<rtl::Variant> items{statement, company, rtl::Variant(int32_t(number)), rtl::Variant(user),
                                    rtl::Variant(program)};
        // A given request replaces the whole list, statement included, and the other parameters
        // then count for nothing. It lets a test send the wrong number of values.
        if (request)
            items = *request;
        QVector<rtl::Variant> args{rtl::Variant::array(items), rtl::Variant(), rtl::Variant(QString())};
        const rtl::Variant result = service->call(session, "EjecutarSQL", args);
        text = rtl::VarToStr(args[2]);
        return result;
    }

    int rows(const char *table, const char *numberColumn)
    {
        // Counts the rows of every company and user, so a deletion that reaches too far shows as
        // well as one that does nothing.
        return count(QString("SELECT COUNT(*) FROM %1 WHERE %2 >= 0").arg(table, numberColumn));
    }

    int sessionId = 0;
};

} // namespace

TEST_P(EjecutarSqlTest, EachCleanupDeletesExactlyTheRunsRows)
{
    const struct {
        const char *name;
        QString (*statement)();
        const char *table;
        const char *number;
        QString user;
        QString program;
    } cases[] = {
        {"log detail, user trimmed and upper-cased", server::deleteLogDetailText, "GN_DLOGE", "RMT_LOGP", "DEMO",
         "QNMACTVA"},
        {"log header", server::deleteLogHeaderText, "GN_LOGPR", "RMT_LOGP", "DEMO", "QNMACTVA"},
        {"process record, user as typed", server::deleteProcessRecordText, "GN_RGPRO", "RMT_IPRO", "demo", "QNmActva"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rows(c.table, c.number), 4);
        QString text = "sin cambiar";
        const rtl::Variant result = run(rtl::Variant(c.statement()), rtl::Variant(int16_t(1)), sessionId, c.user, c.program,
                                        text);
        EXPECT_EQ(result.toInt(), 0);
        EXPECT_EQ(text, "");
        EXPECT_EQ(rows(c.table, c.number), 3);
        EXPECT_EQ(count(QString("SELECT COUNT(*) FROM %1 WHERE COD_EMPR = 1 AND %2 = ? AND UPPER(TRIM(COD_USUA)) = 'DEMO'")
                            .arg(c.table, c.number),
                        {sessionId}),
                  0);
        // Run again: nothing left to delete, still a success.
        EXPECT_EQ(run(rtl::Variant(c.statement()), rtl::Variant(int16_t(1)), sessionId, c.user, c.program, text).toInt(), 0);
        EXPECT_EQ(rows(c.table, c.number), 3);
    }
}

TEST_P(EjecutarSqlTest, LayoutOfTheTextDoesNotMatterButItsWordsDo)
{
    QString spread = server::deleteLogDetailText();
    // A line break and a tab stand in for the four blanks before AND. Letter case gets no such
    // tolerance: the next test has the same statement refused in lower case.
    spread.replace("    AND", "\r\n\tAND");
    QString text;
    EXPECT_EQ(run(rtl::Variant(spread), rtl::Variant(int16_t(1)), sessionId, "DEMO", "QNMACTVA", text).toInt(), 0);
    EXPECT_EQ(rows("GN_DLOGE", "RMT_LOGP"), 3);
}

TEST_P(EjecutarSqlTest, AnythingElseIsRefusedAndTouchesNothing)
{
    const QString refused = "Sentencia no permitida: el servidor solo ejecuta la limpieza del log de errores y del "
                            "registro del proceso.";
    const QString detail = server::deleteLogDetailText();
    QVector<rtl::Variant> shortRequest{rtl::Variant(detail), rtl::Variant(int16_t(1)), rtl::Variant(int32_t(sessionId)),
                                       rtl::Variant("DEMO")};
    const struct {
        const char *name;
        rtl::Variant statement;
        rtl::Variant company;
        QString user;
        QVector<rtl::Variant> *request;
        QString text;
    } cases[] = {
        {"another statement", rtl::Variant("DROP TABLE GN_EMPRE"), rtl::Variant(int16_t(1)), "DEMO", nullptr, refused},
        {"a known statement with a condition added", rtl::Variant(detail + " OR 1 = 1"), rtl::Variant(int16_t(1)), "DEMO",
         nullptr, refused},
        {"a known statement in other letter case", rtl::Variant(detail.toLower()), rtl::Variant(int16_t(1)), "DEMO", nullptr,
         refused},
        {"two statements in one", rtl::Variant(detail + "; DELETE FROM GN_EMPRE"), rtl::Variant(int16_t(1)), "DEMO", nullptr,
         refused},
        {"no text at all", rtl::Variant(int32_t(7)), rtl::Variant(int16_t(1)), "DEMO", nullptr, refused},
        {"a value missing", rtl::Variant(), rtl::Variant(), "", &shortRequest,
         "La sentencia lleva 4 valores y la solicitud trae 3."},
        {"a company that is no number", rtl::Variant(detail), rtl::Variant("uno"), "DEMO", nullptr,
         "El valor 1 de la sentencia debe ser un código de empresa entero de 16 bits."},
        {"another user's rows", rtl::Variant(detail), rtl::Variant(int16_t(1)), "ANA", nullptr,
         "El usuario DEMO solo puede borrar sus propios registros."},
        {"a company without right", rtl::Variant(detail), rtl::Variant(int16_t(3)), "DEMO", nullptr,
         "El usuario DEMO no tiene derecho al programa QNmActva en la empresa 3."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString text;
        const rtl::Variant result = run(c.statement, c.company, sessionId, c.user, "QNMACTVA", text, c.request);
        EXPECT_EQ(result.toInt(), 1);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(rows("GN_DLOGE", "RMT_LOGP"), 4);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_EMPRE"), 3);
}

// Runs every test of the fixture once on SQLite and once on PostgreSQL, since the statements must
// match and delete alike on both.
INSTANTIATE_TEST_SUITE_P(Backends, EjecutarSqlTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);
