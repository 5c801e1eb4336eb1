#include "platform/remote/server.h"

#include "platform/remote/errors.h"
#include "platform/remote/message.h"
#include "platform/remote/socketio_p.h"

#include <QFile>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace remote {

using detail::IoFailure;

namespace {

// Upper bound on one wait of the listener, so that it notices a stop even if the wake-up
// connection that stop() makes cannot get through.
constexpr int kAcceptWaitMs = 1'000;
// Pause after a failed accept (out of descriptors, say) before trying again.
constexpr int kAcceptRetryMs = 100;
// After refusing a frame, how long the server keeps reading (and dropping) what the client still
// sends, so that closing with unread input does not reset the connection and lose the error reply.
constexpr int kLingerMs = 1'000;
constexpr qint64 kLingerMaxBytes = 4 * 1024 * 1024;

void lingerAndDrop(QTcpSocket &socket)
{
    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    const QDeadlineTimer deadline(kLingerMs);
    qint64 dropped = 0;
    char sink[16 * 1024];
    while (dropped < kLingerMaxBytes) {
        const qint64 n = socket.read(sink, sizeof sink);
        if (n < 0)
            break;
        dropped += n;
        if (n == 0 && (deadline.hasExpired() || !socket.waitForReadyRead(detail::waitMs(deadline))) && socket.bytesAvailable() == 0)
            break;
    }
}

// Collects accepted descriptors instead of wrapping them in sockets of the listener's thread: each
// connection builds its own socket on its own thread.
class Listener : public QTcpServer {
public:
    std::vector<qintptr> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted.push_back(descriptor); }
};

// The frames of a fetch's answer. Every piece but the last goes out as {id, piece} when the next
// one is written, the socket having taken it before the service goes on (so a slow client slows
// the service down instead of making it queue); the last one becomes the reply. A client that did
// not ask for pieces gets one or a refusal.
class PieceWriter : public FetchWriter {
public:
    PieceWriter(QTcpSocket &socket, const ServerOptions &options, quint64 id, bool pieces)
        : m_socket(socket), m_options(options), m_id(id), m_pieces(pieces)
    {
    }

    qint64 pieceBytes() const override
    {
        const qint64 room = std::max<qint64>(1, m_options.maxFrameSize - kFetchReplyOverhead);
        return m_pieces ? std::clamp<qint64>(m_options.fetchPieceBytes, 1, room) : room;
    }

    bool pieces() const override { return m_pieces; }

    void write(QByteArray piece) override
    {
        if (m_held) {
            if (!m_pieces)
                throw RemoteError(QStringLiteral("Respuesta demasiado grande: no cabe en una trama de %1 bytes y el cliente "
                                                 "no la recibe por partes")
                                      .arg(m_options.maxFrameSize));
            Reply reply;
            reply.id = m_id;
            reply.more = true;
            reply.data = std::move(*m_held);
            m_held.reset();
            const QByteArray frame = encodeReplyFrame(Op::Fetch, reply);
            const qint64 bodySize = frame.size() - kFrameHeaderSize;
            if (bodySize > m_options.maxFrameSize)
                throw RemoteError(QStringLiteral("Respuesta demasiado grande: parte %1: %2")
                                      .arg(m_sent + 1).arg(frameTooLargeText(bodySize, m_options.maxFrameSize)));
            detail::writeFrame(m_socket, frame, m_options.writeTimeoutMs); // IoFailure: the client is gone
            ++m_sent;
        }
        m_held = std::move(piece);
    }

    // The last piece, the reply's own data.
    QByteArray last() { return m_held ? std::move(*m_held) : QByteArray(); }

private:
    QTcpSocket &m_socket;
    const ServerOptions &m_options;
    quint64 m_id;
    bool m_pieces;
    std::optional<QByteArray> m_held;
    int m_sent = 0;
};

struct Connection {
    qintptr descriptor = -1;
    int id = 0;
    std::mutex mutex;
    bool open = true; // the descriptor is still ours to shut down
    std::atomic<bool> done{false};
    std::thread thread;
};

QString peerText(const QAbstractSocket &socket)
{
    QHostAddress address = socket.peerAddress();
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        address = QHostAddress(v4);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(socket.peerPort());
}

QHostAddress resolveHost(const QString &host)
{
    if (host.isEmpty() || host == QLatin1StringView("*"))
        return QHostAddress::Any;
    QHostAddress address;
    if (address.setAddress(host))
        return address;
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress::LocalHost;
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.addresses().isEmpty())
        throw ERemoteError(QStringLiteral("No se pudo resolver la dirección del servidor %1: %2").arg(host, info.errorString()));
    return info.addresses().constFirst();
}

QByteArray readWholeFile(const QString &path, const char *what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ERemoteError(QStringLiteral("No se pudo leer %1 %2: %3").arg(QLatin1StringView(what), path, file.errorString()));
    return file.readAll();
}

} // namespace

struct Server::Private {
    Private(Service &service, ServerOptions options) : service(service), options(std::move(options)) {}

    Service &service;
    ServerOptions options;
    bool tls = false;
    // Engaged only for TLS: building either loads the TLS backend.
    std::optional<QSslCertificate> certificate;
    std::optional<QSslKey> key;
    QHostAddress address;
    std::atomic<quint16> port{0};

    std::thread listenerThread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> lastConnectionId{0};
    mutable std::mutex mutex; // guards connections
    std::list<std::shared_ptr<Connection>> connections;

    void loadTls();
    void listen(std::promise<QString> &started);
    void launch(qintptr descriptor);
    void reap();
    void serve(const std::shared_ptr<Connection> &connection);
    void serveSocket(QTcpSocket &socket, Session &session, bool &activated);
    // The reply frame; a fetch's pieces but the last are written on `socket` on the way (IoFailure
    // when that fails).
    QByteArray handle(QTcpSocket &socket, Session &session, bool &activated, const QByteArray &body);
    Reply hello(Session &session, bool &activated, const Request &request);
};

Server::Server(Service &service, ServerOptions options) : d(std::make_unique<Private>(service, std::move(options)))
{
    d->options.maxFrameSize = qBound<qint64>(1, d->options.maxFrameSize, kMaxFrameSizeCeiling);
}

Server::~Server()
{
    stop();
}

const ServerOptions &Server::options() const
{
    return d->options;
}

bool Server::isRunning() const
{
    return d->running;
}

quint16 Server::port() const
{
    return d->port;
}

int Server::connectionCount() const
{
    std::lock_guard lock(d->mutex);
    int n = 0;
    for (const auto &c : d->connections)
        n += c->done ? 0 : 1;
    return n;
}

void Server::Private::loadTls()
{
    tls = !options.certificateFile.isEmpty() || !options.privateKeyFile.isEmpty();
    if (!tls)
        return;
    if (options.certificateFile.isEmpty() || options.privateKeyFile.isEmpty())
        throw ERemoteError(QStringLiteral("Para TLS hacen falta el certificado y la clave privada"));
    if (!QSslSocket::supportsSsl())
        throw ERemoteError(QStringLiteral("TLS no está disponible en este sistema"));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(readWholeFile(options.certificateFile, "el certificado"));
    if (certificates.isEmpty())
        throw ERemoteError(QStringLiteral("El archivo %1 no contiene un certificado PEM").arg(options.certificateFile));
    certificate = certificates.constFirst();
    const QByteArray keyData = readWholeFile(options.privateKeyFile, "la clave privada");
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyData, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key->isNull())
            break;
    }
    if (key->isNull())
        throw ERemoteError(QStringLiteral("El archivo %1 no contiene una clave privada PEM sin contraseña").arg(options.privateKeyFile));
}

void Server::start()
{
    if (d->running)
        return;
    d->loadTls();
    d->address = resolveHost(d->options.host);
    d->stopping = false;
    auto started = std::make_shared<std::promise<QString>>();
    std::future<QString> error = started->get_future();
    d->listenerThread = std::thread([this, started] { d->listen(*started); });
    const QString failure = error.get();
    if (!failure.isEmpty()) {
        d->listenerThread.join();
        throw ERemoteError(failure);
    }
    d->running = true;
}

void Server::Private::listen(std::promise<QString> &started)
{
    Listener listener;
    listener.setProxy(QNetworkProxy::NoProxy);
    if (!listener.listen(address, options.port)) {
        started.set_value(QStringLiteral("No se pudo escuchar en %1:%2: %3")
                              .arg(address.toString()).arg(options.port).arg(listener.errorString()));
        return;
    }
    port = listener.serverPort();
    started.set_value(QString());

    while (!stopping) {
        bool timedOut = false;
        if (!listener.waitForNewConnection(kAcceptWaitMs, &timedOut) && !timedOut)
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
        for (qintptr descriptor : listener.accepted) {
            if (stopping)
                ::close(int(descriptor));
            else
                launch(descriptor);
        }
        listener.accepted.clear();
        reap();
    }
    listener.close();
}

void Server::Private::launch(qintptr descriptor)
{
    auto connection = std::make_shared<Connection>();
    connection->descriptor = descriptor;
    connection->id = ++lastConnectionId;
    std::lock_guard lock(mutex);
    connections.push_back(connection);
    connection->thread = std::thread([this, connection] { serve(connection); });
}

void Server::Private::reap()
{
    std::list<std::shared_ptr<Connection>> ended;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->done) {
                ended.push_back(*it);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : ended)
        c->thread.join();
}

void Server::stop()
{
    if (!d->running)
        return;
    d->stopping = true;
    {
        // Wake the listener out of its wait at once.
        QTcpSocket wake;
        wake.setProxy(QNetworkProxy::NoProxy);
        QHostAddress target = d->address;
        if (target == QHostAddress::Any || target == QHostAddress::AnyIPv4)
            target = QHostAddress::LocalHost;
        else if (target == QHostAddress::AnyIPv6)
            target = QHostAddress::LocalHostIPv6;
        wake.connectToHost(target, d->port);
        wake.waitForConnected(kAcceptWaitMs);
        wake.abort();
    }
    d->listenerThread.join();

    std::list<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(d->mutex);
        all.swap(d->connections);
    }
    // Shutting the descriptor down wakes a connection blocked in a read; one inside a service call
    // notices when the call returns.
    for (auto &c : all) {
        std::lock_guard lock(c->mutex);
        if (c->open)
            ::shutdown(int(c->descriptor), SHUT_RDWR);
    }
    for (auto &c : all)
        c->thread.join();
    d->running = false;
}

void Server::Private::serve(const std::shared_ptr<Connection> &connection)
{
    std::unique_ptr<QTcpSocket> socket = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(connection->descriptor)) {
        std::lock_guard lock(connection->mutex);
        ::close(int(connection->descriptor));
        connection->open = false;
        connection->done = true;
        return;
    }
    Session session;
    session.connectionId = connection->id;
    session.peer = peerText(*socket);
    bool activated = false;
    try {
        serveSocket(*socket, session, activated);
    } catch (...) {
        // Nothing a client sends may take the server down; the connection just ends.
    }
    if (activated) {
        try {
            service.closed(session);
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(connection->mutex);
        connection->open = false;
        socket->abort();
    }
    socket.reset();
    connection->done = true;
}

void Server::Private::serveSocket(QTcpSocket &socket, Session &session, bool &activated)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QDeadlineTimer helloDeadline(options.helloTimeoutMs);
    if (tls) {
        auto &ssl = static_cast<QSslSocket &>(socket);
        ssl.setLocalCertificate(*certificate);
        ssl.setPrivateKey(*key);
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl.startServerEncryption();
        if (!ssl.waitForEncrypted(detail::waitMs(helloDeadline)))
            return;
    }
    bool first = true;
    while (!stopping) {
        QByteArray body;
        try {
            body = detail::readFrame(socket, options.maxFrameSize, first ? helloDeadline : QDeadlineTimer(options.idleTimeoutMs),
                                     options.frameTimeoutMs);
        } catch (const IoFailure &failure) {
            // Tell the client why before hanging up, where it can still hear it.
            QString text;
            if (failure.kind == IoFailure::TooLarge)
                text = failure.detail;
            else if (failure.kind == IoFailure::Timeout && (first || failure.begun))
                // An idle connection that times out between requests is closed without a word:
                // a reply nobody asked for would be taken as the answer to the next request.
                text = QStringLiteral("Tiempo de espera agotado esperando la petición");
            if (!text.isEmpty()) {
                try {
                    detail::writeFrame(socket, encodeReplyFrame(Op::Call, Reply::failure(0, text)), options.writeTimeoutMs);
                    lingerAndDrop(socket);
                } catch (const IoFailure &) {
                }
            }
            return;
        }
        first = false;
        try {
            const QByteArray reply = handle(socket, session, activated, body); // a whole frame
            detail::writeFrame(socket, reply, options.writeTimeoutMs);
        } catch (const IoFailure &) {
            return;
        }
    }
}

Reply Server::Private::hello(Session &session, bool &activated, const Request &request)
{
    if (activated)
        throw RemoteError(QStringLiteral("La conexión ya activó la clase %1").arg(session.classId));
    if (request.version != quint64(kProtocolVersion))
        throw RemoteError(QStringLiteral("Versión de protocolo no admitida: %1 (el servidor admite la %2)")
                              .arg(request.version).arg(kProtocolVersion));
    const ServedClass *served = nullptr;
    // Every connection thread reads the one list at once: a non-const walk would detach a shared copy
    // from several threads together.
    for (const ServedClass &c : std::as_const(options.classes)) {
        const bool match = !request.classId.isEmpty()
            ? c.classId.compare(request.classId.trimmed(), Qt::CaseInsensitive) == 0
            : !request.programId.isEmpty() && c.programId.compare(request.programId.trimmed(), Qt::CaseInsensitive) == 0;
        if (match) {
            served = &c;
            break;
        }
    }
    if (!served) {
        if (!request.classId.isEmpty())
            throw RemoteError(QStringLiteral("Clase no servida por este servidor: %1").arg(request.classId));
        if (!request.programId.isEmpty())
            throw RemoteError(QStringLiteral("Programa no servido por este servidor: %1").arg(request.programId));
        throw RemoteError(QStringLiteral("La activación no indica clase ni programa"));
    }
    if (!served->publicKeyToken.isEmpty() && !request.publicKeyToken.isEmpty()
        && served->publicKeyToken.compare(request.publicKeyToken, Qt::CaseInsensitive) != 0)
        throw RemoteError(QStringLiteral("Token de clave pública no válido para %1: %2").arg(served->programId, request.publicKeyToken));

    session.classId = served->classId;
    session.programId = served->programId;
    service.opened(session);
    activated = true;

    Reply reply;
    reply.id = request.id;
    reply.classId = served->classId;
    reply.programId = served->programId;
    reply.version = kProtocolVersion;
    return reply;
}

QByteArray Server::Private::handle(QTcpSocket &socket, Session &session, bool &activated, const QByteArray &body)
{
    quint64 id = 0;
    Request request;
    try {
        request = decodeRequest(body, &id);
    } catch (const EProtocolError &e) {
        return encodeReplyFrame(Op::Call, Reply::failure(id, QStringLiteral("Petición no válida: %1").arg(e.message())));
    }

    Reply reply;
    try {
        if (request.op == Op::Hello) {
            reply = hello(session, activated, request);
        } else if (!activated) {
            throw RemoteError(QStringLiteral("Conexión sin activar: la primera petición debe ser hello"));
        } else if (request.op == Op::Call) {
            reply.result = service.call(session, request.method, request.args);
            reply.args = std::move(request.args);
        } else {
            PieceWriter writer(socket, options, id, request.pieces);
            service.fetchInPieces(session, request.provider, request.commandText, request.params, writer);
            reply.data = writer.last();
        }
    } catch (const IoFailure &) {
        throw; // the client is gone halfway through the pieces
    } catch (const RemoteError &e) {
        reply = Reply::failure(id, e.text());
    } catch (const rtl::Exception &e) {
        reply = Reply::failure(id, e.message());
    } catch (const std::exception &e) {
        reply = Reply::failure(id, QString::fromUtf8(e.what()));
    } catch (...) {
        reply = Reply::failure(id, QStringLiteral("Error interno del servidor"));
    }
    reply.id = id;

    QByteArray frame;
    try {
        frame = encodeReplyFrame(request.op, reply);
    } catch (const rtl::Exception &e) {
        return encodeReplyFrame(request.op, Reply::failure(id, QStringLiteral("Respuesta no transmisible: %1").arg(e.message())));
    }
    const qint64 bodySize = frame.size() - kFrameHeaderSize;
    if (bodySize > options.maxFrameSize)
        return encodeReplyFrame(request.op, Reply::failure(id, QStringLiteral("Respuesta demasiado grande: %1")
                                                                   .arg(frameTooLargeText(bodySize, options.maxFrameSize))));
    return frame;
}

} // namespace remote
