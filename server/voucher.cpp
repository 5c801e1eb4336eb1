#include "server/voucher.h"

#include "server/sqlvalues.h"

#include <algorithm>
#include <cmath>

namespace server {

namespace {

// The monthly value as a number, or the reason why the stored value is none.
std::variant<double, QString> monthlyValue(const QVariant &stored)
{
    if (stored.isNull())
        return QString("el encargo no tiene valor mensual.");
    bool ok = false;
    const double value = stored.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return QString("el valor mensual del encargo no es un número válido (%1).").arg(stored.toString().left(40));
    if (value < 0)
        return QString("el valor mensual del encargo es negativo (%1).").arg(value, 0, 'f', 2);
    return value;
}

} // namespace

rtl::TDateTime dayOf(rtl::TDateTime value)
{
    return std::floor(value);
}

std::variant<Earned, QString> evaluate(const Assignment &a, rtl::TDateTime from, rtl::TDateTime to,
                                       const TGnLibreCalendario &calendar)
{
    if (!a.hasContract)
        return QString("el contrato no existe en la empresa.");
    const std::variant<double, QString> monthly = monthlyValue(a.monthly);
    if (const QString *reason = std::get_if<QString>(&monthly))
        return *reason;
    if (dayOf(a.end) < dayOf(a.begin))
        return QString("la fecha final del encargo (%1) es anterior a la inicial (%2).")
            .arg(displayDate(a.end), displayDate(a.begin));
    if (a.retired && dayOf(*a.retired) < from)
        return QString("el contrato terminó el %1, antes del periodo.").arg(displayDate(*a.retired));

    Earned e;
    e.start = std::max({dayOf(a.begin), from, dayOf(a.hired)});
    e.finish = std::min(dayOf(a.end), to);
    if (a.retired)
        e.finish = std::min(e.finish, dayOf(*a.retired));
    if (e.finish < e.start)
        return QString("el encargo no tiene días dentro del periodo del %1 al %2.").arg(displayDate(from), displayDate(to));
    e.days = calendar.DiasEntre(e.start, e.finish, "C");
    e.value = calendar.RedondearValor(static_cast<long double>(std::get<double>(monthly)) * e.days / 30, 1, trNormal);
    return e;
}

rtl::TDateTime cutoffOf(rtl::TDateTime payment)
{
    uint16_t year, month, dayOfMonth;
    rtl::DecodeDate(payment, year, month, dayOfMonth);
    const rtl::TDateTime firstOfMonth = rtl::EncodeDate(year, month, 1);
    return firstOfMonth - 1 + (rtl::MSecsPerDay - 1) / rtl::MSecsPerDay;
}

} // namespace server
