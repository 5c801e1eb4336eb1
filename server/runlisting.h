#pragma once
// The runs as an operator sees them without the desktop: `qnmactva-server --runs` lists the recent
// process records (GN_RGPRO) and, for one company and process number, that run with the error entries
// of its log (GN_DLOGE). It only reads: the connection is put in read-only mode first.

#include "server/database.h"

#include <QDate>
#include <QTextStream>

namespace server {

struct RunsQuery {
    int company = 0; // 0: every company
    int process = 0; // 0: the recent runs; else this run of `company` with its errors
    QDate since;     // the runs started on that day or later (null: any)
};

// The most recent runs the listing shows; older ones are counted, not shown.
inline constexpr int MaxListedRuns = 200;

// Writes the listing or the run to `out`, in Spanish. Returns the program's exit status: 0, or 1
// when the run asked for does not exist. EDatabaseError when the database cannot be read.
int printRuns(QSqlDatabase &db, Dialect dialect, const RunsQuery &query, QTextStream &out);

// A process record's state as a word: T terminado, E fallido, D detenido, I interrumpido, P en curso.
QString runStateWord(const QString &state);

} // namespace server
