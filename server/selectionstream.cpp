#include "server/selectionstream.h"

#include "server/knownstatements.h"
#include "server/liquidation_p.h"
#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

#include <QSqlError>

namespace server {

namespace {

// The temporary copy of a run's selection on SQLite; the reader connection carries one run at a time.
const QString Copy = QStringLiteral("temp.qnm_seleccion");

// Copies what the write-ahead log holds into the database and empties the log, when that can be done
// at once: a writer or a reader of an older snapshot on another connection leaves it for later
// (SQLite's own checkpoints after commits, or the next run's).
void checkpoint(QSqlDatabase &db)
{
    QSqlQuery query(db);
    int waitMs = 0;
    if (query.exec("PRAGMA busy_timeout") && query.next())
        waitMs = query.value(0).toInt();
    query.exec("PRAGMA busy_timeout = 100");
    query.exec("PRAGMA main.wal_checkpoint(TRUNCATE)");
    query.finish();
    query.exec(QString("PRAGMA busy_timeout = %1").arg(waitMs));
}

rtl::TDateTime dateColumn(const QVariant &value)
{
    rtl::TDateTime result = 0;
    if (!readSqlDate(value, result))
        throw rtl::EDatabaseError(LiquidationContext + ": fecha no válida en la base de datos: " + value.toString());
    return result;
}

} // namespace

SelectionStream::Snapshot::Snapshot(QSqlDatabase &db, Dialect dialect) : db(db), dialect(dialect)
{
    QSqlQuery begin(db);
    if (!begin.exec(dialect == Dialect::Sqlite ? "BEGIN" : "START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"))
        failStatement(begin);
}

SelectionStream::Snapshot::~Snapshot()
{
    // The snapshot only read the database (on SQLite it wrote the temporary copy, which stays).
    QSqlQuery end(db);
    end.exec(dialect == Dialect::Sqlite ? "COMMIT" : "ROLLBACK");
}

SelectionStream::SelectionStream(QSqlDatabase reader, Dialect dialect, const QVariantList &values)
    : m_db(reader), m_query(m_db)
{
    m_snapshot.emplace(m_db, dialect);
    {
        // Not forward-only: its whole (one-row) result is taken at once, so the connection is free
        // for the stream that follows.
        QSqlQuery count(m_db);
        if (!count.prepare(selectionCountQuery()))
            failStatement(count);
        for (int i = 0; i < values.size(); ++i)
            count.bindValue(i, values[i]);
        if (!count.exec())
            failStatement(count);
        m_total = count.next() ? count.value(0).toLongLong() : 0;
    }
    if (dialect == Dialect::Postgres) {
        m_query = execute(m_db, liquidationQuery(), values, LiquidationContext);
        return;
    }
    execute(m_db, "DROP TABLE IF EXISTS " + Copy, {}, LiquidationContext);
    execute(m_db, "CREATE TABLE " + Copy + " AS " + liquidationQuery(), values, LiquidationContext);
    m_copied = true;
    m_snapshot.reset();
    checkpoint(m_db);
    m_query = execute(m_db, "SELECT * FROM " + Copy + " ORDER BY rowid", {}, LiquidationContext);
}

SelectionStream::~SelectionStream()
{
    m_query.finish();
    m_snapshot.reset();
    if (m_copied) {
        QSqlQuery(m_db).exec("DROP TABLE IF EXISTS " + Copy);
        // The run's commits are all in: the log is emptied now rather than at the next write.
        checkpoint(m_db);
    }
}

bool SelectionStream::next(Assignment &a)
{
    if (!m_query.next()) {
        if (m_query.lastError().isValid())
            failStatement(m_query);
        return false;
    }
    a.employee = m_query.value(0).toLongLong();
    a.names = m_query.value(1).toString();
    a.surnames = m_query.value(2).toString();
    a.contract = m_query.value(3).toString();
    a.sequence = m_query.value(4).toInt();
    a.begin = dateColumn(m_query.value(5));
    a.end = dateColumn(m_query.value(6));
    a.monthly = m_query.value(7);
    a.hasContract = !m_query.value(8).isNull();
    a.hired = 0;
    a.retired.reset();
    if (a.hasContract) {
        a.hired = dateColumn(m_query.value(9));
        const QVariant retired = m_query.value(10);
        if (!retired.isNull())
            a.retired = dateColumn(retired);
    }
    return true;
}

} // namespace server
