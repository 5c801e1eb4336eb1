#pragma once
// What the database driver itself knows about an open Qt SQL connection, asked through the driver's
// handle (QSqlDriver::handle()) instead of guessed from the statements sent:
//
//   if (sql::transactionState(db) == sql::TransactionState::Open) ...   // libpq / sqlite3 say so
//   if (sql::sessionLost(db)) reopen();                                  // before the next request
//
// PostgreSQL: PQtransactionStatus and PQstatus of the libpq connection; a session the server ended
// while the connection was idle (restart, pg_terminate_backend, failover) is noticed by looking,
// without waiting, whether the server has sent anything (its last error, or the end of the stream).
// SQLite: sqlite3_get_autocommit. Other drivers (ODBC, OCI) answer Unknown and never "lost".
// Everything here is local: no statement reaches the database.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace sql {

enum class TransactionState {
    Idle,    // no transaction: every statement commits by itself
    Open,    // a transaction is open (PostgreSQL: also while a statement of it runs)
    Failed,  // PostgreSQL: a statement of the open transaction failed; only ROLLBACK is accepted
    Unknown, // the driver cannot say, or the session is gone
};

TransactionState transactionState(const QSqlDatabase &db);

// Whether the database session behind `db` is gone, so that the next statement would fail: the
// driver already knows (a failed statement found the server gone), or the idle connection has
// input waiting that turns out to be the server's farewell. False for a session in good order and
// for drivers that cannot tell. Call it between statements only (never while a result is read).
bool sessionLost(const QSqlDatabase &db);

// Whether the failure `error` of a statement on `db` was the loss of its session (the statement
// may or may not have reached the database).
bool lostSession(const QSqlDatabase &db, const QSqlError &error);

// The failure of a statement on `db` as the driver knows it. Qt's QSqlQuery refuses a statement on
// a connection whose session the driver already found gone ("database not open") and leaves no
// error at all; the reason was met, and only warned about, by whatever last reached the database
// (often the release of an earlier prepared statement). Then this is a connection error with what
// libpq last said on PostgreSQL ("terminating connection due to administrator command"), or that
// the session is closed elsewhere. Any other `error` comes back as it is.
QSqlError statementError(const QSqlDatabase &db, const QSqlError &error);
// The same for the last statement of `query`.
QSqlError statementError(const QSqlQuery &query);

// Whether `sql` only reads: its first word (after blanks and comments) is SELECT, VALUES, SHOW or
// WITH without a writing statement in it, and it takes no row lock (FOR UPDATE / FOR SHARE). Such a
// statement may be sent again when its session was lost before it answered.
bool isReadOnlyStatement(const QString &sql);

} // namespace sql
