// Civil calendar: the forgiving encoder, the date stepper, boundaries, leap years, month names.

#include "gnlibre_fixture.h"

namespace {

// Plain ints for an expected date. The tables hold calendar parts rather than serials, so a row
// can be checked by eye, and the loop turns them into a serial just before comparing.
struct Ymd {
    int ano, mes, dia;
};

using CivilTest = GnLibreTest;

// Months outside 1 to 12 roll into neighbouring years first, and only then is a day past the
// month's end pulled back. The order shows in the row for month 14 of 2015: it becomes February
// 2016, a leap month, so day 30 ends as 29. Clamping against 2015 would give 28.
TEST_F(CivilTest, EncodeDateCNormalisesMonthsAndClampsMonthEnds)
{
    struct Row {
        const char *name;
        // Signed 16-bit parts let the rows reach both ends of the month's range. Month 32767 of
        // 2017 is 32766 months after January: 2730 years and 6 months, so July 4747. Month -32768
        // of 9000 is 32769 months before January: 2731 years back and 3 months forward, so April
        // 6269.
        int16_t ano, mes, dia;
        Ymd esperado;
    };
    const Row rows[] = {
        {"February 31 of a common year", 2017, 2, 31, {2017, 2, 28}},
        {"February 30 of a leap year", 2016, 2, 30, {2016, 2, 29}},
        {"February 29 of a common year", 2017, 2, 29, {2017, 2, 28}},
        {"February 29 of the common century year 2100", 2100, 2, 29, {2100, 2, 28}},
        {"February 29 of the leap century year 2000", 2000, 2, 29, {2000, 2, 29}},
        {"April 31", 2017, 4, 31, {2017, 4, 30}},
        {"November 31", 2017, 11, 31, {2017, 11, 30}},
        {"December 31 is not clamped", 2017, 12, 31, {2017, 12, 31}},
        {"month 13 is January of the next year", 2017, 13, 5, {2018, 1, 5}},
        {"month 0 is December of the previous year", 2017, 0, 15, {2016, 12, 15}},
        {"month -1 is November, clamped after normalising", 2017, -1, 31, {2016, 11, 30}},
        {"month -12 is December two years back", 2017, -12, 1, {2015, 12, 1}},
        {"month 24 is December of the next year", 2017, 24, 10, {2018, 12, 10}},
        {"month 25 is January two years on", 2017, 25, 1, {2019, 1, 1}},
        {"clamp uses the normalised year", 2015, 14, 30, {2016, 2, 29}},
        {"largest 16-bit month", 2017, 32767, 1, {4747, 7, 1}},
        {"smallest 16-bit month", 9000, -32768, 1, {6269, 4, 1}},
    };
    for (const Row &row : rows) {
        // The rows share the same check below, so the trace is what tells which one failed. The
        // check does not stop the loop, and later rows still run.
        SCOPED_TRACE(row.name);
        const rtl::TDateTime esperado = fecha(row.esperado.ano, row.esperado.mes, row.esperado.dia);
        const rtl::TDateTime obtenido = lib.EncodeDateC(row.ano, row.mes, row.dia);
        EXPECT_EQ(obtenido, esperado) << texto(obtenido);
    }
}

TEST_F(CivilTest, EncodeDateCLeavesImpossibleDaysToTheEncoder)
{
    // The encoder's parts are 16-bit unsigned: a negative day reaches it, and its message, as 65535.
    struct Row {
        const char *name;
        int16_t ano, mes, dia;
        const char *mensaje;
    };
    const Row rows[] = {
        {"day 32", 2017, 1, 32, "2017-1-32 is not a valid calendar date"},
        {"day 0", 2017, 3, 0, "2017-3-0 is not a valid calendar date"},
        {"negative day", 2017, 3, -1, "2017-3-65535 is not a valid calendar date"},
        {"year 0", 0, 6, 1, "0-6-1 is not a valid calendar date"},
        {"year 10000", 10000, 6, 1, "10000-6-1 is not a valid calendar date"},
        {"month 0 of year 1 reaches year 0", 1, 0, 1, "0-12-1 is not a valid calendar date"},
        {"negative year", -5, 6, 1, "65531-6-1 is not a valid calendar date"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(raisesWith<rtl::EConvertError>([&] { lib.EncodeDateC(row.ano, row.mes, row.dia); },
                                                   QString::fromUtf8(row.mensaje)));
    }
}

TEST_F(CivilTest, EncodeDateCOfEveryRealDateIsTheRuntimesSerial)
{
    // The whole calendar, 1 January 0001 to 31 December 9999, one serial after the other.
    rtl::TDateTime anterior = lib.EncodeDateC(1, 1, 1) - 1;
    int fallos = 0;
    for (int16_t ano = 1; ano <= 9999; ++ano) {
        for (int16_t mes = 1; mes <= 12; ++mes) {
            for (int16_t dia = 1; dia <= rtl::DaysInMonth(ano, mes); ++dia) {
                const rtl::TDateTime serial = lib.EncodeDateC(ano, mes, dia);
                // Two independent conditions: agreement with the runtime's encoder, and exactly
                // one more than the day before. The counter rises only on a mismatch, since &&
                // skips it otherwise, so all failures are counted but just the first five are
                // printed.
                if ((serial != rtl::EncodeDate(ano, mes, dia) || serial != anterior + 1) && ++fallos <= 5)
                    ADD_FAILURE() << ano << "-" << mes << "-" << dia << " gave " << serial;
                anterior = serial;
            }
        }
    }
    EXPECT_EQ(fallos, 0);
    // Pins the absolute scale and shows that the loops reached the last day.
    EXPECT_EQ(anterior, 2958465); // 31 December 9999
}

// Days and weeks are added to the serial, so the time of day survives; months and years rebuild
// the date from its parts, which drops the time and clamps the day. The adjustment adds one day
// before the unit is applied: January 30 becomes January 31, and a month later is February 28.
// Adjusting afterwards would give March 1.
TEST_F(CivilTest, SumaAFechaStepsByUnit)
{
    const rtl::TDateTime tarde = momento(fecha(2017, 5, 10), 15, 30);
    struct Row {
        const char *name;
        int16_t cantidad;
        char16_t unidad;
        rtl::TDateTime base;
        bool ajuste;
        rtl::TDateTime esperado;
    };
    const Row rows[] = {
        {"a month from January 31, common year", 1, u'M', fecha(2017, 1, 31), false, fecha(2017, 2, 28)},
        {"a month from January 31, leap year", 1, u'M', fecha(2016, 1, 31), false, fecha(2016, 2, 29)},
        {"a month back, lower-case unit", -1, u'm', fecha(2017, 3, 31), false, fecha(2017, 2, 28)},
        {"a month from December crosses the year", 1, u'M', fecha(2017, 12, 15), false, fecha(2018, 1, 15)},
        {"a year from February 29", 1, u'A', fecha(2016, 2, 29), false, fecha(2017, 2, 28)},
        {"a year from February 29, unit y", 1, u'y', fecha(2016, 2, 29), false, fecha(2017, 2, 28)},
        {"two weeks", 2, u'S', fecha(2017, 5, 10), false, fecha(2017, 5, 24)},
        {"three weeks back, lower case", -3, u's', fecha(2017, 5, 10), false, fecha(2017, 4, 19)},
        {"a day plus the adjustment day", 1, u'D', fecha(2017, 5, 10), true, fecha(2017, 5, 12)},
        {"a day keeps the time of day", 1, u'd', tarde, false, momento(fecha(2017, 5, 11), 15, 30)},
        {"the adjustment keeps the time of day", 0, u'D', tarde, true, momento(fecha(2017, 5, 11), 15, 30)},
        {"a month drops the time of day", 1, u'M', tarde, false, fecha(2017, 6, 10)},
        {"a year drops the time of day", 1, u'A', tarde, false, fecha(2018, 5, 10)},
        {"the adjustment comes before the month", 1, u'M', fecha(2017, 1, 30), true, fecha(2017, 2, 28)},
        // 12 + 32767 is -32757 as a 16-bit month: 2730 years back instead of forward.
        {"16-bit month sum wraps", 32767, u'M', fecha(9000, 12, 31), false, fecha(6270, 3, 31)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const rtl::TDateTime obtenido = lib.SumaAFecha(row.cantidad, row.unidad, row.base, row.ajuste);
        EXPECT_EQ(obtenido, row.esperado) << texto(obtenido);
    }
}

TEST_F(CivilTest, SumaAFechaRefusesOtherUnits)
{
    // U+017F (long s) upper-cases to 'S' in Unicode, but not under the platform's ASCII-only rule.
    for (const char16_t unidad : {u'X', u'W', u' ', u'\u017F'}) {
        // Converted to a string so that a failure shows the letter itself rather than a bare
        // character code.
        SCOPED_TRACE(QString(QChar(unidad)).toStdString());
        EXPECT_TRUE(raisesWith([&] { lib.SumaAFecha(1, unidad, fecha(2017, 5, 10), false); },
                               QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha")));
    }
}

TEST_F(CivilTest, SumaAFechaFailsOnlyOutsideTheEncodersYears)
{
    // The three refusals land in January 10000 or later, or in December of year 0. The last line
    // stays within year 1 and shows that stepping back is refused for the year reached, not for
    // the early date.
    EXPECT_THROW(lib.SumaAFecha(1, u'A', fecha(9999, 6, 1), false), rtl::EConvertError);
    EXPECT_THROW(lib.SumaAFecha(1, u'M', fecha(9999, 12, 1), false), rtl::EConvertError);
    EXPECT_THROW(lib.SumaAFecha(-1, u'M', fecha(1, 1, 31), false), rtl::EConvertError);
    EXPECT_EQ(lib.SumaAFecha(-1, u'M', fecha(1, 2, 28), false), fecha(1, 1, 28));
}

TEST_F(CivilTest, PartsIgnoreTheTimeOfDay)
{
    // One millisecond before midnight on New Year's Eve: rounding up instead of truncating would
    // change all three parts at once, to 1 January 2018.
    const rtl::TDateTime casiMedianoche = momento(fecha(2017, 12, 31), 23, 59, 59, 999);
    EXPECT_EQ(lib.Year(casiMedianoche), 2017);
    EXPECT_EQ(lib.Month(casiMedianoche), 12);
    EXPECT_EQ(lib.Day(casiMedianoche), 31);
}

TEST_F(CivilTest, BoundariesComeBackAtMidnight)
{
    using Op = rtl::TDateTime (TGnLibreCalendario::*)(rtl::TDateTime) const;
    struct Row {
        const char *name;
        Op op;
        rtl::TDateTime fecha;
        rtl::TDateTime esperado;
    };
    const Row rows[] = {
        {"first of the month, from 08:00", &TGnLibreCalendario::PrimerDiaDelMes, momento(fecha(2017, 3, 17), 8, 0),
         fecha(2017, 3, 1)},
        {"last of a leap February", &TGnLibreCalendario::UltimoDiaDelMes, fecha(2016, 2, 10), fecha(2016, 2, 29)},
        {"last of a common February", &TGnLibreCalendario::UltimoDiaDelMes, fecha(2017, 2, 1), fecha(2017, 2, 28)},
        {"last of December", &TGnLibreCalendario::UltimoDiaDelMes, fecha(2017, 12, 5), fecha(2017, 12, 31)},
        {"last of the month on that day at 23:00", &TGnLibreCalendario::UltimoDiaDelMes, momento(fecha(2017, 1, 31), 23, 0),
         fecha(2017, 1, 31)},
        {"January 1, from an afternoon", &TGnLibreCalendario::EneroPrimero, momento(fecha(2017, 5, 10), 15, 30),
         fecha(2017, 1, 1)},
        {"December 31, from an afternoon", &TGnLibreCalendario::DiciembreUltimo, momento(fecha(2017, 5, 10), 15, 30),
         fecha(2017, 12, 31)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const rtl::TDateTime obtenido = (lib.*row.op)(row.fecha);
        EXPECT_EQ(obtenido, row.esperado) << texto(obtenido);
    }
}

TEST_F(CivilTest, UltimoDiaDelMesOfDecember9999LooksPastTheEncoder)
{
    // The failure fits finding a month's end as the day before the next month's first: here that
    // is 1 January 10000, which the encoder refuses, although 31 December 9999 itself can be
    // encoded.
    EXPECT_THROW(lib.UltimoDiaDelMes(fecha(9999, 12, 1)), rtl::EConvertError);
    EXPECT_EQ(lib.UltimoDiaDelMes(fecha(9999, 11, 1)), fecha(9999, 11, 30));
}

TEST_F(CivilTest, EsBisiestoFollowsTheGregorianRule)
{
    struct Row {
        uint16_t ano;
        bool bisiesto;
    };
    // Centuries decide the rule: 1900 and 2100 divide by 4 but not by 400, while 2000 and 2400
    // divide by both.
    const Row rows[] = {{2000, true}, {2016, true}, {2017, false}, {1900, false}, {2100, false}, {2400, true}, {4, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.ano);
        EXPECT_EQ(lib.EsBisiesto(row.ano), row.bisiesto);
    }
}

// Only a capital C selects the full name, so the kind is case-sensitive, unlike the units of
// SumaAFecha. A month outside 1 to 12 yields an empty name, not an exception.
TEST_F(CivilTest, NombreMesByKind)
{
    struct Row {
        const char *name;
        int16_t mes;
        char16_t tipo;
        const char *esperado;
    };
    const Row rows[] = {
        {"full name for C", 9, u'C', "SEPTIEMBRE"},
        {"short name for lower-case c", 9, u'c', "SEP"},
        {"short name for any other letter", 1, u'X', "ENE"},
        {"December in full", 12, u'C', "DICIEMBRE"},
        {"month 13 has no name", 13, u'C', ""},
        {"month 0 has no name", 0, u'C', ""},
        {"negative month has no name", -1, u'A', ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // QString treats null and empty as equal, so the rows without a name accept either.
        EXPECT_EQ(lib.NombreMes(row.mes, row.tipo), QString::fromUtf8(row.esperado));
    }
}

TEST_F(CivilTest, EveryShortMonthNameIsTheFullNamesFirstThreeLetters)
{
    const char *completos[] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                               "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    for (int16_t mes = 1; mes <= 12; ++mes) {
        SCOPED_TRACE(mes);
        EXPECT_EQ(lib.NombreMes(mes, u'C'), QString::fromUtf8(completos[mes - 1]));
        EXPECT_EQ(lib.NombreMes(mes, u'A'), QString::fromUtf8(completos[mes - 1]).left(3));
    }
}

} // namespace
