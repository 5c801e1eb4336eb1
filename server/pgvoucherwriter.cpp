// The writes of a run on PostgreSQL: every column of a group of rows travels as one array
// parameter and is expanded with unnest, one execution per statement.

#include "server/liquidation_p.h"
#include "server/voucherwriter.h"

#include "server/pgarray.h"
#include "server/exactsum.h"
#include "server/sqlvalues.h"

#include <QHash>
#include <QSqlQuery>

namespace server {

namespace {

// Rows of one statement at most, where each column of a group of rows travels as one array: a
// commit's contracts (2,000 by default) in one statement each.
constexpr int ColumnRows = 4096;

// A prepared statement of PostgreSQL run with named values.
class Prepared {
public:
    Prepared(QSqlDatabase &db, const QString &sql) : m_query(db)
    {
        m_query.setForwardOnly(true);
        if (!m_query.prepare(sql))
            failStatement(m_query);
    }
    QSqlQuery &run(std::initializer_list<std::pair<const char *, QVariant>> values)
    {
        for (const auto &[name, value] : values)
            m_query.bindValue(QString::fromLatin1(name), value);
        if (!m_query.exec())
            failStatement(m_query);
        return m_query;
    }
    void finish() { m_query.finish(); }

private:
    QSqlQuery m_query;
};

// The contracts a PostgreSQL statement picks: a join with the arrays :e (employees) and :c
// (contracts) of the same length, with :l, 1 where the contract is liquidated and 0 where not.
const QString FlaggedContracts = " unnest(CAST(:e AS bigint[]), CAST(:c AS varchar[]), CAST(:l AS integer[])) AS u(e, c, l)";

// The writes of the run on PostgreSQL, with the same outcome as the multi-row ones and every column
// of a group of rows as one array parameter: a group costs two executions (allowances and the
// vouchers no longer due, then the vouchers) instead of five per 64 rows.
class PostgresVoucherWriter final : public VoucherWriter {
public:
    PostgresVoucherWriter(QSqlDatabase &db, const WriteContext &context)
        : VoucherWriter(context, ColumnRows),
          m_customPlans(db, "SELECT set_config('plan_cache_mode', 'force_generic_plan', true)"),
          // One pass over the contracts' allowances instead of a release followed by a collect: an
          // allowance this payment date had paid that is collected again is updated once (its index
          // keys unchanged), the others are released, the overdue ones of a liquidated contract
          // (:l 1) collected; user and time are the same either way. The vouchers of the contracts
          // that keep none go in the same statement; those of the others are overwritten below.
          m_allowances(db,
                       "WITH d AS (DELETE FROM NM_TIQUE t USING" + FlaggedContracts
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

    void addError(int number, const QString &entry) override
    {
        m_errorNumbers.add(number);
        m_errorTexts.add(entry);
        if (m_errorNumbers.size() >= ColumnRows)
            writeErrors();
    }

private:
    void writeVouchers(const std::vector<Voucher> &vouchers) override
    {
        const LiquidationRequest &r = m_context.request;
        const QString &payment = m_context.payment, &cutoff = m_context.cutoff, &now = m_context.now;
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
        QHash<QPair<qint64, QString>, ExactSum> allowances;
        QSqlQuery &q = m_allowances.run({{":k0", r.company},
                                         {":k1", payment},
                                         {":k2", cutoff},
                                         {":k3", r.user},
                                         {":k4", now},
                                         {":e", employees.text()},
                                         {":c", contractNumbers.text()},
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
            const double allowance = allowances.value({v.employee, v.contract}).value();
            starts.add(sqlDateText(v.start));
            finishes.add(sqlDateText(v.finish));
            days.add(v.days);
            values.add(value);
            collected.add(allowance);
            totals.add(value + allowance);
            wrote(value + allowance);
        }
        m_insert.run({{":k0", r.company},
                      {":k1", payment},
                      {":k2", r.process},
                      {":k3", r.user},
                      {":k4", now},
                      {":e", liquidatedEmployees.text()},
                      {":c", liquidatedContracts.text()},
                      {":s", starts.text()},
                      {":f", finishes.text()},
                      {":d", days.text()},
                      {":v", values.text()},
                      {":w", collected.text()},
                      {":t", totals.text()}});
        m_insert.finish();
    }

    void writeErrors() override
    {
        const LiquidationRequest &r = m_context.request;
        const QString &payment = m_context.payment, &now = m_context.now;
        if (m_errorNumbers.size() == 0)
            return;
        m_errors.run({{":k0", r.user},
                      {":k1", now},
                      {":k2", r.company},
                      {":k3", r.process},
                      {":k4", r.user},
                      {":k5", r.program},
                      {":k6", payment},
                      {":k7", RunLogThread},
                      {":n", m_errorNumbers.text()},
                      {":t", m_errorTexts.text()}});
        m_errors.finish();
        m_errorNumbers.clear();
        m_errorTexts.clear();
    }

    Prepared m_customPlans, m_allowances, m_insert, m_errors;
    PgArray m_errorNumbers, m_errorTexts;
};

} // namespace

std::unique_ptr<VoucherWriter> makePostgresVoucherWriter(QSqlDatabase &db, const WriteContext &context)
{
    return std::make_unique<PostgresVoucherWriter>(db, context);
}

} // namespace server
