#include "server/voucherwriter.h"

namespace server {

void VoucherWriter::add(Voucher voucher)
{
    m_vouchers.push_back(std::move(voucher));
    if (int(m_vouchers.size()) >= m_vouchersPerWrite)
        writeGathered();
}

void VoucherWriter::flush()
{
    writeGathered();
    writeErrors();
}

void VoucherWriter::writeGathered()
{
    if (m_vouchers.empty())
        return;
    writeVouchers(m_vouchers);
    m_vouchers.clear();
}

std::unique_ptr<VoucherWriter> makeVoucherWriter(QSqlDatabase &db, Dialect dialect, const WriteContext &context)
{
    return dialect == Dialect::Postgres ? makePostgresVoucherWriter(db, context) : makeSqliteVoucherWriter(db, context);
}

} // namespace server
