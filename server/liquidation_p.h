#pragma once
// What the files of the liquidation share and nothing else uses: the context of its error texts,
// the thread number of its log entries and the failure of one of its statements.

#include <QString>

class QSqlDatabase;
class QSqlQuery;
struct sqlite3;

namespace server {

// The prefix of every error of a run.
inline const QString LiquidationContext = QStringLiteral("Error en la liquidación");

// The thread number of the run's log entries: the server liquidates a run on one thread. The
// library's own log writer numbers its rows RMT_ERRO 0; the server's entries start at 1.
constexpr int RunLogThread = 1;

// Raises the database error of a statement of the run.
[[noreturn]] void failStatement(const QSqlQuery &query);

// The SQLite library's handle of a connection of the run, for the statements it runs on it directly.
sqlite3 *sqliteHandle(QSqlDatabase &db);
// Raises the error `code` of statement `sql`, run on `db` directly, as the driver raises its own.
[[noreturn]] void failSqlite(sqlite3 *db, int code, const QString &sql);

} // namespace server
