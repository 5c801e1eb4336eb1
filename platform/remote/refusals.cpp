#include "platform/remote/refusals.h"

#include <QLoggingCategory>

namespace remote {

Q_LOGGING_CATEGORY(lcRefusals, "qantor.remote.refusals")

QString refusalSummaryText(Refusal kind)
{
    switch (kind) {
    case Refusal::LoginFailed: return QStringLiteral("inicios de sesión rechazados");
    case Refusal::LoginThrottled: return QStringLiteral("inicios de sesión rechazados por demasiados intentos fallidos");
    case Refusal::StopRefused: return QStringLiteral("pedidos de detener un proceso rechazados");
    case Refusal::FrameTooLarge: return QStringLiteral("tramas demasiado grandes rechazadas");
    case Refusal::UnknownClass: return QStringLiteral("activaciones de clases no servidas rechazadas");
    case Refusal::NotActivated: return QStringLiteral("peticiones antes de la activación rechazadas");
    case Refusal::CallBeforeLogin: return QStringLiteral("llamadas sin sesión iniciada rechazadas");
    case Refusal::BadRequest: return QStringLiteral("peticiones no válidas rechazadas");
    case Refusal::ConnectionCap: return QStringLiteral("conexiones rechazadas por el límite de conexiones");
    case Refusal::AddressShare: return QStringLiteral("conexiones sin sesión rechazadas por el límite por dirección");
    case Refusal::NoResources: return QStringLiteral("conexiones rechazadas por falta de recursos");
    case Refusal::LoginDeadline: return QStringLiteral("conexiones cerradas por no iniciar sesión a tiempo");
    case Refusal::ReplyBudget: return QStringLiteral("respuestas rechazadas por el límite de memoria de respuestas");
    case Refusal::Count: break;
    }
    return QStringLiteral("rechazos");
}

RefusalLog &RefusalLog::instance()
{
    static RefusalLog log;
    return log;
}

void RefusalLog::setInterval(int intervalMs)
{
    std::lock_guard lock(m_mutex);
    flushLocked(Clock::now(), true);
    m_intervalMs = std::max(1, intervalMs);
}

int RefusalLog::intervalMs() const
{
    std::lock_guard lock(m_mutex);
    return m_intervalMs;
}

bool RefusalLog::note(Refusal kind, const QString &address)
{
    ++m_totals[std::size_t(kind)];
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    flushLocked(now, false);
    // Logins refused unchecked and those that failed their check are one kind in the log.
    const int k = int(kind == Refusal::LoginThrottled ? Refusal::LoginFailed : kind);
    auto it = m_windows.find({k, address});
    if (it != m_windows.end()) {
        ++it->second.count;
        return false;
    }
    if (m_addresses[std::size_t(k)] >= kAddressesPerKind) {
        Window &others = m_windows[{k, QString()}];
        if (others.count == 0)
            others.start = now;
        ++others.count;
        return false;
    }
    ++m_addresses[std::size_t(k)];
    m_windows.emplace(std::pair{k, address}, Window{now, 1});
    return true;
}

void RefusalLog::flush()
{
    std::lock_guard lock(m_mutex);
    flushLocked(Clock::now(), false);
}

void RefusalLog::flushLocked(Clock::time_point now, bool all)
{
    const auto interval = std::chrono::milliseconds(m_intervalMs);
    const QString seconds = QString::number(m_intervalMs / 1000.0);
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        const Window &w = it->second;
        if (!all && now - w.start < interval) {
            ++it;
            continue;
        }
        const Refusal kind = Refusal(it->first.first);
        const QString &address = it->first.second;
        if (address.isEmpty()) {
            qCWarning(lcRefusals).noquote() << QStringLiteral("%1 %2 desde otras direcciones en los últimos %3 s")
                                                   .arg(w.count)
                                                   .arg(refusalSummaryText(kind), seconds);
        } else {
            // A single one was logged in full already.
            if (w.count > 1)
                qCWarning(lcRefusals).noquote() << QStringLiteral("%1 %2 desde %3 en los últimos %4 s")
                                                       .arg(w.count)
                                                       .arg(refusalSummaryText(kind), address, seconds);
            --m_addresses[std::size_t(it->first.first)];
        }
        it = m_windows.erase(it);
    }
}

} // namespace remote
