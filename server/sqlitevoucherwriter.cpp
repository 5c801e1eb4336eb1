// The writes of a run on SQLite: each statement over up to 64 rows of values, prepared once for each
// number of rows it runs with, on the SQLite library's own handle of the run's connection. Values go
// in the form the database keeps them (texts as UTF-8, numbers as numbers), bound by number; what
// is the same for the whole run is bound once, when a statement is prepared.

#include "server/liquidation_p.h"
#include "server/voucherwriter.h"

#include "server/exactsum.h"
#include "server/sqlvalues.h"

#include <QHash>

#include <sqlite3.h>

#include <array>
#include <memory>

namespace server {

namespace {

// Rows of one multi-row statement at most (2^Log2MaxRows): 64 rows of at most 14 values stay under
// SQLite's oldest limit of 999 bound values.
constexpr int Log2MaxRows = 6, MaxRowsPerStatement = 1 << Log2MaxRows;

// The parameter of number `number`: "?n".
QString parameter(int number)
{
    return '?' + QString::number(number);
}

// The values of one statement, bound in order from a first number on. Texts are the caller's, left
// where they are until the statement has run, or (`copy`) copied by SQLite for as long as it needs.
class Binder {
public:
    Binder(sqlite3_stmt *statement, int first, bool copy = false)
        : m_statement(statement), m_next(first), m_copy(copy)
    {
    }
    Binder &operator<<(qint64 v)
    {
        sqlite3_bind_int64(m_statement, m_next++, v);
        return *this;
    }
    Binder &operator<<(int v)
    {
        sqlite3_bind_int(m_statement, m_next++, v);
        return *this;
    }
    Binder &operator<<(double v)
    {
        sqlite3_bind_double(m_statement, m_next++, v);
        return *this;
    }
    Binder &operator<<(const QByteArray &v)
    {
        sqlite3_bind_text(m_statement, m_next++, v.constData(), int(v.size()), m_copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
        return *this;
    }

private:
    sqlite3_stmt *m_statement;
    int m_next;
    bool m_copy;
};

// A statement over several rows of values, prepared once for each number of rows it is run with
// (powers of two, so a run prepares a handful) and reused for the whole run. The run's constants are
// parameters 1 to `constants`, bound once; `rowsText(rows, first)` gives the text that stands for
// `rows` rows of values, numbered from `first` on, row after row.
class MultiRow {
public:
    using RowsText = QString (*)(int rows, int first);
    using BindConstants = void (*)(Binder &, const WriteContext &);
    MultiRow(sqlite3 *db, const WriteContext &context, QString head, RowsText rowsText, QString tail, int constants,
             BindConstants bindConstants)
        : m_db(db), m_context(context), m_head(std::move(head)), m_tail(std::move(tail)), m_rowsText(rowsText),
          m_bindConstants(bindConstants), m_constants(constants)
    {
    }

    // Runs the statement for `count` rows, in pieces of at most MaxRowsPerStatement; `bind(binder,
    // i)` binds the values of row i; `each(statement)` is called for every row a piece returns.
    template <typename Bind, typename Each>
    void run(int count, Bind &&bind, Each &&each)
    {
        for (int done = 0; done < count;) {
            int piece = MaxRowsPerStatement;
            while (piece > count - done)
                piece /= 2;
            Prepared &p = prepared(piece);
            Binder binder(p.statement.get(), m_constants + 1);
            for (int r = 0; r < piece; ++r)
                bind(binder, done + r);
            int step;
            while ((step = sqlite3_step(p.statement.get())) == SQLITE_ROW)
                each(p.statement.get());
            sqlite3_reset(p.statement.get());
            if (step != SQLITE_DONE)
                failSqlite(m_db, step, p.sql);
            done += piece;
        }
    }
    template <typename Bind>
    void run(int count, Bind &&bind)
    {
        run(count, std::forward<Bind>(bind), [](sqlite3_stmt *) {});
    }

private:
    struct Prepared {
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement{nullptr, sqlite3_finalize};
        QString sql;
    };

    Prepared &prepared(int rows)
    {
        int slot = 0;
        while ((1 << slot) < rows)
            ++slot;
        Prepared &p = m_prepared[slot];
        if (!p.statement) {
            p.sql = m_head + m_rowsText(rows, m_constants + 1) + m_tail;
            const QByteArray text = p.sql.toUtf8();
            sqlite3_stmt *statement = nullptr;
            const int code =
                sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
            if (code != SQLITE_OK)
                failSqlite(m_db, code, p.sql);
            p.statement.reset(statement);
            Binder constants(statement, 1, true);
            m_bindConstants(constants, m_context);
        }
        return p;
    }

    sqlite3 *const m_db;
    const WriteContext &m_context;
    const QString m_head, m_tail;
    const RowsText m_rowsText;
    const BindConstants m_bindConstants;
    const int m_constants;
    std::array<Prepared, Log2MaxRows + 1> m_prepared;
};

// The statements that pick the rows of several contracts name each employee twice, once in a list
// that lets the database search the key's index by employee (it does not for an OR of pairs alone),
// once beside its contract: values employee, employee, contract.
constexpr int ContractColumns = 3;
QString contracts(int rows, int first)
{
    QStringList employees, pairs;
    for (int r = 0; r < rows; ++r) {
        const int n = first + r * ContractColumns;
        employees << parameter(n);
        pairs << "(COD_EMPL = " + parameter(n + 1) + " AND NRO_CONT = " + parameter(n + 2) + ")";
    }
    return "COD_EMPL IN (" + employees.join(", ") + ") AND (" + pairs.join(" OR ") + ")";
}

// A voucher's row: company, payment date, run, user and time are the constants 1 to 5; employee,
// contract, start, finish, days, commissary, allowances and total its own values.
constexpr int VoucherColumns = 8;
QString voucherRows(int rows, int first)
{
    QStringList all;
    for (int r = 0; r < rows; ++r) {
        const int n = first + r * VoucherColumns;
        all << QString("(?1, ?%1, ?%2, ?2, ?%3, ?%4, ?%5, ?%6, ?%7, ?%8, ?3, ?4, ?5, 'A')")
                   .arg(n)
                   .arg(n + 1)
                   .arg(n + 2)
                   .arg(n + 3)
                   .arg(n + 4)
                   .arg(n + 5)
                   .arg(n + 6)
                   .arg(n + 7);
    }
    return all.join(", ");
}

// An entry's row: user, time, company, run, program and payment date are the constants 1 to 6;
// the entry's number and text its own values.
constexpr int ErrorColumns = 2;
QString errorRows(int rows, int first)
{
    QStringList all;
    for (int r = 0; r < rows; ++r) {
        const int n = first + r * ErrorColumns;
        all << QString("(?1, ?2, 'A', ?3, ?4, ?1, ?5, ?6, ?%1, %2, ?%3)").arg(n).arg(RunLogThread).arg(n + 1);
    }
    return all.join(", ");
}

// A text as the database keeps it.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

class SqliteVoucherWriter final : public VoucherWriter {
public:
    SqliteVoucherWriter(QSqlDatabase &db, const WriteContext &context)
        : VoucherWriter(context, MaxRowsPerStatement), m_db(sqliteHandle(db)),
          // Only for the contracts that keep no voucher of this date: the insert below overwrites
          // the others' in place.
          m_delete(m_db, m_context, "DELETE FROM NM_TIQUE WHERE COD_EMPR = ?1 AND FEC_PAGO = ?2 AND ", contracts,
                   QString(), 2, [](Binder &b, const WriteContext &c) { b << c.request.company << utf8(c.payment); }),
          m_release(m_db, m_context,
                    "UPDATE NM_VIATI SET FEC_PAGV = NULL, ACT_USUA = ?1, ACT_HORA = ?2 WHERE COD_EMPR = ?3"
                    " AND FEC_PAGV = ?4 AND ",
                    contracts, QString(), 4,
                    [](Binder &b, const WriteContext &c) {
                        b << utf8(c.request.user) << utf8(c.now) << c.request.company << utf8(c.payment);
                    }),
          // The allowances of liquidated contracts in one pass instead of a release followed by a
          // collect: one this payment date had paid that is still overdue is updated once, one now
          // past the cut-off is released, an overdue one collected; user and time are the same
          // either way. The values of those marked come back with the update (SQLite 3.35 returns
          // them), so each voucher holds exactly what it marked.
          m_allowances(m_db, m_context,
                       "UPDATE NM_VIATI SET FEC_PAGV = CASE WHEN FEC_VIAT <= ?1 THEN ?2 END, ACT_USUA = ?3,"
                       " ACT_HORA = ?4 WHERE COD_EMPR = ?5 AND (FEC_PAGV = ?2 OR (FEC_PAGV IS NULL AND"
                       " FEC_VIAT <= ?1)) AND ",
                       contracts,
                       // Whether a row was collected is asked of FEC_VIAT, which the update leaves alone:
                       // asked of FEC_PAGV, SQLite 3.40 was seen to answer "not null" for rows it released.
                       " RETURNING COD_EMPL, NRO_CONT, VAL_VIAT, FEC_VIAT <= ?1", 5,
                       [](Binder &b, const WriteContext &c) {
                           b << utf8(c.cutoff) << utf8(c.payment) << utf8(c.request.user) << utf8(c.now)
                             << c.request.company;
                       }),
          m_insert(m_db, m_context,
                   "INSERT INTO NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA, DIA_COME,"
                   " VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES ",
                   voucherRows,
                   // An earlier voucher of the payment date (an earlier run's, or one another run under
                   // way at the same time wrote) is overwritten: the later write wins, whole, as if the
                   // runs had come one after the other.
                   " ON CONFLICT (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO) DO UPDATE SET FEC_INIC = excluded.FEC_INIC,"
                   " FEC_FINA = excluded.FEC_FINA, DIA_COME = excluded.DIA_COME, VAL_COMI = excluded.VAL_COMI,"
                   " VAL_VIAT = excluded.VAL_VIAT, VAL_TOTA = excluded.VAL_TOTA, RMT_IPRO = excluded.RMT_IPRO,"
                   " ACT_USUA = excluded.ACT_USUA, ACT_HORA = excluded.ACT_HORA, ACT_ESTA = excluded.ACT_ESTA",
                   5,
                   [](Binder &b, const WriteContext &c) {
                       b << c.request.company << utf8(c.payment) << c.request.process << utf8(c.request.user)
                         << utf8(c.now);
                   }),
          m_errors(m_db, m_context,
                   "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                   " FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ",
                   errorRows, QString(), 6,
                   [](Binder &b, const WriteContext &c) {
                       b << utf8(c.request.user) << utf8(c.now) << c.request.company << c.request.process
                         << utf8(c.request.program) << utf8(c.payment);
                   })
    {
    }

    void addError(int number, const QString &entry) override
    {
        m_errorRows.push_back({number, entry.toUtf8()});
        if (int(m_errorRows.size()) >= MaxRowsPerStatement)
            writeErrors();
    }

private:
    struct Key {
        qint64 employee;
        QByteArray contract;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &k, size_t seed = 0) { return qHashMulti(seed, k.employee, k.contract); }
    };
    struct Row {
        qint64 employee;
        QByteArray contract, start, finish;
        int days;
        double commissary, allowances;
    };
    struct ErrorRow {
        int number;
        QByteArray entry;
    };

    void writeVouchers(const std::vector<Voucher> &vouchers) override
    {
        // A contract none of whose assignments can be liquidated keeps no voucher of this date and
        // its allowances are overdue again.
        m_unliquidated.clear();
        m_rows.clear();
        for (const Voucher &v : vouchers) {
            if (v.any)
                m_rows.push_back({v.employee, utf8(v.contract), sqlDateUtf8(v.start), sqlDateUtf8(v.finish),
                                  v.days, static_cast<double>(v.commissary), 0});
            else
                m_unliquidated.push_back({v.employee, utf8(v.contract)});
        }
        const auto unliquidated = [&](Binder &b, int i) {
            const Key &k = m_unliquidated[i];
            b << k.employee << k.employee << k.contract;
        };
        m_delete.run(int(m_unliquidated.size()), unliquidated);
        m_release.run(int(m_unliquidated.size()), unliquidated);

        m_collected.clear();
        m_allowances.run(
            int(m_rows.size()), [&](Binder &b, int i) { b << m_rows[i].employee << m_rows[i].employee << m_rows[i].contract; },
            [&](sqlite3_stmt *s) {
                if (sqlite3_column_int(s, 3) == 0)
                    return;
                const char *text = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
                m_collected[Key{sqlite3_column_int64(s, 0), QByteArray(text, sqlite3_column_bytes(s, 1))}] +=
                    sqlite3_column_double(s, 2);
            });
        for (Row &row : m_rows) {
            const auto collected = m_collected.constFind(Key{row.employee, row.contract});
            row.allowances = collected == m_collected.cend() ? 0.0 : collected->value();
            wrote(row.commissary + row.allowances);
        }
        m_insert.run(int(m_rows.size()), [&](Binder &b, int i) {
            const Row &r = m_rows[i];
            b << r.employee << r.contract << r.start << r.finish << r.days << r.commissary << r.allowances
              << r.commissary + r.allowances;
        });
    }

    void writeErrors() override
    {
        m_errors.run(int(m_errorRows.size()), [&](Binder &b, int i) { b << m_errorRows[i].number << m_errorRows[i].entry; });
        m_errorRows.clear();
    }

    sqlite3 *const m_db;
    MultiRow m_delete, m_release, m_allowances, m_insert, m_errors;
    // Kept between groups, so that a run allocates them once.
    std::vector<Key> m_unliquidated;
    std::vector<Row> m_rows;
    std::vector<ErrorRow> m_errorRows;
    QHash<Key, ExactSum> m_collected;
};

} // namespace

std::unique_ptr<VoucherWriter> makeSqliteVoucherWriter(QSqlDatabase &db, const WriteContext &context)
{
    return std::make_unique<SqliteVoucherWriter>(db, context);
}

} // namespace server
