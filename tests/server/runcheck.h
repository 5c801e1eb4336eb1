#pragma once
// What the liquidation tests send and read back: the run values of Procesar as the form builds
// them, the vouchers and allowance marks a run leaves, and the checks that betray a half-written
// voucher.

#include "platform/rtl/variant.h"

#include <QDate>
#include <QSqlDatabase>
#include <QStringList>
#include <QVector>

#include <vector>

namespace servertest {

struct RunPeriod {
    QDate from, to, payment;
};
// 1 to 31 May 2024, paid on 31 May: the period the demo data were made for.
RunPeriod mayRun();

rtl::TDateTime serialOf(const QDate &date);

// The three by-reference arguments of ProgramLogin for `user` (the demo user) in `company`.
QVector<rtl::Variant> loginArgs(const QString &password, int company = 1, const QString &user = "DEMO");

// The three by-reference arguments of Procesar: the six run values (command text, initial date,
// final date, process number, payment date, company), an empty out array and an empty text.
QVector<rtl::Variant> procesarArgs(const RunPeriod &period, int process, int company = 1);

// Every voucher as "company|employee|contract|payment|start|end|days|commissary|allowances|total",
// in key order, without the run number and audit columns (which differ between runs).
QStringList voucherRows(QSqlDatabase db);
// Every travel allowance as "company|employee|contract|number|payment date that collected it".
QStringList allowanceMarks(QSqlDatabase db);
// What a half-written voucher would leave: a total that is not commissary plus allowances, an
// allowance sum that differs from the allowances marked with the voucher's date, allowances marked
// with a date of the demo period or later that has no voucher (the demo's earlier payments, on 30
// April 2024, have none). Empty when every voucher is whole.
QStringList inconsistencies(QSqlDatabase db);

// The correctly rounded sum of `terms`, by other means than the server's: every term an integer
// times a power of two, added in 128-bit integers and converted once. Only for terms whose
// exponents lie within about 110 binary places of each other (amounts of cents do).
double integerSum(const std::vector<double> &terms);

// Count of the first column of a one-row query (-1 when there is no row).
int countOf(QSqlDatabase db, const QString &sql, const QVariantList &values = {});

} // namespace servertest
