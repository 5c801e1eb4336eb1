#include "platform/remote/connection.h"

#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "platform/remote/socketio_p.h"
#include "platform/rtl/apartment.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

namespace remote {

using detail::IoFailure;

namespace {

// Leaves `value` as it was when the variable is unset, is not an integer or lies below kNoTimeout.
void readTimeout(const char *name, int &value)
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(name, &ok);
    if (ok && ms >= kNoTimeout)
        value = ms;
}

QString callWhere(const QString &method)
{
    return QStringLiteral("en la llamada %1").arg(method);
}
QString fetchWhere(const QString &provider)
{
    return QStringLiteral("en la consulta al proveedor %1").arg(provider);
}
const QString kConnectWhere = QStringLiteral("al conectar");

} // namespace

// Only the connect and call limits can be set from outside; the write and frame limits keep their
// defaults.
ClientTimeouts ClientTimeouts::fromEnvironment()
{
    ClientTimeouts t;
    readTimeout("QANTOR_REMOTE_CONNECT_TIMEOUT_MS", t.connectMs);
    readTimeout("QANTOR_REMOTE_CALL_TIMEOUT_MS", t.callMs);
    return t;
}

TRemoteConnection::TRemoteConnection() : m_timeouts(ClientTimeouts::fromEnvironment()), m_maxFrameSize(kDefaultMaxFrameSize)
{
}

TRemoteConnection::~TRemoteConnection()
{
    // A socket belongs to the thread that created it; freeing the connection elsewhere is a misuse
    // we cannot refuse here, so the socket is at least closed without waiting on anything.
    disconnect();
}

void TRemoteConnection::setComputerName(const QString &name)
{
    if (name == m_computerName)
        return;
    // Comes before the assignment: if closing throws because another thread owns the socket, the
    // old name still matches the open connection.
    setConnected(false);
    m_computerName = name;
    // The address was resolved from the old name. Clearing it also stops serverDescription() from
    // quoting it until the next connect.
    m_endpoint = {};
}

void TRemoteConnection::setServerGUID(const QString &classId)
{
    if (classId == m_serverGuid)
        return;
    setConnected(false);
    m_serverGuid = classId;
    m_endpoint = {};
}

void TRemoteConnection::setServerName(const QString &programId)
{
    if (programId == m_serverName)
        return;
    setConnected(false);
    m_serverName = programId;
    m_endpoint = {};
}

// The token travels only in the Hello, so a new one needs a new connection. It plays no part in
// resolving the address, so the endpoint is kept.
void TRemoteConnection::setPublicKeyToken(const QString &token)
{
    if (token == m_publicKeyToken)
        return;
    setConnected(false);
    m_publicKeyToken = token;
}

void TRemoteConnection::setMaxFrameSize(qint64 bytes)
{
    // Limits the size to 1..kMaxFrameSizeCeiling; zero or a negative number becomes 1.
    m_maxFrameSize = qBound<qint64>(1, bytes, kMaxFrameSizeCeiling);
}

bool TRemoteConnection::Connected() const
{
    return m_socket != nullptr;
}

// Names the server by program name, else by class id, else by a fixed text. The address is added
// once a connect has resolved it.
QString TRemoteConnection::serverDescription() const
{
    QString name = !m_serverName.isEmpty() ? m_serverName : m_serverGuid;
    if (name.isEmpty())
        name = QStringLiteral("(sin identificar)");
    if (m_endpoint.host.isEmpty())
        return name;
    return QStringLiteral("%1 (%2)").arg(name, m_endpoint.toString());
}

void TRemoteConnection::setConnected(bool connected)
{
    if (connected == Connected())
        return;
    if (connected) {
        if (!rtl::IsCoInitialized())
            throw EUsageError(QStringLiteral("Servidor %1: no se ha llamado a CoInitialize en este hilo (conexión)")
                                  .arg(serverDescription()));
        connectToServer();
    } else {
        if (std::this_thread::get_id() != m_owner)
            throw EUsageError(QStringLiteral("Servidor %1: la conexión se abrió en otro hilo y no puede cerrarse desde este")
                                  .arg(serverDescription()));
        disconnect();
    }
}

// Abort drops the socket at once, without waiting for unsent data. The endpoint stays, so that
// messages built afterwards can still name the address. Calling this again does nothing.
void TRemoteConnection::disconnect()
{
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
}

[[noreturn]] void TRemoteConnection::failTransport(const QString &detail, bool timeout)
{
    // Closes before throwing, so whoever catches the error already sees Connected() as false.
    disconnect();
    const QString text = QStringLiteral("Servidor %1: %2").arg(serverDescription(), detail);
    if (timeout)
        throw ETimeoutError(text);
    throw EConnectionError(text);
}

void TRemoteConnection::connectToServer()
{
    Registration registration;
    try {
        const ObjectRegistry registry(m_registryPath.isEmpty() ? ObjectRegistry::defaultPath() : m_registryPath);
        registration = registry.resolve(m_serverGuid, m_serverName, m_computerName);
    } catch (ERegistryError &e) {
        e.prefix(QStringLiteral("Servidor %1: ").arg(serverDescription()));
        throw;
    }
    // Stored before the attempt, so that the failure messages below include the address.
    m_endpoint = registration.endpoint;

    // One deadline spans the connection, the TLS handshake and the wait for the Hello reply to
    // begin: of 10000 ms, 3000 spent connecting leave 7000 for the rest.
    const QDeadlineTimer deadline(m_timeouts.connectMs);
    // Application servers are reached directly, as DCOM does, never through the desktop's proxy.
    std::unique_ptr<QTcpSocket> socket;
    bool ready = false;
    if (m_endpoint.tls) {
        auto ssl = std::make_unique<QSslSocket>();
        ssl->setProxy(QNetworkProxy::NoProxy);
        // The file's certificates are added to those Qt already uses and do not replace them. If
        // none can be loaded, the attempt ends before any network traffic.
        if (!m_endpoint.caFile.isEmpty()) {
            QSslConfiguration config = ssl->sslConfiguration();
            if (!config.addCaCertificates(m_endpoint.caFile))
                throw EConnectionError(QStringLiteral("Servidor %1: no se pudieron leer los certificados de %2")
                                           .arg(serverDescription(), m_endpoint.caFile));
            ssl->setSslConfiguration(config);
        }
        ssl->connectToHostEncrypted(m_endpoint.host, m_endpoint.port);
        // The handshake wait is skipped when the connection itself failed; otherwise it gets only
        // the time still left.
        ready = ssl->waitForConnected(detail::waitMs(deadline)) && ssl->waitForEncrypted(detail::waitMs(deadline));
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(m_endpoint.host, m_endpoint.port);
        ready = socket->waitForConnected(detail::waitMs(deadline));
    }
    if (!ready) {
        const bool timeout = deadline.hasExpired() || socket->error() == QAbstractSocket::SocketTimeoutError;
        const QString detail = timeout ? QStringLiteral("tiempo de espera agotado al conectar")
                                       : QStringLiteral("no se pudo conectar: %1").arg(detail::socketErrorText(*socket));
        // This socket is not yet in m_socket, so the disconnect() inside failTransport would not
        // reach it.
        socket->abort();
        failTransport(detail, timeout);
    }
    // Sends small frames at once instead of holding them back to be merged, which would delay each
    // short request.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Stored before the Hello because send() and receive() work on m_socket. From here Connected()
    // is true, so a refused Hello has to go through failTransport to undo it.
    m_socket = std::move(socket);
    m_owner = std::this_thread::get_id();

    Request hello;
    hello.op = Op::Hello;
    hello.id = m_nextId++;
    hello.classId = m_serverGuid;
    hello.programId = m_serverName;
    hello.publicKeyToken = m_publicKeyToken;
    hello.version = kProtocolVersion;
    const Reply reply = roundTrip(Op::Hello, encodeRequestFrame(hello), hello.id, kConnectWhere, detail::waitMs(deadline));
    if (reply.failed)
        failTransport(reply.error, false);
}

void TRemoteConnection::checkUsable(const QString &call) const
{
    if (!Connected())
        throw EUsageError(QStringLiteral("Servidor %1: la conexión no está abierta (%2)").arg(serverDescription(), call));
    if (std::this_thread::get_id() != m_owner)
        throw EUsageError(QStringLiteral("Servidor %1: la conexión se abrió en otro hilo y no puede usarse desde este (%2)")
                              .arg(serverDescription(), call));
    if (!rtl::IsCoInitialized())
        throw EUsageError(
            QStringLiteral("Servidor %1: no se ha llamado a CoInitialize en este hilo (%2)").arg(serverDescription(), call));
}

[[noreturn]] void TRemoteConnection::failIo(const IoFailure &f, const QString &where)
{
    switch (f.kind) {
    case IoFailure::Timeout: failTransport(QStringLiteral("tiempo de espera agotado %1").arg(where), true);
    case IoFailure::Closed: failTransport(QStringLiteral("el servidor cerró la conexión %1").arg(where), false);
    case IoFailure::TooLarge:
        disconnect();
        throw EProtocolError(
            QStringLiteral("Servidor %1: respuesta demasiado grande %2: %3").arg(serverDescription(), where, f.detail));
    case IoFailure::SocketError: break;
    }
    failTransport(QStringLiteral("fallo de comunicación %1: %2").arg(where, f.detail), false);
}

void TRemoteConnection::send(const QByteArray &frame, const QString &where)
{
    // The limit applies to the body without the header. It is tested before anything is written,
    // so an oversized request leaves the connection open.
    const qint64 bodySize = frame.size() - kFrameHeaderSize;
    if (bodySize > m_maxFrameSize)
        throw EProtocolError(QStringLiteral("Servidor %1: petición demasiado grande %2: %3")
                                 .arg(serverDescription(), where, frameTooLargeText(bodySize, m_maxFrameSize)));
    try {
        detail::writeFrame(*m_socket, frame, m_timeouts.writeMs);
    } catch (const IoFailure &f) {
        failIo(f, where);
    }
}

Reply TRemoteConnection::receive(Op op, quint64 id, const QString &where, int firstByteMs)
{
    QByteArray body;
    try {
        // The server's replies are bounded by this side's own limit: read as announced, in one buffer.
        body = detail::readFrame(*m_socket, m_maxFrameSize, QDeadlineTimer(firstByteMs), m_timeouts.frameMs,
                                 detail::BodyBuffer::AsAnnounced);
    } catch (const IoFailure &f) {
        failIo(f, where);
    }
    Reply reply;
    try {
        reply = decodeReply(op, std::move(body));
    } catch (const EProtocolError &e) {
        disconnect();
        throw EProtocolError(
            QStringLiteral("Servidor %1: respuesta no válida %2: %3").arg(serverDescription(), where, e.message()));
    }
    // An error reply to a request the server could not read carries id 0.
    if (reply.id != id && !(reply.failed && reply.id == 0)) {
        disconnect();
        throw EProtocolError(QStringLiteral("Servidor %1: respuesta a otra petición %2 (número %3 en lugar de %4)")
                                 .arg(serverDescription(), where)
                                 .arg(reply.id)
                                 .arg(id));
    }
    return reply;
}

// Suits requests answered by a single frame; fetchPieces() calls receive() repeatedly instead.
Reply TRemoteConnection::roundTrip(Op op, const QByteArray &frame, quint64 id, const QString &where, int firstByteMs)
{
    send(frame, where);
    return receive(op, id, where, firstByteMs);
}

rtl::Variant TRemoteConnection::call(const QString &method, QVector<rtl::Variant> &args)
{
    const QString where = callWhere(method);
    checkUsable(QStringLiteral("llamada %1").arg(method));
    Request request;
    request.op = Op::Call;
    request.id = m_nextId++;
    request.method = method;
    request.args = args;
    QByteArray bytes;
    try {
        bytes = encodeRequestFrame(request);
    } catch (const rtl::Exception &e) {
        throw EProtocolError(QStringLiteral("Servidor %1: no se puede enviar la llamada %2: %3")
                                 .arg(serverDescription(), method, e.message()));
    }
    Reply reply = roundTrip(Op::Call, bytes, request.id, where, m_timeouts.callMs);
    if (reply.failed)
        throw EServerError(reply.error);
    if (reply.args.size() != args.size())
        throw EProtocolError(QStringLiteral("Servidor %1: devolvió %2 argumentos en lugar de %3 %4")
                                 .arg(serverDescription())
                                 .arg(reply.args.size())
                                 .arg(args.size())
                                 .arg(where));
    args = std::move(reply.args);
    return reply.result;
}

void TRemoteConnection::sendFetch(const QString &provider, const QString &commandText, const QVector<ParamValue> &params,
                                  bool pieces, quint64 &id)
{
    const QString where = fetchWhere(provider);
    checkUsable(QStringLiteral("proveedor %1").arg(provider));
    Request request;
    request.op = Op::Fetch;
    request.id = m_nextId++;
    request.provider = provider;
    request.commandText = commandText;
    request.params = params;
    request.pieces = pieces;
    QByteArray bytes;
    try {
        bytes = encodeRequestFrame(request);
    } catch (const rtl::Exception &e) {
        throw EProtocolError(QStringLiteral("Servidor %1: no se puede enviar la consulta al proveedor %2: %3")
                                 .arg(serverDescription(), provider, e.message()));
    }
    send(bytes, where);
    id = request.id;
}

QByteArray TRemoteConnection::fetch(const QString &provider, const QString &commandText, const QVector<ParamValue> &params)
{
    const QString where = fetchWhere(provider);
    quint64 id = 0;
    sendFetch(provider, commandText, params, false, id);
    Reply reply = receive(Op::Fetch, id, where, m_timeouts.callMs);
    if (reply.failed)
        throw EServerError(reply.error);
    if (reply.more) {
        disconnect();
        throw EProtocolError(
            QStringLiteral("Servidor %1: respuesta por partes no pedida %2").arg(serverDescription(), where));
    }
    return std::move(reply.data);
}

// Hands over the pieces in order of arrival and returns after the one without `more`: flags true,
// true, false mean three calls of `piece`. The callback must not use this connection while pieces
// are pending, since it would read the next one as its own reply.
void TRemoteConnection::fetchPieces(const QString &provider, const QString &commandText, const QVector<ParamValue> &params,
                                    const std::function<void(QByteArray &&)> &piece)
{
    const QString where = fetchWhere(provider);
    quint64 id = 0;
    sendFetch(provider, commandText, params, true, id);
    for (;;) {
        // Each piece may take the server as long as a whole answer: its rows are read as it goes.
        Reply reply = receive(Op::Fetch, id, where, m_timeouts.callMs);
        // An error can arrive after some pieces were delivered; the caller keeps those and has to
        // treat the result as incomplete.
        if (reply.failed)
            throw EServerError(reply.error);
        const bool more = reply.more;
        try {
            piece(std::move(reply.data));
        } catch (...) {
            // The rest of the answer is still on its way: the connection cannot serve another call.
            if (more)
                disconnect();
            // After the last piece nothing is pending, so an exception from the callback then
            // leaves the connection open.
            throw;
        }
        if (!more)
            return;
    }
}

} // namespace remote
