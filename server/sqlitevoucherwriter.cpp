// The writes of a run on SQLite: each statement over up to 64 rows of bound values, prepared once for
// each number of rows it runs with.

#include "server/liquidation_p.h"
#include "server/voucherwriter.h"

#include "server/exactsum.h"
#include "server/sqlvalues.h"

#include <QHash>
#include <QSqlQuery>

#include <array>
#include <optional>

namespace server {

namespace {

// Rows of one multi-row statement at most (2^Log2MaxRows), and values of one row at most: 64 x 14
// values stay under SQLite's oldest limit of 999 bound values.
constexpr int Log2MaxRows = 6, MaxRowsPerStatement = 1 << Log2MaxRows, MaxColumns = 14;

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
                failStatement(q);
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
                failStatement(*q);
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

template <int Columns>
QString valueRows(int rows)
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

class SqliteVoucherWriter final : public VoucherWriter {
public:
    SqliteVoucherWriter(QSqlDatabase &db, const WriteContext &context)
        : VoucherWriter(context, MaxRowsPerStatement),
          // Only for the contracts that keep no voucher of this date: the insert below overwrites
          // the others' in place.
          m_delete(db, "DELETE FROM NM_TIQUE WHERE COD_EMPR = :k0 AND FEC_PAGO = :k1 AND ", contracts, QString(),
                   ContractColumns),
          m_release(db,
                    "UPDATE NM_VIATI SET FEC_PAGV = NULL, ACT_USUA = :k0, ACT_HORA = :k1 WHERE COD_EMPR = :k2"
                    " AND FEC_PAGV = :k3 AND ",
                    contracts, QString(), ContractColumns),
          // The allowances of liquidated contracts in one pass instead of a release followed by a
          // collect: one this payment date had paid that is still overdue is updated once, one now
          // past the cut-off is released, an overdue one collected; user and time are the same
          // either way. The values of those marked come back with the update (SQLite 3.35 returns
          // them), so each voucher holds exactly what it marked.
          m_allowances(db,
                       "UPDATE NM_VIATI SET FEC_PAGV = CASE WHEN FEC_VIAT <= :k0 THEN :k1 END, ACT_USUA = :k2,"
                       " ACT_HORA = :k3 WHERE COD_EMPR = :k4 AND (FEC_PAGV = :k5 OR (FEC_PAGV IS NULL AND"
                       " FEC_VIAT <= :k6)) AND ",
                       contracts,
                       // Whether a row was collected is asked of FEC_VIAT, which the update leaves alone:
                       // asked of FEC_PAGV, SQLite 3.40 was seen to answer "not null" for rows it released.
                       " RETURNING COD_EMPL, NRO_CONT, VAL_VIAT, FEC_VIAT <= :k7", ContractColumns),
          m_insert(db,
                   "INSERT INTO NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA, DIA_COME,"
                   " VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES ",
                   valueRows<VoucherColumns>,
                   // An earlier voucher of the payment date (an earlier run's, or one another run under
                   // way at the same time wrote) is overwritten: the later write wins, whole, as if the
                   // runs had come one after the other.
                   " ON CONFLICT (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO) DO UPDATE SET FEC_INIC = excluded.FEC_INIC,"
                   " FEC_FINA = excluded.FEC_FINA, DIA_COME = excluded.DIA_COME, VAL_COMI = excluded.VAL_COMI,"
                   " VAL_VIAT = excluded.VAL_VIAT, VAL_TOTA = excluded.VAL_TOTA, RMT_IPRO = excluded.RMT_IPRO,"
                   " ACT_USUA = excluded.ACT_USUA, ACT_HORA = excluded.ACT_HORA, ACT_ESTA = excluded.ACT_ESTA",
                   VoucherColumns),
          m_errors(db,
                   "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                   " FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ",
                   valueRows<ErrorColumns>, QString(), ErrorColumns)
    {
    }

    void addError(int number, const QString &entry) override
    {
        const LiquidationRequest &r = m_context.request;
        m_errorRows << r.user << m_context.now << QString("A") << r.company << r.process << r.user << r.program
                    << m_context.payment << number << RunLogThread << entry;
        if (m_errorRows.size() >= MaxRowsPerStatement * ErrorColumns)
            writeErrors();
    }

private:
    static constexpr int VoucherColumns = 14, ErrorColumns = 11;

    void writeVouchers(const std::vector<Voucher> &vouchers) override
    {
        const LiquidationRequest &r = m_context.request;
        QVector<QVariant> unliquidated, liquidated;
        for (const Voucher &v : vouchers)
            (v.any ? liquidated : unliquidated) << v.employee << v.employee << v.contract;
        // A contract none of whose assignments can be liquidated keeps no voucher of this date and
        // its allowances are overdue again.
        m_delete.run({r.company, m_context.payment}, unliquidated);
        m_release.run({r.user, m_context.now, r.company, m_context.payment}, unliquidated);
        QHash<QPair<qint64, QString>, ExactSum> allowances;
        m_allowances.run({m_context.cutoff, m_context.payment, r.user, m_context.now, r.company, m_context.payment,
                          m_context.cutoff, m_context.cutoff},
                         liquidated, [&](QSqlQuery &q) {
                             while (q.next())
                                 if (q.value(3).toBool())
                                     allowances[{q.value(0).toLongLong(), q.value(1).toString()}] += q.value(2).toDouble();
                         });
        QVector<QVariant> rows;
        for (const Voucher &v : vouchers) {
            if (!v.any)
                continue;
            const double value = static_cast<double>(v.commissary);
            const double collected = allowances.value({v.employee, v.contract}).value();
            rows << r.company << v.employee << v.contract << m_context.payment << sqlDateText(v.start)
                 << sqlDateText(v.finish) << v.days << value << collected << value + collected << r.process << r.user
                 << m_context.now << QString("A");
            wrote(value + collected);
        }
        m_insert.run({}, rows);
    }

    void writeErrors() override
    {
        m_errors.run({}, m_errorRows);
        m_errorRows.clear();
    }

    MultiRow m_delete, m_release, m_allowances, m_insert, m_errors;
    QVector<QVariant> m_errorRows;
};

} // namespace

std::unique_ptr<VoucherWriter> makeSqliteVoucherWriter(QSqlDatabase &db, const WriteContext &context)
{
    return std::make_unique<SqliteVoucherWriter>(db, context);
}

} // namespace server
