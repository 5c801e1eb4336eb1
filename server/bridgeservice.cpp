#include "server/bridgeservice.h"

#include "server/identity.h"

#include "platform/remote/clienttext.h"
#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/remote/resumingsession.h"
#include "platform/rtl/apartment.h"

#include <QLoggingCategory>

#include <exception>

namespace server {

Q_LOGGING_CATEGORY(lcBridge, "qnmactva.bridge")

namespace {

const QString StateProtocol = "protocolo";
const QString StateServer = "servidor";

} // namespace

// One client connection's way to the classic server, and the login to re-establish there.
struct BridgeService::Forward {
    std::unique_ptr<remote::TRemoteConnection> connection;
    bool loggedIn = false;
    rtl::Variant login; // ProgramLogin's first argument as the client sent it
};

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
    std::unique_ptr<Forward> forward;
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
        std::unique_ptr<Forward> old;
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
    auto entry = std::make_unique<Forward>();
    entry->connection = std::move(forward);
    std::lock_guard lock(m_mutex);
    m_forwards[session.connectionId] = std::move(entry);
    return rtl::Variant();
}

BridgeService::Forward &BridgeService::forward(const remote::Session &session, const QString &what)
{
    std::lock_guard lock(m_mutex);
    auto it = m_forwards.find(session.connectionId);
    if (it == m_forwards.end())
        throw remote::RemoteError(QString("Servidor %1: no se ha indicado el servidor de aplicaciones; llame a "
                                          "Set_Appserver antes de %2.")
                                      .arg(QLatin1String(NetProgramId), what));
    return *it->second;
}

void BridgeService::reopen(const remote::Session &session, Forward &target)
{
    remote::TRemoteConnection &c = *target.connection;
    c.Open();
    if (!target.loggedIn)
        return;
    QString refusal;
    if (!remote::loginAgain(c, target.login, refusal)) {
        // Without its session the connection is of no use: the next call tries again.
        c.Close();
        throw remote::RemoteError("Error al iniciar sesión de nuevo en el servidor de aplicaciones: " + refusal);
    }
    qCInfo(lcBridge).noquote() << QString("Conexión %1 (%2): conexión y sesión restablecidas con %3")
                                      .arg(session.connectionId)
                                      .arg(session.peer, c.serverDescription());
}

template <typename F>
auto BridgeService::withSession(const remote::Session &session, Forward &target, F action, const bool *handedOn)
    -> decltype(action())
{
    return remote::withResumedSession(
        target.connection->Connected(), target.loggedIn, [&] { reopen(session, target); }, action, handedOn);
}

rtl::Variant BridgeService::call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args)
{
    if (method.compare("Set_Appserver", Qt::CaseInsensitive) == 0)
        return setAppserver(session, args);
    Forward &target = forward(session, "llamar a " + remote::clientText(method));
    const bool login = method.compare("ProgramLogin", Qt::CaseInsensitive) == 0;
    // The classic server empties the password in the first argument it gives back.
    const rtl::Variant sent = login && !args.isEmpty() ? args[0] : rtl::Variant();
    try {
        // The arguments come back as the classic server left them.
        rtl::Variant result = withSession(session, target, [&] { return target.connection->call(method, args); });
        if (login) {
            // The classic server's login is this connection's: only then may it send full-size
            // frames. A refused login has ended the session there.
            session.authenticated = result.isNumeric() && result.toInt() == 0;
            target.loggedIn = session.authenticated;
            target.login = session.authenticated ? sent : rtl::Variant();
        }
        return result;
    } catch (const rtl::Exception &e) {
        // The classic server's own text, or the transport's, which names that server and the call.
        throw remote::RemoteError(e.message());
    }
}

QByteArray BridgeService::fetch(remote::Session &session, const QString &provider, const QString &commandText,
                                const QVector<remote::ParamValue> &params)
{
    Forward &target = forward(session, "consultar el proveedor " + remote::clientText(provider));
    try {
        return withSession(session, target, [&] { return target.connection->fetch(provider, commandText, params); });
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
    Forward &target = forward(session, "consultar el proveedor " + provider);
    bool handedOn = false;
    try {
        withSession(
            session, target,
            [&] {
                target.connection->fetchPieces(provider, commandText, params, [&](QByteArray &&piece) {
                    handedOn = true;
                    out.write(std::move(piece));
                });
            },
            &handedOn);
    } catch (const rtl::Exception &e) {
        throw remote::RemoteError(e.message());
    }
}

} // namespace server
