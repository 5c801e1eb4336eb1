#pragma once
// The selection of a run, read as a stream on a connection of its own, so that its rows are never all
// in memory and the run's commits on the writing connection do not disturb it. Its count and its rows
// come from one snapshot of the database, a read transaction ended when the stream goes.

#include "server/database.h"
#include "server/voucher.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantList>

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
    };
    QSqlDatabase m_db;
    Snapshot m_snapshot;
    QSqlQuery m_query;
    qint64 m_total = 0;
};

} // namespace server
