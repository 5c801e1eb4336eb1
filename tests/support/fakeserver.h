#pragma once
// What the tests' fake application servers share: a remote::Service of the test's own served on a
// free port of 127.0.0.1 and registered, under each class it serves, in a registry file of its own
// (made the process's registry, QANTOR_REGISTRY, when asked, until the server goes); and the log of
// what a fake received, kept under its own lock since the server's connection threads write it
// while the test reads it.

#include "platform/remote/server.h"
#include "platform/remote/service.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <memory>
#include <mutex>

namespace testsupport {

class ServedFake {
public:
    // Starts serving `service` (which must outlive this object) with `options`, whose classes are
    // also what the registry file names; registered as TLS with `caFile` when `tls`.
    ServedFake(remote::Service &service, remote::ServerOptions options, bool tls = false, QString caFile = {});
    ~ServedFake(); // stops the server and gives QANTOR_REGISTRY back as it was
    ServedFake(const ServedFake &) = delete;
    ServedFake &operator=(const ServedFake &) = delete;

    // QANTOR_REGISTRY names this server's registry file from now on.
    void useAsProcessRegistry();
    void stop();
    // Stops and serves again on the same port (a server that went away and came back).
    void restart();
    // Serves again with other options, registered anew (another port unless options.port says).
    void restart(remote::ServerOptions options, bool tls = false, QString caFile = {});

    QString registryPath() const { return m_dir.filePath(QStringLiteral("registry.ini")); }
    quint16 port() const { return m_server->port(); }
    remote::Server &server() { return *m_server; }

private:
    void start();

    remote::Service &m_service;
    remote::ServerOptions m_options;
    bool m_tls;
    QString m_caFile;
    QTemporaryDir m_dir;
    std::unique_ptr<remote::Server> m_server;
    bool m_registrySet = false;
    bool m_hadRegistry = false;
    QByteArray m_savedRegistry;
};

// The records a fake keeps of what it received, in order.
template <typename Record>
class CallLog {
public:
    void add(Record record)
    {
        std::lock_guard lock(m_mutex);
        m_records.append(std::move(record));
    }
    QVector<Record> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    QVector<Record> m_records;
};

// Ends the connection a fake's service is answering on, the way a client that went away ends it: the
// server drops the connection without a reply. Thrown from inside a call or a fetch.
[[noreturn]] void dropConnection(const QString &why);

// A fake's service that records every call and fetch it receives (under the logs' own locks) before
// it answers: the fake calls recordCall and recordFetch first thing, and the test reads calls() and
// fetches().
class RecordingService : public remote::Service {
public:
    struct Call {
        QString method;
        QVector<rtl::Variant> args;
    };
    struct Fetch {
        QString provider;
        QString commandText;
        QVector<remote::ParamValue> params;
    };

    QVector<Call> calls() const { return m_calls.all(); }
    QVector<Fetch> fetches() const { return m_fetches.all(); }

protected:
    void recordCall(const QString &method, const QVector<rtl::Variant> &args) { m_calls.add({method, args}); }
    void recordFetch(const QString &provider, const QString &commandText, const QVector<remote::ParamValue> &params)
    {
        m_fetches.add({provider, commandText, params});
    }

private:
    CallLog<Call> m_calls;
    CallLog<Fetch> m_fetches;
};

} // namespace testsupport
