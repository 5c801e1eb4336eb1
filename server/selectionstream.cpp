#include "server/selectionstream.h"

#include "server/knownstatements.h"
#include "server/liquidation_p.h"
#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

#include <QSqlError>

#include <sqlite3.h>

#include <algorithm>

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
    if (dialect == Dialect::Postgres) {
        {
            // Gone before the stream starts, so the connection is free for it.
            QSqlQuery count(m_db);
            if (!count.prepare(selectionCountQuery()))
                failStatement(count);
            for (int i = 0; i < values.size(); ++i)
                count.bindValue(i, values[i]);
            if (!count.exec())
                failStatement(count);
            m_total = count.next() ? count.value(0).toLongLong() : 0;
        }
        m_query = execute(m_db, liquidationQuery(SelectionDates::AsText), values, LiquidationContext);
        return;
    }
    execute(m_db, "DROP TABLE IF EXISTS " + Copy, {}, LiquidationContext);
    execute(m_db, "CREATE TABLE " + Copy + " AS " + liquidationQuery(), values, LiquidationContext);
    {
        // The copy is the count: a table one statement filled numbers its rows 1 to n, and its
        // largest number is read off its last page (counting the selection's join again would cost
        // as much as the copy).
        QSqlQuery count = execute(m_db, "SELECT MAX(rowid) FROM " + Copy, {}, LiquidationContext);
        m_total = count.next() ? count.value(0).toLongLong() : 0;
    }
    m_copied = true;
    m_snapshot.reset();
    checkpoint(m_db);
    // Read with the library's own calls: each value straight from its stored form.
    m_rowsSql = "SELECT * FROM " + Copy + " ORDER BY rowid";
    m_sqlite = sqliteHandle(m_db);
    const QByteArray text = m_rowsSql.toUtf8();
    sqlite3_stmt *rows = nullptr;
    const int code = sqlite3_prepare_v2(m_sqlite, text.constData(), int(text.size()), &rows, nullptr);
    if (code != SQLITE_OK)
        failSqlite(m_sqlite, code, m_rowsSql);
    m_rows.reset(rows);
}

SelectionStream::~SelectionStream()
{
    m_query.finish();
    m_rows.reset();
    m_snapshot.reset();
    if (m_copied) {
        QSqlQuery(m_db).exec("DROP TABLE IF EXISTS " + Copy);
        // The run's commits are all in: the log is emptied now rather than at the next write.
        checkpoint(m_db);
    }
}

namespace {

// A column of the row `rows` stands on, as Qt's driver gives it.
QVariant columnValue(sqlite3_stmt *rows, int column)
{
    switch (sqlite3_column_type(rows, column)) {
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(rows, column)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(rows, column));
    case SQLITE_NULL: return QVariant();
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(rows, column)), sqlite3_column_bytes(rows, column));
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(rows, column)),
                                 sqlite3_column_bytes(rows, column));
    }
}

// A row's columns as the driver gives them, a QVariant each from `value(i)`.
template <typename Value>
class DriverColumns {
public:
    explicit DriverColumns(Value value) : m_value(std::move(value)) {}

    qint64 integer(int column) const { return m_value(column).toLongLong(); }
    int integer32(int column) const { return m_value(column).toInt(); }
    QString text(int column) const { return m_value(column).toString(); }
    bool isNull(int column) const { return m_value(column).isNull(); }
    rtl::TDateTime date(int column) const { return dateColumn(m_value(column)); }
    QVariant variant(int column) const { return m_value(column); }

private:
    Value m_value;
};

// The columns of the row `rows` stands on, straight from their stored form where it is the usual
// one (an integer employee, texts, ASCII dates), each value as the driver's QVariant would have
// given it; anything else goes the driver's way.
class StoredColumns {
public:
    explicit StoredColumns(sqlite3_stmt *rows)
        : m_rows(rows), m_driver(DriverValue{rows})
    {
    }

    qint64 integer(int column) const
    {
        return type(column) == SQLITE_INTEGER ? qint64(sqlite3_column_int64(m_rows, column)) : m_driver.integer(column);
    }
    int integer32(int column) const
    {
        return type(column) == SQLITE_INTEGER ? sqlite3_column_int(m_rows, column) : m_driver.integer32(column);
    }
    QString text(int column) const
    {
        if (type(column) != SQLITE_TEXT)
            return m_driver.text(column);
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_rows, column)),
                                 sqlite3_column_bytes(m_rows, column));
    }
    bool isNull(int column) const { return type(column) == SQLITE_NULL; }
    rtl::TDateTime date(int column) const
    {
        if (type(column) == SQLITE_TEXT) {
            const QByteArrayView bytes(reinterpret_cast<const char *>(sqlite3_column_text(m_rows, column)),
                                       sqlite3_column_bytes(m_rows, column));
            rtl::TDateTime result = 0;
            // Read as bytes only when each byte is a character, so positions mean the same.
            if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })
                && readSqlDateText(bytes, result))
                return result;
        }
        return m_driver.date(column);
    }
    QVariant variant(int column) const { return m_driver.variant(column); }

private:
    struct DriverValue {
        sqlite3_stmt *rows;
        QVariant operator()(int column) const { return columnValue(rows, column); }
    };
    int type(int column) const { return sqlite3_column_type(m_rows, column); }

    sqlite3_stmt *m_rows;
    DriverColumns<DriverValue> m_driver;
};

// The assignment of a row whose columns `c` gives.
template <typename Columns>
void read(Assignment &a, const Columns &c)
{
    a.employee = c.integer(0);
    a.names = c.text(1);
    a.surnames = c.text(2);
    a.contract = c.text(3);
    a.sequence = c.integer32(4);
    a.begin = c.date(5);
    a.end = c.date(6);
    a.monthly = c.variant(7);
    a.hasContract = !c.isNull(8);
    a.hired = 0;
    a.retired.reset();
    if (a.hasContract) {
        a.hired = c.date(9);
        if (!c.isNull(10))
            a.retired = c.date(10);
    }
}

} // namespace

void SelectionStream::Finalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

bool SelectionStream::next(Assignment &a)
{
    if (m_rows) {
        const int step = sqlite3_step(m_rows.get());
        if (step == SQLITE_DONE)
            return false;
        if (step != SQLITE_ROW)
            failSqlite(m_sqlite, step, m_rowsSql);
        read(a, StoredColumns(m_rows.get()));
        return true;
    }
    if (!m_query.next()) {
        if (m_query.lastError().isValid())
            failStatement(m_query);
        return false;
    }
    read(a, DriverColumns([this](int column) { return m_query.value(column); }));
    return true;
}

} // namespace server
