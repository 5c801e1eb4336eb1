#include "tests/support/fakeserver.h"

#include "platform/remote/registry.h"
#include "platform/remote/socketio_p.h"
#include "platform/rtl/exception.h"

#include <algorithm>

namespace testsupport {

QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const rtl::Exception &e) {
        return e.message();
    }
    return QStringLiteral("(sin error)");
}

std::string describe(const rtl::Variant &v)
{
    if (v.isArray()) {
        std::string s = "[";
        for (const rtl::Variant &item : v.arrayItems())
            s += describe(item) + ",";
        return s + "]";
    }
    if (v.isEmpty() || v.isNull())
        return v.isNull() ? "Null" : "Empty";
    return std::to_string(v.type()) + ":" + v.toString().toStdString();
}

ServedFake::ServedFake(remote::Service &service, remote::ServerOptions options, RegistryOptions registry)
    : m_service(service), m_options(std::move(options)), m_registry(std::move(registry))
{
    start();
}

ServedFake::~ServedFake()
{
    stop();
    if (!m_registrySet)
        return;
    if (m_hadRegistry)
        qputenv("QANTOR_REGISTRY", m_savedRegistry);
    else
        qunsetenv("QANTOR_REGISTRY");
}

void ServedFake::start()
{
    m_server = std::make_unique<remote::Server>(m_service, m_options);
    m_server->start();
    QString host = m_registry.host;
    if (host.isEmpty())
        host = m_options.host == QLatin1StringView("*") ? QStringLiteral("127.0.0.1") : m_options.host;
    const remote::Endpoint endpoint{host, m_server->port(), m_registry.tls, m_registry.caFile};
    remote::ObjectRegistry registry(registryPath());
    for (const remote::ServedClass &served : std::as_const(m_options.classes))
        registry.registerServer({served.classId, served.programId, endpoint});
    for (const remote::ServedClass &unserved : std::as_const(m_registry.unserved))
        registry.registerServer({unserved.classId, unserved.programId, endpoint});
}

void ServedFake::useAsProcessRegistry()
{
    if (!m_registrySet) {
        m_registrySet = true;
        m_hadRegistry = qEnvironmentVariableIsSet("QANTOR_REGISTRY");
        m_savedRegistry = qgetenv("QANTOR_REGISTRY");
    }
    qputenv("QANTOR_REGISTRY", registryPath().toLocal8Bit());
}

void ServedFake::stop()
{
    if (m_server)
        m_server->stop();
}

void ServedFake::restart()
{
    m_options.port = m_server->port();
    stop();
    m_server.reset();
    m_server = std::make_unique<remote::Server>(m_service, m_options);
    m_server->start();
}

void ServedFake::restart(remote::ServerOptions options, RegistryOptions registry)
{
    stop();
    m_server.reset();
    m_options = std::move(options);
    m_registry = std::move(registry);
    start();
}

void RecordingService::opened(remote::Session &session)
{
    m_sessions.add({session.connectionId, session.classId, true});
}

void RecordingService::closed(remote::Session &session)
{
    m_sessions.add({session.connectionId, session.classId, false});
}

QStringList RecordingService::methods() const
{
    QStringList names;
    for (const Call &call : m_calls.all())
        names.append(call.method);
    return names;
}

QVector<rtl::Variant> RecordingService::argsOf(const QString &method) const
{
    for (const Call &call : m_calls.all())
        if (call.method == method)
            return call.args;
    return {};
}

namespace {

int countEvents(const QVector<RecordingService::SessionEvent> &events, bool opened)
{
    return int(std::count_if(events.begin(), events.end(),
                             [opened](const RecordingService::SessionEvent &e) { return e.opened == opened; }));
}

} // namespace

QStringList RecordingService::activated() const
{
    QStringList classes;
    for (const SessionEvent &event : m_sessions.all())
        if (event.opened)
            classes.append(event.classId);
    return classes;
}

int RecordingService::openedCount() const
{
    return countEvents(m_sessions.all(), true);
}

int RecordingService::waitCalls(const QString &method, int n, std::chrono::milliseconds timeout) const
{
    const auto callsOf = [&](const QVector<Call> &calls) {
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call &call) { return call.method == method; }));
    };
    return callsOf(m_calls.waitUntil([&](const QVector<Call> &calls) { return callsOf(calls) >= n; }, timeout));
}

int RecordingService::waitClosed(int n, std::chrono::milliseconds timeout) const
{
    return countEvents(
        m_sessions.waitUntil([n](const QVector<SessionEvent> &events) { return countEvents(events, false) >= n; }, timeout),
        false);
}

int RecordingService::waitAllClosed(std::chrono::milliseconds timeout) const
{
    const auto stillOpen = [](const QVector<SessionEvent> &events) {
        return countEvents(events, true) - countEvents(events, false);
    };
    return stillOpen(
        m_sessions.waitUntil([&](const QVector<SessionEvent> &events) { return stillOpen(events) <= 0; }, timeout));
}

void RecordingService::forget()
{
    m_calls.clear();
    m_fetches.clear();
    m_sessions.clear();
}

void dropConnection(const QString &why)
{
    throw remote::detail::IoFailure(remote::detail::IoFailure::Closed, why);
}

} // namespace testsupport
