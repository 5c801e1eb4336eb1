#include "server/liquidation.h"

#include "server/database.h"
#include "server/knownstatements.h"
#include "server/sqlvalues.h"

#include "UGnLibre/calendar/gnlibrecalendario.h"

#include "platform/rtl/exception.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <variant>

namespace server {

namespace {

const QString Context = "Error en la liquidación";

// The thread number of the run's log entries: the server liquidates a run on one thread. The
// library's own log writer numbers its rows RMT_ERRO 0; the server's entries start at 1.
constexpr int LogThread = 1;
// An entry of the log is cut to this many characters, as the library's entries are.
constexpr int EntryLength = 1024;

struct Assignment {
    qint64 employee = 0;
    QString name; // names and surnames, for the process record
    QString contract;
    int sequence = 0;
    rtl::TDateTime begin = 0, end = 0; // FEC_IENC, FEC_FENC
    std::optional<double> monthly;     // VAL_ENCA
    bool hasContract = false;
    rtl::TDateTime hired = 0;
    std::optional<rtl::TDateTime> retired;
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

// The commissary of one assignment: its monthly value for the commercial days that lie inside the
// period, inside the assignment and inside the contract, rounded half up to whole pesos. Or the
// reason why it cannot be liquidated.
std::variant<Earned, QString> evaluate(const Assignment &a, rtl::TDateTime from, rtl::TDateTime to,
                                       const TGnLibreCalendario &calendar)
{
    if (!a.hasContract)
        return QString("el contrato no existe en la empresa.");
    if (!a.monthly)
        return QString("el encargo no tiene valor mensual.");
    if (*a.monthly < 0)
        return QString("el valor mensual del encargo es negativo (%1).").arg(*a.monthly, 0, 'f', 2);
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
    e.value = calendar.RedondearValor(static_cast<long double>(*a.monthly) * e.days / 30, 1, trNormal);
    return e;
}

// A statement prepared once and run many times with values by position.
class Statement {
public:
    Statement(QSqlDatabase &db, const QString &sql) : m_query(db)
    {
        m_query.setForwardOnly(true);
        if (!m_query.prepare(sql))
            fail();
    }
    QSqlQuery &run(const QVariantList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            m_query.bindValue(i, values[i]);
        if (!m_query.exec())
            fail();
        return m_query;
    }

private:
    [[noreturn]] void fail()
    {
        const QSqlError error = m_query.lastError();
        QString text = error.databaseText().trimmed();
        if (text.isEmpty())
            text = error.driverText().trimmed();
        throw rtl::EDatabaseError(Context + ": " + text);
    }
    QSqlQuery m_query;
};

class Run {
public:
    Run(QSqlDatabase &db, const LiquidationRequest &request, const LiquidationPace &pace)
        : m_db(db), m_request(request), m_pace(pace), m_payment(sqlDateText(day(request.payment))),
          m_cutoff(sqlDateText(cutoffOf(request.payment)))
    {
    }

    LiquidationOutcome run();
    void markFailed();

private:
    QVector<Assignment> readSelection();
    void reset();
    void liquidateGroup(const Assignment *first, const Assignment *last);
    void logError(const Assignment &a, const QString &message);
    void writeProgress(const Assignment &last);
    void finish(char state);
    // Between two contracts: whether the user asked the run to stop (read at most every
    // stopCheckIntervalMs).
    bool stopRequested();
    // Commits what is done with the log entry of the stop and the record marked 'D'.
    void stopByUser(std::optional<Transaction> &batch, const Assignment &last);
    bool stopping() const { return m_pace.stop && m_pace.stop->load(std::memory_order_relaxed); }
    void pause(int ms) const;
    QVariantList key() const { return {m_request.company, m_request.process, m_request.user, m_request.program}; }

    QSqlDatabase &m_db;
    const LiquidationRequest &m_request;
    const LiquidationPace &m_pace;
    const QString m_payment, m_cutoff;
    QString m_now;
    TGnLibreCalendario m_calendar;
    LiquidationOutcome m_out;
    int m_errorNumber = 0;
    bool m_started = false;
    QElapsedTimer m_sinceStopCheck;

    struct Statements;
    std::unique_ptr<Statements> m_s;
};

struct Run::Statements {
    explicit Statements(QSqlDatabase &db)
        : deleteVoucher(db, "DELETE FROM NM_TIQUE WHERE COD_EMPR = ? AND COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGO = ?"),
          release(db, "UPDATE NM_VIATI SET FEC_PAGV = NULL, ACT_USUA = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
                      " AND COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV = ?"),
          // The values of the allowances marked come back with the update (SQLite 3.35 and
          // PostgreSQL both return them), so the voucher holds exactly what it marked.
          collect(db, "UPDATE NM_VIATI SET FEC_PAGV = ?, ACT_USUA = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
                      " AND COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV IS NULL AND FEC_VIAT <= ? RETURNING VAL_VIAT"),
          insertVoucher(db, "INSERT INTO NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA,"
                            " DIA_COME, VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA, ACT_HORA, ACT_ESTA)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'A')"),
          insertError(db, "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                          " FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, ?, ?, ?)"),
          progress(db, "UPDATE GN_RGPRO SET NRO_REGI = ?, COD_EMPL = ?, NOM_EMPL = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
                       " AND RMT_IPRO = ? AND COD_USUA = ? AND COD_PROG = ?"),
          stopRequest(db, "SELECT IND_DETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND COD_USUA = ?"
                          " AND COD_PROG = ?")
    {
    }
    Statement deleteVoucher, release, collect, insertVoucher, insertError, progress, stopRequest;
};

QVector<Assignment> Run::readSelection()
{
    const QString from = sqlDateText(m_request.from), to = sqlDateText(m_request.to);
    QSqlQuery query = execute(m_db, liquidationQuery(),
                              {from, to, from, to, from, to, m_cutoff, m_request.company}, Context);
    QVector<Assignment> rows;
    while (query.next()) {
        Assignment a;
        a.employee = query.value(0).toLongLong();
        a.name = (query.value(1).toString().trimmed() + ' ' + query.value(2).toString().trimmed()).trimmed().left(60);
        a.contract = query.value(3).toString();
        a.sequence = query.value(4).toInt();
        a.begin = dateColumn(query.value(5));
        a.end = dateColumn(query.value(6));
        if (!query.value(7).isNull())
            a.monthly = query.value(7).toDouble();
        a.hasContract = !query.value(8).isNull();
        if (a.hasContract) {
            a.hired = dateColumn(query.value(9));
            if (!query.value(10).isNull())
                a.retired = dateColumn(query.value(10));
        }
        rows.append(std::move(a));
    }
    return rows;
}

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
    m_s->insertError.run({m_request.user, m_now, m_request.company, m_request.process, m_request.user,
                          m_request.program, m_payment, ++m_errorNumber, LogThread, entry});
    ++m_out.failed;
}

void Run::liquidateGroup(const Assignment *first, const Assignment *last)
{
    // One voucher for the employee's contract: the sum of the assignments that could be liquidated.
    const Assignment &a = *first;
    bool any = false;
    int days = 0;
    long double commissary = 0;
    rtl::TDateTime start = 0, finish = 0;
    for (const Assignment *p = first; p != last; ++p) {
        const std::variant<Earned, QString> result = evaluate(*p, day(m_request.from), day(m_request.to), m_calendar);
        if (const QString *reason = std::get_if<QString>(&result)) {
            logError(*p, *reason);
            continue;
        }
        const Earned &e = std::get<Earned>(result);
        start = any ? std::min(start, e.start) : e.start;
        finish = any ? std::max(finish, e.finish) : e.finish;
        days += e.days;
        commissary += e.value;
        any = true;
    }

    // The payment date's earlier voucher goes and the allowances it had collected are overdue again;
    // a contract none of whose assignments can be liquidated keeps no voucher of this date.
    const QVariant employee = a.employee;
    m_s->deleteVoucher.run({m_request.company, employee, a.contract, m_payment});
    m_s->release.run({m_request.user, m_now, m_request.company, employee, a.contract, m_payment});
    if (!any)
        return;
    QSqlQuery &collected = m_s->collect.run({m_payment, m_request.user, m_now, m_request.company, employee, a.contract,
                                             m_cutoff});
    double allowances = 0;
    while (collected.next())
        allowances += collected.value(0).toDouble();
    collected.finish();
    const double value = static_cast<double>(commissary);
    m_s->insertVoucher.run({m_request.company, employee, a.contract, m_payment, sqlDateText(start),
                            sqlDateText(finish), days, value, allowances, value + allowances, m_request.process,
                            m_request.user, m_now});
    ++m_out.vouchers;
    m_out.amount += value + allowances;
}

void Run::writeProgress(const Assignment &last)
{
    m_s->progress.run({m_out.processed, last.employee, last.name, sqlDateText(rtl::Now()), m_request.company,
                       m_request.process, m_request.user, m_request.program});
}

void Run::finish(char state)
{
    const QString now = sqlDateText(rtl::Now());
    execute(m_db, "UPDATE GN_RGPRO SET NRO_REGI = ?, IND_ESTA = ?, FEC_FINA = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
                  " AND RMT_IPRO = ? AND COD_USUA = ? AND COD_PROG = ?",
            {m_out.processed, QString(QChar(state)), now, now, m_request.company, m_request.process, m_request.user,
             m_request.program},
            Context);
    execute(m_db, "UPDATE GN_LOGPR SET NRO_ERRO = ?, FEC_FINA = ?, ACT_HORA = ? WHERE COD_EMPR = ? AND RMT_LOGP = ?"
                  " AND COD_USUA = ? AND COD_PROG = ?",
            {m_out.failed + (m_out.stopped ? 1 : 0), now, now, m_request.company, m_request.process, m_request.user,
             m_request.program},
            Context);
}

bool Run::stopRequested()
{
    // Asked of this server, or marked in the record by another one sharing the database.
    bool requested = m_pace.userStop && m_pace.userStop->load(std::memory_order_relaxed);
    if (!requested && (!m_sinceStopCheck.isValid() || m_sinceStopCheck.elapsed() >= m_pace.stopCheckIntervalMs)) {
        m_sinceStopCheck.start();
        QSqlQuery &query = m_s->stopRequest.run(key());
        requested = query.next() && query.value(0).toString() == QLatin1String("S");
        query.finish();
    }
    if (m_pace.betweenContracts)
        m_pace.betweenContracts(m_out.processed);
    return requested;
}

void Run::stopByUser(std::optional<Transaction> &batch, const Assignment &last)
{
    if (!batch)
        batch.emplace(m_db, Context);
    writeProgress(last);
    m_s->insertError.run({m_request.user, m_now, m_request.company, m_request.process, m_request.user,
                          m_request.program, m_payment, ++m_errorNumber, LogThread,
                          stoppedEntry(m_out.processed, m_out.total)});
    m_out.stopped = true;
    finish('D');
    batch->commit();
    batch.reset();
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
    m_now = sqlDateText(rtl::Now());
    const QVector<Assignment> rows = readSelection();
    m_out.total = int(rows.size());
    reset();
    m_s = std::make_unique<Statements>(m_db);

    std::optional<Transaction> batch;
    int inBatch = 0;
    QElapsedTimer sinceCommit;
    sinceCommit.start();
    const Assignment *const end = rows.constData() + rows.size();
    for (const Assignment *first = rows.constData(); first != end;) {
        if (first != rows.constData() && stopRequested()) {
            stopByUser(batch, *(first - 1));
            return m_out;
        }
        const Assignment *last = first;
        while (last != end && last->employee == first->employee && last->contract == first->contract)
            ++last;
        if (!batch)
            batch.emplace(m_db, Context);
        liquidateGroup(first, last);
        m_out.processed += int(last - first);
        ++inBatch;
        const bool done = last == end, stop = stopping();
        if (done || stop || m_pace.recordPauseMs > 0 || inBatch >= m_pace.maxBatch
            || sinceCommit.elapsed() >= m_pace.commitIntervalMs) {
            writeProgress(*(last - 1));
            if (done || stop)
                finish(done ? 'T' : 'I');
            batch->commit();
            batch.reset();
            inBatch = 0;
            sinceCommit.restart();
        }
        if (stop && !done) {
            m_out.interrupted = true;
            return m_out;
        }
        if (m_pace.recordPauseMs > 0)
            pause(m_pace.recordPauseMs * int(last - first));
        first = last;
    }
    if (rows.isEmpty()) {
        Transaction transaction(m_db, Context);
        finish('T');
        transaction.commit();
    }
    return m_out;
}

void Run::markFailed()
{
    if (!m_started)
        return;
    try {
        Transaction transaction(m_db, Context);
        finish('E');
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

rtl::TDateTime cutoffOf(rtl::TDateTime payment)
{
    uint16_t year, month, dayOfMonth;
    rtl::DecodeDate(payment, year, month, dayOfMonth);
    const rtl::TDateTime firstOfMonth = rtl::EncodeDate(year, month, 1);
    return firstOfMonth - 1 + (rtl::MSecsPerDay - 1) / rtl::MSecsPerDay;
}

LiquidationOutcome liquidate(QSqlDatabase &db, const LiquidationRequest &request, const LiquidationPace &pace)
{
    Run run(db, request, pace);
    try {
        return run.run();
    } catch (const rtl::Exception &) {
        run.markFailed();
        throw;
    }
}

} // namespace server
