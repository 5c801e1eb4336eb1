// The progress monitor against a real server process record provider (in-test service on a real
// socket), with the clock and the sleeper replaced so that no test waits 1.5 or 20 seconds.

#include "rgproservice.h"

#include "UEstProc/esttimer.h"
#include "UEstProc/gauge.h"
#include "host/application.h"
#include "host/sdcomconnection.h"
#include "platform/db/datapacket.h"
#include "platform/remote/errors.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"

#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

// googletest finds PrintTo through the namespace of its argument, and QString is global, so this
// stays outside the anonymous namespace. Without it a failed comparison would print the string as
// a container of characters.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using rtl::Variant;

constexpr int16_t kEmpresa = 3;
// The value needs no matching data on the server: the in-test service answers whatever record it
// was last given and just stores the parameters it receives.
constexpr int32_t kSesion = 4711;
// 1 March 2024 06:00 on the server's clock; the fake local clock runs from there in exact binary
// fractions of a day, so that the elapsed texts do not depend on rounding.
const rtl::TDateTime kInicio = rtl::EncodeDate(2024, 3, 1) + 0.25;

Variant nro(int32_t value)
{
    return Variant(value);
}
Variant cod(double value)
{
    return Variant(value);
}
Variant nom(const char *text)
{
    return Variant(QString::fromUtf8(text));
}

// Joins the monitor, which lives in the global gEstTimer, to real widgets, a real connection and a
// service with scripted answers. A test calls inic, queues an answer, moves now and calls
// refrescar or tick. The monitor survives between calls within one test, so state carries over
// from one table row to the next unless inic or releaseEstTimer resets it.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The GUID and the name are the ones RgproServerScope registered. Nothing here opens the
        // connection; it is opened on demand by the first refresh that fetches.
        cnx.setServerGUID(kClassicGuid);
        cnx.setServerName(kClassicName);
        // The lambda reads now at the time of the call, so a test moves the clock simply by
        // assigning the member.
        rtl::setClock([this] { return now; });
        // Records the length of the pause instead of waiting, and samples whether the timer runs
        // at that moment. The guards cover a missing monitor and a timer that has already been
        // freed.
        rtl::setSleeper([this](unsigned ms) {
            sleeps.push_back(ms);
            if (gEstTimer && gEstTimer->FTimer)
                timerActiveWhileSleeping.push_back(gEstTimer->FTimer->isActive());
        });
    }

    void TearDown() override
    {
        // The monitor goes on using the labels and the gauge it was given, as a timer refresh
        // shows, so it has to go before the fixture's widgets are destroyed. The clock and sleeper
        // lambdas capture this and are replaced for the same reason.
        releaseEstTimer();
        rtl::setClock({});
        rtl::setSleeper({});
        cnx.Close();
    }

    void inic(int32_t count) { InicEstadisticas(&gauge, count, &info, &tiempo, &item); }
    void refrescar(int16_t empresa = kEmpresa, int32_t sesion = kSesion)
    {
        // The start time passed is kInicio, so the elapsed time on the labels is now - kInicio.
        RefrescarEstadisticas(&cnx, empresa, sesion, &gauge, &info, &tiempo, &item, kInicio);
    }
    // The timer's own refresh, as its interval ending would run it.
    void tick() { ASSERT_TRUE(QMetaObject::invokeMethod(gEstTimer->FTimer.data(), "timeout")); }

    // Declared first and therefore destroyed last: the reference below needs it already built, and
    // the connection is gone before the server stops.
    RgproServerScope server;
    RgproService &service = server.service;
    SDCOMConnection cnx;
    TGauge gauge;
    QLabel info, tiempo, item;
    rtl::TDateTime now = kInicio;
    std::vector<unsigned> sleeps;
    std::vector<bool> timerActiveWhileSleeping;
};

TEST_F(MonitorTest, PreparesTheTabForARunWithoutStartingTheTimer)
{
    // Leftovers of an earlier run, each different from its expected start value, so that the
    // checks below would notice a field that inic forgot to reset.
    gauge.setMaxValue(8);
    gauge.setProgress(6);
    gauge.setForeColor(RGB(255, 0, 0));
    info.setText("de una ejecución anterior");

    inic(40);

    ASSERT_NE(gEstTimer, nullptr);
    EXPECT_EQ(info.text(), "");
    // The starting text has no final full stop, while the texts written by a refresh end in one
    // ("1D:15H:0M:0S."). The difference tells an untouched label from a refreshed one.
    EXPECT_EQ(tiempo.text(), "0D:0H:0M:0S");
    EXPECT_EQ(item.text(), "0 de 40");
    EXPECT_EQ(gauge.MaxValue(), 40);
    EXPECT_EQ(gauge.Progress(), 0);
    EXPECT_EQ(gauge.ForeColor(), RGB(0, 255, 0));
    EXPECT_EQ(gEstTimer->FColorRojo, 0);
    EXPECT_EQ(gEstTimer->FColorVerde, 255);
    // The whole ramp is 510 units, 255 for red to rise and 255 for green to fall, shared among the
    // records: 510 / 40 = 12.75.
    EXPECT_DOUBLE_EQ(gEstTimer->FPasosDeColor, 12.75);
    EXPECT_EQ(gEstTimer->FCodEmpl, 0);

    QTimer *timer = gEstTimer->FTimer.data();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(Application->Owns(timer));
    EXPECT_EQ(timer->interval(), 20000);
    EXPECT_FALSE(timer->isActive());
    // Preparing a run neither contacts the server nor pauses; both belong to a refresh.
    EXPECT_TRUE(service.fetches().isEmpty());
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(MonitorTest, ACountOfZeroFailsOnTheColourStep)
{
    try {
        // The colour step divides 510 by the count, so a count of 0 raises the exception. The
        // checks after the catch show that the item label and the green colour are set before that
        // division.
        inic(0);
        FAIL() << "no exception";
    } catch (const rtl::EZeroDivide &e) {
        EXPECT_EQ(e.message(), "Floating point division by zero");
    }
    EXPECT_EQ(item.text(), "0 de 0");
    EXPECT_EQ(gauge.ForeColor(), RGB(0, 255, 0));
}

TEST_F(MonitorTest, ShowsTheLastEmployeeTheCountAndTheElapsedTime)
{
    struct Row {
        const char *name;
        Variant nomEmpl;
        const char *expected;
    };
    // Trimming takes blanks and control characters but leaves U+00A0 in place. A null name still
    // leaves the code and its separating blank, "1234 ", and the code is written without decimals
    // although it travels as a double.
    const Row rows[] = {
        {"blanks on both sides", nom("  GARCÍA PÉREZ, ANA   "), "1234 GARCÍA PÉREZ, ANA"},
        {"controls trimmed, no-break space kept", nom("\t\r\nLUZ\u00A0"), "1234 LUZ\u00A0"},
        {"no name", Variant::Null(), "1234 "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture is shared by the rows, so the recorded pauses are emptied and inic resets
        // the labels before each one.
        sleeps.clear();
        inic(10);
        service.answerRecord(nro(3), cod(1234), row.nomEmpl);
        now = kInicio + 1.625; // one day and fifteen hours later, on the local clock

        refrescar();

        EXPECT_EQ(info.text(), QString::fromUtf8(row.expected));
        EXPECT_EQ(tiempo.text(), "1D:15H:0M:0S.");
        EXPECT_EQ(item.text(), "3 de 10");
        EXPECT_EQ(gauge.Progress(), 3);
        EXPECT_EQ(gauge.MaxValue(), 10);
        EXPECT_EQ(gEstTimer->FCodEmpl, 1234.0);
        EXPECT_EQ(sleeps, std::vector<unsigned>{1500});
    }
}

TEST_F(MonitorTest, ColourRamp)
{
    // A refresh takes one step, however many records were processed since the last one. Up to half
    // of the count the step is added to red, beyond half it is taken from green, and both stay
    // within 0 and 255. With 10 records the step is 51, so refreshes at 8 and 9 leave red at 0 and
    // bring green to 255 - 2 * 51 = 153.
    struct Row {
        const char *name;
        int32_t count;
        std::vector<int32_t> nroRegi; // one refresh for each
        double step;
        double red;
        double green;
        TColor colour;
        int32_t position;
    };
    // Exactly half still counts as the first part: 2 of 4 adds 127.5 to red. A single record is
    // already past half, so green drops by 510 and stops at 0 while red has not risen, which gives
    // black. With 7 records the step is 72.857 and the painted component is 72.
    const Row rows[] = {
        {"one record turns black", 1, {1}, 510, 0, 0, RGB(0, 0, 0), 1},
        {"two records: yellow at half", 2, {1}, 255, 255, 255, RGB(255, 255, 0), 1},
        {"two records: red at the end", 2, {1, 2}, 255, 255, 0, RGB(255, 0, 0), 2},
        {"exactly half still gains red", 4, {2}, 127.5, 127.5, 255, RGB(127, 255, 0), 2},
        {"one refresh per record of four", 4, {1, 2, 3, 4}, 127.5, 255, 0, RGB(255, 0, 0), 4},
        {"components truncated, not rounded", 7, {1}, 510.0 / 7, 510.0 / 7, 255, RGB(72, 255, 0), 1},
        {"red clamps at 255", 10, {1, 2, 3, 4, 5, 5}, 51, 255, 255, RGB(255, 255, 0), 5},
        {"green clamps at 0", 3, {2, 3, 3}, 170, 0, 0, RGB(0, 0, 0), 3},
        {"first refreshes past half darken towards black", 10, {8, 9}, 51, 0, 153, RGB(0, 153, 0), 9},
        {"a refresh without records takes no step", 4, {1, 0, 1}, 127.5, 255, 255, RGB(255, 255, 0), 1},
        {"a count past the total is the end of the bar", 2, {5}, 255, 0, 0, RGB(0, 0, 0), 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        inic(row.count);
        for (int32_t n : row.nroRegi) {
            service.answerRecord(nro(n), cod(9), nom("RUIZ"));
            refrescar();
        }
        // The doubles are checked apart from the painted colour because the fractions must survive
        // between refreshes: two steps of 127.5 reach 255, whereas steps truncated to 127 would
        // end at 254.
        EXPECT_DOUBLE_EQ(gEstTimer->FPasosDeColor, row.step);
        EXPECT_DOUBLE_EQ(gEstTimer->FColorRojo, row.red);
        EXPECT_DOUBLE_EQ(gEstTimer->FColorVerde, row.green);
        EXPECT_EQ(gauge.ForeColor(), row.colour);
        EXPECT_EQ(gauge.Progress(), row.position);
    }
}

TEST_F(MonitorTest, NoRecordsProcessedChangesNothingButStillPauses)
{
    struct Row {
        const char *name;
        bool record;
        Variant nroRegi;
    };
    // A zero, a null and a missing record must all be taken as no records processed.
    const Row rows[] = {
        {"NRO_REGI 0", true, nro(0)},
        {"null NRO_REGI", true, Variant::Null()},
        {"no process record", false, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sleeps.clear();
        inic(10);
        // A normal refresh first gives every display a value of its own, so that "unchanged" can
        // be told apart from "reset to the start".
        service.answerRecord(nro(4), cod(77), nom("LÓPEZ"));
        now = kInicio + 0.25;
        refrescar();
        const QString infoBefore = info.text(), tiempoBefore = tiempo.text(), itemBefore = item.text();
        const TColor colourBefore = gauge.ForeColor();
        const double redBefore = gEstTimer->FColorRojo, greenBefore = gEstTimer->FColorVerde;
        const int fetchesBefore = service.fetches().size();

        if (row.record)
            service.answerRecord(row.nroRegi, cod(88), nom("OTRO"));
        else
            service.answerNoRecord();
        // Later clock, other code and other name: had the second refresh written anything, the
        // elapsed text, the employee or the stored code would differ.
        now = kInicio + 0.75;
        refrescar();

        EXPECT_EQ(service.fetches().size(), fetchesBefore + 1);
        EXPECT_EQ(info.text(), infoBefore);
        EXPECT_EQ(tiempo.text(), tiempoBefore);
        EXPECT_EQ(item.text(), itemBefore);
        EXPECT_EQ(gauge.Progress(), 4);
        EXPECT_EQ(gauge.ForeColor(), colourBefore);
        EXPECT_EQ(gEstTimer->FColorRojo, redBefore);
        EXPECT_EQ(gEstTimer->FColorVerde, greenBefore);
        EXPECT_EQ(gEstTimer->FCodEmpl, 77.0);
        // Two pauses, because the refresh that found no records waits as well.
        EXPECT_EQ(sleeps, (std::vector<unsigned>{1500, 1500}));
    }
}

TEST_F(MonitorTest, BeforeAnyRecordOnlyTheInitialTextsShow)
{
    inic(6);
    service.answerRecord(nro(0), Variant::Null(), Variant::Null());
    // Half a day has gone by, yet the elapsed label keeps its starting text, since it is written
    // together with the rest when records are found.
    now = kInicio + 0.5;
    refrescar();
    EXPECT_EQ(info.text(), "");
    EXPECT_EQ(tiempo.text(), "0D:0H:0M:0S");
    EXPECT_EQ(item.text(), "0 de 6");
    EXPECT_EQ(gauge.ForeColor(), RGB(0, 255, 0));
    EXPECT_EQ(sleeps, std::vector<unsigned>{1500});
}

TEST_F(MonitorTest, SendsFourTypedParametersToTheProvider)
{
    struct Expected {
        const char *name;
        db::TFieldType type;
        uint16_t varType;
    };
    // The order of the parameters matters as well as their names, because they are compared by
    // position. The last two are declared as strings but carry null.
    const Expected expected[] = {
        {"PSM_COD_EMPR", db::TFieldType::ftSmallint, rtl::varSmallint},
        {"PIN_RMT_IPRO", db::TFieldType::ftInteger, rtl::varInteger},
        {"PST_COD_PROG", db::TFieldType::ftString, rtl::varNull},
        {"PST_COD_USUA", db::TFieldType::ftString, rtl::varNull},
    };
    inic(10);
    service.answerRecord(nro(1), cod(5), nom("PAZ"));
    refrescar(7, 123456);
    refrescar(-3, 70000); // a session beyond 16 bits; the list is reused, not grown

    const QVector<RgproService::Fetch> fetches = service.fetches();
    ASSERT_EQ(fetches.size(), 2);
    // The values come in pairs by fetch. A negative company checks that the sign survives the
    // 16-bit type, and 123456 needs the full 32 bits.
    const int32_t empresa[] = {7, -3}, sesion[] = {123456, 70000};
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(fetches[f].provider, "DtsPGnRgpro");
        EXPECT_EQ(fetches[f].commandText, "");
        ASSERT_EQ(fetches[f].params.size(), 4);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(fetches[f].params[i].name, expected[i].name);
            EXPECT_EQ(fetches[f].params[i].dataType, int(expected[i].type));
            EXPECT_EQ(fetches[f].params[i].value.type(), expected[i].varType);
        }
        EXPECT_EQ(fetches[f].params[0].value.toInt(), empresa[f]);
        EXPECT_EQ(fetches[f].params[1].value.toInt(), sesion[f]);
    }
}

// The sleeper samples the timer in the middle of a refresh. The second sample carries the weight:
// before the first press the timer had not been started, but before the second it was running and
// had to be stopped.
TEST_F(MonitorTest, EachPressRefreshesWithTheTimerStoppedAndStartsAFreshInterval)
{
    inic(10);
    service.answerRecord(nro(1), cod(5), nom("PAZ"));
    QTimer *timer = gEstTimer->FTimer.data();

    refrescar();
    EXPECT_TRUE(timer->isActive());
    refrescar(); // the second press of "Actualizar"
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 20000);
    // Stopped during both refreshes: starting again counts the interval from the end of this one.
    EXPECT_EQ(timerActiveWhileSleeping, (std::vector<bool>{false, false}));
    EXPECT_EQ(service.fetches().size(), 2);
}

TEST_F(MonitorTest, TheTimerRefreshesOnItsOwnAndOutlivesTheRun)
{
    inic(10);
    // Plain pointers kept to compare identity: a second inic must reuse the monitor and its timer,
    // not build new ones.
    TEstTimer *monitor = gEstTimer;
    QTimer *timer = monitor->FTimer.data();
    service.answerRecord(nro(2), cod(5), nom("PAZ"));
    refrescar(7, 500);

    inic(5); // the next run: same monitor, same timer, still running
    EXPECT_EQ(gEstTimer, monitor);
    EXPECT_EQ(gEstTimer->FTimer.data(), timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(item.text(), "0 de 5");

    sleeps.clear();
    service.answerRecord(nro(4), cod(6), nom("SOL"));
    // The signal is raised directly on this thread, so the refresh has finished when tick returns
    // and its results can be checked at once.
    tick();
    // The company and the session of the last press, until the next press.
    const QVector<RgproService::Fetch> fetches = service.fetches();
    ASSERT_EQ(fetches.size(), 2);
    EXPECT_EQ(fetches[1].params[0].value.toInt(), 7);
    EXPECT_EQ(fetches[1].params[1].value.toInt(), 500);
    // The total comes from the latest inic, while company and session still come from the last
    // press.
    EXPECT_EQ(item.text(), "4 de 5");
    EXPECT_EQ(info.text(), "6 SOL");
    EXPECT_EQ(sleeps, std::vector<unsigned>{1500});
    EXPECT_TRUE(timer->isActive());
}

TEST_F(MonitorTest, AFailingPressRaisesSkipsThePauseAndLeavesTheTimerStopped)
{
    const QString error = QString::fromUtf8("No se encontró el registro del proceso 4711.");
    struct Row {
        const char *name;
        bool succeededBefore;
    };
    const Row rows[] = {{"first press", false}, {"after a successful press", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts the row with no monitor, so "first press" really meets a timer that has not run,
        // and the second row does not inherit the timer restarted at the end of the first.
        releaseEstTimer();
        sleeps.clear();
        inic(10);
        if (row.succeededBefore) {
            service.answerRecord(nro(2), cod(5), nom("PAZ"));
            refrescar();
        }
        const QString itemBefore = item.text();
        const int sleepsBefore = int(sleeps.size());

        // The error stays in force for later fetches until answerRecord replaces it further down.
        service.answerError(error);
        try {
            refrescar();
            FAIL() << "no exception";
        } catch (const remote::EServerError &e) {
            EXPECT_EQ(e.message(), error);
        }
        // A press stops the timer before it fetches and restarts it after the pause. An exception
        // from the fetch skips both later steps, so the timer stays stopped even if it was running
        // before the press.
        EXPECT_FALSE(gEstTimer->FTimer->isActive());
        EXPECT_EQ(int(sleeps.size()), sleepsBefore);
        EXPECT_EQ(item.text(), itemBefore);

        // The next press that succeeds starts it again.
        service.answerRecord(nro(3), cod(5), nom("PAZ"));
        refrescar();
        EXPECT_TRUE(gEstTimer->FTimer->isActive());
        EXPECT_EQ(item.text(), "3 de 10");
    }
}

TEST_F(MonitorTest, AFailingTimerRefreshShowsTheErrorAndTheTimerGoesOn)
{
    inic(10);
    service.answerRecord(nro(2), cod(5), nom("PAZ"));
    refrescar();
    sleeps.clear();

    const QString error = QString::fromUtf8("Conexión rechazada por el servidor de aplicaciones");
    service.answerError(error);
    // Has to exist before the tick so that the message box is recorded instead of waiting for
    // somebody to close it.
    MessageBoxCapture boxes;
    tick();

    ASSERT_EQ(boxes.calls().size(), 1);
    EXPECT_EQ(boxes.calls()[0], (MessageBoxCall{Application->Title, error, MessageIcon::Stop, MB_OK | MB_ICONSTOP}));
    // Unlike a press, a timer refresh reports the error itself and lets nothing out, so the timer
    // must be running again or the display would stop updating. The pause is skipped in both
    // cases.
    EXPECT_TRUE(gEstTimer->FTimer->isActive());
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(item.text(), "2 de 10");
}

TEST_F(MonitorTest, ARefreshBeforeAnyRunDoesNothing)
{
    // Holds because TearDown releases the monitor after each test, so none is left over from an
    // earlier one.
    ASSERT_EQ(gEstTimer, nullptr);
    refrescar();
    EXPECT_EQ(gEstTimer, nullptr);
    EXPECT_TRUE(service.fetches().isEmpty());
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(MonitorTest, ReleasingFreesTheMonitorAndItsTimer)
{
    inic(10);
    service.answerRecord(nro(2), cod(5), nom("PAZ"));
    refrescar();
    // A QPointer turns null when its object is destroyed, which lets the test see the timer go
    // without touching freed memory.
    QPointer<QTimer> timer = gEstTimer->FTimer.data();
    const int owned = Application->ComponentCount();

    releaseEstTimer();
    EXPECT_EQ(gEstTimer, nullptr);
    EXPECT_TRUE(timer.isNull());
    EXPECT_EQ(Application->ComponentCount(), owned - 1);
    releaseEstTimer(); // twice is harmless

    // When the application object has freed the timer first (it owns it), the monitor lets go of
    // it without freeing it again.
    inic(10);
    // FTimer is a guarded pointer too, so it becomes null here and the release that follows finds
    // no timer left to free.
    Application->FreeComponent(gEstTimer->FTimer.data());
    EXPECT_TRUE(gEstTimer->FTimer.isNull());
    releaseEstTimer();
    EXPECT_EQ(gEstTimer, nullptr);
}

} // namespace

namespace {

TEST(TiempoRestanteTest, TheRestAtThePaceSoFarInTheElapsedTimeText)
{
    // Times are in days, so one second is 1 / 86400.
    constexpr double Second = 1.0 / 86400;
    struct Row {
        const char *name;
        int32_t processed, total;
        rtl::TDateTime elapsed; // days
        const char *expected;
    };
    // The rest is elapsed * (total - processed) / processed: 1 of 10 in 30 seconds leaves 30 * 9 =
    // 270 seconds, 4M:30S. The text is blank when nothing is processed, when nothing is left or
    // when the elapsed time is negative, but an elapsed time of zero gives a zero text. A ninth of
    // a day is not exact in binary, so 3/9 of a day needs the rounding to come out as 8H.
    const Row rows[] = {
        {"nothing processed yet", 0, 10, 0.5, ""},
        {"one of ten in thirty seconds", 1, 10, 30 * Second, "0D:0H:4M:30S."},
        {"half in an hour", 5, 10, 1.0 / 24, "0D:1H:0M:0S."},
        {"one of five in three hours", 1, 5, 0.125, "0D:12H:0M:0S."},
        {"four of five in half a day", 4, 5, 0.5, "0D:3H:0M:0S."},
        {"one of 401 in a day", 1, 401, 1.0, "400D:0H:0M:0S."},
        {"no time gone by", 2, 10, 0, "0D:0H:0M:0S."},
        {"to the nearest second, down", 1, 2, 59.4 * Second, "0D:0H:0M:59S."},
        {"to the nearest second, up", 1, 2, 59.6 * Second, "0D:0H:1M:0S."},
        {"a third of a day", 1, 4, 1.0 / 9, "0D:8H:0M:0S."},
        {"the run is complete", 10, 10, 0.5, ""},
        {"more than the total", 12, 10, 0.5, ""},
        {"an empty run", 0, 0, 0.5, ""},
        {"the server's clock ahead of this computer's", 2, 10, -0.01, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TiempoRestante(row.processed, row.total, row.elapsed), QString::fromUtf8(row.expected));
    }
}

TEST_F(MonitorTest, TheEstimateStartsBlankAndFollowsEachRefreshThatFindsRecords)
{
    QLabel restante;
    restante.setText("de la corrida anterior");
    InicEstadisticas(&gauge, 10, &info, &tiempo, &item, &restante);
    EXPECT_EQ(restante.text(), "");

    struct Row {
        const char *name;
        int32_t nroRegi;
        rtl::TDateTime elapsed;
        const char *expected;
    };
    // The order of the rows matters, since a refresh without records must leave the text of the
    // row before it. Eight of ten in 24 hours leaves 2 * 3 = 6 hours.
    const Row rows[] = {
        {"no record processed: left as it was", 0, 0.25, ""},
        // 3 of 10 in nine hours: seven more at three hours each.
        {"three of ten in nine hours", 3, 0.375, "0D:21H:0M:0S."},
        {"no record again: the last estimate stays", 0, 0.5, "0D:21H:0M:0S."},
        {"eight of ten in a day", 8, 1.0, "0D:6H:0M:0S."},
        {"all ten: nothing left to estimate", 10, 1.25, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        service.answerRecord(nro(row.nroRegi), cod(1234), nom("ANA"));
        now = kInicio + row.elapsed;
        RefrescarEstadisticas(&cnx, kEmpresa, kSesion, &gauge, &info, &tiempo, &item, kInicio, &restante);
        EXPECT_EQ(restante.text(), QString::fromUtf8(row.expected));
    }

    // A later run starts blank again; a press that names no estimate label keeps the bound one.
    InicEstadisticas(&gauge, 4, &info, &tiempo, &item, &restante);
    EXPECT_EQ(restante.text(), "");
    // One of four in three hours leaves 3 * 3 = 9 hours. The refresh passes no estimate label, so
    // the text can reach this one only through the binding made by InicEstadisticas.
    service.answerRecord(nro(1), cod(1234), nom("ANA"));
    now = kInicio + 0.125;
    refrescar();
    EXPECT_EQ(restante.text(), "0D:9H:0M:0S.");
}

} // namespace
