#include "runcheck.h"

#include "server/database.h"
#include "server/knownstatements.h"
#include "server/sqlvalues.h"

#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace servertest {

namespace {

// A column as comparable text: dates in one form whatever the driver answers, numbers to cents.
QString text(const QVariant &value, bool date = false, bool number = false)
{
    if (value.isNull())
        return "null";
    if (date) {
        rtl::TDateTime d = 0;
        // A date that cannot be read keeps its raw text behind a mark, so it shows up as a
        // difference instead of passing for a null.
        return server::readSqlDate(value, d) ? server::sqlDateText(d) : "fecha?" + value.toString();
    }
    if (number)
        return QString::number(value.toDouble(), 'f', 2);
    return value.toString();
}

// kinds has one letter per selected column: d for a date, n for an amount, and plain text
// otherwise. Its length decides how many columns are read, so it must match the SELECT.
QStringList rows(QSqlDatabase db, const QString &sql, const QVector<char> &kinds)
{
    QSqlQuery query = server::execute(db, sql, {}, "prueba");
    QStringList result;
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < kinds.size(); ++i)
            columns << text(query.value(i), kinds[i] == 'd', kinds[i] == 'n');
        result << columns.join('|');
    }
    return result;
}

} // namespace

RunPeriod mayRun()
{
    // The start, the end and the payment date, which here is the last day of the period.
    return {QDate(2024, 5, 1), QDate(2024, 5, 31), QDate(2024, 5, 31)};
}

rtl::TDateTime serialOf(const QDate &date)
{
    return double(server::daySerial(date.year(), date.month(), date.day()));
}

QVector<rtl::Variant> loginArgs(const QString &password, int company, const QString &user)
{
    return {rtl::Variant::array({rtl::Variant("QANTOR"), rtl::Variant(user), rtl::Variant(password), rtl::Variant("U"),
                                 rtl::Variant(int32_t(company)), rtl::Variant("QNmActva"), rtl::Variant("127.0.0.1"),
                                 rtl::Variant("DCOM"), rtl::Variant("N")}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

QVector<rtl::Variant> procesarArgs(const RunPeriod &period, int process, int company)
{
    return {rtl::Variant::arrayOf({rtl::Variant(server::selectionCommandText()), rtl::Variant::date(serialOf(period.from)),
                                   rtl::Variant::date(serialOf(period.to)), rtl::Variant(int32_t(process)),
                                   rtl::Variant::date(serialOf(period.payment)), rtl::Variant(int32_t(company))}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

QStringList voucherRows(QSqlDatabase db)
{
    // Sorted in full, so that two runs with the same result give equal lists.
    return rows(db,
                "SELECT COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA, DIA_COME, VAL_COMI, VAL_VIAT,"
                " VAL_TOTA FROM NM_TIQUE ORDER BY COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO",
                {'s', 's', 's', 'd', 'd', 'd', 's', 'n', 'n', 'n'});
}

// An allowance with no payment date shows "null" in its last column.
QStringList allowanceMarks(QSqlDatabase db)
{
    return rows(db,
                "SELECT COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT, FEC_PAGV FROM NM_VIATI"
                " ORDER BY COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT",
                {'s', 's', 's', 's', 'd'});
}

// Answers one line for each mismatch, and an empty list when all agrees. The subquery adds up the
// allowances marked with the voucher's payment date; COALESCE makes that 0 for a voucher without
// any.
QStringList inconsistencies(QSqlDatabase db)
{
    QStringList found;
    for (const QString &row : rows(db,
                                   "SELECT T.COD_EMPL, T.NRO_CONT, T.VAL_COMI, T.VAL_VIAT, T.VAL_TOTA,"
                                   " (SELECT COALESCE(SUM(V.VAL_VIAT), 0) FROM NM_VIATI V WHERE V.COD_EMPR = T.COD_EMPR"
                                   " AND V.COD_EMPL = T.COD_EMPL AND V.NRO_CONT = T.NRO_CONT AND V.FEC_PAGV = T.FEC_PAGO)"
                                   " FROM NM_TIQUE T",
                                   {'s', 's', 'n', 'n', 'n', 'n'})) {
        const QStringList c = row.split('|');
        const double commissary = c[2].toDouble(), allowances = c[3].toDouble(), total = c[4].toDouble(),
                     marked = c[5].toDouble();
        // Half a cent of tolerance: the amounts were rounded to cents as text, so a larger gap is
        // a real difference and not floating-point noise.
        if (qAbs(commissary + allowances - total) > 0.005)
            found << "total que no suma: " + row;
        if (qAbs(allowances - marked) > 0.005)
            found << "viáticos distintos de los marcados: " + row;
    }
    // The opposite direction: an allowance marked as paid needs a voucher of the same date. Marks
    // before 1 May 2024 are left out, which fits the period of mayRun().
    for (const QString &row : rows(db,
                                   "SELECT V.COD_EMPL, V.NRO_CONT, V.RMT_VIAT, V.FEC_PAGV FROM NM_VIATI V"
                                   " WHERE V.FEC_PAGV IS NOT NULL AND V.FEC_PAGV >= '2024-05-01' AND NOT EXISTS"
                                   " (SELECT 1 FROM NM_TIQUE T WHERE T.COD_EMPR = V.COD_EMPR AND T.COD_EMPL ="
                                   " V.COD_EMPL AND T.NRO_CONT = V.NRO_CONT AND T.FEC_PAGO = V.FEC_PAGV)",
                                   {'s', 's', 's', 'd'}))
        found << "viático marcado sin tiquete: " + row;
    return found;
}

int countOf(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query = server::execute(db, sql, values, "prueba");
    // -1 tells a query that answered no row from a count of 0.
    return query.next() ? query.value(0).toInt() : -1;
}

// The conversion of the integer rounds to nearest, ties to even.
double integerSum(const std::vector<double> &terms)
{
    int lowest = std::numeric_limits<int>::max(), highest = std::numeric_limits<int>::min();
    for (double t : terms) {
        if (t == 0)
            continue;
        int e = 0;
        std::frexp(t, &e);
        lowest = std::min(lowest, e - 53);
        highest = std::max(highest, e);
    }
    if (lowest == std::numeric_limits<int>::max())
        return 0;
    if (highest - lowest > 110)
        throw std::range_error("integerSum: exponents too far apart");
    __int128 sum = 0;
    for (double t : terms) {
        if (t == 0)
            continue;
        int e = 0;
        const double fraction = std::frexp(t, &e);
        const auto mantissa = static_cast<long long>(std::ldexp(fraction, 53)); // exact: 53 bits
        sum += static_cast<__int128>(mantissa) << (e - 53 - lowest);
    }
    return std::ldexp(static_cast<double>(sum), lowest);
}

} // namespace servertest
