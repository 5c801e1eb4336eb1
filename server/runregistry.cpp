#include "server/runregistry.h"

#include "server/liquidation_p.h"
#include "server/metrics.h"
#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

#include <QLoggingCategory>
#include <QSqlQuery>

namespace server {

Q_LOGGING_CATEGORY(lcRuns, "qnmactva.server")

namespace {

// Records looked at in one pass at most: the marking is bounded like every request.
constexpr int MaxRecordsPerPass = 1000;

const QString Context = QStringLiteral("Error al cerrar una liquidación interrumpida");

} // namespace

RunRegistry::Claim::Claim(RunRegistry &registry, std::list<Entry>::iterator entry, QSqlDatabase &db,
                          const DatabaseConfig &config)
    : m_registry(registry), m_entry(entry)
{
    m_lock.emplace(db, config, entry->key);
}

RunRegistry::Claim::~Claim()
{
    m_lock.reset();
    std::lock_guard lock(m_registry.m_mutex);
    m_registry.m_runs.erase(m_entry);
}

const std::atomic<bool> &RunRegistry::Claim::stopFlag() const
{
    return m_entry->stop;
}

const RunKey &RunRegistry::Claim::key() const
{
    return m_entry->key;
}

std::unique_ptr<RunRegistry::Claim> RunRegistry::claim(QSqlDatabase &db, const DatabaseConfig &config, const RunKey &key,
                                                       const QString &user)
{
    std::list<Claim::Entry>::iterator entry;
    {
        std::lock_guard lock(m_mutex);
        for (const Claim::Entry &e : m_runs)
            if (e.key == key)
                return nullptr;
        entry = m_runs.emplace(m_runs.end());
        entry->key = key;
        entry->user = user;
    }
    std::unique_ptr<Claim> claim;
    try {
        claim.reset(new Claim(*this, entry, db, config));
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_runs.erase(entry);
        throw;
    }
    if (!claim->m_lock->held())
        return nullptr; // another server's run: the claim goes, and its entry with it
    return claim;
}

std::optional<QString> RunRegistry::localUser(const RunKey &key, const QString &preferred) const
{
    std::lock_guard lock(m_mutex);
    std::optional<QString> user;
    for (const Claim::Entry &e : m_runs)
        if (e.key == key && (!user || e.user.trimmed().compare(preferred.trimmed(), Qt::CaseInsensitive) == 0))
            user = e.user;
    return user;
}

bool RunRegistry::stop(const RunKey &key, const QString &user)
{
    std::lock_guard lock(m_mutex);
    bool found = false;
    for (Claim::Entry &e : m_runs)
        if (e.key == key && e.user == user) {
            e.stop.store(true);
            found = true;
        }
    return found;
}

bool RunRegistry::underWay(const RunKey &key) const
{
    std::lock_guard lock(m_mutex);
    for (const Claim::Entry &e : m_runs)
        if (e.key == key)
            return true;
    return false;
}

QString interruptedEntry(int processed, int total)
{
    return QString("Proceso interrumpido en %1 de %2: la liquidación terminó sin registrar su final (su servidor se "
                   "detuvo o la base de datos no se lo permitió). Ejecute de nuevo el periodo.")
        .arg(processed)
        .arg(total);
}

namespace {

struct LeftRecord {
    int company = 0, process = 0;
    QString user, program;
    int processed = 0, total = 0;
    QVariant started;
};

// Marks `r` interrupted while this connection holds its key; whether it was still 'P'.
bool markInterrupted(QSqlDatabase &db, const LeftRecord &r)
{
    const QString now = sqlDateText(rtl::Now());
    Transaction transaction(db, Context);
    QSqlQuery update = execute(db,
                               "UPDATE GN_RGPRO SET IND_ESTA = 'I', FEC_FINA = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
                               " AND RMT_IPRO = ? AND COD_USUA = ? AND COD_PROG = ? AND IND_ESTA = 'P'",
                               {now, now, r.company, r.process, r.user, r.program}, Context);
    if (update.numRowsAffected() != 1)
        return false;
    const QVariantList logKey{r.company, r.process, r.user, r.program};
    // The run's date in its log: its payment date, or when it began, or now.
    QVariant payment = r.started.isNull() ? QVariant(now) : r.started;
    {
        QSqlQuery header = execute(db,
                                   "SELECT FEC_PROC FROM GN_LOGPR WHERE COD_EMPR = ? AND RMT_LOGP = ? AND COD_USUA"
                                   " = ? AND COD_PROG = ?",
                                   logKey, Context);
        if (header.next() && !header.value(0).isNull())
            payment = header.value(0);
    }
    int number = 1;
    {
        QSqlQuery last = execute(db,
                                 "SELECT MAX(RMT_ERRO) FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ? AND"
                                 " COD_USUA = ? AND COD_PROG = ?",
                                 logKey, Context);
        if (last.next() && !last.value(0).isNull())
            number = last.value(0).toInt() + 1;
    }
    execute(db,
            "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
            " RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, ?, ?, ?)",
            {r.user, now, r.company, r.process, r.user, r.program, payment, number, RunLogThread,
             interruptedEntry(r.processed, r.total)},
            Context);
    execute(db,
            "UPDATE GN_LOGPR SET NRO_ERRO = (SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ?"
            " AND COD_USUA = ? AND COD_PROG = ?), FEC_FINA = ?, ACT_HORA = ? WHERE COD_EMPR = ? AND RMT_LOGP = ?"
            " AND COD_USUA = ? AND COD_PROG = ?",
            {r.company, r.process, r.user, r.program, now, now, r.company, r.process, r.user, r.program}, Context);
    transaction.commit();
    metrics().runMarkedInterrupted();
    return true;
}

} // namespace

int endOrphanedRuns(QSqlDatabase &db, const DatabaseConfig &config, const RunRegistry *registry,
                    const std::optional<RunKey> &only, const std::optional<RunKey> &own)
{
    int marked = 0;
    try {
        QString sql = "SELECT COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, FEC_INIC FROM GN_RGPRO"
                      " WHERE IND_ESTA = 'P'";
        QVariantList values;
        if (only) {
            sql += " AND COD_EMPR = ? AND RMT_IPRO = ? AND UPPER(TRIM(COD_PROG)) = ?";
            values << only->company << only->process << only->program;
        }
        sql += QString(" ORDER BY COD_EMPR, RMT_IPRO LIMIT %1").arg(MaxRecordsPerPass);
        std::vector<LeftRecord> left;
        {
            QSqlQuery query = execute(db, sql, values, Context);
            while (query.next())
                left.push_back({query.value(0).toInt(), query.value(1).toInt(), query.value(2).toString(),
                                query.value(3).toString(), query.value(4).toInt(), query.value(5).toInt(), query.value(6)});
        }
        for (const LeftRecord &r : left) {
            const RunKey key(r.company, r.process, r.program);
            if ((own && key == *own) || (registry && registry->underWay(key)))
                continue;
            // Held: the run goes on somewhere. Taken: its run is gone, and none can start while
            // the record is marked.
            const RunLock lock(db, config, key);
            if (!lock.held() || !markInterrupted(db, r))
                continue;
            ++marked;
            qCWarning(lcRuns).noquote() << QString("Liquidación %1 de la empresa %2 (%3) interrumpida en %4 de %5 "
                                                   "encargos: terminó sin registrar su final")
                                               .arg(r.process)
                                               .arg(r.company)
                                               .arg(r.user.trimmed())
                                               .arg(r.processed)
                                               .arg(r.total);
        }
    } catch (const rtl::Exception &e) {
        qCWarning(lcRuns).noquote() << QString("No se pudieron cerrar las liquidaciones interrumpidas: %1").arg(e.message());
    }
    return marked;
}

} // namespace server
