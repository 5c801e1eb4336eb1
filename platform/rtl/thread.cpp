#include "platform/rtl/thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>

namespace rtl {

// The OS thread: a QThread whose body is the owner's run().
class TThread::Runner : public QThread {
public:
    explicit Runner(TThread *owner) : m_owner(owner) {}

protected:
    void run() override { m_owner->run(); }

private:
    TThread *m_owner;
};

TThread::TThread(bool createSuspended) : m_runner(std::make_unique<Runner>(this)), m_createSuspended(createSuspended)
{
    if (!createSuspended)
        QMetaObject::invokeMethod(this, &TThread::startPending, Qt::QueuedConnection);
}

TThread::~TThread()
{
    WaitBeforeDestroy();
}

void TThread::WaitBeforeDestroy()
{
    if (!Started())
        return;
    Terminate();
    m_runner->wait();
}

QThread::Priority TThread::toQtPriority(TThreadPriority priority)
{
    switch (priority) {
    case tpIdle: return QThread::IdlePriority;
    case tpLowest: return QThread::LowestPriority;
    case tpLower: return QThread::LowPriority;
    case tpNormal: return QThread::NormalPriority;
    case tpHigher: return QThread::HighPriority;
    case tpHighest: return QThread::HighestPriority;
    case tpTimeCritical: return QThread::TimeCriticalPriority;
    }
    return QThread::NormalPriority;
}

void TThread::setPriority(TThreadPriority priority)
{
    m_priority.store(priority, std::memory_order_relaxed);
    // QThread ignores setPriority on a thread that is not running; before Start the value waits in
    // m_priority, after the end there is nothing to change.
    if (Started() && !Finished())
        m_runner->setPriority(toQtPriority(priority));
}

void TThread::Start()
{
    if (m_started.exchange(true, std::memory_order_acq_rel))
        throw EThread(QStringLiteral("Cannot call Start on a thread that was already started"));
    m_runner->start(toQtPriority(Priority()));
}

void TThread::startPending()
{
    if (!Started())
        Start();
}

void TThread::Terminate()
{
    m_terminated.store(true, std::memory_order_release);
}

void TThread::prepareWait()
{
    if (!Started() && !m_createSuspended)
        Start();
    if (!Started())
        throw EThread(QStringLiteral("Cannot call WaitFor on a suspended thread that was never started"));
    if (QThread::currentThread() == m_runner.get())
        throw EThread(QStringLiteral("Cannot call WaitFor on the thread itself"));
}

uint32_t TThread::WaitFor()
{
    prepareWait();
    m_runner->wait();
    return m_returnValue;
}

bool TThread::WaitFor(std::chrono::milliseconds limit)
{
    prepareWait();
    return m_runner->wait(QDeadlineTimer(limit)) && Finished();
}

void TThread::WaitInEventLoop()
{
    if (!Started())
        throw EThread(QStringLiteral("Cannot wait for the end of a thread that was never started"));
    if (QThread::currentThread() != thread())
        throw EThread(QStringLiteral("Cannot wait in the event loop of a thread other than the owner's"));
    QEventLoop loop;
    connect(this, &TThread::Ended, &loop, &QEventLoop::quit);
    // Ended is delivered only by this thread's event processing, which cannot happen between the
    // check and exec(): either the end has been delivered already or its event is still to come.
    // (Finished() alone is not enough: it is set before the end's event is posted.)
    if (!m_endDelivered)
        loop.exec();
}

std::exception_ptr TThread::FatalException() const
{
    return Finished() ? m_fatal : nullptr;
}

bool TThread::Failed() const
{
    return Finished() && m_fatal != nullptr;
}

QString TThread::FailureMessage() const
{
    return Finished() ? m_failure : QString();
}

uint32_t TThread::ReturnValue() const
{
    return Finished() ? m_returnValue : 0;
}

void TThread::run()
{
    if (!Terminated()) {
        try {
            Execute();
        } catch (const Exception &e) {
            m_fatal = std::current_exception();
            m_failure = e.message();
        } catch (const std::exception &e) {
            m_fatal = std::current_exception();
            m_failure = QString::fromUtf8(e.what());
        } catch (...) {
            m_fatal = std::current_exception();
            m_failure = QStringLiteral("Unknown exception in thread");
        }
    }
    m_finished.store(true, std::memory_order_release);
    // Posted to the owner's thread; if the owner frees this object before the event is delivered,
    // QObject's destructor drops the event with it (the destructor first waits for this function to
    // return, so the post is complete by then).
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_endDelivered = true;
            Q_EMIT Ended();
        },
        Qt::QueuedConnection);
}

} // namespace rtl
