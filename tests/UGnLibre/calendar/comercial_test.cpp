// Commercial (30/360) calendar: day limits, day counts in both calendars, commercial day steps.

#include "gnlibre_fixture.h"

namespace {

using ComercialTest = GnLibreTest;

TEST_F(ComercialTest, DayLimitsChangeOnlyTheDay)
{
    using Op = void (TGnLibreCalendario::*)(uint16_t &, uint16_t &, uint16_t &) const;
    const Op com = &TGnLibreCalendario::ValidarLimFecCalCom;
    const Op inic = &TGnLibreCalendario::ValidarLimFecCalComInic;
    struct Row {
        const char *name;
        Op op;
        uint16_t ano, mes, dia;
        uint16_t esperado;
    };
    const Row rows[] = {
        {"end of a common February becomes 30", com, 2017, 2, 28, 30},
        {"February 28 of a leap year stays", com, 2016, 2, 28, 28},
        {"end of a leap February becomes 30", com, 2016, 2, 29, 30},
        {"end of the common century February 2100", com, 2100, 2, 28, 30},
        {"a 31st becomes 30", com, 2017, 5, 31, 30},
        {"a 30th stays", com, 2017, 4, 30, 30},
        {"mid-month stays", com, 2017, 2, 15, 15},
        {"start limit leaves February 28 alone", inic, 2017, 2, 28, 28},
        {"start limit leaves a leap February 29 alone", inic, 2016, 2, 29, 29},
        {"start limit turns a 31st into 30", inic, 2017, 1, 31, 30},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        uint16_t ano = row.ano, mes = row.mes, dia = row.dia;
        (lib.*row.op)(ano, mes, dia);
        EXPECT_EQ(dia, row.esperado);
        EXPECT_EQ(ano, row.ano);
        EXPECT_EQ(mes, row.mes);
    }
}

TEST_F(ComercialTest, DiasEntreCommercial)
{
    struct Row {
        const char *name;
        rtl::TDateTime inicio, fin;
        int16_t dias;
    };
    const Row rows[] = {
        {"a whole year", fecha(2017, 1, 1), fecha(2017, 12, 31), 360},
        {"a common February", fecha(2017, 2, 1), fecha(2017, 2, 28), 30},
        {"a leap February up to the 28th", fecha(2016, 2, 1), fecha(2016, 2, 28), 28},
        {"a whole leap February", fecha(2016, 2, 1), fecha(2016, 2, 29), 30},
        {"a month of 31 days", fecha(2017, 3, 1), fecha(2017, 3, 31), 30},
        {"January 31 to the end of February", fecha(2017, 1, 31), fecha(2017, 2, 28), 31},
        {"a February start keeps its real day", fecha(2017, 2, 28), fecha(2017, 3, 31), 33},
        {"February anniversary", fecha(2017, 2, 28), fecha(2018, 2, 27), 360},
        {"February anniversary into a leap year", fecha(2015, 2, 28), fecha(2016, 2, 28), 360},
        {"February anniversary needs the end at midnight", fecha(2015, 2, 28), momento(fecha(2016, 2, 28), 12, 0), 361},
        {"end the day before the start", fecha(2017, 3, 15), fecha(2017, 3, 14), 0},
        {"end before the start is negative", fecha(2017, 3, 15), fecha(2017, 1, 15), -59},
        {"the time of day does not count", momento(fecha(2017, 3, 1), 18, 0), momento(fecha(2017, 3, 2), 6, 0), 2},
        // 360 x 100 + 1 = 36001 does not fit 16 bits.
        {"a century wraps the 16-bit count", fecha(1900, 1, 1), fecha(2000, 1, 1), int16_t(36001 - 65536)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.DiasEntre(row.inicio, row.fin, QStringLiteral("C")), row.dias);
    }
}

TEST_F(ComercialTest, DiasEntreConsolCommercial)
{
    struct Row {
        const char *name;
        rtl::TDateTime inicio, fin;
        int16_t dias;
    };
    const Row rows[] = {
        {"a whole year", fecha(2017, 1, 1), fecha(2017, 12, 31), 360},
        {"February anniversary: the start keeps day 28", fecha(2017, 2, 28), fecha(2018, 2, 27), 362},
        {"a February start stays below 30", fecha(2017, 2, 28), fecha(2017, 3, 31), 33},
        {"a start on the 31st counts from the 30th", fecha(2017, 1, 31), fecha(2017, 2, 28), 31},
        {"a common February", fecha(2017, 2, 1), fecha(2017, 2, 28), 30},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.DiasEntreConsol(row.inicio, row.fin, QStringLiteral("C")), row.dias);
    }
}

TEST_F(ComercialTest, ActualDaysOfBothCounters)
{
    struct Row {
        const char *name;
        rtl::TDateTime inicio, fin;
        int16_t diasEntre, diasConsol;
    };
    const Row rows[] = {
        {"ten days", fecha(2017, 1, 1), fecha(2017, 1, 10), 10, 10},
        {"order ignored, or signed", fecha(2017, 1, 10), fecha(2017, 1, 1), 10, -8},
        {"same day", fecha(2017, 1, 1), fecha(2017, 1, 1), 1, 1},
        {"the time of day within one day", fecha(2017, 1, 1), momento(fecha(2017, 1, 1), 18, 0), 1, 1},
        {"a part day before the start", momento(fecha(2017, 1, 1), 18, 0), fecha(2017, 1, 1), 1, 0},
        // 36,524 days: 36,525 and -36,523 are not 16-bit values.
        {"a century wraps the 16-bit counts", fecha(2000, 1, 1), fecha(1900, 1, 1), int16_t(36525 - 65536),
         int16_t(65536 - 36523)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.DiasEntre(row.inicio, row.fin, QStringLiteral("A")), row.diasEntre);
        EXPECT_EQ(lib.DiasEntreConsol(row.inicio, row.fin, QStringLiteral("A")), row.diasConsol);
    }
}

TEST_F(ComercialTest, OnlyTheFirstCharacterSelectsTheCalendar)
{
    struct Row {
        const char *tipo;
        int16_t diasEntre, diasConsol;
    };
    // 1 February to 28 February 2017: 28 actual days, 30 commercial ones.
    const Row rows[] = {
        {"A", 28, 28}, {"C", 30, 30}, {"Actual", 28, 28}, {"Comercial", 30, 30}, {"c", 0, 0},
        {"a", 0, 0},   {"X", 0, 0},   {"", 0, 0},         {" C", 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tipo);
        const QString tipo = QString::fromUtf8(row.tipo);
        EXPECT_EQ(lib.DiasEntre(fecha(2017, 2, 1), fecha(2017, 2, 28), tipo), row.diasEntre);
        EXPECT_EQ(lib.DiasEntreConsol(fecha(2017, 2, 1), fecha(2017, 2, 28), tipo), row.diasConsol);
    }
}

TEST_F(ComercialTest, SumaAFechaComercSkipsThe31st)
{
    const rtl::TDateTime tarde = momento(fecha(2017, 1, 30), 15, 30);
    struct Row {
        const char *name;
        int16_t cantidad;
        char16_t unidad;
        rtl::TDateTime base;
        bool ajuste;
        char16_t calendario;
        rtl::TDateTime esperado;
    };
    const Row rows[] = {
        {"a day from January 30", 1, u'D', fecha(2017, 1, 30), false, u'C', fecha(2017, 2, 1)},
        {"thirty days from January 1", 30, u'D', fecha(2017, 1, 1), false, u'C', fecha(2017, 2, 1)},
        {"a day from January 31", 1, u'D', fecha(2017, 1, 31), false, u'C', fecha(2017, 2, 2)},
        {"a day from April 30: no 31st", 1, u'D', fecha(2017, 4, 30), false, u'C', fecha(2017, 5, 1)},
        {"no days from a 31st still skips it", 0, u'D', fecha(2017, 1, 31), false, u'C', fecha(2017, 2, 1)},
        {"a 31st the extra day steps onto is not counted", 30, u'D', fecha(2017, 7, 31), false, u'C', fecha(2017, 8, 31)},
        {"lower-case unit", 1, u'd', fecha(2017, 1, 30), false, u'C', fecha(2017, 2, 1)},
        {"the adjustment day is walked from", 1, u'D', fecha(2017, 1, 29), true, u'C', fecha(2017, 2, 1)},
        {"the time of day carries over", 1, u'D', tarde, false, u'C', momento(fecha(2017, 2, 1), 15, 30)},
        {"negative days walk nothing", -2, u'D', fecha(2017, 2, 1), false, u'C', fecha(2017, 1, 30)},
        {"360 days skip the six 31sts walked, not December's", 360, u'D', fecha(2017, 1, 1), false, u'C', fecha(2018, 1, 2)},
        {"actual calendar", 1, u'D', fecha(2017, 1, 30), false, u'A', fecha(2017, 1, 31)},
        {"lower-case c is the actual calendar", 1, u'D', fecha(2017, 1, 30), false, u'c', fecha(2017, 1, 31)},
        {"months as SumaAFecha", 1, u'M', fecha(2017, 1, 31), false, u'C', fecha(2017, 2, 28)},
        {"weeks as SumaAFecha", 1, u'S', fecha(2017, 1, 31), false, u'C', fecha(2017, 2, 7)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const rtl::TDateTime obtenido = lib.SumaAFechaComerc(row.cantidad, row.unidad, row.base, row.ajuste, row.calendario);
        EXPECT_EQ(obtenido, row.esperado) << texto(obtenido);
    }
}

TEST_F(ComercialTest, SumaAFechaComercRefusesOtherUnits)
{
    EXPECT_TRUE(raisesWith([&] { lib.SumaAFechaComerc(1, u'X', fecha(2017, 1, 30), false, u'C'); },
                           QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha")));
    EXPECT_THROW(lib.SumaAFechaComerc(1, u'A', fecha(9999, 1, 30), false, u'C'), rtl::EConvertError);
}

} // namespace
