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
    // PostgreSQL: quiet notices). DatabaseFailure (dbfailure.h) when it cannot open.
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
    DatabaseConfig m_config;
    QString m_prefix;
    QThreadStorage<Holder *> m_holders, m_readers;
};

// Column type of binary data in each dialect (the rest of the schema is common SQL).
QString blobType(Dialect dialect);

// The database's own text of an error, or the driver's when the database gave none.
QString driverText(const QSqlError &error);

// A prepared statement with values bound by position; when it fails, the server's log gets the
// driver's text with `context` and the statement, and a DatabaseFailure (dbfailure.h) is thrown.
// Forward-only, for reading once.
QSqlQuery execute(QSqlDatabase &db, const QString &sql, std::initializer_list<QVariant> values,
                  const QString &context);
QSqlQuery execute(QSqlDatabase &db, const QString &sql, const QVariantList &values, const QString &context);

// A transaction that rolls back unless committed.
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
