#pragma once
// The server's database: a SQLite file (default) or a PostgreSQL database named by a connection URL,
// reached through one QSqlDatabase connection per thread. The remote layer runs each client
// connection on its own thread, and a QSqlDatabase may only be used by the thread that opened it.

#include "platform/rtl/exception.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QThreadStorage>
#include <QVariant>

#include <initializer_list>

namespace server {

enum class Dialect { Sqlite, Postgres };

struct DatabaseConfig {
    Dialect dialect = Dialect::Sqlite;
    QString path;          // SQLite file
    QString host;          // PostgreSQL
    int port = 5432;
    QString user;
    QString password;      // from the URL when given there; never shown by describe()
    QString databaseName;
    // How long a statement waits for a lock another session holds before it fails (PostgreSQL's
    // lock_timeout, SQLite's busy timeout), on every connection.
    int lockTimeoutMs = 30'000;
    // How long a statement outside a write transaction may run on the connection of a client
    // (PostgreSQL's statement_timeout): the reads of logins, the monitor and the providers. A run's
    // writes and its selection stream are not limited by it (their lock waits are).
    int readTimeoutMs = 300'000;

    static DatabaseConfig sqlite(const QString &path);
    // postgresql://user[:password]@host[:port]/database (also postgres://); EDatabaseError otherwise.
    static DatabaseConfig fromUrl(const QString &url);
    // "SQLite /tmp/x.db" or "PostgreSQL postgres@127.0.0.1:5432/postgres", for logs and errors.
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
    // PostgreSQL: quiet notices, lock and read limits). EDatabaseError with the driver's text when
    // it cannot open. A session the database ended while idle (a restart, an ended backend, a
    // failover) is noticed here and opened again under the same connection, so the next request
    // works.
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

// Column type of binary data in each dialect (the rest of the schema is common SQL).
QString blobType(Dialect dialect);

// The database's own text of an error, or the driver's when the database gave none.
QString driverText(const QSqlError &error);

// A prepared statement with values bound by position; EDatabaseError carrying `context` and the
// driver's text when it fails (DatabaseBusy when it waited out the lock limit). Forward-only, for
// reading once. When the statement finds its session lost, the session is opened again; a read sent
// outside a transaction is then sent once more, anything else fails with a Spanish text saying it
// was not repeated.
QSqlQuery execute(QSqlDatabase &db, const QString &sql, std::initializer_list<QVariant> values,
                  const QString &context);
QSqlQuery execute(QSqlDatabase &db, const QString &sql, const QVariantList &values, const QString &context);

// A statement that waited for a lock longer than the limit (PostgreSQL lock_timeout 55P03 or a
// statement limit 57014, SQLite "database is locked").
class DatabaseBusy : public rtl::EDatabaseError {
public:
    using rtl::EDatabaseError::EDatabaseError;
};
bool isBusy(const QSqlError &error);

// Opens again the session of `db` after it was lost, with the settings its connection was opened
// with; EDatabaseError carrying `context` when the database cannot be reached.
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
