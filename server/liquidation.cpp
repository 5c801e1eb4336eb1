#include "server/liquidation.h"

#include "server/database.h"
#include "server/dbfailure.h"
#include "server/knownstatements.h"
#include "server/liquidation_p.h"
#include "server/metrics.h"
#include "server/runlock.h"
#include "server/runregistry.h"
#include "server/selectionstream.h"
#include "server/sqlvalues.h"
#include "server/voucher.h"
#include "server/voucherwriter.h"

#include "UGnLibre/calendar/gnlibrecalendario.h"

#include "platform/rtl/exception.h"
#include "platform/sql/sessionstate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

namespace server {

Q_LOGGING_CATEGORY(lcLiquidation, "qnmactva.server")

void failStatement(const QSqlQuery &query)
{
    raiseFailure(LiquidationContext, sql::statementError(query), query.lastQuery());
}

sqlite3 *sqliteHandle(QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        throw rtl::EDatabaseError(LiquidationContext + ": la conexión no es de SQLite.");
    return *static_cast<sqlite3 *const *>(handle.constData());
}

void failSqlite(sqlite3 *db, int code, const QString &sql)
{
    raiseFailure(LiquidationContext,
                 QSqlError(QCoreApplication::translate("QSQLiteResult", "Unable to execute statement"),
                           QString::fromUtf8(sqlite3_errmsg(db)), QSqlError::StatementError, QString::number(code)),
                 sql);
}

namespace {

// An entry of the log is cut to this many characters, as the library's entries are.
constexpr int EntryLength = 1024;

// What a statement of the run that waited on a lock was writing, by the first table it names.
QString waitedFor(const QString &statement, Dialect dialect)
{
    // SQLite locks the whole database for one writer at a time.
    if (dialect == Dialect::Sqlite)
        return QString("la escritura en la base de datos, que otro proceso tenía tomada");
    static const struct {
        const char *table;
        const char *what;
    } tables[] = {
        {"NM_TIQUE", "los tiquetes (NM_TIQUE), que otra sesión tenía bloqueados"},
        {"NM_VIATI", "los viáticos (NM_VIATI), que otra sesión tenía bloqueados"},
        {"GN_RGPRO", "el registro del proceso (GN_RGPRO), que otra sesión tenía bloqueado"},
        {"GN_DLOGE", "el log de errores (GN_DLOGE), que otra sesión tenía bloqueado"},
        {"GN_LOGPR", "el log de errores (GN_LOGPR), que otra sesión tenía bloqueado"},
    };
    qsizetype first = -1;
    QString what = QString("los datos que debía escribir, que otra sesión tenía bloqueados");
    for (const auto &t : tables) {
        const qsizetype at = statement.indexOf(QLatin1String(t.table), 0, Qt::CaseInsensitive);
        if (at >= 0 && (first < 0 || at < first)) {
            first = at;
            what = QString::fromUtf8(t.what);
        }
    }
    return what;
}

QString duration(int ms)
{
    if (ms % 1000 != 0)
        return QString("%1 milisegundos").arg(ms);
    return ms == 1000 ? QString("1 segundo") : QString("%1 segundos").arg(ms / 1000);
}

} // namespace

QString lockWaitText(const QString &statement, Dialect dialect, int waitedMs, int processed, int total)
{
    return QString("La liquidación esperó %1 por %2 y se detuvo tras %3 de %4 encargos: lo ya escrito se conserva y "
                   "una nueva liquidación del periodo lo reemplaza; ejecútela de nuevo cuando termine el trabajo que "
                   "tiene tomados esos datos (el administrador de la base de datos puede ver cuál es).")
        .arg(duration(waitedMs), waitedFor(statement, dialect))
        .arg(processed)
        .arg(total);
}

namespace {

class Run {
public:
    Run(Database &database, RunRegistry &runs, const LiquidationRequest &request, const LiquidationPace &pace)
        : m_database(database), m_runs(runs), m_db(database.connection()), m_request(request), m_pace(pace),
          m_key(request.company, request.process, request.program), m_payment(sqlDateText(dayOf(request.payment))),
          m_cutoff(sqlDateText(cutoffOf(request.payment)))
    {
    }

    // The run under its key; a database failure marks the record failed and raises.
    LiquidationOutcome run();
    // What the run had committed when it stopped: the process record says the same.
    const LiquidationOutcome &committed() const { return m_committed; }
    // Whether the run got as far as resetting its record (a run refused before that never began).
    bool started() const { return m_started; }

private:
    LiquidationOutcome liquidate();
    // `afterLockWait`: the run failed waiting on a lock, and its mark waits a second at most (what
    // held the run may hold the record too; the record is then ended when next asked about).
    void markFailed(bool afterLockWait = false);
    void markFailedOn(QSqlDatabase &db, int waitMs);
    void reset();
    void logError(const Assignment &a, const QString &message);
    void writeProgress(const Assignment &last);
    void finish(char state, int processed, int failed) { finishOn(m_db, state, processed, failed); }
    void finishOn(QSqlDatabase &db, char state, int processed, int failed);
    // Between two contracts: whether the user asked the run to stop (this server's flag, or the
    // record's mark read at most every stopCheckIntervalMs).
    bool stopRequested();
    // Commits what is done with the log entry of the stop and the record marked 'D'.
    void stopByUser(std::optional<Transaction> &batch, const Assignment &last);
    bool stopping() const { return m_pace.stop && m_pace.stop->load(std::memory_order_relaxed); }
    void pause(int ms) const;
    QVariantList key() const { return {m_request.company, m_request.process, m_request.user, m_request.program}; }

    Database &m_database;
    RunRegistry &m_runs;
    QSqlDatabase m_db;
    const LiquidationRequest &m_request;
    const LiquidationPace &m_pace;
    const RunKey m_key;
    std::unique_ptr<RunRegistry::Claim> m_claim;
    const QString m_payment, m_cutoff;
    QString m_now;
    TGnLibreCalendario m_calendar;
    LiquidationOutcome m_out;       // as far as the run has gone
    LiquidationOutcome m_committed; // as far as the database holds it
    // Ends a batch: the writer's vouchers and the progress at `last` go in, the record is closed in
    // `state` when one is given ('T', 'I' or 'D', with `failed` errors), and all of it commits at
    // once; the counts of m_out become those of m_committed.
    void commitBatch(std::optional<Transaction> &batch, const Assignment &last, char state, int failed);
    std::unique_ptr<VoucherWriter> m_writer;
    bool m_started = false;
    QElapsedTimer m_sinceStopCheck;
};

void Run::reset()
{
    // The run's log and process record start afresh, and the reset is committed before the first
    // voucher so that the monitor reads the new total at once.
    Transaction transaction(m_db, LiquidationContext);
    const QString trimmedKey = " WHERE COD_EMPR = ? AND RMT_LOGP = ? AND UPPER(LTRIM(RTRIM(COD_USUA))) ="
                               " UPPER(LTRIM(RTRIM(?))) AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(?)))";
    execute(m_db, "DELETE FROM GN_DLOGE" + trimmedKey, key(), LiquidationContext);
    execute(m_db, "DELETE FROM GN_LOGPR" + trimmedKey, key(), LiquidationContext);
    execute(m_db,
            "DELETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND UPPER(COD_USUA) = UPPER(?)"
            " AND UPPER(COD_PROG) = UPPER(?)",
            key(), LiquidationContext);
    execute(
        m_db,
        "INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, FEC_INIC, FEC_FINA, NRO_ERRO,"
        " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?, ?, NULL, 0, ?, ?, 'A')",
        {m_request.company, m_request.process, m_request.user, m_request.program, m_payment, m_now, m_request.user, m_now},
        LiquidationContext);
    execute(
        m_db,
        "INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, COD_EMPL, NOM_EMPL,"
        " FEC_INIC, FEC_FINA, IND_ESTA, ACT_USUA, ACT_HORA, ACT_ESTA)"
        " VALUES (?, ?, ?, ?, 0, ?, NULL, NULL, ?, NULL, 'P', ?, ?, 'A')",
        {m_request.company, m_request.process, m_request.user, m_request.program, m_out.total, m_now, m_request.user, m_now},
        LiquidationContext);
    transaction.commit();
    m_started = true;
    metrics().runStarted();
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
    execute(m_db,
            "UPDATE GN_RGPRO SET NRO_REGI = ?, COD_EMPL = ?, NOM_EMPL = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
            " AND RMT_IPRO = ? AND COD_USUA = ? AND COD_PROG = ?",
            {m_out.processed, last.employee, last.name(), sqlDateText(rtl::Now()), m_request.company, m_request.process,
             m_request.user, m_request.program},
            LiquidationContext);
}

void Run::finishOn(QSqlDatabase &db, char state, int processed, int failed)
{
    const QString now = sqlDateText(rtl::Now());
    execute(db,
            "UPDATE GN_RGPRO SET NRO_REGI = ?, IND_ESTA = ?, FEC_FINA = ?, ACT_HORA = ? WHERE COD_EMPR = ?"
            " AND RMT_IPRO = ? AND COD_USUA = ? AND COD_PROG = ?",
            {processed, QString(QChar(state)), now, now, m_request.company, m_request.process, m_request.user,
             m_request.program},
            LiquidationContext);
    execute(db,
            "UPDATE GN_LOGPR SET NRO_ERRO = ?, FEC_FINA = ?, ACT_HORA = ? WHERE COD_EMPR = ? AND RMT_LOGP = ?"
            " AND COD_USUA = ? AND COD_PROG = ?",
            {failed, now, now, m_request.company, m_request.process, m_request.user, m_request.program}, LiquidationContext);
}

bool Run::stopRequested()
{
    // Asked of this server, or marked in the record by another one sharing the database.
    bool requested = m_claim->stopFlag().load(std::memory_order_relaxed);
    if (!requested && (!m_sinceStopCheck.isValid() || m_sinceStopCheck.elapsed() >= m_pace.stopCheckIntervalMs)) {
        m_sinceStopCheck.start();
        QSqlQuery query = execute(m_db,
                                  "SELECT IND_DETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND COD_USUA = ?"
                                  " AND COD_PROG = ?",
                                  key(), LiquidationContext);
        requested = query.next() && query.value(0).toString() == QLatin1String("S");
    }
    if (m_pace.betweenContracts)
        m_pace.betweenContracts(m_out.processed);
    return requested;
}

void Run::stopByUser(std::optional<Transaction> &batch, const Assignment &last)
{
    if (!batch)
        batch.emplace(m_db, LiquidationContext);
    m_writer->addError(m_out.failed + 1, stoppedEntry(m_out.processed, m_out.total));
    m_out.stopped = true;
    commitBatch(batch, last, 'D', m_out.failed + 1);
}

void Run::commitBatch(std::optional<Transaction> &batch, const Assignment &last, char state, int failed)
{
    m_writer->flush();
    writeProgress(last);
    if (state != 0)
        finish(state, m_out.processed, failed);
    batch->commit();
    batch.reset();
    m_out.vouchers = m_writer->written();
    m_out.amount = m_writer->amount();
    metrics().runCommitted(m_out.processed - m_committed.processed, m_out.vouchers - m_committed.vouchers);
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
    m_claim = m_runs.claim(m_db, m_database.config(), m_key, m_request.user);
    if (!m_claim) {
        m_out.taken = true;
        return m_out;
    }
    // Whoever takes a key ends the records that runs of servers now gone left under way.
    endOrphanedRuns(m_db, m_database.config(), &m_runs, std::nullopt, m_key);
    try {
        return liquidate();
    } catch (const DatabaseFailure &e) {
        m_writer.reset(); // its statements go before the connection may be opened afresh
        const bool lockWait = e.kind() == DbFailureKind::LockTimeout || e.kind() == DbFailureKind::Busy;
        markFailed(lockWait);
        if (lockWait)
            throw rtl::EDatabaseError(lockWaitText(e.statement(), m_database.dialect(), m_database.config().lockTimeoutMs,
                                                   m_committed.processed, m_out.total));
        throw;
    } catch (const rtl::Exception &) {
        m_writer.reset();
        markFailed();
        throw;
    }
}

LiquidationOutcome Run::liquidate()
{
    m_now = sqlDateText(rtl::Now());
    const rtl::TDateTime from = dayOf(m_request.from), to = dayOf(m_request.to);
    SelectionStream selection(m_database.readerConnection(), m_database.dialect(),
                              selectionValues(from, to, cutoffOf(m_request.payment), m_request.company));
    if (selection.total() > INT32_MAX)
        throw rtl::EDatabaseError(LiquidationContext
                                  + ": la selección tiene más encargos de los que el proceso puede contar.");
    m_out.total = int(selection.total());
    reset();
    m_writer = makeVoucherWriter(m_db, m_database.dialect(), WriteContext{m_request, m_payment, m_cutoff, m_now});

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
            batch.emplace(m_db, LiquidationContext);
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
            commitBatch(batch, last, done ? 'T' : stop ? 'I' : 0, m_out.failed);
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
        Transaction transaction(m_db, LiquidationContext);
        finish('T', 0, 0);
        transaction.commit();
    }
    return m_out;
}

void Run::markFailedOn(QSqlDatabase &db, int waitMs)
{
    // A shorter wait for this transaction only: SQLite's busy timeout is the connection's, set back
    // afterwards; PostgreSQL's lock_timeout is set for the transaction.
    const bool sqlite = m_database.dialect() == Dialect::Sqlite;
    struct BusyTimeout {
        QSqlDatabase &db;
        const int ms;
        ~BusyTimeout() { QSqlQuery(db).exec(QString("PRAGMA busy_timeout = %1").arg(ms)); }
    };
    std::optional<BusyTimeout> restore;
    if (sqlite && waitMs < m_database.config().lockTimeoutMs) {
        QSqlQuery(db).exec(QString("PRAGMA busy_timeout = %1").arg(waitMs));
        restore.emplace(BusyTimeout{db, m_database.config().lockTimeoutMs});
    }
    // Only what was committed counts: the batch that failed was rolled back.
    Transaction transaction(db, LiquidationContext);
    if (!sqlite && waitMs < m_database.config().lockTimeoutMs)
        execute(db, "SELECT set_config('lock_timeout', ?, true)", {QString::number(waitMs)}, LiquidationContext);
    finishOn(db, 'E', m_committed.processed, m_committed.failed);
    transaction.commit();
}

void Run::markFailed(bool afterLockWait)
{
    if (!m_started)
        return;
    const int waitMs = afterLockWait ? std::min(1000, m_database.config().lockTimeoutMs) : m_database.config().lockTimeoutMs;
    // Marked only while the key is this run's: on PostgreSQL the lock is taken again on the session
    // at hand (the run's own session still holds it; one opened after a loss gets it unless a run of
    // another server took the key meanwhile, whose record then stays as that run keeps it). On
    // SQLite the key's lock is this process's and still held.
    const auto markUnderKey = [this, waitMs] {
        std::optional<RunLock> again;
        if (m_database.dialect() == Dialect::Postgres)
            again.emplace(m_db, m_database.config(), m_key);
        if (!again || again->held())
            markFailedOn(m_db, waitMs);
    };
    try {
        markUnderKey();
        return;
    } catch (const DatabaseFailure &e) {
        // Something else holds the record or the database: waiting again would only fail again.
        if (e.kind() == DbFailureKind::LockTimeout || e.kind() == DbFailureKind::Busy)
            return;
    } catch (const rtl::Exception &) {
    }
    // The writing connection is the one that failed: a fresh session of it.
    try {
        m_db.close();
        if (m_db.open())
            markUnderKey();
    } catch (const rtl::Exception &) {
        // The database refuses this too; the next server that takes a run key, or is asked about
        // this run, marks it interrupted.
    }
    // The session goes with every lock it holds; the thread's next request opens a new one.
    m_db.close();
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

LiquidationOutcome liquidate(Database &database, RunRegistry &runs, const LiquidationRequest &request,
                             const LiquidationPace &pace)
{
    const MappedReads mapped(database);
    Run run(database, runs, request, pace);
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        const LiquidationOutcome out = run.run();
        if (run.started())
            metrics().runEnded(out.stopped       ? RunOutcome::Stopped
                               : out.interrupted ? RunOutcome::Interrupted
                                                 : RunOutcome::Ended,
                               elapsed.elapsed() / 1000.0);
        return out;
    } catch (const rtl::Exception &e) {
        if (run.started())
            metrics().runEnded(RunOutcome::Failed, elapsed.elapsed() / 1000.0);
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
