#pragma once
// TThread: the runtime's thread class, over QThread. A derived class puts its body in Execute; the
// owner creates it (normally suspended), sets its priority, starts it once, and frees it itself once
// it has finished: FreeOnTerminate is always false here.
//
//   - Finished becomes true only after Execute has returned (or was skipped), and only then are the
//     return value and the recorded failure readable; before that their accessors answer nothing.
//   - An exception that escapes Execute never leaves the thread: it is caught and recorded
//     (FatalException, Failed, FailureMessage) and the thread still counts as finished.
//   - A thread runs at most once: a second Start raises EThread.
//   - Terminate only sets Terminated; Execute polls it where it can stop early. A thread terminated
//     before it starts skips Execute, as the original runtime does.
//   - When the thread has finished, Ended is emitted on the thread that owns this object (the one
//     that created it): the end is posted to that thread's event loop, never polled. Ended comes
//     after Finished is already true.
//
// Waiting for the end without spinning, on the owner's thread, while its events keep flowing:
//
//     QEventLoop loop;
//     QObject::connect(worker, &rtl::TThread::Ended, &loop, &QEventLoop::quit);
//     worker->Start();
//     ... (a message box here may already deliver Ended)
//     if (!worker->Finished())
//         loop.exec();
//
// WaitInEventLoop() does exactly that. The Finished check matters: Ended delivered by an inner event
// loop before exec() would otherwise leave the outer loop waiting for an event that has passed.
//
// Priority: tpHigher is one step above tpNormal and maps to QThread::HighPriority (table in
// toQtPriority). On Linux a thread of the default SCHED_OTHER policy has no static priority and an
// unprivileged process may not lower its nice value, so there the step is advisory: the thread
// carries the priority (QThread::priority()) and the kernel schedules it as normal.

#include "platform/rtl/exception.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>

namespace rtl {

// Misuse of a thread object: starting it twice, waiting for one that never started.
class EThread : public Exception {
public:
    using Exception::Exception;
};

// In the original order; tpNormal is the default.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread : public QObject {
    Q_OBJECT
public:
    // createSuspended true: the thread runs only when Start is called (what owners here always
    // ask). false: it starts as soon as construction is over, which for a C++ object means when the
    // creating thread next returns to its event loop, or at the owner's first Start or WaitFor,
    // whichever comes first (a base constructor cannot run a body whose class is not built yet).
    explicit TThread(bool createSuspended);
    // Frees the thread object. One still running is terminated and waited for first; a derived class
    // whose Execute uses its own members calls WaitBeforeDestroy() in its destructor for the same.
    ~TThread() override;

    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    // Runs Execute on the new thread at the current priority. EThread when it was already started.
    void Start();
    // Asks Execute to stop (sets Terminated).
    void Terminate();
    // Blocks the calling thread until the thread has finished; answers ReturnValue. A thread created
    // not suspended and not started yet is started first. EThread for a suspended thread that was
    // never started (it would wait for ever) and when called from the thread itself.
    uint32_t WaitFor();
    // The same with a bound: false when the thread had not finished within `limit`.
    bool WaitFor(std::chrono::milliseconds limit);
    // Runs a local event loop on the owner's thread until Ended arrives (at once when already
    // finished). EThread when the thread was never started or when called from another thread than
    // the owner's.
    void WaitInEventLoop();

    bool Started() const { return m_started.load(std::memory_order_acquire); }
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }
    // Always false: the owner frees the thread object.
    bool FreeOnTerminate() const { return false; }

    TThreadPriority Priority() const { return m_priority.load(std::memory_order_relaxed); }
    // Before Start the priority is kept and used when the thread starts; on a running thread it is
    // applied at once.
    void setPriority(TThreadPriority priority);
    static QThread::Priority toQtPriority(TThreadPriority priority);

    // Readable once Finished; before that: null, false, empty text and 0.
    // The exception that escaped Execute.
    std::exception_ptr FatalException() const;
    bool Failed() const;
    // Its message: an rtl::Exception's own message, a std::exception's what() (UTF-8), or
    // "Unknown exception in thread" for anything else.
    QString FailureMessage() const;
    uint32_t ReturnValue() const;

Q_SIGNALS:
    // The thread has finished; emitted on the owner's thread, after Finished is true.
    void Ended();

protected:
    // The thread body. Runs once, on the new thread.
    virtual void Execute() = 0;
    void setReturnValue(uint32_t value) { m_returnValue = value; }
    // Terminates a running thread and waits for it; for the destructor of a derived class, so that
    // Execute never runs on a half-destroyed object. Nothing for a thread that never started.
    void WaitBeforeDestroy();

private:
    class Runner;
    void run();          // on the new thread
    void startPending(); // the deferred start of a thread created not suspended
    // What both WaitFor forms do first: start a thread created not suspended, refuse a wait that
    // could never end.
    void prepareWait();

    std::unique_ptr<Runner> m_runner;
    const bool m_createSuspended;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<TThreadPriority> m_priority{tpNormal};
    // Written by the thread before m_finished is set, read by the owner after it is seen set.
    std::exception_ptr m_fatal;
    QString m_failure;
    uint32_t m_returnValue = 0;
    // Ended has been delivered to the owner (set and read on the owner's thread only).
    bool m_endDelivered = false;
};

} // namespace rtl
