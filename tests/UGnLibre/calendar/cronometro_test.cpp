// Stopwatches (on a fake clock), time-of-day arithmetic and the elapsed-time text.
//
// The stopwatch table is process-wide: every test here uses its own stopwatch numbers, and none
// ever starts stopwatch 3, whose never-started reading is checked.

#include "gnlibre_fixture.h"

namespace {

class CronometroTest : public GnLibreTest {
protected:
    void SetUp() override
    {
        rtl::setClock([this] { return ahora; });
    }
    void TearDown() override { rtl::setClock({}); }

    rtl::TDateTime ahora = momento(fecha(2017, 5, 10), 8, 0);
};

constexpr double kSegundo = 1.0 / 86'400;

TEST_F(CronometroTest, StartReturnsTheMomentAndReadingsMeasureFromIt)
{
    const rtl::TDateTime inicio = ahora;
    EXPECT_EQ(lib.Cronometro(1, u'I'), inicio);

    ahora = inicio + 90 * kSegundo;
    EXPECT_EQ(lib.Cronometro(1, u'R'), ahora - inicio);
    EXPECT_NEAR(lib.GetTiempoCronometro(1), 90 * kSegundo, 1e-9);

    // Reading leaves the start alone; only a new start moves it.
    ahora = inicio + 150 * kSegundo;
    EXPECT_EQ(lib.GetTiempoCronometro(1), ahora - inicio);
    const rtl::TDateTime reinicio = ahora;
    lib.IniciarCronometro(1);
    ahora = reinicio + 10 * kSegundo;
    EXPECT_EQ(lib.GetTiempoCronometro(1), ahora - reinicio);
}

TEST_F(CronometroTest, StopwatchesAreIndependentAndSharedByEveryInstance)
{
    const rtl::TDateTime inicio2 = ahora;
    lib.IniciarCronometro(2);
    ahora = inicio2 + 30 * kSegundo;
    const rtl::TDateTime inicio5 = ahora;
    lib.IniciarCronometro(5);
    ahora = inicio5 + 60 * kSegundo;

    TDtmGnLibre otra; // the table belongs to the process, not to a data module
    EXPECT_EQ(otra.GetTiempoCronometro(2), ahora - inicio2);
    EXPECT_EQ(otra.GetTiempoCronometro(5), ahora - inicio5);
}

TEST_F(CronometroTest, NeverStartedStopwatchMeasuresFromMomentZero)
{
    EXPECT_EQ(lib.GetTiempoCronometro(3), ahora);
}

TEST_F(CronometroTest, OtherActionsAreRefusedAndChangeNothing)
{
    const rtl::TDateTime inicio = ahora;
    lib.IniciarCronometro(4);
    ahora = inicio + kSegundo;
    for (const char16_t accion : {u'i', u'r', u'X', u' '}) {
        SCOPED_TRACE(QString(QChar(accion)).toStdString());
        EXPECT_TRUE(
            raisesWith([&] { lib.Cronometro(4, accion); }, QStringLiteral("Accion inválida para la función Cronometro")));
    }
    EXPECT_EQ(lib.GetTiempoCronometro(4), ahora - inicio);
}

TEST_F(CronometroTest, NumbersWithoutASlotAreRefused)
{
    struct Row {
        uint8_t numero;
        const char *mensaje;
    };
    const Row rows[] = {
        {0, "Cronómetro 0 inválido para la función Cronometro"},
        {6, "Cronómetro 6 inválido para la función Cronometro"},
        {255, "Cronómetro 255 inválido para la función Cronometro"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.numero);
        EXPECT_TRUE(raisesWith<rtl::EListError>([&] { lib.IniciarCronometro(row.numero); }, QString::fromUtf8(row.mensaje)));
        EXPECT_TRUE(
            raisesWith<rtl::EListError>([&] { lib.GetTiempoCronometro(row.numero); }, QString::fromUtf8(row.mensaje)));
    }
}

TEST_F(CronometroTest, SumaATiempoAddsToTheTimeOfDay)
{
    struct Row {
        const char *name;
        int16_t cantidad;
        char16_t unidad;
        rtl::TDateTime tiempo;
        int h, m, s, ms;
    };
    const rtl::TDateTime dia = fecha(2017, 5, 3);
    const Row rows[] = {
        {"minutes carry into hours", 30, u'M', rtl::EncodeTime(10, 45, 0, 0), 11, 15, 0, 0},
        {"milliseconds carry, lower case", 1500, u'l', rtl::EncodeTime(10, 0, 59, 0), 10, 1, 0, 500},
        {"a negative amount subtracts", -5, u'm', rtl::EncodeTime(10, 5, 0, 0), 10, 0, 0, 0},
        {"hours, date part dropped", 1, u'h', dia + rtl::EncodeTime(22, 30, 0, 0), 23, 30, 0, 0},
        {"seconds up to the last of the day", 59, u's', rtl::EncodeTime(23, 59, 0, 0), 23, 59, 59, 0},
        {"another unit adds nothing, date dropped", 1, u'X', dia + rtl::EncodeTime(14, 20, 0, 0), 14, 20, 0, 0},
        // 0 - 1 is 65,535 as a 16-bit unsigned: 65 seconds and 535 milliseconds carried forward.
        {"a millisecond back wraps forward", -1, u'L', rtl::EncodeTime(10, 0, 0, 0), 10, 1, 5, 535},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const rtl::TDateTime obtenido = lib.SumaATiempo(row.cantidad, row.unidad, row.tiempo);
        EXPECT_EQ(obtenido, rtl::EncodeTime(row.h, row.m, row.s, row.ms)) << texto(obtenido);
    }
}

TEST_F(CronometroTest, SumaATiempoBeyondTheDayFailsInTheEncoder)
{
    // The encoder's message shows the fields as carried: hours past 23, or the wrapped values.
    struct Row {
        const char *name;
        int16_t cantidad;
        char16_t unidad;
        rtl::TDateTime tiempo;
        const char *mensaje;
    };
    const Row rows[] = {
        {"hours do not carry into days", 2, u'H', rtl::EncodeTime(23, 0, 0, 0),
         "25:0:0.0 is not a valid time of day"},
        {"sixty minutes past 23:00", 60, u'M', rtl::EncodeTime(23, 0, 0, 0), "24:0:0.0 is not a valid time of day"},
        // 5 - 10 minutes wraps to 65,531: 1,092 more hours and 11 minutes.
        {"minutes below zero wrap", -10, u'M', rtl::EncodeTime(10, 5, 0, 0),
         "1102:11:0.0 is not a valid time of day"},
        {"an hour back from midnight wraps", -1, u'H', 0.0, "65535:0:0.0 is not a valid time of day"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(raisesWith<rtl::EConvertError>([&] { lib.SumaATiempo(row.cantidad, row.unidad, row.tiempo); },
                                                   QString::fromUtf8(row.mensaje)));
    }
}

TEST_F(CronometroTest, TimeEllapsedText)
{
    const rtl::TDateTime d = fecha(2017, 5, 10);
    struct Row {
        const char *name;
        rtl::TDateTime inicio, fin;
        const char *texto;
    };
    const Row rows[] = {
        {"no time", momento(d, 10, 0), momento(d, 10, 0), "0D:0H:0M:0S."},
        {"an hour and a quarter", momento(d, 10, 0), momento(d, 11, 15), "0D:1H:15M:0S."},
        {"milliseconds are dropped, not carried", momento(d, 8, 0), momento(d + 1, 10, 3, 4, 900), "1D:2H:3M:4S."},
        {"26 hours from midnight", momento(d, 0, 0), momento(d + 1, 2, 0), "1D:2H:0M:0S."},
        {"just under a minute", momento(d, 12, 0), momento(d, 12, 0, 59, 999), "0D:0H:0M:59S."},
        {"400 days", momento(d, 9, 30), momento(d + 400, 9, 30), "400D:0H:0M:0S."},
        {"exactly half a day", momento(d, 6, 0), momento(d, 18, 0), "0D:12H:0M:0S."},
        {"the whole calendar", fecha(1, 1, 1), fecha(9999, 12, 31), "3652058D:0H:0M:0S."},
        {"minus one and a half days", momento(d + 1, 12, 0), momento(d, 0, 0), "-1D:-12H:0M:0S."},
        // The spans below are a hair short in binary: the extended product is 93,599,999.99... and
        // 4,499,999.99... milliseconds, and truncation keeps the hair's loss.
        {"26 hours apart on the clock", momento(d, 2, 0), momento(d + 1, 4, 0), "1D:1H:59M:59S."},
        {"an hour and a quarter from 08:00", momento(d, 8, 0), momento(d, 9, 15), "0D:1H:14M:59S."},
        {"26 hours back on the clock", momento(d + 1, 4, 0), momento(d, 2, 0), "-1D:-1H:-59M:-59S."},
        // 10,023,948,999.99999998 in extended precision; a double product rounds it up to the
        // whole second and would show 49S.
        {"the product is extended, not double", momento(fecha(2016, 7, 12), 7, 38, 29),
         momento(fecha(2016, 11, 5), 8, 4, 18), "116D:0H:25M:48S."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.TimeEllapsed(row.inicio, row.fin), QString::fromUtf8(row.texto));
    }
}

} // namespace
