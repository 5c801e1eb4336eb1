#pragma once
// The real qnmactva-server program for a test: started on 127.0.0.1 with a free port and its own
// object registry, stopped (or killed) at the end; the fixture of the tests that start it on a
// fresh database, their logged-in clients, and a run of Procesar in the background.

#include "testdb.h"

#include "server/database.h"

#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/rtl/apartment.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace servertest {

// Opens `c` to the classic edition that `registry` names (no login).
void openClassic(remote::TRemoteConnection &c, const QString &registry);

// Opens `c` to the .NET edition that `registry` names and points it, with Set_Appserver, at the
// classic server on this computer.
void openNetEdition(remote::TRemoteConnection &c, const QString &registry);

// Per-thread apartment, as every thread that talks to a server has.
struct Apartment {
    Apartment() { rtl::CoInitialize(); }
    ~Apartment() { rtl::CoUninitialize(); }
    Apartment(const Apartment &) = delete;
    Apartment &operator=(const Apartment &) = delete;
};

// The text of the server error `f` raises, or "(sin error)".
template <typename F>
QString serverError(F &&f)
{
    try {
        f();
    } catch (const remote::EServerError &e) {
        return e.message();
    }
    return "(sin error)";
}

// The options that point a server at `config`: --db PATH, or --db-url URL for PostgreSQL.
QStringList databaseArgs(const server::DatabaseConfig &config);

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess(); // kills a server still running
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the program with `args` after "--listen 127.0.0.1:0", QANTOR_REGISTRY set to
    // `registry` and any NAME=value of `environment`, and waits for its listening line. Empty
    // text, or what went wrong.
    QString start(const QStringList &args, const QString &registry, const QStringList &environment = {});
    quint16 port() const { return m_port; }
    // SIGKILL, as a crash: no cleanup of any kind runs in the server.
    void kill();
    // SIGTERM and the wait for the program's end; false when it did not end in time.
    bool terminate(int timeoutMs = 20'000);
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// A connection to the classic server of `registry`, logged in as the demo user in `company`;
// std::runtime_error when the login is refused.
struct Client {
    Client(const QString &registry, const QString &password, int company = 1);
    remote::TRemoteConnection connection;
};

// Procesar of run `runNumber` of May in `company` on a thread of its own, with a connection of its
// own logged in there, as the worker makes it; joined when destroyed.
class BackgroundRun {
public:
    BackgroundRun(const QString &registry, const QString &password, int runNumber, int company = 1);
    ~BackgroundRun() { join(); }
    BackgroundRun(const BackgroundRun &) = delete;
    BackgroundRun &operator=(const BackgroundRun &) = delete;
    void join();

    std::atomic<bool> done{false};
    // Read after join(): Procesar's result and text, or what it failed with (the connection lost,
    // or any other error).
    int result = -1;
    QString text;
    bool connectionFailed = false;
    QString failure;

private:
    std::thread m_thread;
};

// A test of the real program on each backend: a fresh seeded database, a folder of the test's own
// with the registry the servers it starts register in, and the demo user's password. Skipped on
// PostgreSQL when there is none.
class RealServerTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;

    // "--register", the fresh database's options, then `extra`.
    QStringList serverArgs(const QStringList &extra = {}) const;
    // Starts `server` with serverArgs(extra), registered in the test's folder's file
    // `registryFile` (the test's registry unless told); empty text, or what went wrong.
    QString startServer(ServerProcess &server, const QStringList &extra = {}, const QString &registryFile = {});
    QSqlDatabase db() { return fresh->database->connection(); }

    QTemporaryDir dir;
    std::unique_ptr<FreshDatabase> fresh;
    QString registry; // the folder's registry.ini
    QString password;
};

} // namespace servertest
