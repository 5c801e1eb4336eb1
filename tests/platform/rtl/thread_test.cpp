// TThread: the finished flag comes only after the body, a failure escaping the body is recorded with
// its message, a thread never runs twice, the owner hears of the end on its own thread through its
// event loop, and the priority given before the start is the one the thread runs at.

#include "platform/rtl/thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <functional>
#include <semaphore>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using rtl::TThread;

namespace {

// A thread whose body is given by the test.
class BodyThread : public TThread {
public:
    explicit BodyThread(std::function<void(BodyThread &)> body, bool createSuspended = true)
        : TThread(createSuspended), m_body(std::move(body))
    {
    }
    ~BodyThread() override { WaitBeforeDestroy(); }

    using TThread::setReturnValue;
    std::atomic<int> runs{0};

protected:
    void Execute() override
    {
        ++runs;
        m_body(*this);
    }

private:
    std::function<void(BodyThread &)> m_body;
};

// Bounded waits, so that a fault shows as a failed test instead of a test that never ends.
constexpr auto kHangGuard = 20s;

// The event-loop tests need an application object; the rest of this program runs without one, so
// it lives only for this suite (and keeps the C locale the other suites expect).
class ThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance())
            return;
        const std::string locale = std::setlocale(LC_ALL, nullptr);
        static int argc = 1;
        static char name[] = "rtl_test";
        static char *argv[] = {name, nullptr};
        s_app = new QCoreApplication(argc, argv);
        std::setlocale(LC_ALL, locale.c_str());
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
    }

    // Runs the event loop until `thread` has ended; false when the hang guard had to stop it.
    static bool waitInEventLoop(TThread &thread)
    {
        bool guardFired = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guardFired = true;
            QCoreApplication::exit(1); // leaves every running event loop of this thread
        });
        guard.start(kHangGuard);
        thread.WaitInEventLoop();
        return !guardFired;
    }

    static inline QCoreApplication *s_app = nullptr;
};

TEST_F(ThreadTest, FinishedComesOnlyAfterTheBodyHasReturned)
{
    std::binary_semaphore inside{0}, release{0};
    std::atomic<bool> finishedSeenInside{true};
    BodyThread thread([&](BodyThread &self) {
        inside.release();
        ASSERT_TRUE(release.try_acquire_for(kHangGuard));
        finishedSeenInside = self.Finished(); // the last thing the body does
        self.setReturnValue(7);
    });
    EXPECT_FALSE(thread.Started());
    EXPECT_FALSE(thread.Finished());
    thread.Start();
    ASSERT_TRUE(inside.try_acquire_for(kHangGuard));
    EXPECT_TRUE(thread.Started());
    EXPECT_FALSE(thread.Finished());
    EXPECT_EQ(thread.ReturnValue(), 0u); // nothing readable while the body runs
    release.release();
    EXPECT_EQ(thread.WaitFor(), 7u);
    EXPECT_TRUE(thread.Finished());
    EXPECT_FALSE(finishedSeenInside);
    EXPECT_FALSE(thread.Failed());
    EXPECT_EQ(thread.FailureMessage(), QString());
    EXPECT_EQ(thread.FatalException(), nullptr);
    EXPECT_EQ(thread.ReturnValue(), 7u);
}

TEST_F(ThreadTest, AFailureEscapingTheBodyIsRecordedWithItsMessage)
{
    struct Row {
        const char *name;
        std::function<void()> body;
        bool failed;
        QString message;
    };
    const Row rows[] = {
        {"runtime exception", [] { throw rtl::EConvertError(QStringLiteral("\"1a\" is an invalid integer")); }, true,
         QStringLiteral("\"1a\" is an invalid integer")},
        {"standard exception, UTF-8", [] { throw std::runtime_error("división por cero"); }, true,
         QStringLiteral("división por cero")},
        {"anything else", [] { throw 42; }, true, QStringLiteral("Unknown exception in thread")},
        {"no failure", [] {}, false, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        BodyThread thread([&](BodyThread &) { row.body(); });
        thread.Start();
        ASSERT_TRUE(thread.WaitFor(kHangGuard));
        EXPECT_TRUE(thread.Finished());
        EXPECT_EQ(thread.Failed(), row.failed);
        EXPECT_EQ(thread.FailureMessage(), row.message);
        EXPECT_EQ(thread.FatalException() != nullptr, row.failed);
    }
}

TEST_F(ThreadTest, TheRecordedFailureIsTheOriginalException)
{
    BodyThread thread([](BodyThread &) { throw rtl::EConvertError(QStringLiteral("fecha no válida")); });
    thread.Start();
    thread.WaitFor();
    ASSERT_NE(thread.FatalException(), nullptr);
    try {
        std::rethrow_exception(thread.FatalException());
    } catch (const rtl::EConvertError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("fecha no válida"));
    } catch (...) {
        ADD_FAILURE() << "the recorded exception changed its type";
    }
}

TEST_F(ThreadTest, AThreadIsNeverRestarted)
{
    std::binary_semaphore release{0};
    BodyThread thread([&](BodyThread &) { ASSERT_TRUE(release.try_acquire_for(kHangGuard)); });
    thread.Start();
    const QString again = QStringLiteral("Cannot call Start on a thread that was already started");
    try {
        thread.Start(); // while it runs
        ADD_FAILURE() << "second Start accepted";
    } catch (const rtl::EThread &e) {
        EXPECT_EQ(e.message(), again);
    }
    release.release();
    thread.WaitFor();
    try {
        thread.Start(); // after it finished
        ADD_FAILURE() << "Start after the end accepted";
    } catch (const rtl::EThread &e) {
        EXPECT_EQ(e.message(), again);
    }
    EXPECT_EQ(thread.runs.load(), 1);
}

TEST_F(ThreadTest, WaitingForASuspendedThreadThatNeverStartedIsRefused)
{
    BodyThread thread([](BodyThread &) {});
    try {
        thread.WaitFor();
        ADD_FAILURE() << "WaitFor would block for ever";
    } catch (const rtl::EThread &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot call WaitFor on a suspended thread that was never started"));
    }
    EXPECT_EQ(thread.runs.load(), 0);
}

// The owner learns of the end on its own thread, after Finished, through an event it waits for.
TEST_F(ThreadTest, TheOwnerIsNotifiedOnItsOwnThreadAfterTheEnd)
{
    struct Delivery {
        int count = 0;
        QThread *on = nullptr;
        bool finished = false;
    };
    struct Row {
        const char *name;
        bool ownerOnAnotherThread;
    };
    for (const Row row : {Row{"owner is the main thread", false}, Row{"owner is a thread with its own loop", true}}) {
        SCOPED_TRACE(row.name);
        QThread ownerThread;
        BodyThread thread([](BodyThread &) { QThread::msleep(1); });
        QThread *expected = QThread::currentThread();
        if (row.ownerOnAnotherThread) {
            ownerThread.start(); // runs an event loop
            thread.moveToThread(&ownerThread);
            expected = &ownerThread;
        }
        Delivery delivery;
        std::binary_semaphore delivered{0};
        // Direct: the slot runs where Ended is emitted, which must be the owner's thread.
        QObject::connect(
            &thread, &TThread::Ended, &thread,
            [&] {
                ++delivery.count;
                delivery.on = QThread::currentThread();
                delivery.finished = thread.Finished();
                delivered.release();
            },
            Qt::DirectConnection);
        thread.Start();
        if (row.ownerOnAnotherThread) {
            ASSERT_TRUE(delivered.try_acquire_for(kHangGuard));
            QThread *home = QThread::currentThread();
            QMetaObject::invokeMethod(
                &thread, [&] { thread.moveToThread(home); }, Qt::BlockingQueuedConnection);
            ownerThread.quit();
            ownerThread.wait();
        } else {
            ASSERT_TRUE(waitInEventLoop(thread));
        }
        EXPECT_EQ(delivery.count, 1);
        EXPECT_EQ(delivery.on, expected);
        EXPECT_TRUE(delivery.finished);
    }
}

// An inner event loop (a message box shown after the start) may deliver the end before the owner
// begins to wait: the wait then returns at once instead of waiting for an event that has passed.
TEST_F(ThreadTest, WaitingInTheEventLoopAfterTheEndWasDeliveredReturnsAtOnce)
{
    int delivered = 0;
    BodyThread thread([](BodyThread &) {});
    QObject::connect(&thread, &TThread::Ended, [&] { ++delivered; });
    thread.Start();
    thread.WaitFor();
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered, 1);
    EXPECT_TRUE(waitInEventLoop(thread));
    EXPECT_EQ(delivered, 1);
}

TEST_F(ThreadTest, TheThreadRunsAtThePriorityGivenBeforeTheStart)
{
    struct Row {
        const char *name;
        bool set;
        rtl::TThreadPriority priority;
        QThread::Priority expected;
    };
    const Row rows[] = {
        {"default is normal", false, rtl::tpNormal, QThread::NormalPriority},
        {"one step above normal", true, rtl::tpHigher, QThread::HighPriority},
        {"lowest", true, rtl::tpLowest, QThread::LowestPriority},
    };
    static_assert(QThread::HighPriority == QThread::NormalPriority + 1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<int> seen{-1};
        BodyThread thread([&](BodyThread &) { seen = int(QThread::currentThread()->priority()); });
        if (row.set)
            thread.setPriority(row.priority);
        EXPECT_EQ(thread.Priority(), row.priority);
        thread.Start();
        thread.WaitFor();
        EXPECT_EQ(seen.load(), int(row.expected));
    }
}

TEST_F(ThreadTest, APriorityChangedWhileRunningReachesTheThread)
{
    std::binary_semaphore inside{0}, changed{0};
    std::atomic<int> seen{-1};
    BodyThread thread([&](BodyThread &) {
        inside.release();
        ASSERT_TRUE(changed.try_acquire_for(kHangGuard));
        seen = int(QThread::currentThread()->priority());
    });
    thread.Start();
    ASSERT_TRUE(inside.try_acquire_for(kHangGuard));
    thread.setPriority(rtl::tpHigher);
    changed.release();
    thread.WaitFor();
    EXPECT_EQ(seen.load(), int(QThread::HighPriority));
}

TEST_F(ThreadTest, TerminateIsAFlagTheBodyPolls)
{
    // Terminated before the start: the body is skipped and the thread still finishes and says so.
    {
        int ended = 0;
        BodyThread thread([](BodyThread &) {});
        QObject::connect(&thread, &TThread::Ended, [&] { ++ended; });
        thread.Terminate();
        thread.Start();
        ASSERT_TRUE(waitInEventLoop(thread));
        EXPECT_EQ(thread.runs.load(), 0);
        EXPECT_TRUE(thread.Terminated());
        EXPECT_TRUE(thread.Finished());
        EXPECT_EQ(ended, 1);
    }
    // A body that polls the flag stops when the owner terminates it.
    {
        std::binary_semaphore inside{0};
        BodyThread thread([&](BodyThread &self) {
            inside.release();
            while (!self.Terminated())
                QThread::msleep(1);
        });
        thread.Start();
        ASSERT_TRUE(inside.try_acquire_for(kHangGuard));
        EXPECT_FALSE(thread.Terminated());
        thread.Terminate();
        EXPECT_TRUE(thread.WaitFor(kHangGuard));
        EXPECT_FALSE(thread.Failed());
    }
    // Freed while running: the object terminates it and waits instead of pulling the thread away.
    {
        std::binary_semaphore inside{0};
        std::atomic<bool> sawTerminate{false};
        auto thread = std::make_unique<BodyThread>([&](BodyThread &self) {
            inside.release();
            while (!self.Terminated())
                QThread::msleep(1);
            sawTerminate = true;
        });
        thread->Start();
        ASSERT_TRUE(inside.try_acquire_for(kHangGuard));
        thread.reset();
        EXPECT_TRUE(sawTerminate);
    }
}

// Created not suspended: the body runs once the construction is over, from the owner's event loop
// or from the owner's first wait.
TEST_F(ThreadTest, AThreadCreatedNotSuspendedStartsByItself)
{
    {
        BodyThread thread([](BodyThread &) {}, false);
        EXPECT_EQ(thread.WaitFor(), 0u);
        EXPECT_EQ(thread.runs.load(), 1);
    }
    {
        BodyThread thread([](BodyThread &) {}, false);
        EXPECT_FALSE(thread.Started());
        QCoreApplication::processEvents(); // the creating thread is back in its event loop
        EXPECT_TRUE(thread.Started());
        ASSERT_TRUE(waitInEventLoop(thread));
        EXPECT_EQ(thread.runs.load(), 1);
    }
}

} // namespace
