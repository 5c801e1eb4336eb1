// Commercial (30/360) calendar of TDtmGnLibre: every month counts 30 days and the year 360.

#include "UGnLibre/calendar/gnlibrecalendario.h"
#include "UGnLibre/calendar/gnlibrecalendario_p.h"

#include <cmath>

namespace {

// Which calendar a counter's type text selects: only its first character counts, exactly.
enum class Calendario { Ninguno, Real, Comercial };

Calendario calendarioDe(const QString &tipo)
{
    if (tipo.isEmpty())
        return Calendario::Ninguno;
    switch (tipo.front().unicode()) {
    case u'A': return Calendario::Real;
    case u'C': return Calendario::Comercial;
    default: return Calendario::Ninguno;
    }
}

struct Triple {
    uint16_t ano, mes, dia;
};

Triple partes(rtl::TDateTime fecha)
{
    Triple t;
    rtl::DecodeDate(fecha, t.ano, t.mes, t.dia);
    return t;
}

// Commercial day count from a to b; the original computes it in 32 bits and returns the low 16.
int16_t diferenciaComercial(const Triple &a, const Triple &b, int masUno)
{
    const int dias = 360 * (int(b.ano) - a.ano) + 30 * (int(b.mes) - a.mes) + (int(b.dia) - a.dia) + masUno;
    return int16_t(dias);
}

// From the last day of one February (at midnight) to the day before the last day of a later
// February: a whole number of commercial years, counted without the extra day.
bool esAniversarioFebrero(const TGnLibreCalendario &cal, const Triple &ini, const Triple &fin, rtl::TDateTime fechaIni,
                          rtl::TDateTime fechaFin)
{
    return ini.mes == 2 && fin.mes == 2 && cal.UltimoDiaDelMes(fechaIni) == fechaIni
           && cal.UltimoDiaDelMes(fechaFin) == fechaFin + 1;
}

} // namespace

void TGnLibreCalendario::ValidarLimFecCalComInic(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const
{
    (void)pWoYear;
    (void)pWoMonth;
    if (pWoDay == 31)
        pWoDay = 30;
}

void TGnLibreCalendario::ValidarLimFecCalCom(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const
{
    if (pWoMonth == 2) {
        if (pWoDay == (EsBisiesto(pWoYear) ? 29 : 28))
            pWoDay = 30;
    } else if (pWoDay == 31) {
        pWoDay = 30;
    }
}

int16_t TGnLibreCalendario::DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                                      const QString &pStTipoDeCalentario) const
{
    switch (calendarioDe(pStTipoDeCalentario)) {
    case Calendario::Real:
        // Whole days apart, order ignored, both ends counted; the low 16 bits are the result.
        return int16_t(int64_t(std::trunc(std::fabs(pDTFechaFin - pDTFechaIni))) + 1);
    case Calendario::Comercial: {
        Triple ini = partes(pDTFechaIni);
        Triple fin = partes(pDTFechaFin);
        const bool aniversarioFebrero = esAniversarioFebrero(*this, ini, fin, pDTFechaIni, pDTFechaFin);
        if (aniversarioFebrero) {
            fin.dia += 1;
            ValidarLimFecCalCom(ini.ano, ini.mes, ini.dia);
            ValidarLimFecCalCom(fin.ano, fin.mes, fin.dia);
            return diferenciaComercial(ini, fin, 0);
        }
        // A February start keeps its real day: 28 February to 31 March counts 33.
        if (ini.mes != 2)
            ValidarLimFecCalCom(ini.ano, ini.mes, ini.dia);
        ValidarLimFecCalCom(fin.ano, fin.mes, fin.dia);
        return diferenciaComercial(ini, fin, 1);
    }
    case Calendario::Ninguno: break;
    }
    return 0;
}

int16_t TGnLibreCalendario::DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                                            const QString &pStTipoDeCalentario) const
{
    switch (calendarioDe(pStTipoDeCalentario)) {
    case Calendario::Real: {
        // Signed, and the time of day counts before truncation; the platform forms the sum in
        // extended precision.
        const long double dias = static_cast<long double>(pDTFechaFin) - pDTFechaIni + 1;
        return int16_t(int64_t(std::trunc(dias)));
    }
    case Calendario::Comercial: {
        Triple ini = partes(pDTFechaIni);
        Triple fin = partes(pDTFechaFin);
        const bool aniversarioFebrero = esAniversarioFebrero(*this, ini, fin, pDTFechaIni, pDTFechaFin);
        if (aniversarioFebrero)
            fin.dia += 1;
        ValidarLimFecCalComInic(ini.ano, ini.mes, ini.dia);
        ValidarLimFecCalCom(fin.ano, fin.mes, fin.dia);
        return diferenciaComercial(ini, fin, aniversarioFebrero ? 0 : 1);
    }
    case Calendario::Ninguno: break;
    }
    return 0;
}

rtl::TDateTime TGnLibreCalendario::SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha,
                                                    bool pBoAjusteUnDia, QChar pChTipoCalen) const
{
    if (gnlibre_detail::upcase(pChUnidad) != u'D' || pChTipoCalen != u'C')
        return SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);

    // Walk base .. base + n, both ends included, and add one day for every 31st on the way. The
    // extra days themselves are not walked; a negative n walks nothing.
    const rtl::TDateTime base = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    int dias31 = 0;
    for (int paso = 0; paso <= pSmCantidad; ++paso) { // at most 32,768 steps
        if (Day(base + paso) == 31)
            ++dias31;
    }
    return base + pSmCantidad + dias31;
}
