#pragma once
// What the tests' fake application servers share: a remote::Service of the test's own served on a
// free port and registered, under each class it serves (and any it is told to register without
// serving them), in a registry file of its own (made the process's registry, QANTOR_REGISTRY, when
// asked, until the server goes); and the log of what a fake received, kept under its own lock since
// the server's connection threads write it while the test reads it or waits on it.

#include "platform/remote/server.h"
#include "platform/remote/service.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace testsupport {

// The two editions of the application server as the fakes serve them: the classic class, and the
// .NET class with its public key token (a fake takes them with `using namespace
// testsupport::editions`).
namespace editions {

inline const QString kClassicGuid = QStringLiteral("{61C78352-B54E-4765-9554-FD05FF88E4AC}");
inline const QString kClassicName = QStringLiteral("QNmActva.QNmActvaDmr");
inline const QString kNetGuid = QStringLiteral("{39DE3110-E7BA-4FA2-B919-81ADB5E389D5}");
inline const QString kNetName = QStringLiteral("QNmActvaBD.QNmActva");
inline const QString kNetToken = QStringLiteral("3b9d0e71a5c2f486");
inline QVector<remote::ServedClass> bothEditions()
{
    return {{kClassicGuid, kClassicName, QString()}, {kNetGuid, kNetName, kNetToken}};
}

} // namespace editions

// The message of the rtl::Exception `f` raises, or "(sin error)".
QString errorOf(const std::function<void()> &f);

// A variant as a failure message shows it: "type:value", arrays as "[item,...,]", Empty and Null.
std::string describe(const rtl::Variant &v);

// Upper bound of a wait on what a fake received, unless the test gives its own: reached only when
// something hangs.
inline constexpr std::chrono::milliseconds kFakeWait = std::chrono::seconds(10);

// How a ServedFake appears in its registry file.
struct RegistryOptions {
    // The host name the registry gives clients; empty: the address the server listens on.
    QString host;
    // Registered as TLS, clients trusting `caFile`.
    bool tls = false;
    QString caFile;
    // Classes registered at this server though it does not serve them (a client reaches the
    // server and is refused the class).
    QVector<remote::ServedClass> unserved;
};

class ServedFake {
public:
    // Starts serving `service` (which must outlive this object) with `options`, whose classes are
    // also what the registry file names, as `registry` says.
    ServedFake(remote::Service &service, remote::ServerOptions options, RegistryOptions registry = {});
    ~ServedFake(); // stops the server and gives QANTOR_REGISTRY back as it was
    ServedFake(const ServedFake &) = delete;
    ServedFake &operator=(const ServedFake &) = delete;

    // QANTOR_REGISTRY names this server's registry file from now on.
    void useAsProcessRegistry();
    void stop();
    // Stops and serves again on the same port (a server that went away and came back).
    void restart();
    // Serves again with other options, registered anew (another port unless options.port says).
    void restart(remote::ServerOptions options, RegistryOptions registry = {});

    QString registryPath() const { return m_dir.filePath(QStringLiteral("registry.ini")); }
    quint16 port() const { return m_server->port(); }
    remote::Server &server() { return *m_server; }

private:
    void start();

    remote::Service &m_service;
    remote::ServerOptions m_options;
    RegistryOptions m_registry;
    QTemporaryDir m_dir;
    std::unique_ptr<remote::Server> m_server;
    bool m_registrySet = false;
    bool m_hadRegistry = false;
    QByteArray m_savedRegistry;
};

// A fake `Service` served as the classic edition only while the scope lives, and a connection of
// the test's own kind (any with the remote client's setters) pointed at it through the fake's
// registry file; the connection is closed before the server stops.
template <typename Service, typename Connection>
class ClassicScope {
public:
    ClassicScope() : m_served(service, classicOnly())
    {
        connection.setRegistryPath(m_served.registryPath());
        connection.setServerGUID(editions::kClassicGuid);
        connection.setServerName(editions::kClassicName);
    }
    ~ClassicScope() { connection.Close(); }
    ClassicScope(const ClassicScope &) = delete;
    ClassicScope &operator=(const ClassicScope &) = delete;

    Service service;
    Connection connection;

private:
    static remote::ServerOptions classicOnly()
    {
        remote::ServerOptions options;
        options.classes = {{editions::kClassicGuid, editions::kClassicName, QString()}};
        return options;
    }

    ServedFake m_served;
};

// The records a fake keeps of what it received, in order; a test may wait for the ones it expects.
template <typename Record>
class CallLog {
public:
    void add(Record record)
    {
        {
            std::lock_guard lock(m_mutex);
            m_records.append(std::move(record));
        }
        m_added.notify_all();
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
    // Waits until `enough(records)` holds, at most `timeout`; the records as they are then.
    template <typename Enough>
    QVector<Record> waitUntil(Enough enough, std::chrono::milliseconds timeout = kFakeWait) const
    {
        std::unique_lock lock(m_mutex);
        m_added.wait_for(lock, timeout, [&] { return enough(std::as_const(m_records)); });
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_added;
    QVector<Record> m_records;
};

// Ends the connection a fake's service is answering on, the way a client that went away ends it: the
// server drops the connection without a reply. Thrown from inside a call or a fetch.
[[noreturn]] void dropConnection(const QString &why);

// A fake's service that records every call and fetch it receives (under the logs' own locks) before
// it answers, and every session that opens and closes: the fake calls recordCall and recordFetch
// first thing (a fake that overrides opened or closed calls this class's too), and the test reads
// or waits for what it expects.
class RecordingService : public remote::Service {
public:
    struct Call {
        QString method;
        QVector<rtl::Variant> args; // as they arrived
        int connection = 0;
        QString classId; // the class the calling connection activated
    };
    struct Fetch {
        QString provider;
        QString commandText;
        QVector<remote::ParamValue> params;
    };
    struct SessionEvent {
        int connection = 0;
        QString classId;
        bool opened = true; // false: closed
    };

    void opened(remote::Session &session) override;
    void closed(remote::Session &session) override;

    QVector<Call> calls() const { return m_calls.all(); }
    QVector<Fetch> fetches() const { return m_fetches.all(); }
    // The methods called, in order.
    QStringList methods() const;
    // The arguments of the first call of `method` (empty when it never came).
    QVector<rtl::Variant> argsOf(const QString &method) const;
    // The class each session activated, in the order they opened.
    QStringList activated() const;
    int openedCount() const;

    // Waits until `n` calls of `method` have arrived; the count reached.
    int waitCalls(const QString &method, int n, std::chrono::milliseconds timeout = kFakeWait) const;
    // Waits until `n` sessions have closed; the count reached.
    int waitClosed(int n, std::chrono::milliseconds timeout = kFakeWait) const;
    // Waits until every session opened has closed; the number still open.
    int waitAllClosed(std::chrono::milliseconds timeout = kFakeWait) const;

    // Drops what was recorded (between runs only).
    void forget();

protected:
    void recordCall(const QString &method, const QVector<rtl::Variant> &args) { m_calls.add({method, args, 0, QString()}); }
    void recordCall(const remote::Session &session, const QString &method, const QVector<rtl::Variant> &args)
    {
        m_calls.add({method, args, session.connectionId, session.classId});
    }
    void recordFetch(const QString &provider, const QString &commandText, const QVector<remote::ParamValue> &params)
    {
        m_fetches.add({provider, commandText, params});
    }

private:
    CallLog<Call> m_calls;
    CallLog<Fetch> m_fetches;
    CallLog<SessionEvent> m_sessions;
};

} // namespace testsupport
