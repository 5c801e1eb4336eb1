#include "server/bridgeservice.h"

#include "server/identity.h"

#include "platform/remote/clienttext.h"
#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/rtl/apartment.h"

#include <QLoggingCategory>

namespace server {

Q_LOGGING_CATEGORY(lcBridge, "qnmactva.bridge")

namespace {

const QString StateProtocol = "protocolo";
const QString StateServer = "servidor";

} // namespace

BridgeService::BridgeService(QString registryPath) : m_registryPath(std::move(registryPath)) {}

BridgeService::~BridgeService() = default;

void BridgeService::opened(remote::Session &)
{
    // The forward connection lives on this client connection's thread, which must have its
    // apartment, as every thread that talks to a server has.
    rtl::CoInitialize();
}

void BridgeService::closed(remote::Session &session)
{
    std::unique_ptr<remote::TRemoteConnection> forward;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_forwards.find(session.connectionId);
        if (it != m_forwards.end()) {
            forward = std::move(it->second);
            m_forwards.erase(it);
        }
    }
    forward.reset(); // closes it, on the thread that opened it
    rtl::CoUninitialize();
}

rtl::Variant BridgeService::setAppserver(remote::Session &session, QVector<rtl::Variant> &args)
{
    if (args.size() != 2)
        throw remote::RemoteError(QString("El método Set_Appserver espera 2 argumentos y recibió %1.").arg(args.size()));
    if (!args[0].isText())
        throw remote::RemoteError("El argumento 1 de Set_Appserver (protocolo) debe ser un texto.");
    if (!args[1].isText())
        throw remote::RemoteError("El argumento 2 de Set_Appserver (servidor) debe ser un texto.");
    const QString protocol = args[0].toString(), computer = args[1].toString().trimmed();

    // A new Set_Appserver replaces the earlier forward connection (and the session it had there).
    {
        std::unique_ptr<remote::TRemoteConnection> old;
        std::lock_guard lock(m_mutex);
        auto it = m_forwards.find(session.connectionId);
        if (it != m_forwards.end()) {
            old = std::move(it->second);
            m_forwards.erase(it);
        }
    }
    auto forward = std::make_unique<remote::TRemoteConnection>();
    forward->setTimeouts(remote::ClientTimeouts::fromEnvironment());
    forward->setRegistryPath(m_registryPath);
    forward->setServerGUID(QLatin1String(ClassicClassId));
    forward->setServerName(QLatin1String(ClassicProgramId));
    // An empty computer name leaves the host the registry gives.
    forward->setComputerName(computer);
    try {
        forward->Open();
    } catch (const rtl::Exception &e) {
        throw remote::RemoteError("No se pudo conectar con el servidor de aplicaciones: " + e.message());
    }
    qCInfo(lcBridge).noquote() << QString("Conexión %1 (%2) reenviada a %3 por el protocolo %4")
                                      .arg(session.connectionId)
                                      .arg(session.peer, forward->serverDescription(), remote::clientText(protocol));
    session.state.insert(StateProtocol, protocol);
    session.state.insert(StateServer, computer);
    std::lock_guard lock(m_mutex);
    m_forwards[session.connectionId] = std::move(forward);
    return rtl::Variant();
}

remote::TRemoteConnection &BridgeService::forward(const remote::Session &session, const QString &what)
{
    std::lock_guard lock(m_mutex);
    auto it = m_forwards.find(session.connectionId);
    if (it == m_forwards.end())
        throw remote::RemoteError(QString("Servidor %1: no se ha indicado el servidor de aplicaciones; llame a "
                                          "Set_Appserver antes de %2.")
                                      .arg(QLatin1String(NetProgramId), what));
    return *it->second;
}

rtl::Variant BridgeService::call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args)
{
    if (method.compare("Set_Appserver", Qt::CaseInsensitive) == 0)
        return setAppserver(session, args);
    remote::TRemoteConnection &target = forward(session, "llamar a " + remote::clientText(method));
    try {
        // The arguments come back as the classic server left them.
        rtl::Variant result = target.call(method, args);
        // The classic server's login is this connection's: only then may it send full-size frames.
        if (method.compare("ProgramLogin", Qt::CaseInsensitive) == 0)
            session.authenticated = result.isNumeric() && result.toInt() == 0;
        return result;
    } catch (const rtl::Exception &e) {
        // The classic server's own text, or the transport's, which names that server and the call.
        throw remote::RemoteError(e.message());
    }
}

QByteArray BridgeService::fetch(remote::Session &session, const QString &provider, const QString &commandText,
                                const QVector<remote::ParamValue> &params)
{
    remote::TRemoteConnection &target = forward(session, "consultar el proveedor " + remote::clientText(provider));
    try {
        return target.fetch(provider, commandText, params);
    } catch (const rtl::Exception &e) {
        throw remote::RemoteError(e.message());
    }
}

void BridgeService::fetchInPieces(remote::Session &session, const QString &provider, const QString &commandText,
                                  const QVector<remote::ParamValue> &params, remote::FetchWriter &out)
{
    if (!out.pieces()) {
        out.write(fetch(session, provider, commandText, params));
        return;
    }
    remote::TRemoteConnection &target = forward(session, "consultar el proveedor " + provider);
    try {
        target.fetchPieces(provider, commandText, params, [&out](QByteArray &&piece) { out.write(std::move(piece)); });
    } catch (const rtl::Exception &e) {
        throw remote::RemoteError(e.message());
    }
}

} // namespace server
