#pragma once
// What a database failure means to the operator. The driver's own words ("FATAL:  terminating
// connection due to administrator command", "database is locked", SQLSTATE 42501) are for whoever
// reads the server's log; the client is told, in one Spanish sentence, what happened and what to do.
//
// Every database error of the server goes through `raiseFailure`: it writes the log line (context,
// kind, SQLSTATE or SQLite code, the driver's text and the statement, escaped, on one line) and
// throws a DatabaseFailure whose message is the operator's sentence and which keeps the kind, for
// those that act on it (counting failures by kind, reopening a lost connection).

#include "platform/rtl/exception.h"

#include <QSqlError>
#include <QString>

namespace server {

enum class DbFailureKind {
    ConnectionLost,   // the database restarted or stopped, the backend was ended, the network cut
    LockTimeout,      // a wait on a lock, or a statement, passed its limit; a deadlock
    PermissionDenied, // the role the server logs in with lacks a right, or its login is refused
    DatabaseMissing,  // the database, its file or its tables are not there
    DiskFull,         // no room left where the database writes
    Busy,             // another process holds the database (SQLite's write lock), or no free connection
    ReadOnly,         // the database only reads: a standby after a failover, a read-only database
    Other,            // anything else the database refused
};

constexpr int DbFailureKinds = int(DbFailureKind::Other) + 1;

// A stable lower-case name of `kind` for logs and metrics: "connection_lost", "lock_timeout",
// "permission_denied", "database_missing", "disk_full", "busy", "read_only", "other".
const char *kindName(DbFailureKind kind);

// The kind of `error`, from its SQLSTATE (PostgreSQL), its result code (SQLite) or, where the
// driver gives neither (a connection that could not be opened), from its text. `sqliteFile`, when
// given, is the SQLite database's file: a refused write on a file that is no longer there means the
// database was moved or deleted under the server.
DbFailureKind classify(const QSqlError &error, const QString &sqliteFile = {});

// The operator's sentence for `kind`: what happened and what to do, in Spanish.
QString operatorText(DbFailureKind kind);

// The server log's line for `error`: "Error de base de datos (<kind>): <context>: código <code>:
// <driver text> [sentencia: <statement>]", every control character escaped, so it stays one line.
QString failureLogLine(const QString &context, DbFailureKind kind, const QSqlError &error, const QString &statement = {});

// A database failure as the operator reads it; the log already has its details.
class DatabaseFailure : public rtl::EDatabaseError {
public:
    DatabaseFailure(DbFailureKind kind, const QString &context, const QString &statement = {})
        : rtl::EDatabaseError(operatorText(kind)), m_kind(kind), m_context(context), m_statement(statement)
    {
    }
    DbFailureKind kind() const { return m_kind; }
    // Where it happened ("Error al leer el registro del proceso"), as the log line says.
    const QString &context() const { return m_context; }
    // The statement that failed, when there was one.
    const QString &statement() const { return m_statement; }

private:
    DbFailureKind m_kind;
    QString m_context, m_statement;
};

// Writes the log line of `error` (failureLogLine) as a warning of the server; its kind.
DbFailureKind logFailure(const QString &context, const QSqlError &error, const QString &statement = {},
                         const QString &sqliteFile = {});

// Logs `error` (logFailure) and throws its DatabaseFailure.
[[noreturn]] void raiseFailure(const QString &context, const QSqlError &error, const QString &statement = {},
                               const QString &sqliteFile = {});

} // namespace server
