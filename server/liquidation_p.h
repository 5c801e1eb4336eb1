#pragma once
// What the files of the liquidation share and nothing else uses: the context of its error texts,
// the thread number of its log entries and the failure of one of its statements.

#include <QString>

class QSqlQuery;

namespace server {

// The prefix of every error of a run.
inline const QString LiquidationContext = QStringLiteral("Error en la liquidación");

// The thread number of the run's log entries: the server liquidates a run on one thread. The
// library's own log writer numbers its rows RMT_ERRO 0; the server's entries start at 1.
constexpr int RunLogThread = 1;

// Raises the database error of a statement of the run.
[[noreturn]] void failStatement(const QSqlQuery &query);

} // namespace server
