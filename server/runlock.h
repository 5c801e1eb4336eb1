#pragma once

#include "server/database.h"
#include "server/liquidation.h"

#include <QSqlDatabase>

namespace server {

// The run's key (company, process number, program) held against every other run on the same
// database for as long as the run goes on, whichever server makes it: on PostgreSQL an advisory
// lock of the writing connection, on SQLite a lock on one byte of a file beside the database (an
// open-file-description lock, so two runs of one process exclude each other too). Both go with the
// connection or the process when a server dies, so a crashed run never keeps its key.
class RunLock {
public:
    // Takes the key of run `r` if no other run holds it; held() tells.
    RunLock(QSqlDatabase &db, const DatabaseConfig &config, const LiquidationRequest &r);
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    bool held() const { return m_held; }

private:
    QSqlDatabase &m_db;
    qint64 m_pgKey = 0;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace server
