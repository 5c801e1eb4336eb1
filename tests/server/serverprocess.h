#pragma once
// The real qnmactva-server program for a test: started on 127.0.0.1 with a free port and its own
// object registry, stopped (or killed) at the end.

#include "server/database.h"

#include "platform/remote/errors.h"
#include "platform/rtl/apartment.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace remote {
class TRemoteConnection;
}

namespace servertest {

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

} // namespace servertest
