// Civil (Gregorian) date operations of TDtmGnLibre.

#include "UGnLibre/calendar/gnlibrecalendario.h"
#include "UGnLibre/calendar/gnlibrecalendario_p.h"

#include "platform/rtl/exception.h"

#include <algorithm>

namespace {

// Steps civil dates by days, weeks, months or years, and derives date parts, year and month
// boundaries and Spanish month names. Day and week steps add to the serial number, while month and
// year steps split the date and rebuild it with EncodeDateC, which normalises the month and clamps
// the day. UltimoDiaDelMes builds on the month step, so changes to SumaAFecha or EncodeDateC reach
// it too. The methods share no mutable state.
struct NombresMes {
    const char16_t *completo;
    const char16_t *corto;
};

constexpr NombresMes kNombresMes[12] = {
    {u"ENERO", u"ENE"},      {u"FEBRERO", u"FEB"}, {u"MARZO", u"MAR"},     {u"ABRIL", u"ABR"},
    {u"MAYO", u"MAY"},       {u"JUNIO", u"JUN"},   {u"JULIO", u"JUL"},     {u"AGOSTO", u"AGO"},
    {u"SEPTIEMBRE", u"SEP"}, {u"OCTUBRE", u"OCT"}, {u"NOVIEMBRE", u"NOV"}, {u"DICIEMBRE", u"DIC"},
};

} // namespace

namespace gnlibre_detail {

rtl::TDateTime encoderRefuses(int16_t ano, int mes, int dia)
{
    // The year wraps like the day: -1 arrives as 65535, outside the encoder's range.
    return rtl::EncodeDate(uint16_t(ano), mes, uint16_t(dia));
}

} // namespace gnlibre_detail

rtl::TDateTime TGnLibreCalendario::SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha,
                                              bool pBoAjusteUnDia) const
{
    // The adjustment keeps the time of day; it is plain serial arithmetic, as on the platform.
    const rtl::TDateTime base = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    switch (gnlibre_detail::upcase(pChUnidad)) {
    case u'D': return base + pSmCantidad;
    case u'S': return base + 7 * int(pSmCantidad);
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
    default: throw rtl::Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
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

// For 31 January 2017 the month step clamps to 28 February, PrimerDiaDelMes gives 1 February, and
// one day less is 31 January.
rtl::TDateTime TGnLibreCalendario::UltimoDiaDelMes(rtl::TDateTime pDTFecha) const
{
    // The day before the first of the following month; December reaches January of the next year
    // through EncodeDateC's month normalisation.
    return PrimerDiaDelMes(SumaAFecha(1, u'M', pDTFecha, false)) - 1;
}

bool TGnLibreCalendario::EsBisiesto(uint16_t Year) const
{
    return rtl::civil::isLeapYear(Year);
}

QString TGnLibreCalendario::NombreMes(int16_t pSmMes, QChar pChTipo) const
{
    // Must come before the lookup, since the table is indexed by month minus one.
    if (pSmMes < 1 || pSmMes > 12)
        return QString();
    const NombresMes &nombres = kNombresMes[pSmMes - 1];
    return QString::fromUtf16(pChTipo == u'C' ? nombres.completo : nombres.corto);
}
