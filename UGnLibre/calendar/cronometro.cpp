// Stopwatches, time-of-day arithmetic and the elapsed-time text of TDtmGnLibre.

#include "UGnLibre/calendar/gnlibrecalendario.h"
#include "UGnLibre/calendar/gnlibrecalendario_p.h"

#include "platform/rtl/exception.h"

#include <cmath>
#include <limits>

std::array<rtl::TDateTime, 5> TGnLibreCalendario::gDtCronometros = {};

rtl::TDateTime TGnLibreCalendario::Cronometro(uint8_t pByCronometro, QChar pChAccion)
{
    if (pChAccion != u'I' && pChAccion != u'R')
        throw rtl::Exception(QStringLiteral("Accion inválida para la función Cronometro"));
    // The original's table is indexed 1..5 without a range check, so other numbers wrote over
    // whatever lay beside it; here they are refused before anything changes.
    if (pByCronometro < 1 || pByCronometro > gDtCronometros.size())
        throw rtl::EListError(QStringLiteral("Cronómetro %1 inválido para la función Cronometro").arg(pByCronometro));

    rtl::TDateTime &inicio = gDtCronometros[pByCronometro - 1];
    const rtl::TDateTime ahora = rtl::Now();
    if (pChAccion == u'I') {
        inicio = ahora;
        return ahora;
    }
    return ahora - inicio;
}

void TGnLibreCalendario::IniciarCronometro(uint8_t pByCronometro)
{
    Cronometro(pByCronometro, u'I');
}

rtl::TDateTime TGnLibreCalendario::GetTiempoCronometro(uint8_t pByCronometro)
{
    return Cronometro(pByCronometro, u'R');
}

rtl::TDateTime TGnLibreCalendario::SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDTiempo) const
{
    uint16_t horas, minutos, segundos, milis;
    rtl::DecodeTime(pTDTiempo, horas, minutos, segundos, milis);

    // 16-bit unsigned sums, as the original's Word fields: minus 5 minutes from 10:05 is 0 minutes,
    // minus 10 is 65,531 minutes, which carry into hours the encoder then refuses.
    const uint16_t cantidad = uint16_t(pSmCantidad);
    switch (gnlibre_detail::upcase(pChUnidad)) {
    case u'H': horas = uint16_t(horas + cantidad); break;
    case u'M': minutos = uint16_t(minutos + cantidad); break;
    case u'S': segundos = uint16_t(segundos + cantidad); break;
    case u'L': milis = uint16_t(milis + cantidad); break;
    default: break; // nothing added, nothing raised
    }

    segundos = uint16_t(segundos + milis / 1000);
    milis %= 1000;
    minutos = uint16_t(minutos + segundos / 60);
    segundos %= 60;
    horas = uint16_t(horas + minutos / 60);
    minutos %= 60;
    return rtl::EncodeTime(horas, minutos, segundos, milis);
}

namespace {

// Writes value in decimal (leading '-' when negative) and returns the position after it.
char16_t *writeInteger(char16_t *out, int64_t value)
{
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    if (value < 0)
        *out++ = u'-';
    char16_t digits[20];
    int n = 0;
    do {
        digits[n++] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char16_t *writeLiteral(char16_t *out, char16_t letter, char16_t separator)
{
    *out++ = letter;
    *out++ = separator;
    return out;
}

} // namespace

QString TGnLibreCalendario::TimeEllapsed(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina) const
{
    constexpr int64_t msPorDia = 86'400'000;
    constexpr int64_t msPorHora = 3'600'000;
    constexpr int64_t msPorMinuto = 60'000;

    // The platform forms the difference and the product on the x87 stack in extended precision and
    // truncates; the product of a span that is not exact in binary can fall a hair short of the
    // whole millisecond (26 hours on the clock giving 93,599,999.99...), and the hair is lost.
    const long double producto = (static_cast<long double>(pDtHorFina) - static_cast<long double>(pDtHorInic)) * msPorDia;
    // Spans far beyond the calendar's 3.6 million days do not fit 64 bits; they saturate.
    constexpr long double limite = 0x1p63L;
    const int64_t total = std::isnan(producto)  ? 0
                          : producto >= limite  ? std::numeric_limits<int64_t>::max()
                          : producto <= -limite ? std::numeric_limits<int64_t>::min()
                                                : static_cast<int64_t>(producto);

    const int64_t dias = total / msPorDia; // truncation toward zero, so every field keeps the sign
    int64_t resto = total - dias * msPorDia;
    const int64_t horas = resto / msPorHora;
    resto -= horas * msPorHora;
    const int64_t minutos = resto / msPorMinuto;
    resto -= minutos * msPorMinuto;
    const int64_t segundos = resto / 1000; // the milliseconds left over are dropped

    char16_t texto[4 * 21 + 8];
    char16_t *p = texto;
    p = writeLiteral(writeInteger(p, dias), u'D', u':');
    p = writeLiteral(writeInteger(p, horas), u'H', u':');
    p = writeLiteral(writeInteger(p, minutos), u'M', u':');
    p = writeLiteral(writeInteger(p, segundos), u'S', u'.');
    return QString(reinterpret_cast<const QChar *>(texto), p - texto);
}
