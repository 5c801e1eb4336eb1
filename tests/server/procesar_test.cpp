// Procesar in-process on a seeded database: the vouchers against an independent 30/360 count of the
// raw data, the error entries of the broken assignments, re-runs, and the arguments it refuses.

#include "runcheck.h"
#include "testdb.h"

#include "server/dbfailure.h"
#include "server/knownstatements.h"
#include "server/liquidation.h"
#include "server/sqlvalues.h"

#include "platform/db/datapacket.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

using namespace servertest;
using db::TFieldType;

namespace {

// Runs Procesar through the service on seeded data and checks its answer, the vouchers in
// NM_TIQUE, the error log and the process record. A test logs in, works out what it expects, calls
// procesar() with the values of procesarArgs() and reads the tables back; the out array args[1]
// holds the counts selected, vouchers and errors and the amount, and args[2] the text. expectMay()
// derives the expectation from the raw rows, CraftedRows brings it worked out by hand. The tests
// of commits replace the run's clock, so that the time between two contracts is known.
QDate dateOf(const QVariant &value)
{
    rtl::TDateTime serial = 0;
    if (!server::readSqlDate(value, serial))
        return {};
    // The first ten characters of the stored form are the day: 2024-05-31T10:00:00.000 gives 31
    // May 2024, without its time.
    return QDate::fromString(server::sqlDateText(serial).left(10), "yyyy-MM-dd");
}

QString sqlDate(const QDate &d)
{
    return server::sqlDateText(serialOf(d));
}

// Days from a to b of one month, both counted, in the 30/360 calendar of a month that is not
// February: the 31st counts as the 30th.
int commercialDaysInMonth(const QDate &a, const QDate &b)
{
    // The whole of a 31-day month is 30 - 1 + 1 = 30, the 25th to the 31st 30 - 25 + 1 = 6, and
    // the 31st alone 30 - 30 + 1 = 1. A start on the 31st has to be lowered too, or that last case
    // would give 0.
    return std::min(b.day(), 30) - std::min(a.day(), 30) + 1;
}

// Whole pesos, half up.
double pesos(double value)
{
    // 50000.5 becomes 50001 and 23333.33 becomes 23333.
    return std::floor(value + 0.5);
}

QString money(double value)
{
    return QString::number(value, 'f', 2);
}

// What a run of May 2024 must give for company 1, worked out from the raw tables with the test's
// own reading of the selection and of the 30/360 count, not with the server's statements.
struct Expected {
    int selected = 0;
    QStringList vouchers; // as voucherRows() writes them
    QStringList errors;   // log entries, in selection order
    double amount = 0;
    // Employee of the last row read, refused or not, which is where the process record must end.
    qint64 lastEmployee = 0;
    struct Key {
        qint64 employee;
        QString contract;
        int sequence;
    };
    // One entry for each text in `errors`, in the same order.
    QVector<Key> broken;
};

Expected expectMay(QSqlDatabase db)
{
    const QDate from(2024, 5, 1), to(2024, 5, 31);
    QSqlQuery q = server::execute(
        db,
        "SELECT E.COD_EMPL, E.NRO_CONT, E.RMT_ENCA, E.FEC_IENC, E.FEC_FENC, E.VAL_ENCA, C.NRO_CONT, C.FEC_INGR,"
        " C.FEC_RETI, (SELECT COALESCE(SUM(V.VAL_VIAT), 0) FROM NM_VIATI V WHERE V.COD_EMPR = E.COD_EMPR AND"
        " V.COD_EMPL = E.COD_EMPL AND V.NRO_CONT = E.NRO_CONT AND V.FEC_PAGV IS NULL AND"
        " V.FEC_VIAT <= '2024-04-30T23:59:59.999')"
        " FROM NM_ENCAR E LEFT JOIN NM_CONTR C ON C.COD_EMPR = E.COD_EMPR AND C.COD_EMPL = E.COD_EMPL AND"
        " C.NRO_CONT = E.NRO_CONT"
        " WHERE E.COD_EMPR = 1 AND E.TIP_ENCA = 'C' AND E.FEC_INIC <= '2024-05-31T00:00:00.000' AND"
        " E.FEC_FINA >= '2024-05-01T00:00:00.000' AND E.FEC_IENC <= '2024-04-30T23:59:59.999'"
        " ORDER BY E.COD_EMPL, E.NRO_CONT, E.RMT_ENCA",
        {}, "prueba");
    Expected e;
    struct Voucher {
        QDate start, end;
        int days = 0;
        double commissary = 0, allowances = 0;
    };
    std::map<std::pair<qint64, QString>, Voucher> vouchers;
    while (q.next()) {
        ++e.selected;
        const qint64 employee = q.value(0).toLongLong();
        const QString contract = q.value(1).toString();
        const int sequence = q.value(2).toInt();
        const QDate begin = dateOf(q.value(3)), end = dateOf(q.value(4));
        e.lastEmployee = employee;
        QString reason;
        if (q.value(6).isNull())
            reason = "el contrato no existe en la empresa.";
        else if (q.value(5).isNull())
            reason = "el encargo no tiene valor mensual.";
        else if (end < begin)
            reason = QString("la fecha final del encargo (%1) es anterior a la inicial (%2).")
                         .arg(end.toString("dd/MM/yyyy"), begin.toString("dd/MM/yyyy"));
        else if (!q.value(8).isNull() && dateOf(q.value(8)) < from)
            reason = QString("el contrato terminó el %1, antes del periodo.").arg(dateOf(q.value(8)).toString("dd/MM/yyyy"));
        if (!reason.isEmpty()) {
            e.errors
                << QString("<b>%1</b>  Contrato %2, encargo %3: %4").arg(employee).arg(contract).arg(sequence).arg(reason);
            e.broken.append({employee, contract, sequence});
            continue;
        }
        QDate start = std::max({begin, from, dateOf(q.value(7))});
        QDate finish = std::min(end, to);
        if (!q.value(8).isNull())
            finish = std::min(finish, dateOf(q.value(8)));
        const int days = commercialDaysInMonth(start, finish);
        Voucher &v = vouchers[{employee, contract}];
        v.start = v.start.isValid() ? std::min(v.start, start) : start;
        v.end = v.end.isValid() ? std::max(v.end, finish) : finish;
        v.days += days;
        v.commissary += pesos(q.value(5).toDouble() * days / 30);
        v.allowances = q.value(9).toDouble();
    }
    for (const auto &[key, v] : vouchers) {
        e.vouchers << QStringList{"1",
                                  QString::number(key.first),
                                  key.second,
                                  sqlDate(QDate(2024, 5, 31)),
                                  sqlDate(v.start),
                                  sqlDate(v.end),
                                  QString::number(v.days),
                                  money(v.commissary),
                                  money(v.allowances),
                                  money(v.commissary + v.allowances)}
                          .join('|');
        e.amount += v.commissary + v.allowances;
    }
    return e;
}

class ProcesarTest : public ServiceTest {
protected:
    // The out values land in `args` itself, which is why the tests build new arguments before
    // another run.
    rtl::Variant procesar(QVector<rtl::Variant> &args) { return service->call(session, "Procesar", args); }

    QStringList logEntries(int log)
    {
        const QVector<remote::ParamValue> params{{"PSM_COD_EMPR", int(TFieldType::ftSmallint), rtl::Variant(int16_t(1))},
                                                 {"PIN_RMT_LOGP", int(TFieldType::ftInteger), rtl::Variant(int32_t(log))},
                                                 {"PST_COD_PROG", int(TFieldType::ftString), rtl::Variant::Null()}};
        const db::PacketData packet = db::readDataPacket(service->fetch(session, "DtsPGnDloge", "", params));
        QStringList texts;
        for (const auto &row : packet.rows)
            texts << row[6].toString();
        return texts;
    }
};

} // namespace

TEST_P(ProcesarTest, LiquidatesTheSelectionIntoVouchersAndLogsWhatItCannot)
{
    loginDemo(1);
    const Expected expected = expectMay(db());
    // The test's own reading must agree with the known figures of the demo data before it may
    // judge the run.
    ASSERT_EQ(expected.selected, demoReport().selected);
    ASSERT_EQ(expected.errors.size(), demoReport().broken);
    ASSERT_GT(expected.errors.size(), 3);

    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    // The form's text with other line breaks is still the selection.
    args[0][0] = rtl::Variant(server::selectionCommandText().replace("\r\n", "\n"));
    const rtl::Variant result = procesar(args);
    EXPECT_EQ(result.type(), rtl::varInteger);
    // The return value is the number of assignments that could not be liquidated, not a flag.
    EXPECT_EQ(result.toInt(), expected.errors.size());
    EXPECT_EQ(rtl::VarToStr(args[2]), QString("%1 de %2 encargos no se pudieron liquidar; el detalle está en el log de "
                                              "errores.")
                                          .arg(expected.errors.size())
                                          .arg(expected.selected));
    ASSERT_EQ(args[1].arrayCount(), 4);
    EXPECT_EQ(args[1][0].toInt(), expected.selected);
    EXPECT_EQ(args[1][1].toInt(), expected.vouchers.size());
    EXPECT_EQ(args[1][2].toInt(), expected.errors.size());
    // Compared with a tolerance of a few last digits, since the server may add the same values in
    // another order.
    EXPECT_DOUBLE_EQ(args[1][3].toDouble(), expected.amount);

    EXPECT_EQ(voucherRows(db()), expected.vouchers);
    EXPECT_EQ(inconsistencies(db()), QStringList());
    // What the error report reads, in the order of the selection.
    EXPECT_EQ(logEntries(4711), expected.errors);
    EXPECT_EQ(count("SELECT NRO_ERRO FROM GN_LOGPR WHERE COD_EMPR = 1 AND RMT_LOGP = 4711 AND COD_USUA = 'DEMO'"),
              expected.errors.size());

    // The process record ends on the last assignment, as the monitor and Progreso read it.
    QVector<rtl::Variant> progress{rtl::Variant::arrayOf({int32_t(1), int32_t(4711)}), rtl::Variant::array({}),
                                   rtl::Variant(QString())};
    service->call(session, "Progreso", progress);
    // Element 2 is how many assignments are done and element 5 how many there are; they meet at
    // the end of a run. Element 3 is the employee reached.
    EXPECT_EQ(progress[1][2].toInt(), expected.selected);
    EXPECT_EQ(progress[1][3].toDouble(), double(expected.lastEmployee));
    EXPECT_EQ(progress[1][5].toInt(), expected.selected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = 4711 AND IND_ESTA = 'T'"), 1);
}

namespace {

// Assignments made for the test, each row an assignment of its own employee and contract unless
// it shares `group` with the row before; the days and values are counted by hand in the 30/360
// calendar (every month 30 days; February's last day is its 30th). The May rows do not reach into
// February nor the February rows into May, so each run finds only its own.
struct Crafted {
    const char *name;
    bool february; // period 1-29 Feb 2024 paid 31 Mar, else 1-31 May 2024 paid 30 Jun
    int group;
    // An empty `retired` is an invalid date and stands for a contract still running.
    QDate begin, end, hired, retired;
    double monthly;
    // In February the 29th is raised to 30 and the 28th is not: from the 10th to the 29th counts
    // 30 - 10 + 1 = 21, from the 1st to the 28th 28.
    int days;
    double value;
};

const Crafted CraftedRows[] = {
    {"a whole month of 31 days counts 30", false, 1, {2024, 3, 10}, {2024, 8, 31}, {2020, 1, 15}, {}, 900000, 30, 900000},
    {"from the 16th of a 31-day month", false, 2, {2024, 5, 16}, {2024, 9, 30}, {2020, 1, 15}, {}, 1000000, 15, 500000},
    {"to the 15th, half a peso goes up", false, 3, {2024, 3, 1}, {2024, 5, 15}, {2020, 1, 15}, {}, 100001, 15, 50001},
    {"a third of a peso goes down", false, 4, {2024, 3, 1}, {2024, 5, 7}, {2020, 1, 15}, {}, 100000, 7, 23333},
    {"the 31st alone counts one day", false, 5, {2024, 5, 31}, {2024, 7, 31}, {2020, 1, 15}, {}, 300000, 1, 10000},
    {"25th to 31st counts six", false, 6, {2024, 5, 25}, {2024, 6, 15}, {2020, 1, 15}, {}, 300000, 6, 60000},
    {"contract ended on the 20th", false, 7, {2024, 3, 1}, {2024, 12, 31}, {2023, 1, 1}, {2024, 5, 20}, 175000, 20, 116667},
    {"contract began on the 10th", false, 8, {2024, 4, 1}, {2024, 12, 31}, {2024, 5, 10}, {}, 210000, 21, 147000},
    {"two assignments of one contract, first", false, 9, {2024, 5, 1}, {2024, 5, 10}, {2020, 1, 15}, {}, 300000, 10, 100000},
    {"two assignments of one contract, second",
     false,
     9,
     {2024, 5, 21},
     {2024, 5, 31},
     {2020, 1, 15},
     {},
     300000,
     10,
     100000},
    {"contract retired on the first day of the period counts one",
     false,
     13,
     {2024, 3, 1},
     {2024, 12, 31},
     {2020, 1, 15},
     {2024, 5, 1},
     300000,
     1,
     10000},
    {"three assignments of one contract, first", false, 14, {2024, 5, 1}, {2024, 5, 5}, {2020, 1, 15}, {}, 300000, 5, 50000},
    {"three assignments of one contract, second",
     false,
     14,
     {2024, 5, 6},
     {2024, 5, 6},
     {2020, 1, 15},
     {},
     300000,
     1,
     10000},
    {"three assignments of one contract, third",
     false,
     14,
     {2024, 5, 30},
     {2024, 6, 30},
     {2020, 1, 15},
     {},
     300000,
     1,
     10000},
    {"all of a leap February counts 30", true, 10, {2023, 12, 1}, {2024, 3, 15}, {2020, 1, 15}, {}, 600000, 30, 600000},
    {"from 10 February counts 21", true, 11, {2024, 2, 10}, {2024, 4, 30}, {2020, 1, 15}, {}, 300000, 21, 210000},
    {"to 28 February of a leap year counts 28",
     true,
     12,
     {2024, 1, 1},
     {2024, 2, 28},
     {2020, 1, 15},
     {},
     300000,
     28,
     280000},
};

// Groups start at 1, so crafted employees lie above this number, and the query for their vouchers
// asks for COD_EMPL greater than it.
constexpr qint64 CraftedEmployee = 19'000'000;

} // namespace

TEST_P(ProcesarTest, CommercialDaysAndRoundingOfAssignmentsCountedByHand)
{
    loginDemo(1);
    int sequence = 0, lastGroup = 0;
    for (const Crafted &c : CraftedRows) {
        const qint64 employee = CraftedEmployee + c.group;
        const QString contract = QString("K-%1").arg(c.group);
        if (c.group != lastGroup) {
            sql("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA)"
                " VALUES (1, ?, 'PRUEBA', ?, 'T', '2024-01-01', 'A')",
                {employee, QString::fromUtf8(c.name).left(25)});
            sql("INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, FEC_INGR, FEC_RETI, SAL_BASI, ACT_USUA, ACT_HORA,"
                " ACT_ESTA) VALUES (1, ?, ?, ?, ?, 2000000, 'T', '2024-01-01', 'A')",
                {employee, contract, sqlDate(c.hired), c.retired.isValid() ? QVariant(sqlDate(c.retired)) : QVariant()});
            sequence = 0;
            lastGroup = c.group;
        }
        sql("INSERT INTO NM_ENCAR (COD_EMPR, COD_EMPL, NRO_CONT, RMT_ENCA, TIP_ENCA, FEC_INIC, FEC_FINA, FEC_IENC,"
            " FEC_FENC, VAL_ENCA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, ?, ?, 'C', ?, ?, ?, ?, ?, 'T', '2024-01-01', "
            "'A')",
            {employee, contract, ++sequence, sqlDate(c.begin), sqlDate(c.end), sqlDate(c.begin), sqlDate(c.end), c.monthly});
    }
    // The first contract's allowances: two overdue by the cut-off (31 May), one after it, one paid.
    const QVariantList allowances[] = {{1, "2024-04-02", 120000.0, QVariant()},
                                       {2, "2024-05-10", 80000.0, QVariant()},
                                       {3, "2024-06-05", 95000.0, QVariant()},
                                       {4, "2024-03-01", 70000.0, "2024-03-31"}};
    for (const QVariantList &a : allowances)
        sql("INSERT INTO NM_VIATI (COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT, FEC_VIAT, TXT_VIAT, VAL_VIAT, FEC_PAGV,"
            " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 'K-1', ?, ?, 'Viaje', ?, ?, 'T', '2024-01-01', 'A')",
            {CraftedEmployee + 1, a[0], a[1].toString() + "T00:00:00.000", a[2],
             a[3].isNull() ? QVariant() : QVariant(a[3].toString() + "T00:00:00.000")});

    for (const bool february : {false, true}) {
        const RunPeriod period = february ? RunPeriod{{2024, 2, 1}, {2024, 2, 29}, {2024, 3, 31}}
                                          : RunPeriod{{2024, 5, 1}, {2024, 5, 31}, {2024, 6, 30}};
        QVector<rtl::Variant> args = procesarArgs(period, february ? 901 : 902);
        procesar(args);
        // The processed count counts assignments, several of one contract among them: in May the
        // test's own reading of the selection, in every run the total of the record.
        const int total = count("SELECT TOT_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?", {february ? 901 : 902});
        if (!february) {
            EXPECT_EQ(total, count("SELECT COUNT(*) FROM NM_ENCAR E, BI_EMPLE B WHERE B.COD_EMPR = E.COD_EMPR AND"
                                   " B.COD_EMPL = E.COD_EMPL AND E.COD_EMPR = 1 AND E.TIP_ENCA = 'C' AND"
                                   " E.FEC_INIC <= '2024-05-31T23:59:59.999' AND E.FEC_FINA >= '2024-05-01' AND"
                                   " E.FEC_IENC <= '2024-05-31T23:59:59.999'"));
        }
        EXPECT_EQ(args[1][0].toInt(), total);
        EXPECT_EQ(count("SELECT NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?", {february ? 901 : 902}), total);
        // Expected vouchers of the crafted employees, summed by group.
        std::map<int, QStringList> expected;
        std::map<int, std::pair<int, double>> sums;
        std::map<int, std::pair<QDate, QDate>> spans;
        for (const Crafted &c : CraftedRows) {
            if (c.february != february)
                continue;
            sums[c.group].first += c.days;
            sums[c.group].second += c.value;
            const QDate start = std::max({c.begin, period.from, c.hired});
            QDate end = std::min(c.end, period.to);
            if (c.retired.isValid())
                end = std::min(end, c.retired);
            auto &span = spans[c.group];
            span.first = span.first.isValid() ? std::min(span.first, start) : start;
            span.second = span.second.isValid() ? std::max(span.second, end) : end;
        }
        QStringList want, names;
        for (const auto &[group, sum] : sums) {
            const double travel = group == 1 ? 200000 : 0;
            want << QStringList{QString::number(CraftedEmployee + group),
                                QString("K-%1").arg(group),
                                sqlDate(spans[group].first),
                                sqlDate(spans[group].second),
                                QString::number(sum.first),
                                money(sum.second),
                                money(travel),
                                money(sum.second + travel)}
                        .join('|');
        }
        QStringList got;
        QSqlDatabase d = db();
        QSqlQuery q = server::execute(d,
                                      "SELECT COD_EMPL, NRO_CONT, FEC_INIC, FEC_FINA, DIA_COME, VAL_COMI, VAL_VIAT,"
                                      " VAL_TOTA FROM NM_TIQUE WHERE COD_EMPL > ? AND FEC_PAGO = ? ORDER BY COD_EMPL",
                                      {CraftedEmployee, sqlDate(period.payment)}, "prueba");
        while (q.next())
            got << QStringList{q.value(0).toString(),        q.value(1).toString(),       sqlDate(dateOf(q.value(2))),
                               sqlDate(dateOf(q.value(3))),  q.value(4).toString(),       money(q.value(5).toDouble()),
                               money(q.value(6).toDouble()), money(q.value(7).toDouble())}
                       .join('|');
        for (const Crafted &c : CraftedRows)
            if (c.february == february)
                names << c.name;
        EXPECT_EQ(got, want) << names.join("; ").toStdString();
    }
    // The two overdue allowances went with the June voucher; the others were left as they were.
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_VIATI WHERE COD_EMPL = ? AND FEC_PAGV = '2024-06-30T00:00:00.000'",
                    {CraftedEmployee + 1}),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_VIATI WHERE COD_EMPL = ? AND FEC_PAGV IS NULL", {CraftedEmployee + 1}), 1);
}

TEST_P(ProcesarTest, StoredValuesThatAreNoNumberAreErrorsAndStoredTimesOfDayCountByDay)
{
    loginDemo(1);
    const bool sqlite = GetParam() == Backend::Sqlite;
    struct Row {
        const char *name;
        QVariant monthly;
        const char *start;  // FEC_INIC as stored; FEC_IENC is 1 April
        const char *reason; // nullptr: liquidated for 30 days
    };
    const double infinite = std::numeric_limits<double>::infinity();
    std::vector<Row> rows = {
        {"infinite value", infinite, "2024-04-01T00:00:00.000",
         "el valor mensual del encargo no es un número válido (inf)."},
        {"minus infinite value", -infinite, "2024-04-01T00:00:00.000",
         "el valor mensual del encargo no es un número válido (-inf)."},
        {"no value", QVariant(), "2024-04-01T00:00:00.000", "el encargo no tiene valor mensual."},
        {"span starting at ten on the period's last day", 600000.0, "2024-05-31T10:00:00.000", nullptr},
        {"span starting at noon on the period's first day", 600000.0, "2024-05-01T12:00:00.000", nullptr},
    };
    // Only SQLite keeps a text in a column of numbers.
    if (sqlite)
        rows.push_back({"text value", QString("abc"), "2024-04-01T00:00:00.000",
                        "el valor mensual del encargo no es un número válido (abc)."});
    const Expected demo = expectMay(db()); // before the rows below, which the test reads its own way
    constexpr qint64 First = 18'000'000;
    QStringList reasons;
    int liquidated = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        const qint64 employee = First + qint64(i);
        sql("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA)"
            " VALUES (1, ?, 'PRUEBA', 'VALORES', 'T', '2024-01-01', 'A')",
            {employee});
        sql("INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, FEC_INGR, FEC_RETI, SAL_BASI, ACT_USUA, ACT_HORA,"
            " ACT_ESTA) VALUES (1, ?, 'V', '2020-01-01T00:00:00.000', NULL, 1000000, 'T', '2024-01-01', 'A')",
            {employee});
        sql("INSERT INTO NM_ENCAR (COD_EMPR, COD_EMPL, NRO_CONT, RMT_ENCA, TIP_ENCA, FEC_INIC, FEC_FINA, FEC_IENC,"
            " FEC_FENC, VAL_ENCA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 'V', 1, 'C', ?, '2024-07-31T00:00:00.000',"
            " '2024-04-01T00:00:00.000', '2024-07-31T00:00:00.000', ?, 'T', '2024-01-01', 'A')",
            {employee, QString(r.start), r.monthly});
        if (r.reason)
            reasons
                << QString::fromUtf8("<b>%1</b>  Contrato V, encargo 1: %2").arg(employee).arg(QString::fromUtf8(r.reason));
        else
            ++liquidated;
    }
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    procesar(args);

    // Each refused value is an error entry of its own; the demo's come first, in selection order.
    const QStringList entries = logEntries(4711);
    ASSERT_EQ(entries.size(), demo.errors.size() + reasons.size());
    EXPECT_EQ(entries.mid(demo.errors.size()), reasons);
    EXPECT_EQ(args[1][0].toInt(), demo.selected + int(rows.size()));
    // The total stays a number: only the two spans with a time of day add their 30 days.
    EXPECT_DOUBLE_EQ(args[1][3].toDouble(), demo.amount + liquidated * 600000.0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_TIQUE WHERE COD_EMPL >= ? AND DIA_COME = 30 AND VAL_COMI = 600000", {First}),
              liquidated);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_TIQUE WHERE COD_EMPL >= ?", {First}), liquidated);
}

// SQLite keeps a date as whatever text was stored: a blank instead of the 'T' reads as the same
// moment, and a text whose characters are not all ASCII is refused by what it says, not by where
// its bytes fall.
TEST_P(ProcesarTest, StoredDateTextsAreReadByTheirCharacters)
{
    if (GetParam() != Backend::Sqlite)
        GTEST_SKIP() << "PostgreSQL keeps dates as timestamps";
    loginDemo(1);
    const Expected demo = expectMay(db());
    constexpr qint64 Employee = 18'100'000;
    sql("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA)"
        " VALUES (1, ?, 'PRUEBA', 'FECHAS', 'T', '2024-01-01', 'A')",
        {Employee});
    sql("INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, FEC_INGR, FEC_RETI, SAL_BASI, ACT_USUA, ACT_HORA,"
        " ACT_ESTA) VALUES (1, ?, 'F', '2020-01-01 08:30', '2024-05-20 17:00:00', 1000000, 'T', '2024-01-01', 'A')",
        {Employee});
    sql("INSERT INTO NM_ENCAR (COD_EMPR, COD_EMPL, NRO_CONT, RMT_ENCA, TIP_ENCA, FEC_INIC, FEC_FINA, FEC_IENC,"
        " FEC_FENC, VAL_ENCA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 'F', 1, 'C', '2024-04-01T00:00:00.000',"
        " '2024-07-31T00:00:00.000', '2024-04-01 00:00', '2024-07-31T00:00:00.000', 600000, 'T', '2024-01-01', 'A')",
        {Employee});
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    procesar(args);
    EXPECT_EQ(args[1][0].toInt(), demo.selected + 1);
    // Retired on 20 May: 20 commercial days of 600,000 a month.
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_TIQUE WHERE COD_EMPL = ? AND DIA_COME = 20 AND VAL_COMI = 400000"
                    " AND FEC_FINA = '2024-05-20T00:00:00.000'",
                    {Employee}),
              1);

    // Read as bytes, this text would be a date with no time of day; read as characters, its time is
    // no time, and the run says which value it could not read.
    const QString bad = QString::fromUtf8("2024-05-20T1\u00e9:00");
    sql("UPDATE NM_CONTR SET FEC_RETI = ? WHERE COD_EMPL = ?", {bad, Employee});
    args = procesarArgs(mayRun(), 4712);
    const QString failure = errorOf([&] { procesar(args); });
    EXPECT_TRUE(failure.contains("fecha no válida en la base de datos: " + bad)) << failure.toStdString();
}

TEST_P(ProcesarTest, ContractTextsAndAllowancesOfEveryShapeAreStoredExactly)
{
    loginDemo(1);
    struct Row {
        const char *name;
        const char *contract; // the voucher's contract; the same with "X" appended is missing
        double monthly;       // 30 days of the period
        double allowance;     // one overdue allowance
    };
    const double tiny = std::numeric_limits<double>::denorm_min(), huge = std::numeric_limits<double>::max();
    // Where the allowance is the largest double the monthly value is 0, so the total stays finite;
    // 30 times 1e300 is still far below the limit.
    const std::vector<Row> rows = {
        {"double quote", "a\"b", 600000, 0.1},
        {"backslashes", "c:\\x\\", 600000, 1.0 / 3},
        {"comma and braces", "{1,2}", 600000, tiny},
        {"single quotes", "o'k''", 600000, -std::numeric_limits<double>::min()},
        {"the word NULL", "NULL", 0, huge},
        {"non-ASCII", "Ñandú-€日", 600000, 123456789.12345679},
        {"blanks and a tab", " a\tb ", 600000, 1e-300},
        {"empty braces and parentheses", "{}()", 1e300, 0.1},
        {"a huge value", "G", 0x1.fffffffffffffp+1000, 3.0e-17},
    };
    const Expected demo = expectMay(db());
    constexpr qint64 First = 19'000'000;
    QStringList reasons;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        const qint64 employee = First + qint64(i);
        // The second text differs from a real contract by one letter, so a voucher for the first
        // and an error for the second show that the whole text is compared.
        const QString contract = QString::fromUtf8(r.contract), missing = contract + "X";
        sql("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA)"
            " VALUES (1, ?, ?, ?, 'T', '2024-01-01', 'A')",
            {employee, QString::fromUtf8("José Ñúñez"), QString::fromUtf8("O'Brien \"\\\" {,}")});
        sql("INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, FEC_INGR, FEC_RETI, SAL_BASI, ACT_USUA, ACT_HORA,"
            " ACT_ESTA) VALUES (1, ?, ?, '2020-01-01T00:00:00.000', NULL, 1000000, 'T', '2024-01-01', 'A')",
            {employee, contract});
        for (const QString &c : {contract, missing})
            sql("INSERT INTO NM_ENCAR (COD_EMPR, COD_EMPL, NRO_CONT, RMT_ENCA, TIP_ENCA, FEC_INIC, FEC_FINA, FEC_IENC,"
                " FEC_FENC, VAL_ENCA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, ?, 1, 'C', '2024-04-01T00:00:00.000',"
                " '2024-07-31T00:00:00.000', '2024-04-01T00:00:00.000', '2024-07-31T00:00:00.000', ?, 'T',"
                " '2024-01-01', 'A')",
                {employee, c, r.monthly});
        sql("INSERT INTO NM_VIATI (COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT, FEC_VIAT, TXT_VIAT, VAL_VIAT, FEC_PAGV,"
            " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, ?, 1, '2024-04-15T00:00:00.000', 'V', ?, NULL, 'T',"
            " '2024-01-01', 'A')",
            {employee, contract, r.allowance});
        // The log text has no blanks around the contract: the one in the row with blanks and a tab
        // loses its leading blank. The voucher below keeps it.
        reasons << QString("<b>%1</b>  Contrato %2, encargo 1: el contrato no existe en la empresa.")
                       .arg(employee)
                       .arg(missing.trimmed());
    }
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4712);
    procesar(args);

    QSqlDatabase database = db();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Row &r = rows[i];
        QSqlQuery q = server::execute(database,
                                      "SELECT NRO_CONT, DIA_COME, VAL_COMI, VAL_VIAT, VAL_TOTA, FEC_INIC, FEC_FINA FROM"
                                      " NM_TIQUE WHERE COD_EMPR = 1 AND COD_EMPL = ? AND RMT_IPRO = 4712",
                                      {First + qint64(i)}, "prueba");
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QString::fromUtf8(r.contract));
        EXPECT_EQ(q.value(1).toInt(), 30);
        // Exact equality is wanted: a value that went through rounded text would differ in its
        // last digits.
        EXPECT_EQ(q.value(2).toDouble(), r.monthly);
        EXPECT_EQ(q.value(3).toDouble(), r.allowance);
        // The same addition in doubles: 600000 plus the smallest denormal is 600000 again, and
        // that is what must be stored.
        EXPECT_EQ(q.value(4).toDouble(), r.monthly + r.allowance);
        EXPECT_EQ(dateOf(q.value(5)), QDate(2024, 5, 1));
        EXPECT_EQ(dateOf(q.value(6)), QDate(2024, 5, 31));
        EXPECT_FALSE(q.next()) << "the missing contract keeps no voucher";
        q.finish();
        EXPECT_EQ(count("SELECT COUNT(*) FROM NM_VIATI WHERE COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV IS NOT NULL",
                        {First + qint64(i), QString::fromUtf8(r.contract)}),
                  1);
    }
    const QStringList entries = logEntries(4712);
    ASSERT_EQ(entries.size(), demo.errors.size() + reasons.size());
    EXPECT_EQ(entries.mid(demo.errors.size()), reasons);
}

namespace {

// For a finished run: after how many assignments of the selection (in its order) each contract
// ends, and how many vouchers the run holds by then. A commit may only make visible a count of
// assignments that ends a contract together with exactly the vouchers up to it.
std::map<int, int> vouchersAfterAssignments(QSqlDatabase db, int process)
{
    // Contracts that did get a voucher; one whose assignments were refused ends without raising
    // the number.
    std::set<std::pair<qint64, QString>> vouchers;
    QSqlQuery v = server::execute(db, "SELECT COD_EMPL, NRO_CONT FROM NM_TIQUE WHERE RMT_IPRO = ?", {process}, "prueba");
    while (v.next())
        vouchers.insert({v.value(0).toLongLong(), v.value(1).toString()});
    v.finish();
    // The dates and the cut-off of 30 April are those of mayRun(), so `process` has to be a run
    // with that period.
    const RunPeriod may = mayRun();
    QSqlQuery q = server::execute(db,
                                  "SELECT E.COD_EMPL, E.NRO_CONT FROM NM_ENCAR E, BI_EMPLE B WHERE B.COD_EMPR ="
                                  " E.COD_EMPR AND B.COD_EMPL = E.COD_EMPL AND E.COD_EMPR = 1 AND E.TIP_ENCA = 'C' AND"
                                  " E.FEC_INIC <= ? AND E.FEC_FINA >= ? AND E.FEC_IENC <= '2024-04-30T23:59:59.999'"
                                  " ORDER BY E.COD_EMPL, E.NRO_CONT, E.RMT_ENCA",
                                  {sqlDate(may.to), sqlDate(may.from)}, "prueba");
    // Three contracts with 2, 1 and 1 assignments, the middle one without a voucher, give the
    // pairs 0:0, 2:1, 3:1 and 4:2. The count 1 is absent, as it lies inside a contract; 0:0 stands
    // for a commit before the first one.
    std::map<int, int> after{{0, 0}};
    int assignments = 0, written = 0;
    // -1 is meant to match no employee, so the first row counts as a new contract.
    std::pair<qint64, QString> current{-1, QString()};
    while (q.next()) {
        const std::pair<qint64, QString> key{q.value(0).toLongLong(), q.value(1).toString()};
        // The change is seen on the first row of the next contract, when `assignments` still
        // counts up to the last row of the one before. The end of the selection closes the last
        // contract after the loop.
        if (key != current && assignments > 0)
            after[assignments] = written;
        if (key != current)
            written += vouchers.count(key) ? 1 : 0;
        current = key;
        ++assignments;
    }
    after[assignments] = written;
    return after;
}

struct Seen {
    int processed = -1; // NRO_REGI; -1 before the record exists
    int vouchers = 0;   // vouchers of the run committed
};

Seen seenBy(QSqlDatabase db, int process)
{
    Seen seen;
    QSqlQuery q = server::execute(db,
                                  "SELECT NRO_REGI, (SELECT COUNT(*) FROM NM_TIQUE WHERE RMT_IPRO = ?) FROM GN_RGPRO"
                                  " WHERE RMT_IPRO = ?",
                                  {process, process}, "prueba");
    if (q.next()) {
        seen.processed = q.value(0).toInt();
        seen.vouchers = q.value(1).toInt();
    }
    return seen;
}

// Log lines of the server's category while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // The list outlives the object, so lines of an earlier capture are removed.
        lines().clear();
        // Qt takes a plain function here, and a lambda can be one only if it captures nothing;
        // that is why the lines are kept in a static list.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (QByteArray(context.category).startsWith("qnmactva.server"))
                lines() << text;
        });
    }
    // Put back when the object goes out of scope, also when an ASSERT leaves the test early.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }

private:
    QtMessageHandler m_previous;
};

} // namespace

// Shows by a second connection that whole contracts are committed, and only when enough time has
// passed on the run's clock.
TEST_P(ProcesarTest, CommitsAtTheQuarterSecondSoAnotherConnectionSeesWholeBatchesGrow)
{
    loginDemo(1);
    // The monitor's own connection to the same database.
    server::Database monitor(fresh->config);
    struct Row {
        const char *name;
        int advanceMs; // how far the run's clock moves between two contracts
        int process;
    };
    // With 100 ms for each contract, 100 and 200 stay below the quarter second and 300 passes it,
    // hence every third.
    const Row rows[] = {{"a contract every 100 ms commits every third", 100, 801},
                        {"a clock that stands still commits at the end only", 0, 802}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Seen> seen;
        qint64 now = 0;
        server::LiquidationPace pace;
        // The run asks for the time between contracts, and each question is used to look at the
        // database first, so the readings fall in the middle of the run without a second thread.
        // It refers to locals of this pass of the loop, so it must not be called after it.
        pace.clockMs = [&] {
            QSqlDatabase m = monitor.connection();
            seen.push_back(seenBy(m, row.process));
            return now += row.advanceMs;
        };
        service->setPace(pace);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), row.process);
        procesar(args);
        const int total = args[1][0].toInt();
        ASSERT_EQ(total, demoReport().selected);

        const std::map<int, int> after = vouchersAfterAssignments(db(), row.process);
        std::set<int> intermediate;
        for (const Seen &s : seen) {
            // Taken before the first commit that made the process record visible.
            if (s.processed < 0)
                continue;
            // A count that is not in the map lies inside a contract: a commit would have split it.
            ASSERT_TRUE(after.count(s.processed)) << s.processed << " no termina un contrato";
            EXPECT_EQ(s.vouchers, after.at(s.processed)) << "tras " << s.processed << " encargos";
            // The start and the finished state are left out, and the set keeps repeated readings
            // of one state as one.
            if (s.processed > 0 && s.processed < total)
                intermediate.insert(s.processed);
        }
        // About 55 commits are expected; 30 leaves room for a different number of contracts.
        if (row.advanceMs > 0)
            EXPECT_GE(intermediate.size(), 30u); // about 165 contracts, a commit every third
        else
            EXPECT_EQ(intermediate.size(), 0u);
    }
}

// The run's clock moves only between contracts, by `stepMs`; another connection looks at the record
// at each of those points. A batch is committed once `intervalMs` have passed since the last commit,
// never sooner and never later: with a step of 100 and an interval of 250 the commits come after
// contracts 4, 7, 10 and so on (the clock reads 0 through the first contract), and at the end.
TEST_P(ProcesarTest, CommitsOncePerIntervalOfItsClock)
{
    loginDemo(1);
    server::Database monitor(fresh->config);
    struct Row {
        const char *name;
        int stepMs, intervalMs;
    };
    const Row rows[] = {{"an interval of two and a half steps: every third contract", 100, 250},
                        {"an interval of one step: every contract from the second", 100, 100},
                        {"an interval of no time: every contract", 0, 0},
                        {"a clock that stands still: at the end only", 0, 250}};
    int process = 900;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ++process;
        std::set<int> seen;
        qint64 now = 0;
        server::LiquidationPace pace;
        pace.commitIntervalMs = row.intervalMs;
        pace.stopCheckIntervalMs = 0;
        pace.clockMs = [&] { return now; };
        pace.betweenContracts = [&](int) {
            QSqlDatabase m = monitor.connection();
            const Seen s = seenBy(m, process);
            if (s.processed > 0)
                seen.insert(s.processed);
            now += row.stepMs;
        };
        service->setPace(pace);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), process);
        procesar(args);
        const int total = args[1][0].toInt();
        ASSERT_EQ(total, demoReport().selected);

        // The assignments gone through at the end of each contract, in order.
        std::vector<int> ends;
        for (const auto &[assignments, vouchers] : vouchersAfterAssignments(db(), process))
            if (assignments > 0 && assignments < total)
                ends.push_back(assignments);
        ASSERT_GT(ends.size(), 100u);
        std::set<int> commits;
        qint64 lastCommit = 0;
        for (size_t k = 0; k < ends.size(); ++k) {
            const qint64 clock = qint64(k) * row.stepMs; // at the end of contract k + 1
            if (clock - lastCommit >= row.intervalMs) {
                commits.insert(ends[k]);
                lastCommit = clock;
            }
        }
        if (row.stepMs == 100 && row.intervalMs == 250) {
            EXPECT_EQ(commits.size(), (ends.size() - 1) / 3);
        }
        EXPECT_EQ(seen, commits);
        EXPECT_EQ(seenBy(db(), process).processed, total);
    }
}

TEST_P(ProcesarTest, AFailedRunKeepsTheCountItCommittedMarksTheRecordAndLogsALine)
{
    loginDemo(1);
    // The database fills up in the middle of the run: on SQLite a page limit on the run's own
    // connection, on PostgreSQL a trigger that fails as a full disk does.
    QSqlDatabase d = db();
    const bool sqlite = GetParam() == Backend::Sqlite;
    if (sqlite) {
        const int pages = count("PRAGMA page_count");
        ASSERT_GT(pages, 0);
        sql(QString("PRAGMA max_page_count = %1").arg(pages + 4));
    } else {
        QSqlQuery ddl(d); // not prepared: PostgreSQL prepares no DDL
        ASSERT_TRUE(ddl.exec("CREATE FUNCTION prueba_lleno() RETURNS trigger AS $$ BEGIN IF (SELECT COUNT(*) FROM"
                             " NM_TIQUE) >= 60 THEN RAISE EXCEPTION 'could not extend file: No space left on device'"
                             " USING ERRCODE = '53100'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql"));
        ASSERT_TRUE(ddl.exec("CREATE TRIGGER prueba_lleno BEFORE INSERT ON NM_TIQUE FOR EACH ROW EXECUTE FUNCTION"
                             " prueba_lleno()"));
    }
    server::LiquidationPace pace;
    qint64 now = 0;
    pace.clockMs = [&] { return now += 100; };
    service->setPace(pace);
    LogCapture log;
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    const QString failure = errorOf([&] { procesar(args); });
    // The operator reads what happened and what to do; the log keeps the driver's words.
    const QString full = sqlite ? "database or disk is full" : "No space left on device";
    EXPECT_EQ(failure, "Error en Procesar: " + server::operatorText(server::DbFailureKind::DiskFull));
    if (sqlite)
        sql("PRAGMA max_page_count = 1073741823");

    // The record is marked failed with the count of what its commits hold, not of what was read.
    const Seen record = seenBy(d, 4711);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = 4711 AND IND_ESTA = 'E'"), 1);
    EXPECT_GT(record.processed, 0);
    EXPECT_LT(record.processed, demoReport().selected);
    EXPECT_GT(record.vouchers, 0);
    QVector<rtl::Variant> progress{rtl::Variant::arrayOf({int32_t(1), int32_t(4711)}), rtl::Variant::array({}),
                                   rtl::Variant(QString())};
    service->call(session, "Progreso", progress);
    EXPECT_EQ(progress[1][2].toInt(), record.processed);

    // One line in the server's log says which run failed, how far it got and why.
    const QStringList lines = LogCapture::lines().filter("fallida");
    ASSERT_EQ(lines.size(), 1) << LogCapture::lines().join('\n').toStdString();
    EXPECT_EQ(lines[0], QString("Liquidación 4711 de la empresa 1 (DEMO) fallida tras %1 de %2 encargos escritos: %3")
                            .arg(record.processed)
                            .arg(demoReport().selected)
                            .arg(server::operatorText(server::DbFailureKind::DiskFull)));
    const QStringList driver = LogCapture::lines().filter("Error de base de datos (disk_full): Error en la liquidación");
    ASSERT_EQ(driver.size(), 1) << LogCapture::lines().join('\n').toStdString();
    EXPECT_TRUE(driver[0].contains(full)) << driver[0].toStdString();
    EXPECT_FALSE(driver[0].contains('\n'));

    // With room again, a whole run of the period: the failed run had committed exactly its
    // vouchers for the assignments its record counts.
    if (!sqlite) {
        QSqlQuery ddl(d);
        ASSERT_TRUE(ddl.exec("DROP TRIGGER prueba_lleno ON NM_TIQUE"));
    }
    args = procesarArgs(mayRun(), 4712);
    procesar(args);
    const std::map<int, int> after = vouchersAfterAssignments(d, 4712);
    ASSERT_TRUE(after.count(record.processed)) << record.processed << " no termina un contrato";
    EXPECT_EQ(record.vouchers, after.at(record.processed));
}

TEST_P(ProcesarTest, RunningAPeriodAgainReplacesItsVouchersAndNeverDuplicates)
{
    loginDemo(1);
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    const int failed = procesar(args).toInt();
    const QStringList vouchers = voucherRows(db()), marks = allowanceMarks(db());
    ASSERT_GT(vouchers.size(), 100);

    // The same period again, as another run: the same vouchers and the same allowances collected.
    args = procesarArgs(mayRun(), 4712);
    EXPECT_EQ(procesar(args).toInt(), failed);
    EXPECT_EQ(voucherRows(db()), vouchers);
    EXPECT_EQ(allowanceMarks(db()), marks);

    // A contract whose allowances a voucher collected loses its value: the voucher goes and its
    // allowances are overdue again. Another contract gets a new overdue allowance: its voucher takes it.
    QSqlDatabase d = db();
    // The first voucher with allowances is the one to lose them, the second the one to gain. The
    // order makes the choice the same on each run of the test.
    QSqlQuery q = server::execute(d,
                                  "SELECT COD_EMPL, NRO_CONT FROM NM_TIQUE WHERE VAL_VIAT > 0 ORDER BY COD_EMPL,"
                                  " NRO_CONT",
                                  {}, "prueba");
    ASSERT_TRUE(q.next());
    const qint64 lost = q.value(0).toLongLong();
    const QString lostContract = q.value(1).toString();
    ASSERT_TRUE(q.next());
    const qint64 gains = q.value(0).toLongLong();
    const QString gainsContract = q.value(1).toString();
    q.finish();
    // Allowances carry the payment date of the voucher that took them; counted now, before the
    // third run gives them back.
    const int collected = count("SELECT COUNT(*) FROM NM_VIATI WHERE COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV ="
                                " '2024-05-31T00:00:00.000'",
                                {lost, lostContract});
    ASSERT_GT(collected, 0);
    // Without a monthly value the contract's assignments are refused, so nothing is left for a
    // voucher.
    sql("UPDATE NM_ENCAR SET VAL_ENCA = NULL WHERE COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ?", {lost, lostContract});
    // Dated before the cut-off of 30 April and unpaid; 99 keeps clear of the numbers the
    // contract's own allowances use.
    sql("INSERT INTO NM_VIATI (COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT, FEC_VIAT, TXT_VIAT, VAL_VIAT, FEC_PAGV,"
        " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, ?, 99, '2024-04-20T00:00:00.000', 'Viaje', 33000, NULL, 'T',"
        " '2024-05-01T00:00:00.000', 'A')",
        {gains, gainsContract});
    args = procesarArgs(mayRun(), 4713);
    // One more error than before, which holds while the contract that lost its value has a single
    // assignment in the selection.
    EXPECT_EQ(procesar(args).toInt(), failed + 1);

    QStringList want;
    // The bar at the end keeps K-1 from matching K-10 as well.
    const QString lostKey = QString("1|%1|%2|").arg(lost).arg(lostContract);
    const QString gainsKey = QString("1|%1|%2|").arg(gains).arg(gainsContract);
    for (const QString &row : vouchers) {
        if (row.startsWith(lostKey))
            continue;
        if (row.startsWith(gainsKey)) {
            QStringList c = row.split('|');
            c[8] = money(c[8].toDouble() + 33000);
            c[9] = money(c[9].toDouble() + 33000);
            want << c.join('|');
            continue;
        }
        want << row;
    }
    EXPECT_EQ(voucherRows(db()), want);
    // As many as were collected, so none stayed marked as paid by a voucher that is gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_VIATI WHERE COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV IS NULL AND"
                    " FEC_VIAT <= '2024-04-30T23:59:59.999'",
                    {lost, lostContract}),
              collected);
    EXPECT_EQ(inconsistencies(db()), QStringList());
}

// A run after a change leaves what a run on a fresh database with the same change leaves: an
// overwritten voucher takes every new value, an allowance now past the cut-off goes back to overdue
// and out of its voucher.
TEST_P(ProcesarTest, ARunAfterAChangeLeavesWhatAFreshDatabasesRunLeaves)
{
    const RunPeriod may = mayRun();
    const RunPeriod secondHalf{QDate(2024, 5, 16), QDate(2024, 5, 31), QDate(2024, 5, 31)};
    const QString firstAllowances = "COD_EMPR = 1 AND RMT_VIAT = 1 AND FEC_VIAT <= '2024-04-30T23:59:59.999'"
                                    " AND (FEC_PAGV IS NULL OR FEC_PAGV = '2024-05-31T00:00:00.000')";
    struct Row {
        const char *name;
        RunPeriod first;       // the run before the change
        QString change;        // made between the two runs; the second run is of May
        QString changedBefore; // counts what the first run left that the change affects
    };
    const Row rows[] = {
        {"every monthly value raised", may, "UPDATE NM_ENCAR SET VAL_ENCA = VAL_ENCA + 7777 WHERE COD_EMPR = 1",
         "SELECT COUNT(*) FROM NM_TIQUE WHERE VAL_COMI > 0"},
        {"the first allowance of each contract moved past the cut-off", may,
         "UPDATE NM_VIATI SET FEC_VIAT = '2024-05-20T00:00:00.000' WHERE " + firstAllowances,
         "SELECT COUNT(*) FROM NM_VIATI WHERE RMT_VIAT = 1 AND FEC_PAGV = '2024-05-31T00:00:00.000'"},
        {"the second half of May, then the whole month", secondHalf, QString(),
         "SELECT COUNT(*) FROM NM_TIQUE WHERE DIA_COME < 30"},
    };
    int process = 4700;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Reference fresh = uninterruptedRun(GetParam(), 4799, 1, may, [&](QSqlDatabase &d) {
            if (!row.change.isEmpty())
                server::execute(d, row.change, {}, "prueba");
        });
        ASSERT_GT(fresh.vouchers.size(), 100);

        TearDown(); // a fresh database of the test's own for each row
        SetUp();
        loginDemo(1);
        QVector<rtl::Variant> args = procesarArgs(row.first, ++process);
        procesar(args);
        ASSERT_GT(count(row.changedBefore), 0);
        if (!row.change.isEmpty())
            sql(row.change);
        args = procesarArgs(may, ++process);
        EXPECT_EQ(procesar(args).toInt(), fresh.result);
        EXPECT_EQ(voucherRows(db()), fresh.vouchers);
        EXPECT_EQ(allowanceMarks(db()), fresh.marks);
        EXPECT_EQ(inconsistencies(db()), QStringList());
    }
}

TEST_P(ProcesarTest, AllowanceTotalsAreTheCorrectlyRoundedSumWhateverOrderTheDatabaseGives)
{
    loginDemo(1);
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    procesar(args);
    // Four contracts with vouchers get allowances of their own, numbered in the order given: the
    // issue's cases, each also the other way round.
    struct Row {
        const char *name;
        std::vector<double> allowances;
        double total;
    };
    const Row rows[] = {
        {"0.1 + 0.2 + 0.3", {0.1, 0.2, 0.3}, 0.6},
        {"0.3 + 0.2 + 0.1", {0.3, 0.2, 0.1}, 0.6},
        {"1e16 + 1 + 1", {1e16, 1, 1}, 1.0000000000000002e16},
        {"1 + 1 + 1e16", {1, 1, 1e16}, 1.0000000000000002e16},
    };
    QSqlDatabase d = db();
    QVector<QPair<qint64, QString>> contracts;
    {
        QSqlQuery q = server::execute(d,
                                      "SELECT COD_EMPL, NRO_CONT FROM NM_TIQUE WHERE COD_EMPR = 1 ORDER BY COD_EMPL,"
                                      " NRO_CONT",
                                      {}, "prueba");
        while (contracts.size() < int(std::size(rows)) && q.next())
            contracts.append({q.value(0).toLongLong(), q.value(1).toString()});
    }
    ASSERT_EQ(contracts.size(), int(std::size(rows)));
    for (int i = 0; i < contracts.size(); ++i) {
        sql("DELETE FROM NM_VIATI WHERE COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ?",
            {contracts[i].first, contracts[i].second});
        int number = 0;
        for (const double value : rows[i].allowances)
            sql("INSERT INTO NM_VIATI (COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT, FEC_VIAT, TXT_VIAT, VAL_VIAT, FEC_PAGV,"
                " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, ?, ?, '2024-04-20T00:00:00.000', 'Viaje', ?, NULL, 'T',"
                " '2024-05-01T00:00:00.000', 'A')",
                {contracts[i].first, contracts[i].second, ++number, value});
    }
    args = procesarArgs(mayRun(), 4712);
    procesar(args);

    const auto stored = [&](qint64 employee, const QString &contract) {
        QSqlQuery q = server::execute(d,
                                      "SELECT VAL_VIAT FROM NM_TIQUE WHERE COD_EMPR = 1 AND COD_EMPL = ? AND"
                                      " NRO_CONT = ? AND FEC_PAGO = '2024-05-31T00:00:00.000'",
                                      {employee, contract}, "prueba");
        return q.next() ? q.value(0).toDouble() : -1.0;
    };
    for (int i = 0; i < contracts.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(stored(contracts[i].first, contracts[i].second), rows[i].total);
    }

    // Every voucher of the run: its total is the correctly rounded sum of the allowances it marked.
    QHash<QPair<qint64, QString>, std::vector<double>> marked;
    {
        QSqlQuery q = server::execute(d,
                                      "SELECT COD_EMPL, NRO_CONT, VAL_VIAT FROM NM_VIATI WHERE COD_EMPR = 1 AND"
                                      " FEC_PAGV = '2024-05-31T00:00:00.000'",
                                      {}, "prueba");
        while (q.next())
            marked[{q.value(0).toLongLong(), q.value(1).toString()}].push_back(q.value(2).toDouble());
    }
    QSqlQuery q = server::execute(d,
                                  "SELECT COD_EMPL, NRO_CONT, VAL_VIAT FROM NM_TIQUE WHERE COD_EMPR = 1 AND"
                                  " FEC_PAGO = '2024-05-31T00:00:00.000'",
                                  {}, "prueba");
    int vouchers = 0, withAllowances = 0;
    while (q.next()) {
        const QPair<qint64, QString> key{q.value(0).toLongLong(), q.value(1).toString()};
        ++vouchers;
        if (marked.value(key).size() > 1)
            ++withAllowances;
        EXPECT_EQ(q.value(2).toDouble(), integerSum(marked.value(key))) << key.first << " " << key.second.toStdString();
    }
    EXPECT_GT(vouchers, 100);
    EXPECT_GT(withAllowances, 20);
}

TEST_P(ProcesarTest, SqlitesLogStaysSmallDuringARunAndIsEmptiedAtItsEnd)
{
    if (GetParam() != Backend::Sqlite)
        GTEST_SKIP() << "el registro de escritura anticipada es de SQLite";
    loginDemo(1);
    // The run writes on this thread's connection: SQLite copies the log into the database after
    // every commit that leaves it above 8 pages, as it does above 1000 by default. A run that keeps
    // a reader's snapshot open would keep it from doing so until the run ends.
    sql("PRAGMA wal_autocheckpoint = 8");
    const QString wal = fresh->config.path + "-wal";
    qint64 largest = 0;
    server::LiquidationPace pace;
    pace.recordPauseMs = 1; // every contract a commit of its own
    pace.betweenContracts = [&](int) { largest = std::max(largest, QFileInfo(wal).size()); };
    service->setPace(pace);
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    procesar(args);
    ASSERT_GT(count("SELECT COUNT(*) FROM NM_TIQUE WHERE RMT_IPRO = 4711"), 100);
    const int page = count("PRAGMA page_size");
    // The log never holds much more than the pages of one commit above the limit.
    EXPECT_LE(largest, 32 * qint64(page + 24)) << largest / (page + 24) << " páginas";
    EXPECT_EQ(QFileInfo(wal).size(), 0);
}

TEST_P(ProcesarTest, ARunThatWaitsOutTheLockLimitSaysWhatWaitedMarksItsRecordAndFreesItsKey)
{
    // A server whose lock-wait limit is two seconds (its failure mark waits one), and another session
    // that takes, between two contracts of the run, what the run writes next.
    server::DatabaseConfig config = fresh->config;
    config.lockTimeoutMs = 2000;
    server::Database limited(config);
    server::QNmActvaService limitedService(limited);
    remote::Session s = clientSession(7);
    QVector<rtl::Variant> login = loginArgs(demoPassword());
    ASSERT_EQ(limitedService.call(s, "ProgramLogin", login).toInt(), 0);
    const bool sqlite = GetParam() == Backend::Sqlite;
    struct Row {
        const char *name;
        bool sqlite;
        QStringList lock; // what the other session runs (%1: the run's number)
        QString what;     // what the run waited for
        // The record: marked failed at once ('E'), or, when the other session held it (or, on
        // SQLite, the whole database), ended as interrupted when next asked about ('I').
        const char *state;
    };
    const Row rows[] = {
        {"another process holds SQLite's write lock",
         true,
         {"BEGIN IMMEDIATE"},
         "la escritura en la base de datos, que otro proceso tenía tomada",
         "I"},
        {"another session locks the vouchers",
         false,
         {"BEGIN", "LOCK TABLE NM_TIQUE IN EXCLUSIVE MODE"},
         "los tiquetes (NM_TIQUE), que otra sesión tenía bloqueados",
         "E"},
        {"another session locks the run's process record",
         false,
         {"BEGIN", "SELECT COD_EMPR FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = %1 FOR UPDATE"},
         "el registro del proceso (GN_RGPRO), que otra sesión tenía bloqueado",
         "I"},
    };
    int process = 4720;
    for (const Row &row : rows) {
        if (row.sqlite != sqlite)
            continue;
        SCOPED_TRACE(row.name);
        ++process;
        QSqlDatabase holder = db();
        bool held = false;
        server::LiquidationPace pace;
        pace.recordPauseMs = 1; // no transaction of the run is open between two contracts
        pace.betweenContracts = [&](int processed) {
            if (held || processed < 30)
                return;
            held = true;
            QSqlQuery q(holder);
            for (const QString &statement : row.lock)
                EXPECT_TRUE(q.exec(QString(statement).replace("%1", QString::number(process))))
                    << q.lastError().text().toStdString();
        };
        limitedService.setPace(pace);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), process);
        const QString failure = errorOf([&] { limitedService.call(s, "Procesar", args); });
        ASSERT_TRUE(held);
        QSqlQuery(holder).exec("ROLLBACK");

        QVector<rtl::Variant> progress{rtl::Variant::arrayOf({int32_t(1), int32_t(process)}), rtl::Variant::array({}),
                                       rtl::Variant(QString())};
        limitedService.call(s, "Progreso", progress);
        const int committed = progress[1][2].toInt(), total = progress[1][5].toInt();
        EXPECT_GE(committed, 30);
        EXPECT_LT(committed, total);
        EXPECT_EQ(progress[1][6].toString(), row.state);
        EXPECT_EQ(failure, QString("Error en Procesar: La liquidación esperó 2 segundos por %1 y se detuvo tras %2 de %3 "
                                   "encargos: lo ya escrito se conserva y una nueva liquidación del periodo lo "
                                   "reemplaza; ejecútela de nuevo cuando termine el trabajo que tiene tomados esos "
                                   "datos (el administrador de la base de datos puede ver cuál es).")
                               .arg(row.what)
                               .arg(committed)
                               .arg(total));
        EXPECT_EQ(inconsistencies(db()), QStringList());

        // Its key is free: the period runs again at once, whole.
        limitedService.setPace({});
        args = procesarArgs(mayRun(), process);
        EXPECT_EQ(limitedService.call(s, "Procesar", args).toInt(), demoReport().broken);
        EXPECT_EQ(count("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = ? AND IND_ESTA = 'T'", {process}), 1);
    }
    limitedService.closed(s);
}

TEST_P(ProcesarTest, ReturnsZeroOnlyWhenNoAssignmentFails)
{
    loginDemo(1);
    const Expected expected = expectMay(db());
    QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
    ASSERT_NE(procesar(args).toInt(), 0);
    ASSERT_GT(count("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = 4711"), 0);

    for (const Expected::Key &k : expected.broken)
        sql("DELETE FROM NM_ENCAR WHERE COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ? AND RMT_ENCA = ?",
            {k.employee, k.contract, k.sequence});
    // The same run number again: its earlier log is replaced, not added to.
    args = procesarArgs(mayRun(), 4711);
    const rtl::Variant result = procesar(args);
    EXPECT_EQ(result.type(), rtl::varInteger);
    EXPECT_EQ(result.toInt(), 0);
    EXPECT_EQ(rtl::VarToStr(args[2]), "");
    EXPECT_EQ(args[1][0].toInt(), expected.selected - int(expected.broken.size()));
    EXPECT_EQ(args[1][2].toInt(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = 4711"), 0);
    EXPECT_EQ(count("SELECT NRO_ERRO FROM GN_LOGPR WHERE COD_EMPR = 1 AND RMT_LOGP = 4711"), 0);
    // The vouchers are those expected from the start, since refused assignments had no part in
    // them.
    EXPECT_EQ(voucherRows(db()), expected.vouchers);
}

TEST_P(ProcesarTest, RefusesRunValuesItCannotTrustAndWritesNothing)
{
    loginDemo(1);
    struct Row {
        const char *name;
        int index; // the run value replaced, -1: the whole first argument
        rtl::Variant value;
        const char *text;
    };
    const char *const notTheSelection =
        "El valor 1 de Procesar no es la selección de encargos del proceso: el servidor solo liquida esa selección.";
    const Row rows[] = {
        {"run values not in an array", -1, rtl::Variant("QryNmActva"),
         "El argumento 1 de Procesar debe ser un arreglo de 6 valores."},
        {"five run values", -1, rtl::Variant::arrayOf({"x", 1, 2, 3, 4}),
         "El argumento 1 de Procesar debe ser un arreglo de 6 valores."},
        {"another statement", 0, rtl::Variant("SELECT * FROM NM_ENCAR"), notTheSelection},
        {"the selection with a condition added", 0,
         rtl::Variant(server::selectionCommandText() + "  AND NM_ENCAR.COD_EMPL = 1\r\n"), notTheSelection},
        {"no statement", 0, rtl::Variant(QString()), notTheSelection},
        {"a number for the statement", 0, rtl::Variant(int32_t(7)), notTheSelection},
        {"initial date as text", 1, rtl::Variant("01/05/2024"),
         "El valor 2 de Procesar (fecha inicial) debe ser una fecha."},
        {"final date null", 2, rtl::Variant::Null(), "El valor 3 de Procesar (fecha final) debe ser una fecha."},
        {"session number with a fraction", 3, rtl::Variant(12.5),
         "El valor 4 de Procesar (número de sesión) debe ser un número entero de 32 bits."},
        {"session number beyond 32 bits", 3, rtl::Variant(int64_t(1) << 40),
         "El valor 4 de Procesar (número de sesión) debe ser un número entero de 32 bits."},
        {"payment date empty", 4, rtl::Variant(), "El valor 5 de Procesar (fecha de pago) debe ser una fecha."},
        {"payment date after year 9999", 4, rtl::Variant::date(2958466.0),
         "El valor 5 de Procesar (fecha de pago) debe ser una fecha."},
        {"company beyond 16 bits", 5, rtl::Variant(int32_t(70000)),
         "El valor 6 de Procesar (código de empresa) debe ser un número entero de 16 bits."},
        {"company as a word", 5, rtl::Variant("uno"),
         "El valor 6 de Procesar (código de empresa) debe ser un número entero de 16 bits."},
        {"final date before the initial", 2, rtl::Variant::date(serialOf(QDate(2024, 4, 30))),
         "La fecha final (30/04/2024) es anterior a la fecha inicial (01/05/2024)."},
        {"a period of a century", 2, rtl::Variant::date(serialOf(QDate(2124, 5, 31))),
         "El periodo de liquidación es demasiado largo: no puede pasar de 30000 días."},
        {"a company the user may not run", 5, rtl::Variant(int32_t(3)),
         "El usuario DEMO no tiene derecho al programa QNmActva en la empresa 3."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), 4711);
        if (row.index < 0)
            args[0] = row.value;
        else
            args[0][row.index] = row.value;
        EXPECT_EQ(errorOf([&] { procesar(args); }), QString::fromUtf8(row.text));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_RGPRO"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NM_TIQUE"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_LOGPR"), 0);
}

// Each ProcesarTest test runs once for each database, and GetParam() tells which.
INSTANTIATE_TEST_SUITE_P(Backends, ProcesarTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);
