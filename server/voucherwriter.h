#pragma once
// The writes of a run: vouchers and error entries gathered and sent several rows per statement. For a
// group of contracts their old vouchers of the payment date go, the allowances those had collected
// are released, the overdue ones collected and the new vouchers written, with the same outcome as
// contract by contract; error entries go the same way. Everything stays inside the transaction the
// caller has open. Each database has its writer (sqlitevoucherwriter.cpp, pgvoucherwriter.cpp).

#include "server/database.h"
#include "server/liquidation.h"
#include "server/voucher.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <vector>

namespace server {

// What every statement of a run's writes shares: the run, and the texts of its payment date, its
// cut-off and the time of its writes.
struct WriteContext {
    const LiquidationRequest &request;
    QString payment, cutoff, now;
};

class VoucherWriter {
public:
    virtual ~VoucherWriter() = default;

    // The voucher of one more contract (one that could not be liquidated at all included: its old
    // voucher of the payment date goes).
    void add(Voucher voucher);
    // Error entry `number` of the run's log.
    virtual void addError(int number, const QString &entry) = 0;
    // Everything gathered goes to the database (before the caller commits).
    void flush();

    // Vouchers written so far and the sum of their VAL_TOTA.
    int written() const { return m_written; }
    double amount() const { return m_amount; }

protected:
    VoucherWriter(const WriteContext &context, int vouchersPerWrite)
        : m_context(context), m_vouchersPerWrite(vouchersPerWrite)
    {
    }
    // Writes the gathered `vouchers`, counting each written voucher with wrote().
    virtual void writeVouchers(const std::vector<Voucher> &vouchers) = 0;
    virtual void writeErrors() = 0;
    void wrote(double total)
    {
        ++m_written;
        m_amount += total;
    }

    const WriteContext m_context;

private:
    void writeGathered();

    const int m_vouchersPerWrite;
    std::vector<Voucher> m_vouchers;
    int m_written = 0;
    double m_amount = 0;
};

// The writer of `dialect` on `db`, the run's writing connection.
std::unique_ptr<VoucherWriter> makeVoucherWriter(QSqlDatabase &db, Dialect dialect, const WriteContext &context);

// The writer of each database, for makeVoucherWriter().
std::unique_ptr<VoucherWriter> makeSqliteVoucherWriter(QSqlDatabase &db, const WriteContext &context);
std::unique_ptr<VoucherWriter> makePostgresVoucherWriter(QSqlDatabase &db, const WriteContext &context);

} // namespace server
