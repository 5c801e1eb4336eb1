#pragma once
// Calendar, stopwatch and number operations of the general library data module TDtmGnLibre:
// civil and 30/360 commercial calendars, process-wide stopwatches, elapsed-time text, the payroll
// rounding rules and fixed-width text for screens and flat files.
//
// Every member is a pure function of its arguments except the stopwatches, whose table is shared by
// the whole process. Nothing here needs a window, a database or a server, so the application server
// links this part alone (library qantor_gnlibre_calendar).
//
// Widths follow the original platform: 16-bit signed amounts wrap as 16-bit values, date parts are
// 16-bit unsigned, numbers are extended precision (long double is the x87 80-bit type here).
// Failures are rtl::Exception with the library's Spanish text, or the runtime's own errors
// (rtl::EConvertError from the date and time encoders, rtl::EZeroDivide, variant and number
// conversion errors) passed through unchanged.

#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>

// Rounding kinds of RedondearValor.
enum TTipoRedondeo {
    trNormal,    // half up
    trPorArriba, // always up
    trPorAbajo,  // always down
};

// A pair of variants: element 0 and element 1 (IntersecRangNum: lower and upper bound).
using TArrayVar = std::array<rtl::Variant, 2>;

class TGnLibreCalendario {
public:
    // --- Civil calendar ---------------------------------------------------------------------------

    // Encodes a date at midnight, accepting months outside 1..12 (13 is January of the next year,
    // 0 December of the previous one, -12 December two years back) and month-end days beyond the
    // month's length (EncodeDateC(2017, 2, 31) is 28 February 2017, (2017, 4, 31) is 30 April).
    // Days below 1 or above 31 are not touched, so they fail with the encoder's EConvertError, as
    // does a year outside 1..9999.
    rtl::TDateTime EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) const;

    // Steps a date by pSmCantidad units; one day is added first when pBoAjusteUnDia is set. Units,
    // in either case: D days and S weeks (the time of day carries over), M months and A or Y years
    // (through EncodeDateC, so 31 January plus one month is the end of February; the time of day
    // is dropped). The month and year sums wrap as 16-bit values. Any other unit raises
    // "Unidad de Tiempo inválida para la función SumaAFecha".
    rtl::TDateTime SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha, bool pBoAjusteUnDia) const;

    // Gregorian parts of the date; the time of day is ignored.
    uint16_t Year(rtl::TDateTime pTDFecha) const;
    uint16_t Month(rtl::TDateTime pTDFecha) const;
    uint16_t Day(rtl::TDateTime pTDFecha) const;

    // Boundaries of the date's year and month, at midnight. UltimoDiaDelMes of December 9999 fails
    // with EConvertError: it is computed from the first day of the following month.
    rtl::TDateTime EneroPrimero(rtl::TDateTime pDTFecha) const;
    rtl::TDateTime DiciembreUltimo(rtl::TDateTime pDTFecha) const;
    rtl::TDateTime PrimerDiaDelMes(rtl::TDateTime pDTFecha) const;
    rtl::TDateTime UltimoDiaDelMes(rtl::TDateTime pDTFecha) const;

    // Gregorian leap year: 2000 and 2016 are, 1900 and 2100 are not.
    bool EsBisiesto(uint16_t Year) const;

    // "SEPTIEMBRE" for (9, 'C'), "SEP" for 9 with any other kind letter (lower-case 'c' included);
    // empty text for a month outside 1..12.
    QString NombreMes(int16_t pSmMes, QChar pChTipo) const;

    // --- Commercial (30/360) calendar -------------------------------------------------------------

    // Day 31 becomes 30; nothing else changes. Year and month are only read.
    void ValidarLimFecCalComInic(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const;
    // Day 31 becomes 30, and in February the month's last day (28, or 29 in a leap year) becomes 30.
    void ValidarLimFecCalCom(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const;

    // Days from pDTFechaIni to pDTFechaFin, both counted. Only the first character of the calendar
    // type counts, exactly: 'A' actual days (order ignored), 'C' commercial 30/360 days; anything
    // else, empty text included, gives 0. The count is a 16-bit value: spans beyond 32,767 days
    // (about 91 commercial years) wrap.
    int16_t DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const;
    // As DiasEntre, for consolidated periods: type 'A' is signed (end - start + 1, truncated), and
    // in type 'C' the start only has its 31st moved to 30, even in February.
    int16_t DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                            const QString &pStTipoDeCalentario) const;

    // SumaAFecha, except that days (unit D) in the commercial calendar (pChTipoCalen 'C', upper
    // case only) skip every 31st met on the way: 1 day from 30 January 2017 is 1 February.
    rtl::TDateTime SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha, bool pBoAjusteUnDia,
                                    QChar pChTipoCalen) const;

    // --- Stopwatches and elapsed time -------------------------------------------------------------

    // Action 'I' stores the current moment in stopwatch pByCronometro (1..5) and returns it; 'R'
    // returns the time elapsed since that stopwatch's last start, as a TDateTime span (a stopwatch
    // never started measures from moment zero). Any other action, lower case included, raises
    // "Accion inválida para la función Cronometro". A stopwatch number outside 1..5 has no slot and
    // raises rtl::EListError "Cronómetro <n> inválido para la función Cronometro"; nothing changes.
    rtl::TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion);
    void IniciarCronometro(uint8_t pByCronometro);             // Cronometro(n, 'I')
    rtl::TDateTime GetTiempoCronometro(uint8_t pByCronometro); // Cronometro(n, 'R')

    // Adds pSmCantidad hours (H), minutes (M), seconds (S) or milliseconds (L), letter in either
    // case, to the time of day of pTDTiempo and returns a time of day (date part zero). The sum is
    // 16-bit unsigned: a negative amount taking a field below zero wraps it to a large value, which
    // then carries upwards. Hours do not carry into days: 24 hours or more fail with the time
    // encoder's EConvertError. Any other unit adds nothing.
    rtl::TDateTime SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDTiempo) const;

    // "1D:2H:3M:4S." for the span from pDtHorInic to pDtHorFina. Milliseconds are truncated from the
    // extended-precision product span x 86,400,000, so a span a hair short of a whole second shows
    // the second before; leftover milliseconds are dropped. Every field of a negative span is
    // negative or zero ("-1D:-12H:0M:0S.").
    QString TimeEllapsed(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina) const;

    // --- Numbers: rounding, value tests, text ---------------------------------------------------

    // Intersection of [pVrRango1Izq, pVrRango1Der] and [pVrRango2Izq, pVrRango2Der] by variant
    // ordering: (lower, upper), or (null, null) when the ranges do not meet. On ties the second
    // range's bound is taken; bounds keep their own types.
    TArrayVar IntersecRangNum(const rtl::Variant &pVrRango1Izq, const rtl::Variant &pVrRango1Der,
                              const rtl::Variant &pVrRango2Izq, const rtl::Variant &pVrRango2Der) const;

    // The number reduced to the digits the number pattern shows ("0.00": two decimals, half away
    // from zero), read back with the locale's decimal separator. Patterns that do not read back as
    // a number (grouping, literals) raise the text-to-number EConvertError.
    long double FormatearFloat(const QString &pStFormato, long double pExNumero) const;

    // To a multiple of 10^pSmPotenciaDiez (2: hundreds, -2: hundredths). Positive values go half
    // up; negative values are cut toward zero (-250 at power 2 gives -200).
    long double RedondearFloat(long double pExNumero, int16_t pSmPotenciaDiez) const;

    // To a multiple of pNumeroDeRedondeo by pTipoRedondeo. Whole and negative quotients come back
    // unchanged. A unit of 0 raises rtl::EZeroDivide "Floating point division by zero".
    long double RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo, TTipoRedondeo pTipoRedondeo) const;

    // To hundredths in two stages: the hundredths go up when what lies below them rounds (ties to
    // even) to at least half a hundredth at the thousandths (1.2349 gives 1.24, 1.2344 gives 1.23).
    // Negative values are cut toward zero at the hundredths (-1.2349 gives -1.23), except that an
    // exact half hundredth goes down (-2.675 gives -2.68).
    long double RedondearVenez(long double pExNumero) const;

    // True when the variant converts to a date; a variant-conversion failure gives false, any other
    // failure propagates.
    bool EsFecha(const rtl::Variant &pVrFecha) const;
    // True when the variant converts to a double (numbers, Booleans, dates, empty, numeric text in
    // the user's locale); never raises.
    bool EsNumero(const rtl::Variant &pVrNumero) const;

    // Value formatted with the number pattern when EsNumero holds for it, otherwise Default.
    QString FormatFloatDef(const QString &Format, const rtl::Variant &Value, long double Default) const;

    // General number-to-text (up to 15 significant digits) with the first ',' turned into '.', so
    // that the text always carries a decimal point whatever the locale.
    QString FStFormatearFlotante(long double PExValFlot) const;

    // Fits pStCadena to pSmLongitud characters. Longer: truncation 'D' keeps the left part, 'I' the
    // right part. Shorter: justification 'D' pads with pChRelleno in front (right-aligned), 'I'
    // after. Any other letter where it is needed gives empty text; lengths are UTF-16 units.
    QString CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena, QChar pChTruncamiento, QChar pChRelleno,
                             QChar pChJustificacion) const;

    // FormatDateTime with the pattern lower-cased first ("DD/MM/YYYY" works; literal letters and
    // am/pm markers come out in lower case).
    QString FormatearFecha(rtl::TDateTime pTDFecha, const QString &pStFormato) const;

    // Fixed-point text: the number rounded half away from zero to pSmDecimales decimals, integer
    // digits without grouping, pStSeparador, then exactly pSmDecimales digits: (234.5, ".", 2) is
    // "234.50", (234.56, "", 2) is "23456" (implied decimal point), (234.5, ".", 0) is "235.".
    // A value that rounds to zero has no sign. Negative pSmDecimales count as 0.
    QString FormatearNumero(long double pExNumero, const QString &pStSeparador, int16_t pSmDecimales) const;

private:
    // Start moments of stopwatches 1..5 (index 0 is stopwatch 1), one table for the whole process,
    // all zero at load. Not locked: every caller runs on the user-interface thread.
    static std::array<rtl::TDateTime, 5> gDtCronometros;
};

// EncodeDateC is inline: it is the hot path of every month and year step, and of the callers that
// build period boundaries in loops.
namespace gnlibre_detail {

// What EncodeDateC cannot encode goes to the platform's encoder, which takes 16-bit unsigned parts
// (a day of -1 arrives as 65535) and raises its conversion error. Out of line, so that the inline
// common path saves no registers for it.
[[gnu::cold, gnu::noinline]] rtl::TDateTime encoderRefuses(int16_t ano, int mes, int dia);

} // namespace gnlibre_detail

inline rtl::TDateTime TGnLibreCalendario::EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) const
{
    // Month normalisation, in closed form: the original steps twelve months at a time, moving the
    // year by one each step, until the month is in 1..12. Months above 12 step forward, months of
    // 0 or below step backward. The year stays a 16-bit value and wraps like one.
    int mes = pSmMes; // [-32768, 32767]
    int ano = pSmAno; // [-32768, 32767]
    if (mes > 12) {
        const int pasos = (mes - 1) / 12; // [1, 2730]
        mes -= 12 * pasos;                // [1, 12]
        ano += pasos;
    } else if (mes < 1) {
        const int pasos = (12 - mes) / 12; // [1, 2731]
        mes += 12 * pasos;                 // [1, 12]
        ano -= pasos;
    }
    const int16_t ano16 = int16_t(ano); // wraps as the original's 16-bit year does; month [1, 12]

    // Month-end clamp: days 29 to 31 come down to the month's length (29 or 28 in February by
    // EsBisiesto of the normalised year, 30 in April, June, September and November); every other
    // day, 0, negative or 32 and above included, is left for the encoder to refuse.
    int dia = pSmDia;
    if (dia >= 29 && dia <= 31) {
        const int ultimo = mes == 2 ? (rtl::civil::isLeapYear(uint16_t(ano16)) ? 29 : 28)
                                    : 30 + ((mes ^ (mes >> 3)) & 1); // 31 in Jan, Mar, May, Jul, Aug, Oct, Dec
        dia = std::min(dia, ultimo);
    }

    // Month 1..12 and a clamped day of 1..31 make a real date of any year 1..9999.
    if (ano16 >= 1 && ano16 <= 9999 && dia >= 1 && dia <= 31) [[likely]]
        return rtl::civil::serialFromCivil(ano16, unsigned(mes), unsigned(dia));
    return gnlibre_detail::encoderRefuses(ano16, mes, dia);
}
