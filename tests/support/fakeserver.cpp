#include "tests/support/fakeserver.h"

#include "platform/remote/registry.h"
#include "platform/remote/socketio_p.h"

namespace testsupport {

ServedFake::ServedFake(remote::Service &service, remote::ServerOptions options, bool tls, QString caFile)
    : m_service(service), m_options(std::move(options)), m_tls(tls), m_caFile(std::move(caFile))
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
    remote::ObjectRegistry registry(registryPath());
    for (const remote::ServedClass &served : std::as_const(m_options.classes))
        registry.registerServer(
            {served.classId, served.programId, {QStringLiteral("127.0.0.1"), m_server->port(), m_tls, m_caFile}});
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

void ServedFake::restart(remote::ServerOptions options, bool tls, QString caFile)
{
    stop();
    m_server.reset();
    m_options = std::move(options);
    m_tls = tls;
    m_caFile = std::move(caFile);
    start();
}

void dropConnection(const QString &why)
{
    throw remote::detail::IoFailure(remote::detail::IoFailure::Closed, why);
}

} // namespace testsupport
