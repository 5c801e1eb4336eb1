#pragma once
// The liquidation of one run of QNmActva, the work behind the call Procesar.
//
// For every assignment of the selection (the rows the provider "DtsPNmActva" gives for the period,
// in employee, contract and assignment order) it computes the commissary value of the commercial
// (30/360) days the assignment lies inside the period, and for every employee and contract it
// writes one voucher (NM_TIQUE) of the payment date with that value and the overdue travel
// allowances it collects (NM_VIATI). An assignment it cannot liquidate becomes an entry of the run's
// error log (GN_DLOGE under company, log = process number, user, program; header GN_LOGPR). The
// process record (GN_RGPRO) tells another connection how far the run is.
//
// A stop request of the user (the process record's IND_DETE, set by DetenerProceso) is read between
// two contracts: the run commits what it has done, writes one log entry saying where it stopped,
// marks the record 'D' and ends; the next run of the period completes it.
//
// Transactions: the log and the process record are reset and committed first; then vouchers are
// written in batches, each batch one transaction that also carries the process record's new count,
// so a batch is committed at least every `commitIntervalMs` while work goes on. A crash loses at
// most the batch under way, never part of a voucher. Re-running a payment date replaces the
// vouchers and releases the allowances they had collected before collecting again, so it never
// duplicates.
//
// The rule of a voucher is voucher.h, the stream of the selection selectionstream.h, the writes of
// each database voucherwriter.h, the run's key runlock.h; this file is the run that joins them.

#include "server/database.h"
#include "server/voucher.h"

#include "platform/rtl/datetime.h"

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>

namespace server {

class RunRegistry;

struct LiquidationRequest {
    int company = 0; // COD_EMPR, 16-bit
    int process = 0; // the run's number: RMT_IPRO of the process record, RMT_LOGP of the log
    QString user;    // the session's user and program, as catalogued
    QString program;
    rtl::TDateTime from = 0;    // first day of the period (FEC_PAGD)
    rtl::TDateTime to = 0;      // last day of the period (FEC_PAGH)
    rtl::TDateTime payment = 0; // payment date of the vouchers (FEC_PAGO)
};

struct LiquidationPace {
    // The longest a batch stays open while work goes on, so the process record another connection
    // reads is never older than this.
    int commitIntervalMs = 250;
    // Vouchers per transaction at most.
    int maxBatch = 2000;
    // Demonstrations: a pause after each assignment, each voucher committed on its own, so that the
    // progress monitor can be watched on a small selection.
    int recordPauseMs = 0;
    // Set when the server is stopping: the run commits what it has and ends early.
    const std::atomic<bool> *stop = nullptr;
    // How often, at most, the run reads its process record's stop request (IND_DETE, which another
    // server sharing the database sets) between two contracts; 0: before every contract.
    int stopCheckIntervalMs = 100;
    // Called between two contracts with the assignments gone through so far, just after the stop
    // requests were looked at: lets a test act at an exact point of a run (a request made here is
    // seen before the next contract but one). With recordPauseMs > 0 no transaction of the run is
    // open at that moment.
    std::function<void(int processed)> betweenContracts;
    // Milliseconds of a monotonic clock for the commit interval; empty: the steady clock. Tests
    // replace it to set the pace without waiting.
    std::function<qint64()> clockMs;
};

struct LiquidationOutcome {
    int total = 0;            // assignments in the selection (TOT_REGI)
    int processed = 0;        // assignments gone through (NRO_REGI)
    int failed = 0;           // assignments that could not be liquidated (error entries)
    int vouchers = 0;         // vouchers written
    double amount = 0;        // sum of their VAL_TOTA
    bool interrupted = false; // the server stopped before the end
    bool stopped = false;     // the user asked the run to stop, and it did before the end
    // Another run of the same company, process number and program is under way, on this server or
    // another one on the same database: nothing was written.
    bool taken = false;
};

// The refusal of a run whose company, process number and program another run has under way.
QString runUnderWayText(const LiquidationRequest &run);

// The failure of a run whose `statement` waited longer than `waitedMs` (the lock-wait limit) on a
// lock another session held, after `processed` of `total` assignments were committed: what waited,
// for how long and what to do.
QString lockWaitText(const QString &statement, Dialect dialect, int waitedMs, int processed, int total);

// The log entry of a run the user stopped after `processed` of `total` assignments.
QString stoppedEntry(int processed, int total);

// Runs the liquidation on this thread's connections of `database`, claimed in `runs` (a run of the
// same key under way gives `taken`; taking the key also ends the records of runs whose server is
// gone): the selection streamed from the reader connection, every write on the main one. A
// database failure raises rtl::EDatabaseError after marking the process record as failed with the
// count it had committed (on a fresh connection when the writing one is lost) and writing a line
// to the server's log; everything committed before it is whole.
LiquidationOutcome liquidate(Database &database, RunRegistry &runs, const LiquidationRequest &request,
                             const LiquidationPace &pace);

} // namespace server
