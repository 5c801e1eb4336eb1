#include "server/liquidation.h"

#include "server/database.h"
#include "server/knownstatements.h"
#include "server/pgarray.h"
#include "server/sqlvalues.h"

#include "UGnLibre/calendar/gnlibrecalendario.h"

#include "platform/rtl/exception.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <variant>

namespace server {

Q_LOGGING_CATEGORY(lcLiquidation, "qnmactva.server")

namespace {

const QString Context = "Error en la liquidación";

// The thread number of the run's log entries: the server liquidates a run on one thread. The
// library's own log writer numbers its rows RMT_ERRO 0; the server's entries start at 1.
constexpr int LogThread = 1;
// An entry of the log is cut to this many characters, as the library's entries are.
constexpr int EntryLength = 1024;
// Rows of one multi-row statement at most (2^Log2MaxRows), and values of one row at most: 64 x 14
// values stay under SQLite's oldest limit of 999 bound values.
constexpr int Log2MaxRows = 6, MaxRowsPerStatement = 1 << Log2MaxRows, MaxColumns = 14;

struct Assignment {
    qint64 employee = 0;
    QString names, surnames; // for the process record
    QString contract;
    int sequence = 0;
    rtl::TDateTime begin = 0, end = 0; // FEC_IENC, FEC_FENC
    QVariant monthly;                  // VAL_ENCA as stored
    bool hasContract = false;
    rtl::TDateTime hired = 0;
    std::optional<rtl::TDateTime> retired;

    QString name() const { return (names.trimmed() + ' ' + surnames.trimmed()).trimmed().left(60); }
};

// What one assignment earns in the period.
struct Earned {
    rtl::TDateTime start = 0, finish = 0;
    int days = 0;         // commercial days
    long double value = 0; // commissary value, rounded
};

rtl::TDateTime day(rtl::TDateTime value)
{
    return std::floor(value);
}

rtl::TDateTime dateColumn(const QVariant &value)
{
    rtl::TDateTime result = 0;
    if (!readSqlDate(value, result))
        throw rtl::EDatabaseError(Context + ": fecha no válida en la base de datos: " + value.toString());
    return result;
}

// The monthly value as a number, or the reason why the stored value is none.
std::variant<double, QString> monthlyValue(const QVariant &stored)
{
    if (stored.isNull())
        return QString("el encargo no tiene valor mensual.");
    bool ok = false;
    const double value = stored.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return QString("el valor mensual del encargo no es un número válido (%1).").arg(stored.toString().left(40));
    if (value < 0)
        return QString("el valor mensual del encargo es negativo (%1).").arg(value, 0, 'f', 2);
    return value;
}

// The commissary of one assignment: its monthly value for the commercial days that lie inside the
// period, inside the assignment and inside the contract, rounded half up to whole pesos. Or the
// reason why it cannot be liquidated.
std::variant<Earned, QString> evaluate(const Assignment &a, rtl::TDateTime from, rtl::TDateTime to,
                                       const TGnLibreCalendario &calendar)
{
    if (!a.hasContract)
        return QString("el contrato no existe en la empresa.");
    const std::variant<double, QString> monthly = monthlyValue(a.monthly);
    if (const QString *reason = std::get_if<QString>(&monthly))
        return *reason;
    if (day(a.end) < day(a.begin))
        return QString("la fecha final del encargo (%1) es anterior a la inicial (%2).")
            .arg(displayDate(a.end), displayDate(a.begin));
    if (a.retired && day(*a.retired) < from)
        return QString("el contrato terminó el %1, antes del periodo.").arg(displayDate(*a.retired));

    Earned e;
    e.start = std::max({day(a.begin), from, day(a.hired)});
    e.finish = std::min(day(a.end), to);
    if (a.retired)
        e.finish = std::min(e.finish, day(*a.retired));
    if (e.finish < e.start)
        return QString("el encargo no tiene días dentro del periodo del %1 al %2.").arg(displayDate(from), displayDate(to));
    e.days = calendar.DiasEntre(e.start, e.finish, "C");
    e.value = calendar.RedondearValor(static_cast<long double>(std::get<double>(monthly)) * e.days / 30, 1, trNormal);
    return e;
}

[[noreturn]] void fail(const QSqlQuery &query)
{
    throw rtl::EDatabaseError(Context + ": " + driverText(query.lastError()));
}

// The selection of the run, read as a stream on a connection of its own, so that its rows are never
// all in memory and the run's commits on the writing connection do not disturb it. Its count and its
// rows come from one snapshot of the database.
class Selection {
public:
    Selection(QSqlDatabase reader, Dialect dialect, const QVariantList &values)
        : m_db(reader), m_snapshot(m_db, dialect), m_query(m_db)
    {
        {
            // Not forward-only: its whole (one-row) result is taken at once, so the connection is
            // free for the stream that follows.
            QSqlQuery count(m_db);
            if (!count.prepare(selectionCountQuery()))
                fail(count);
            for (int i = 0; i < values.size(); ++i)
                count.bindValue(i, values[i]);
            if (!count.exec())
                fail(count);
            m_total = count.next() ? count.value(0).toLongLong() : 0;
        }
        m_query = execute(m_db, liquidationQuery(), values, Context);
    }
    ~Selection() { m_query.finish(); }
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;

    qint64 total() const { return m_total; }

    // The next row into `a`; false at the end.
    bool next(Assignment &a)
    {
        if (!m_query.next()) {
            if (m_query.lastError().isValid())
                fail(m_query);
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

private:
    // The read transaction that holds the snapshot, ended when the selection goes (it only read).
    struct Snapshot {
        Snapshot(QSqlDatabase &db, Dialect dialect) : db(db)
        {
            QSqlQuery begin(db);
            if (!begin.exec(dialect == Dialect::Sqlite ? "BEGIN"
                                                       : "START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"))
                fail(begin);
        }
        ~Snapshot()
        {
            QSqlQuery end(db);
            end.exec("ROLLBACK");
        }
        QSqlDatabase &db;
    };
    QSqlDatabase m_db;
    Snapshot m_snapshot;
    QSqlQuery m_query;
    qint64 m_total = 0;
};

// Placeholder names, made once: binding by a ready name costs a lookup, where binding by position
// formats a name for every value.
const QString &placeholder(int row, int column)
{
    static const QVector<QStringList> names = [] {
        QVector<QStringList> all(MaxRowsPerStatement);
        for (int r = 0; r < MaxRowsPerStatement; ++r)
            for (int c = 0; c < MaxColumns; ++c)
                all[r] << QString(":r%1c%2").arg(r).arg(c);
        return all;
    }();
    return names[row][column];
}

const QString &constantPlaceholder(int column)
{
    static const QStringList names = [] {
        QStringList all;
        for (int c = 0; c < MaxColumns; ++c)
            all << QString(":k%1").arg(c);
        return all;
    }();
    return names[column];
}

// A statement over several rows of values, prepared once for each number of rows it is run with
// (powers of two, so a run prepares a handful) and reused for the whole run. `rowsText` gives the
// text that stands for n rows, whose values are named placeholder(r, c); `constants` values are
// named constantPlaceholder(c) and appear once.
class MultiRow {
public:
    using RowsText = QString (*)(int rows);
    MultiRow(QSqlDatabase &db, QString head, RowsText rowsText, QString tail, int columns)
        : m_db(db), m_head(std::move(head)), m_tail(std::move(tail)), m_rowsText(rowsText), m_columns(columns)
    {
    }

    // Runs the statement for `rows` (each of `columns` values) in pieces of at most
    // MaxRowsPerStatement; `each` sees every piece's query after it ran (for RETURNING rows).
    template <typename Each>
    void run(const QVariantList &constants, const QVector<QVariant> &rows, Each &&each)
    {
        const int count = int(rows.size()) / m_columns;
        for (int done = 0; done < count;) {
            int piece = MaxRowsPerStatement;
            while (piece > count - done)
                piece /= 2;
            QSqlQuery &q = query(piece);
            for (int c = 0; c < constants.size(); ++c)
                q.bindValue(constantPlaceholder(c), constants[c]);
            const QVariant *values = rows.constData() + qsizetype(done) * m_columns;
            for (int r = 0; r < piece; ++r)
                for (int c = 0; c < m_columns; ++c)
                    q.bindValue(placeholder(r, c), values[r * m_columns + c]);
            if (!q.exec())
                fail(q);
            each(q);
            q.finish();
            done += piece;
        }
    }
    void run(const QVariantList &constants, const QVector<QVariant> &rows)
    {
        run(constants, rows, [](QSqlQuery &) {});
    }

private:
    QSqlQuery &query(int rows)
    {
        int slot = 0;
        while ((1 << slot) < rows)
            ++slot;
        std::optional<QSqlQuery> &q = m_prepared[slot];
        if (!q) {
            const QString sql = m_head + m_rowsText(rows) + m_tail;
            q.emplace(m_db);
            q->setForwardOnly(true);
            if (!q->prepare(sql))
                fail(*q);
        }
        return *q;
    }

    QSqlDatabase &m_db;
    const QString m_head, m_tail;
    const RowsText m_rowsText;
    const int m_columns;
    std::array<std::optional<QSqlQuery>, Log2MaxRows + 1> m_prepared;
};

QString values(int row, int columns)
{
    QString text = "(";
    for (int c = 0; c < columns; ++c)
        text += (c ? ", " : "") + placeholder(row, c);
    return text + ")";
}

template <int Columns> QString valueRows(int rows)
{
    QStringList all;
    for (int r = 0; r < rows; ++r)
        all << values(r, Columns);
    return all.join(", ");
}

// The statements that pick the rows of several contracts name each employee twice, once in a list
// that lets both databases search the key's index by employee (neither does for an OR of pairs
// alone), once beside its contract: values employee, employee, contract.
constexpr int ContractColumns = 3;
QString contracts(int rows)
{
    QStringList employees, pairs;
    for (int r = 0; r < rows; ++r) {
        employees << placeholder(r, 0);
        pairs << "(COD_EMPL = " + placeholder(r, 1) + " AND NRO_CONT = " + placeholder(r, 2) + ")";
    }
    return "COD_EMPL IN (" + employees.join(", ") + ") AND (" + pairs.join(" OR ") + ")";
}

// The voucher of one employee and contract, summed over its assignments as they are read.
struct Voucher {
    qint64 employee = 0;
    QString contract;
    bool any = false; // at least one assignment could be liquidated
    int days = 0;
    long double commissary = 0;
    rtl::TDateTime start = 0, finish = 0;

    void add(const Earned &e)
    {
        start = any ? std::min(start, e.start) : e.start;
        finish = any ? std::max(finish, e.finish) : e.finish;
        days += e.days;
        commissary += e.value;
        any = true;
    }
};

// Rows of one statement at most on PostgreSQL, where each column of a group of rows travels as one
// array: a commit's contracts (2,000 by default) in one statement each.
constexpr int ColumnRows = 4096;

// A prepared statement of PostgreSQL run with named values.
class Prepared {
public:
    Prepared(QSqlDatabase &db, const QString &sql) : m_query(db)
    {
        m_query.setForwardOnly(true);
        if (!m_query.prepare(sql))
            fail(m_query);
    }
    QSqlQuery &run(std::initializer_list<std::pair<const char *, QVariant>> values)
    {
        for (const auto &[name, value] : values)
            m_query.bindValue(QString::fromLatin1(name), value);
        if (!m_query.exec())
            fail(m_query);
        return m_query;
    }
    void finish() { m_query.finish(); }

private:
    QSqlQuery m_query;
};

// The contracts a PostgreSQL statement picks: a join with the arrays :e (employees) and :c
// (contracts) of the same length, with :l, 1 where the contract is liquidated and 0 where not.
const QString FlaggedContracts =
    " unnest(CAST(:e AS bigint[]), CAST(:c AS varchar[]), CAST(:l AS integer[])) AS u(e, c, l)";

// The writes of the run on PostgreSQL, with the same outcome as the multi-row ones and every column
// of a group of rows as one array parameter: a group costs two executions (allowances and the
// vouchers no longer due, then the vouchers) instead of five per 64 rows.
class ColumnWriter {
public:
    explicit ColumnWriter(QSqlDatabase &db)
        : m_customPlans(db, "SELECT set_config('plan_cache_mode', 'force_generic_plan', true)"),
          // One pass over the contracts' allowances instead of a release followed by a collect: an
          // allowance this payment date had paid that is collected again is updated once (its index
          // keys unchanged), the others are released, the overdue ones of a liquidated contract
          // (:l 1) collected; user and time are the same either way. The vouchers of the contracts
          // that keep none go in the same statement; those of the others are overwritten below.
          m_allowances(db, "WITH d AS (DELETE FROM NM_TIQUE t USING" + FlaggedContracts
                               + " WHERE u.l = 0 AND t.COD_EMPR = CAST(:k0 AS smallint)"
                                 " AND t.FEC_PAGO = CAST(:k1 AS timestamp) AND t.COD_EMPL = u.e AND t.NRO_CONT = u.c)"
                                 " UPDATE NM_VIATI v SET FEC_PAGV = CASE WHEN u.l = 1 AND v.FEC_VIAT <= CAST(:k2 AS timestamp)"
                                 " THEN CAST(:k1 AS timestamp) END, ACT_USUA = :k3, ACT_HORA = CAST(:k4 AS timestamp) FROM"
                               + FlaggedContracts
                               + " WHERE v.COD_EMPR = CAST(:k0 AS smallint) AND v.COD_EMPL = u.e AND v.NRO_CONT = u.c"
                                 " AND (v.FEC_PAGV = CAST(:k1 AS timestamp) OR (u.l = 1 AND v.FEC_PAGV IS NULL"
                                 " AND v.FEC_VIAT <= CAST(:k2 AS timestamp)))"
                                 " RETURNING v.COD_EMPL, v.NRO_CONT, v.VAL_VIAT, v.FEC_PAGV IS NOT NULL"),
          m_insert(db, "INSERT INTO NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA, DIA_COME,"
                       " VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA, ACT_HORA, ACT_ESTA)"
                       " SELECT CAST(:k0 AS smallint), u.e, u.c, CAST(:k1 AS timestamp), u.s, u.f, u.d, u.v, u.w, u.t,"
                       " CAST(:k2 AS integer), CAST(:k3 AS varchar), CAST(:k4 AS timestamp), 'A'"
                       " FROM unnest(CAST(:e AS bigint[]), CAST(:c AS varchar[]), CAST(:s AS timestamp[]),"
                       " CAST(:f AS timestamp[]), CAST(:d AS integer[]), CAST(:v AS float8[]), CAST(:w AS float8[]),"
                       " CAST(:t AS float8[])) AS u(e, c, s, f, d, v, w, t)"
                       " ON CONFLICT (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO) DO UPDATE SET FEC_INIC = excluded.FEC_INIC,"
                       " FEC_FINA = excluded.FEC_FINA, DIA_COME = excluded.DIA_COME, VAL_COMI = excluded.VAL_COMI,"
                       " VAL_VIAT = excluded.VAL_VIAT, VAL_TOTA = excluded.VAL_TOTA, RMT_IPRO = excluded.RMT_IPRO,"
                       " ACT_USUA = excluded.ACT_USUA, ACT_HORA = excluded.ACT_HORA, ACT_ESTA = excluded.ACT_ESTA"),
          m_errors(db, "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                       " FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO)"
                       " SELECT CAST(:k0 AS varchar), CAST(:k1 AS timestamp), 'A', CAST(:k2 AS smallint),"
                       " CAST(:k3 AS integer), CAST(:k4 AS varchar), CAST(:k5 AS varchar), CAST(:k6 AS timestamp),"
                       " u.n, CAST(:k7 AS integer), u.t FROM unnest(CAST(:n AS integer[]), CAST(:t AS text[])) AS u(n, t)")
    {
    }

    void addError(int number, const QString &entry)
    {
        m_errorNumbers.add(number);
        m_errorTexts.add(entry);
    }
    int errors() const { return m_errorNumbers.size(); }

    void writeVouchers(const std::vector<Voucher> &vouchers, const LiquidationRequest &r, const QString &payment,
                       const QString &cutoff, const QString &now, int &written, double &amount)
    {
        PgArray employees, contractNumbers, liquidated, liquidatedEmployees, liquidatedContracts;
        for (const Voucher &v : vouchers) {
            employees.add(v.employee);
            contractNumbers.add(v.contract);
            liquidated.add(v.any ? 1 : 0);
            if (v.any) {
                liquidatedEmployees.add(v.employee);
                liquidatedContracts.add(v.contract);
            }
        }
        // One plan for any arrays, made once: planned for each array at hand (as the first runs of a
        // statement are), the joins scan the vouchers or allowances whole, and on tables that grow
        // faster than they are analysed once per contract.
        m_customPlans.run({});
        m_customPlans.finish();
        QHash<QPair<qint64, QString>, double> allowances;
        QSqlQuery &q = m_allowances.run({{":k0", r.company}, {":k1", payment}, {":k2", cutoff}, {":k3", r.user},
                                         {":k4", now}, {":e", employees.text()}, {":c", contractNumbers.text()},
                                         {":l", liquidated.text()}});
        while (q.next())
            if (q.value(3).toBool())
                allowances[{q.value(0).toLongLong(), q.value(1).toString()}] += q.value(2).toDouble();
        m_allowances.finish();
        if (liquidatedEmployees.size() == 0)
            return;

        PgArray starts, finishes, days, values, collected, totals;
        for (const Voucher &v : vouchers) {
            if (!v.any)
                continue;
            const double value = static_cast<double>(v.commissary);
            const double allowance = allowances.value({v.employee, v.contract});
            starts.add(sqlDateText(v.start));
            finishes.add(sqlDateText(v.finish));
            days.add(v.days);
            values.add(value);
            collected.add(allowance);
            totals.add(value + allowance);
            ++written;
            amount += value + allowance;
        }
        m_insert.run({{":k0", r.company}, {":k1", payment}, {":k2", r.process}, {":k3", r.user}, {":k4", now},
                      {":e", liquidatedEmployees.text()}, {":c", liquidatedContracts.text()}, {":s", starts.text()},
                      {":f", finishes.text()}, {":d", days.text()}, {":v", values.text()}, {":w", collected.text()},
                      {":t", totals.text()}});
        m_insert.finish();
    }

    void writeErrors(const LiquidationRequest &r, const QString &payment, const QString &now)
    {
        if (m_errorNumbers.size() == 0)
            return;
        m_errors.run({{":k0", r.user}, {":k1", now}, {":k2", r.company}, {":k3", r.process}, {":k4", r.user},
                      {":k5", r.program}, {":k6", payment}, {":k7", LogThread}, {":n", m_errorNumbers.text()},
                      {":t", m_errorTexts.text()}});
        m_errors.finish();
        m_errorNumbers.clear();
        m_errorTexts.clear();
    }

private:
    Prepared m_customPlans, m_allowances, m_insert, m_errors;
    PgArray m_errorNumbers, m_errorTexts;
};

// The writes of the run, gathered and sent several rows per statement: for a group of contracts
// their old vouchers are deleted, the allowances those had collected released, the overdue ones
// collected and the new vouchers inserted, in that order, exactly as contract by contract; error
// entries go the same way. Everything stays inside the transaction the caller has open.
class Writer {
public:
    Writer(QSqlDatabase &db, Dialect dialect, const LiquidationRequest &request, const QString &payment,
           const QString &cutoff, const QString &now)
        : m_request(request), m_payment(payment), m_cutoff(cutoff), m_now(now),
          m_delete(db, "DELETE FROM NM_TIQUE WHERE COD_EMPR = :k0 AND FEC_PAGO = :k1 AND ", contracts, QString(),
                   ContractColumns),
          m_release(db, "UPDATE NM_VIATI SET FEC_PAGV = NULL, ACT_USUA = :k0, ACT_HORA = :k1 WHERE COD_EMPR = :k2"
                        " AND FEC_PAGV = :k3 AND ", contracts, QString(), ContractColumns),
          // The values of the allowances marked come back with the update (SQLite 3.35 and
          // PostgreSQL both return them), so each voucher holds exactly what it marked.
          m_collect(db, "UPDATE NM_VIATI SET FEC_PAGV = :k0, ACT_USUA = :k1, ACT_HORA = :k2 WHERE COD_EMPR = :k3"
                        " AND FEC_PAGV IS NULL AND FEC_VIAT <= :k4 AND ", contracts,
                    " RETURNING COD_EMPL, NRO_CONT, VAL_VIAT", ContractColumns),
          m_insert(db, "INSERT INTO NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA, DIA_COME,"
                       " VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES ",
                   valueRows<VoucherColumns>,
                   // Another run of the same payment date under way at the same time (another session, or
                   // another server) may have inserted the voucher since this run deleted it: the later
                   // write wins, whole, as if the runs had come one after the other.
                   " ON CONFLICT (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO) DO UPDATE SET FEC_INIC = excluded.FEC_INIC,"
                   " FEC_FINA = excluded.FEC_FINA, DIA_COME = excluded.DIA_COME, VAL_COMI = excluded.VAL_COMI,"
                   " VAL_VIAT = excluded.VAL_VIAT, VAL_TOTA = excluded.VAL_TOTA, RMT_IPRO = excluded.RMT_IPRO,"
                   " ACT_USUA = excluded.ACT_USUA, ACT_HORA = excluded.ACT_HORA, ACT_ESTA = excluded.ACT_ESTA",
                   VoucherColumns),
          m_errors(db, "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                       " FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ",
                   valueRows<ErrorColumns>, QString(), ErrorColumns)
    {
        if (dialect == Dialect::Postgres)
            m_columns.emplace(db);
    }

    void add(Voucher voucher)
    {
        m_vouchers.push_back(std::move(voucher));
        if (int(m_vouchers.size()) >= (m_columns ? ColumnRows : MaxRowsPerStatement))
            writeVouchers();
    }

    void addError(int number, const QString &entry)
    {
        if (m_columns) {
            m_columns->addError(number, entry);
            if (m_columns->errors() >= ColumnRows)
                writeErrors();
            return;
        }
        m_errorRows << m_request.user << m_now << QString("A") << m_request.company << m_request.process
                    << m_request.user << m_request.program << m_payment << number << LogThread << entry;
        if (m_errorRows.size() >= MaxRowsPerStatement * ErrorColumns)
            writeErrors();
    }

    // Everything gathered goes to the database (before the caller commits).
    void flush()
    {
        writeVouchers();
        writeErrors();
    }

    int written() const { return m_written; }
    double amount() const { return m_amount; }

private:
    static constexpr int VoucherColumns = 14, ErrorColumns = 11;

    void writeVouchers()
    {
        if (m_vouchers.empty())
            return;
        if (m_columns) {
            m_columns->writeVouchers(m_vouchers, m_request, m_payment, m_cutoff, m_now, m_written, m_amount);
            m_vouchers.clear();
            return;
        }
        QVector<QVariant> all, liquidated;
        for (const Voucher &v : m_vouchers) {
            all << v.employee << v.employee << v.contract;
            if (v.any)
                liquidated << v.employee << v.employee << v.contract;
        }
        // The payment date's earlier vouchers go and the allowances they had collected are overdue
        // again; a contract none of whose assignments can be liquidated keeps no voucher of this date.
        m_delete.run({m_request.company, m_payment}, all);
        m_release.run({m_request.user, m_now, m_request.company, m_payment}, all);
        QHash<QPair<qint64, QString>, double> allowances;
        m_collect.run({m_payment, m_request.user, m_now, m_request.company, m_cutoff}, liquidated, [&](QSqlQuery &q) {
            while (q.next())
                allowances[{q.value(0).toLongLong(), q.value(1).toString()}] += q.value(2).toDouble();
        });
        QVector<QVariant> rows;
        for (const Voucher &v : m_vouchers) {
            if (!v.any)
                continue;
            const double value = static_cast<double>(v.commissary);
            const double collected = allowances.value({v.employee, v.contract});
            rows << m_request.company << v.employee << v.contract << m_payment << sqlDateText(v.start)
                 << sqlDateText(v.finish) << v.days << value << collected << value + collected << m_request.process
                 << m_request.user << m_now << QString("A");
            ++m_written;
            m_amount += value + collected;
        }
        m_insert.run({}, rows);
        m_vouchers.clear();
    }

    void writeErrors()
    {
        if (m_columns) {
            m_columns->writeErrors(m_request, m_payment, m_now);
            return;
        }
        m_errors.run({}, m_errorRows);
        m_errorRows.clear();
    }

    const LiquidationRequest &m_request;
    const QString m_payment, m_cutoff, m_now;
    MultiRow m_delete, m_release, m_collect, m_insert, m_errors;
    std::optional<ColumnWriter> m_columns; // PostgreSQL
    std::vector<Voucher> m_vouchers;
    QVector<QVariant> m_errorRows;
    int m_written = 0;
    double m_amount = 0;
};

// The run's key (company, process number, program) held against every other run on the same
// database for as long as the run goes on, whichever server makes it: on PostgreSQL an advisory
// lock of the writing connection, on SQLite a lock on one byte of a file beside the database (an
// open-file-description lock, so two runs of one process exclude each other too). Both go with the
// connection or the process when a server dies, so a crashed run never keeps its key.
class RunLock {
public:
    RunLock(QSqlDatabase &db, const DatabaseConfig &config, const LiquidationRequest &r) : m_db(db)
    {
        const QByteArray key =
            QString("%1|%2|%3").arg(r.company).arg(r.process).arg(r.program.trimmed().toUpper()).toUtf8();
        const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
        quint64 hash = 0;
        for (int i = 0; i < 8; ++i)
            hash = hash << 8 | quint8(digest[i]);
        if (config.dialect == Dialect::Postgres) {
            m_pgKey = qint64(hash);
            QSqlQuery q = execute(m_db, "SELECT pg_try_advisory_lock(?)", {m_pgKey}, Context);
            m_held = q.next() && q.value(0).toBool();
            return;
        }
        const QByteArray path = QFile::encodeName(config.path + ".runs");
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw rtl::EDatabaseError(Context + QString(": no se pudo abrir el archivo de bloqueos %1: %2")
                                                    .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = off_t(hash >> 24); // 40 bits: a byte far below any file size limit's reach
        lock.l_len = 1;
        m_held = ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
        if (!m_held && errno != EAGAIN && errno != EACCES)
            throw rtl::EDatabaseError(Context + QString(": no se pudo bloquear %1: %2")
                                                    .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
    ~RunLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the byte
        else if (m_held) {
            QSqlQuery q(m_db);
            q.prepare("SELECT pg_advisory_unlock(?)");
            q.addBindValue(m_pgKey);
            q.exec();
        }
    }
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    bool held() const { return m_held; }

private:
    QSqlDatabase &m_db;
    qint64 m_pgKey = 0;
    int m_fd = -1;
    bool m_held = false;
};

class Run {
public:
    Run(Database &database, const LiquidationRequest &request, const LiquidationPace &pace)
        : m_database(database), m_db(database.connection()), m_request(request), m_pace(pace),
          m_payment(sqlDateText(day(request.payment))), m_cutoff(sqlDateText(cutoffOf(request.payment)))
    {
    }

    // The run under its key; a database failure marks the record failed and raises.
    LiquidationOutcome run();
    // What the run had committed when it stopped: the process record says the same.
    const LiquidationOutcome &committed() const { return m_committed; }

private:
    LiquidationOutcome liquidate();
    void markFailed();
    void reset();
    void logError(const Assignment &a, const QString &message);
    void writeProgress(const Assignment &last);
    void finish(char state, int processed, int failed);
    // Between two contracts: whether the user asked the run to stop (this server's flag, or the
    // record's mark read at most every stopCheckIntervalMs).
    bool stopRequested();
    // Commits what is done with the log entry of the stop and the record marked 'D'.
    void stopByUser(std::optional<Transaction> &batch, const Assignment &last);
    bool stopping() const { return m_pace.stop && m_pace.stop->load(std::memory_order_relaxed); }
    void pause(int ms) const;
    QVariantList key() const { return {m_request.company, m_request.process, m_request.user, m_request.program}; }

    Database &m_database;
    QSqlDatabase m_db;
    const LiquidationRequest &m_request;
    const LiquidationPace &m_pace;
    const QString m_payment, m_cutoff;
    QString m_now;
    TGnLibreCalendario m_calendar;
    LiquidationOutcome m_out;       // as far as the run has gone
    LiquidationOutcome m_committed; // as far as the database holds it
    std::unique_ptr<Writer> m_writer;
    bool m_started = false;
    QElapsedTimer m_sinceStopCheck;
};

void Run::reset()
{
    // The run's log and process record start afresh, and the reset is committed before the first
    // voucher so that the monitor reads the new total at once.
    Transaction transaction(m_db, Context);
    const QString trimmedKey = " WHERE COD_EMPR = ? AND RMT_LOGP = ? AND UPPER(LTRIM(RTRIM(COD_USUA))) ="
                               " UPPER(LTRIM(RTRIM(?))) AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(?)))";
    execute(m_db, "DELETE FROM GN_DLOGE" + trimmedKey, key(), Context);
    execute(m_db, "DELETE FROM GN_LOGPR" + trimmedKey, key(), Context);
    execute(m_db, "DELETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND UPPER(COD_USUA) = UPPER(?)"
                  " AND UPPER(COD_PROG) = UPPER(?)",
            key(), Context);
    execute(m_db, "INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, FEC_INIC, FEC_FINA, NRO_ERRO,"
                  " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?, ?, NULL, 0, ?, ?, 'A')",
            {m_request.company, m_request.process, m_request.user, m_request.program, m_payment, m_now,
             m_request.user, m_now},
            Context);
    execute(m_db, "INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, COD_EMPL, NOM_EMPL,"
                  " FEC_INIC, FEC_FINA, IND_ESTA, ACT_USUA, ACT_HORA, ACT_ESTA)"
                  " VALUES (?, ?, ?, ?, 0, ?, NULL, NULL, ?, NULL, 'P', ?, ?, 'A')",
            {m_request.company, m_request.process, m_request.user, m_request.program, m_out.total, m_now,
             m_request.user, m_now},
            Context);
    transaction.commit();
    m_started = true;
    m_committed = m_out;
}

void Run::logError(const Assignment &a, const QString &message)
{
    // The library's form of an entry with a code: the employee in bold, two blanks, the reason.
    const QString entry = QString("<b>%1</b>  Contrato %2, encargo %3: %4")
                              .arg(a.employee)
                              .arg(a.contract.trimmed())
                              .arg(a.sequence)
                              .arg(message)
                              .left(EntryLength);
    ++m_out.failed;
    m_writer->addError(m_out.failed, entry);
}

void Run::writeProgress(const Assignment &last)
{
    execute(m_db, "UPDATE GN_RGPRO SET NRO_REGI = ?, COD_EMPL = ?, NOM_EMPL = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
                  " AND RMT_IPRO = ? AND COD_USUA = ? AND COD_PROG = ?",
            {m_out.processed, last.employee, last.name(), sqlDateText(rtl::Now()), m_request.company,
             m_request.process, m_request.user, m_request.program},
            Context);
}

void Run::finish(char state, int processed, int failed)
{
    const QString now = sqlDateText(rtl::Now());
    execute(m_db, "UPDATE GN_RGPRO SET NRO_REGI = ?, IND_ESTA = ?, FEC_FINA = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
                  " AND RMT_IPRO = ? AND COD_USUA = ? AND COD_PROG = ?",
            {processed, QString(QChar(state)), now, now, m_request.company, m_request.process, m_request.user,
             m_request.program},
            Context);
    execute(m_db, "UPDATE GN_LOGPR SET NRO_ERRO = ?, FEC_FINA = ?, ACT_HORA = ? WHERE COD_EMPR = ? AND RMT_LOGP = ?"
                  " AND COD_USUA = ? AND COD_PROG = ?",
            {failed, now, now, m_request.company, m_request.process, m_request.user, m_request.program}, Context);
}

bool Run::stopRequested()
{
    // Asked of this server, or marked in the record by another one sharing the database.
    bool requested = m_pace.userStop && m_pace.userStop->load(std::memory_order_relaxed);
    if (!requested && (!m_sinceStopCheck.isValid() || m_sinceStopCheck.elapsed() >= m_pace.stopCheckIntervalMs)) {
        m_sinceStopCheck.start();
        QSqlQuery query = execute(m_db,
                                  "SELECT IND_DETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND COD_USUA = ?"
                                  " AND COD_PROG = ?",
                                  key(), Context);
        requested = query.next() && query.value(0).toString() == QLatin1String("S");
    }
    if (m_pace.betweenContracts)
        m_pace.betweenContracts(m_out.processed);
    return requested;
}

void Run::stopByUser(std::optional<Transaction> &batch, const Assignment &last)
{
    if (!batch)
        batch.emplace(m_db, Context);
    m_writer->addError(m_out.failed + 1, stoppedEntry(m_out.processed, m_out.total));
    m_writer->flush();
    writeProgress(last);
    m_out.stopped = true;
    finish('D', m_out.processed, m_out.failed + 1);
    batch->commit();
    batch.reset();
    m_out.vouchers = m_writer->written();
    m_out.amount = m_writer->amount();
    m_committed = m_out;
}

void Run::pause(int ms) const
{
    // In short steps, so that a stopping server does not wait for a long pause.
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!stopping() && steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(20), end - steady_clock::now()));
}

LiquidationOutcome Run::run()
{
    const RunLock lock(m_db, m_database.config(), m_request);
    if (!lock.held()) {
        m_out.taken = true;
        return m_out;
    }
    try {
        return liquidate();
    } catch (const rtl::Exception &) {
        markFailed(); // still holding the key: no other run has taken the record meanwhile
        throw;
    }
}

LiquidationOutcome Run::liquidate()
{
    m_now = sqlDateText(rtl::Now());
    const rtl::TDateTime from = day(m_request.from), to = day(m_request.to);
    Selection selection(m_database.readerConnection(), m_database.dialect(),
                        selectionValues(from, to, cutoffOf(m_request.payment), m_request.company));
    if (selection.total() > INT32_MAX)
        throw rtl::EDatabaseError(Context + ": la selección tiene más encargos de los que el proceso puede contar.");
    m_out.total = int(selection.total());
    reset();
    m_writer = std::make_unique<Writer>(m_db, m_database.dialect(), m_request, m_payment, m_cutoff, m_now);

    std::optional<Transaction> batch;
    int inBatch = 0;
    QElapsedTimer steady;
    steady.start();
    const auto clock = [&] { return m_pace.clockMs ? m_pace.clockMs() : steady.elapsed(); };
    qint64 lastCommit = clock();
    Assignment row, last;
    bool pending = selection.next(row);
    while (pending) {
        if (m_out.processed > 0 && stopRequested()) {
            stopByUser(batch, last);
            return m_out;
        }
        // One employee and contract: its consecutive rows of the selection.
        if (!batch)
            batch.emplace(m_db, Context);
        Voucher voucher;
        voucher.employee = row.employee;
        voucher.contract = row.contract;
        int assignments = 0;
        do {
            const std::variant<Earned, QString> result = evaluate(row, from, to, m_calendar);
            if (const QString *reason = std::get_if<QString>(&result))
                logError(row, *reason);
            else
                voucher.add(std::get<Earned>(result));
            ++assignments;
            std::swap(last, row);
            pending = selection.next(row);
        } while (pending && row.employee == voucher.employee && row.contract == voucher.contract);
        m_writer->add(std::move(voucher));
        m_out.processed += assignments;
        ++inBatch;

        // Between contracts: the batch is committed when its time is up, and the run may stop here.
        const bool done = !pending, stop = stopping();
        if (done || stop || m_pace.recordPauseMs > 0 || inBatch >= m_pace.maxBatch
            || clock() - lastCommit >= m_pace.commitIntervalMs) {
            m_writer->flush();
            writeProgress(last);
            if (done || stop)
                finish(done ? 'T' : 'I', m_out.processed, m_out.failed);
            batch->commit();
            batch.reset();
            m_out.vouchers = m_writer->written();
            m_out.amount = m_writer->amount();
            m_committed = m_out;
            inBatch = 0;
            lastCommit = clock();
        }
        if (stop && !done) {
            m_out.interrupted = true;
            return m_out;
        }
        if (m_pace.recordPauseMs > 0)
            pause(m_pace.recordPauseMs * assignments);
    }
    if (m_out.processed == 0) { // an empty selection
        Transaction transaction(m_db, Context);
        finish('T', 0, 0);
        transaction.commit();
    }
    return m_out;
}

void Run::markFailed()
{
    if (!m_started)
        return;
    try {
        // Only what was committed counts: the batch that failed was rolled back.
        Transaction transaction(m_db, Context);
        finish('E', m_committed.processed, m_committed.failed);
        transaction.commit();
    } catch (const rtl::Exception &) {
        // The database that failed the run may refuse this too; the record then stays 'P'.
    }
}

} // namespace

QString stoppedEntry(int processed, int total)
{
    return QString("Proceso detenido por el usuario en %1 de %2.").arg(processed).arg(total);
}

QString runUnderWayText(const LiquidationRequest &run)
{
    return QString("Ya hay una liquidación en curso de la empresa %1 con el número de proceso %2 del programa %3. "
                   "Espere a que termine (el avance se ve con \"Actualizar\") y vuelva a intentarlo.")
        .arg(run.company)
        .arg(run.process)
        .arg(run.program);
}

rtl::TDateTime cutoffOf(rtl::TDateTime payment)
{
    uint16_t year, month, dayOfMonth;
    rtl::DecodeDate(payment, year, month, dayOfMonth);
    const rtl::TDateTime firstOfMonth = rtl::EncodeDate(year, month, 1);
    return firstOfMonth - 1 + (rtl::MSecsPerDay - 1) / rtl::MSecsPerDay;
}

LiquidationOutcome liquidate(Database &database, const LiquidationRequest &request, const LiquidationPace &pace)
{
    Run run(database, request, pace);
    try {
        return run.run();
    } catch (const rtl::Exception &e) {
        qCWarning(lcLiquidation).noquote()
            << QString("Liquidación %1 de la empresa %2 (%3) fallida tras %4 de %5 encargos escritos: %6")
                   .arg(request.process)
                   .arg(request.company)
                   .arg(request.user)
                   .arg(run.committed().processed)
                   .arg(run.committed().total)
                   .arg(e.message());
        throw;
    }
}

} // namespace server
