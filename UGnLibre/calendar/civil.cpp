// Civil (Gregorian) date operations of TDtmGnLibre.

#include "UGnLibre/calendar/gnlibrecalendario.h"
#include "UGnLibre/calendar/gnlibrecalendario_p.h"

#include "platform/rtl/exception.h"

#include <algorithm>

namespace {

struct NombresMes {
    const char16_t *completo;
    const char16_t *corto;
};

constexpr NombresMes kNombresMes[12] = {
    {u"ENERO", u"ENE"},   {u"FEBRERO", u"FEB"}, {u"MARZO", u"MAR"},      {u"ABRIL", u"ABR"},
    {u"MAYO", u"MAY"},    {u"JUNIO", u"JUN"},   {u"JULIO", u"JUL"},      {u"AGOSTO", u"AGO"},
    {u"SEPTIEMBRE", u"SEP"}, {u"OCTUBRE", u"OCT"}, {u"NOVIEMBRE", u"NOV"}, {u"DICIEMBRE", u"DIC"},
};

constexpr bool bisiesto(unsigned ano) noexcept
{
    return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
}

// Day serial (0 on 30 December 1899) of a real date of years 1..9999, in Neri and Schneider's
// form of the proleptic Gregorian calendar ("Euclidean affine functions and their application to
// calendar algorithms", 2022; libstdc++ computes sys_days the same way): one multiplication where
// the runtime's civil::serialFromCivil needs four, which keeps the hot encoder within twice the
// standard library's time. The calendar tests check it against the runtime's encoder for every day.
constexpr int32_t serialDe(unsigned ano, unsigned mes, unsigned dia) noexcept
{
    const unsigned enero = mes < 3;                        // January and February close the year before
    const unsigned anoMarzo = ano - enero;                 // [0, 9999], years starting on 1 March
    const unsigned mesMarzo = enero ? mes + 12 : mes;      // [3, 14], March = 3
    const unsigned siglos = anoMarzo / 100;                // [0, 99]
    const unsigned diasAnos = 1461 * anoMarzo / 4 - siglos + siglos / 4; // [0, 3652059]
    const unsigned diasMeses = (979 * mesMarzo - 2919) / 32;             // [0, 337], from 1 March
    return int32_t(diasAnos + diasMeses + dia - 1) - rtl::civil::SerialShift;
}

static_assert(serialDe(1899, 12, 30) == 0);
static_assert(serialDe(1900, 3, 1) == 61);
static_assert(serialDe(1, 1, 1) == -693593);
static_assert(serialDe(9999, 12, 31) == 2958465);

// What EncodeDateC cannot encode goes to the platform's encoder, which takes 16-bit unsigned parts
// (a day of -1 arrives as 65535) and raises its conversion error. Kept out of line so that the
// common path saves no registers for it.
[[gnu::cold, gnu::noinline]] rtl::TDateTime encoderRefuses(int16_t ano, int mes, int dia)
{
    return rtl::EncodeDate(uint16_t(ano), mes, uint16_t(dia));
}

} // namespace

rtl::TDateTime TGnLibreCalendario::EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) const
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
        const int ultimo = mes == 2 ? (bisiesto(uint16_t(ano16)) ? 29 : 28)
                                    : 30 + ((mes ^ (mes >> 3)) & 1); // 31 in Jan, Mar, May, Jul, Aug, Oct, Dec
        dia = std::min(dia, ultimo);
    }

    // Month 1..12 and a clamped day of 1..31 make a real date of any year 1..9999.
    if (ano16 >= 1 && ano16 <= 9999 && dia >= 1 && dia <= 31) [[likely]]
        return serialDe(unsigned(ano16), unsigned(mes), unsigned(dia));
    return encoderRefuses(ano16, mes, dia);
}

rtl::TDateTime TGnLibreCalendario::SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha,
                                              bool pBoAjusteUnDia) const
{
    // The adjustment keeps the time of day; it is plain serial arithmetic, as on the platform.
    const rtl::TDateTime base = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    switch (gnlibre_detail::upcase(pChUnidad)) {
    case u'D':
        return base + pSmCantidad;
    case u'S':
        return base + 7 * int(pSmCantidad);
    case u'M': {
        uint16_t ano, mes, dia;
        rtl::DecodeDate(base, ano, mes, dia);
        return EncodeDateC(int16_t(ano), int16_t(mes + pSmCantidad), int16_t(dia)); // 16-bit sum
    }
    case u'A':
    case u'Y': {
        uint16_t ano, mes, dia;
        rtl::DecodeDate(base, ano, mes, dia);
        return EncodeDateC(int16_t(ano + pSmCantidad), int16_t(mes), int16_t(dia)); // 16-bit sum
    }
    default:
        throw rtl::Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
}

uint16_t TGnLibreCalendario::Year(rtl::TDateTime pTDFecha) const
{
    uint16_t ano, mes, dia;
    rtl::DecodeDate(pTDFecha, ano, mes, dia);
    return ano;
}

uint16_t TGnLibreCalendario::Month(rtl::TDateTime pTDFecha) const
{
    uint16_t ano, mes, dia;
    rtl::DecodeDate(pTDFecha, ano, mes, dia);
    return mes;
}

uint16_t TGnLibreCalendario::Day(rtl::TDateTime pTDFecha) const
{
    uint16_t ano, mes, dia;
    rtl::DecodeDate(pTDFecha, ano, mes, dia);
    return dia;
}

rtl::TDateTime TGnLibreCalendario::EneroPrimero(rtl::TDateTime pDTFecha) const
{
    return rtl::EncodeDate(Year(pDTFecha), 1, 1);
}

rtl::TDateTime TGnLibreCalendario::DiciembreUltimo(rtl::TDateTime pDTFecha) const
{
    return rtl::EncodeDate(Year(pDTFecha), 12, 31);
}

rtl::TDateTime TGnLibreCalendario::PrimerDiaDelMes(rtl::TDateTime pDTFecha) const
{
    uint16_t ano, mes, dia;
    rtl::DecodeDate(pDTFecha, ano, mes, dia);
    return rtl::EncodeDate(ano, mes, 1);
}

rtl::TDateTime TGnLibreCalendario::UltimoDiaDelMes(rtl::TDateTime pDTFecha) const
{
    // The day before the first of the following month; December reaches January of the next year
    // through EncodeDateC's month normalisation.
    return PrimerDiaDelMes(SumaAFecha(1, u'M', pDTFecha, false)) - 1;
}

bool TGnLibreCalendario::EsBisiesto(uint16_t Year) const
{
    return bisiesto(Year);
}

QString TGnLibreCalendario::NombreMes(int16_t pSmMes, QChar pChTipo) const
{
    if (pSmMes < 1 || pSmMes > 12)
        return QString();
    const NombresMes &nombres = kNombresMes[pSmMes - 1];
    return QString::fromUtf16(pChTipo == u'C' ? nombres.completo : nombres.corto);
}
