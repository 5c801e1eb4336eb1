#include "server/selectionstream.h"

#include "server/knownstatements.h"
#include "server/liquidation_p.h"
#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

#include <QSqlError>

namespace server {

namespace {

rtl::TDateTime dateColumn(const QVariant &value)
{
    rtl::TDateTime result = 0;
    if (!readSqlDate(value, result))
        throw rtl::EDatabaseError(LiquidationContext + ": fecha no válida en la base de datos: " + value.toString());
    return result;
}

} // namespace

SelectionStream::Snapshot::Snapshot(QSqlDatabase &db, Dialect dialect) : db(db)
{
    QSqlQuery begin(db);
    if (!begin.exec(dialect == Dialect::Sqlite ? "BEGIN" : "START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"))
        failStatement(begin);
}

SelectionStream::Snapshot::~Snapshot()
{
    // The snapshot only read: nothing to keep.
    QSqlQuery end(db);
    end.exec("ROLLBACK");
}

SelectionStream::SelectionStream(QSqlDatabase reader, Dialect dialect, const QVariantList &values)
    : m_db(reader), m_snapshot(m_db, dialect), m_query(m_db)
{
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
    m_query = execute(m_db, liquidationQuery(), values, LiquidationContext);
}

SelectionStream::~SelectionStream()
{
    m_query.finish();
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
