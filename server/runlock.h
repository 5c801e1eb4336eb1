#pragma once

#include "server/database.h"

#include <QSqlDatabase>
#include <QString>

namespace server {

// What one run excludes another by: a company, a process number and a program (letter case and
// blanks of the program ignored). Two runs of one key would delete and write each other's log and
// process record.
struct RunKey {
    int company = 0;
    int process = 0;
    QString program; // trimmed, upper case

    RunKey() = default;
    RunKey(int company, int process, const QString &program);
    // "company|process|PROGRAM": what the lock's hash is made of.
    QString text() const;
    bool operator==(const RunKey &other) const = default;
};

// The key of a run held against every other run on the same database for as long as it lives,
// whichever server makes it: on PostgreSQL an advisory lock of the connection's session, on SQLite a
// lock on one byte of a file beside the database (an open-file-description lock, so two runs of one
// process exclude each other too). Both go with the session or the process when a server dies, so a
// crashed run never keeps its key; taking the lock is also how to know that the run that held it is
// gone.
class RunLock {
public:
    // Takes the lock of `key` if nobody holds it; held() tells.
    RunLock(QSqlDatabase &db, const DatabaseConfig &config, const RunKey &key);
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    bool held() const { return m_held; }

private:
    QSqlDatabase m_db;
    qint64 m_pgKey = 0;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace server
