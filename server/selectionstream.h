#pragma once
// The selection of a run, read as a stream on a connection of its own, so that its rows are never all
// in memory and the run's commits on the writing connection do not disturb it. Its count and its rows
// come from one snapshot of the database, a read transaction. On PostgreSQL the stream reads in that
// snapshot, which ends when the stream goes. On SQLite a reader's snapshot keeps the write-ahead log
// from being checkpointed, so that it would grow with every commit of the run: the rows are copied in
// the snapshot into a table of the connection's temporary database (a file of its own, outside the
// log), the snapshot ends at once and the log is checkpointed and truncated, and again when the
// stream goes.

#include "server/database.h"
#include "server/voucher.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantList>

#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace server {

class SelectionStream {
public:
    // The selection of `values` (selectionValues()) on `reader`, which no one else uses meanwhile.
    SelectionStream(QSqlDatabase reader, Dialect dialect, const QVariantList &values);
    ~SelectionStream();
    SelectionStream(const SelectionStream &) = delete;
    SelectionStream &operator=(const SelectionStream &) = delete;

    // Assignments in the selection, counted in the stream's snapshot.
    qint64 total() const { return m_total; }

    // The next row into `a`, in employee, contract and assignment order; false at the end.
    bool next(Assignment &a);

private:
    struct Snapshot {
        Snapshot(QSqlDatabase &db, Dialect dialect);
        ~Snapshot();
        QSqlDatabase &db;
        Dialect dialect;
    };
    QSqlDatabase m_db;
    std::optional<Snapshot> m_snapshot;
    QSqlQuery m_query; // the rows on PostgreSQL
    // The rows of the copy on SQLite, read on the connection's own handle.
    sqlite3 *m_sqlite = nullptr;
    struct Finalize {
        void operator()(sqlite3_stmt *statement) const;
    };
    std::unique_ptr<sqlite3_stmt, Finalize> m_rows;
    QString m_rowsSql;
    qint64 m_total = 0;
    bool m_copied = false; // the rows are read from the temporary copy
};

} // namespace server
