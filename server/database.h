#pragma once
// The server's database: a SQLite file (default) or a PostgreSQL database named by a connection URL,
// reached through one QSqlDatabase connection per thread. The remote layer runs each client
// connection on its own thread, and a QSqlDatabase may only be used by the thread that opened it.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QThreadStorage>
#include <QVariant>
#include <QVector>

#include <initializer_list>

namespace server {

enum class Dialect { Sqlite, Postgres };

struct DatabaseConfig {
    Dialect dialect = Dialect::Sqlite;
    QString path; // SQLite file
    QString host; // PostgreSQL: the first (or only) server of the address
    int port = 5432;
    // Further servers of a multi-host address (host=a,b as libpq takes it), tried in order after
    // the first; with targetSessionAttrs "read-write" a connection lands on whichever is the
    // primary, so a promoted standby takes over.
    struct Host {
        QString name;
        int port = 5432;
    };
    QVector<Host> moreHosts;
    QString targetSessionAttrs; // libpq's target_session_attrs; empty: libpq's default (any)
    QString user;
    QString password; // from the URL when given there; never shown by describe()
    QString databaseName;
    // How long a statement waits for a lock another session holds before it fails (PostgreSQL's
    // lock_timeout, SQLite's busy timeout), on every connection.
    int lockTimeoutMs = 30'000;
    // How long a statement outside a write transaction may run on the connection of a client
    // (PostgreSQL's statement_timeout): the reads of logins, the monitor and the providers. A run's
    // writes and its selection stream are not limited by it (their lock waits are).
    int readTimeoutMs = 300'000;

    static DatabaseConfig sqlite(const QString &path);
    // postgresql://user[:password]@host[:port][,host[:port]...]/database[?target_session_attrs=X]
    // (also postgres://); EDatabaseError otherwise.
    static DatabaseConfig fromUrl(const QString &url);
    // "SQLite /tmp/x.db" or "PostgreSQL postgres@127.0.0.1:5432/postgres" (several servers:
    // "postgres@a:5432,b:5433/postgres"), for logs and errors.
    QString describe() const;
};

class Database {
public:
    explicit Database(DatabaseConfig config);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const DatabaseConfig &config() const { return m_config; }
    Dialect dialect() const { return m_config.dialect; }

    // This thread's connection, opened on first use (SQLite: WAL, busy timeout, foreign keys;
    // PostgreSQL: quiet notices, lock and read limits). DatabaseFailure (dbfailure.h) when it cannot
    // open. A session the database ended while idle (a restart, an ended backend, a failover) is
    // noticed here and opened again under the same connection, so the next request works.
    QSqlDatabase connection();
    // A second connection of this thread, opened the same way, for a long read that goes on while
    // `connection()` writes and commits (a stream on PostgreSQL holds its connection until it ends).
    QSqlDatabase readerConnection();
    // Closes and forgets this thread's connections; a thread that ends does it by itself.
    void releaseConnection();

private:
    struct Holder {
        QString name;
        ~Holder();
    };
    QSqlDatabase open(QThreadStorage<Holder *> &holders, const QString &role);
    // What every session of a connection of `role` runs once opened.
    QStringList sessionStatements(const QString &role) const;
    DatabaseConfig m_config;
    QString m_prefix;
    QThreadStorage<Holder *> m_holders, m_readers;
};

// While it lives, this thread's connection of `database` reads through a mapping of the file
// (SQLite only): a run's many reads of the same pages go faster that way than through the page
// cache (a run took about 20% longer), and one mapping a run, counted in full in the resident
// memory, stays affordable where one a client session would not be.
class MappedReads {
public:
    explicit MappedReads(Database &database);
    ~MappedReads();
    MappedReads(const MappedReads &) = delete;
    MappedReads &operator=(const MappedReads &) = delete;

private:
    QSqlDatabase m_db;
};

// Column type of binary data in each dialect (the rest of the schema is common SQL).
QString blobType(Dialect dialect);

// The database's own text of an error, or the driver's when the database gave none.
QString driverText(const QSqlError &error);

// A prepared statement with values bound by position; when it fails, the server's log gets the
// driver's text with `context` and the statement, and a DatabaseFailure (dbfailure.h) is thrown.
// Forward-only, for reading once. A statement that finds its session lost fails as ConnectionLost;
// the session is opened again by the next connection() of the thread (the request repeats a read,
// never a write: see QNmActvaService).
QSqlQuery execute(QSqlDatabase &db, const QString &sql, std::initializer_list<QVariant> values, const QString &context);
QSqlQuery execute(QSqlDatabase &db, const QString &sql, const QVariantList &values, const QString &context);

// Opens again the session of `db` after it was lost, with the settings its connection was opened
// with; DatabaseFailure when the database cannot be reached.
void reopenSession(QSqlDatabase &db, const QString &context);

// A transaction that rolls back unless committed. On PostgreSQL its statements have no run-time
// limit (only their lock waits have).
class Transaction {
public:
    Transaction(QSqlDatabase &db, const QString &context);
    ~Transaction();
    void commit();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    QSqlDatabase &m_db;
    QString m_context;
    bool m_open = false;
};

} // namespace server
