#pragma once
// The runs under way: one registry per server, one lock per run key. A run is claimed here before it
// writes anything: its key entered in this server's registry (where DetenerProceso finds its stop
// flag without a write to the database, which the run's own transactions may keep waiting) and its
// key's lock taken on the database (runlock.h), which keeps out a run of the same key on any other
// server sharing the database. The classic edition claims its runs here; the .NET edition forwards
// Procesar to a classic server, which claims them.
//
// The same lock tells that a run's server is gone: a process record left 'P' whose key's lock can be
// taken belongs to no run any more. endOrphanedRuns() marks such records interrupted, with a log
// entry saying where the run stopped; a server does it when it starts, whenever it takes a run key,
// and for the one run it is asked about (Progreso, DetenerProceso).

#include "server/database.h"
#include "server/runlock.h"

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace server {

class RunRegistry {
public:
    // A run under way on this server, for as long as it lives.
    class Claim {
    public:
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        // Set by DetenerProceso on this server; read by the run between two contracts.
        const std::atomic<bool> &stopFlag() const;
        const RunKey &key() const;

    private:
        friend class RunRegistry;
        struct Entry;
        Claim(RunRegistry &registry, std::list<Entry>::iterator entry, QSqlDatabase &db, const DatabaseConfig &config);
        RunRegistry &m_registry;
        std::list<Entry>::iterator m_entry;
        std::optional<RunLock> m_lock;
    };

    // Claims the run of `key` that `user` starts, on `db` (the run's writing connection); null when
    // a run of the key is under way, here or on another server.
    std::unique_ptr<Claim> claim(QSqlDatabase &db, const DatabaseConfig &config, const RunKey &key, const QString &user);
    // The user of the run of `key` under way on this server, `preferred` first when two users run
    // the key (each in a session of their own); nothing when this server runs none.
    std::optional<QString> localUser(const RunKey &key, const QString &preferred) const;
    // Asks the run of `key` that `user` started on this server to stop; false when there is none.
    bool stop(const RunKey &key, const QString &user);
    bool underWay(const RunKey &key) const;

private:
    mutable std::mutex m_mutex;
    std::list<Claim::Entry> m_runs;
};

struct RunRegistry::Claim::Entry {
    RunKey key;
    QString user;
    std::atomic<bool> stop{false};
};

// Marks interrupted the process records left 'P' whose key's lock is free (their run's server is
// gone), on `db`: state 'I', its end time, and a log entry of the run saying at which count it
// stopped. Only the record of `only` when given; never a run `registry` has under way, nor the key
// `own` the caller holds. A failure is written to the server's log and ends the marking; the
// records marked are counted.
int endOrphanedRuns(QSqlDatabase &db, const DatabaseConfig &config, const RunRegistry *registry,
                    const std::optional<RunKey> &only = std::nullopt, const std::optional<RunKey> &own = std::nullopt);

// The log entry of a run that stopped at `processed` of `total` because its server went away.
QString interruptedEntry(int processed, int total);

} // namespace server
