#include "platform/remote/server.h"

#include "platform/remote/clienttext.h"
#include "platform/remote/errors.h"
#include "platform/remote/message.h"
#include "platform/remote/socketio_p.h"

#include <QFile>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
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

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remote {

Q_LOGGING_CATEGORY(lcServer, "qantor.remote.server")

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
// What a connection's socket buffers of a client's input. Once full, the socket stops reading, so
// a client that sends without reading its replies fills only the kernel's buffers and its own.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// Longest error text a reply carries; the server's own texts are far shorter, and whatever of the
// client's they quote is cut before (clientText).
constexpr int kMaxErrorTextChars = 2'000;
// At most one log line a second about refused connections, with the count since the last one.
constexpr int kRefusalLogIntervalMs = 1'000;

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

// Binds and listens only: the listener's thread accepts on the descriptor itself (acceptOne), so
// that running out of descriptors is seen and handled instead of retried in a loop.
class Listener : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override { ::close(int(descriptor)); }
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

// Answers a connection the server will not serve with one error frame (best effort, never
// blocking) and closes it. Over TLS nothing readable can be sent before a handshake, so the
// connection is just closed.
void refuseDescriptor(int descriptor, const QString &text, bool tls)
{
    if (!tls) {
        const QByteArray frame = encodeReplyFrame(Op::Hello, Reply::failure(0, text));
        [[maybe_unused]] const ssize_t sent = ::send(descriptor, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(descriptor, SHUT_WR);
        // Drop what the client already sent (its hello), so that closing does not reset the
        // connection before the refusal is read.
        char sink[4096];
        while (::recv(descriptor, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(descriptor);
}

QString addressText(const QHostAddress &peer)
{
    QHostAddress address = peer;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        address = QHostAddress(v4);
    return address.toString();
}

QString listenErrorText(const QTcpServer &listener)
{
    switch (listener.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("la dirección ya está en uso: otro programa (quizás otro servidor) escucha en ese puerto; "
                              "elija otro puerto o detenga ese programa");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("permiso denegado: los puertos por debajo de 1024 necesitan privilegios; elija otro puerto");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("la dirección no pertenece a este equipo");
    default: return listener.errorString();
    }
}

// Forward-secret key exchange and authenticated encryption only: TLS 1.3's suites, and TLS 1.2's
// ECDHE / DHE suites with GCM or ChaCha20-Poly1305.
QList<QSslCipher> strongCiphers()
{
    QList<QSslCipher> result;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        const QString name = cipher.name();
        const bool aead = name.contains(QLatin1StringView("GCM")) || name.contains(QLatin1StringView("CHACHA20"));
        const bool tls13 = name.startsWith(QLatin1StringView("TLS_"));
        const bool forwardSecret = name.startsWith(QLatin1StringView("ECDHE-")) || name.startsWith(QLatin1StringView("DHE-"));
        if (aead && (tls13 || forwardSecret))
            result.append(cipher);
    }
    return result;
}

struct Connection {
    qintptr descriptor = -1;
    int id = 0;
    std::mutex mutex;
    bool open = true; // the descriptor is still ours to shut down
    bool inCall = false; // between a request read whole and its reply written
    std::atomic<bool> done{false};
    std::thread thread;
};

QString peerText(const QAbstractSocket &socket)
{
    return QStringLiteral("%1:%2").arg(addressText(socket.peerAddress())).arg(socket.peerPort());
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
    QList<QSslCipher> ciphers;
    QHostAddress address;
    std::atomic<quint16> port{0};

    std::thread listenerThread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> lastConnectionId{0};
    mutable std::mutex mutex; // guards connections
    std::list<std::shared_ptr<Connection>> connections;
    std::atomic<int> live{0}; // connections whose thread has not ended
    int spareDescriptor = -1; // kept open to accept (and refuse) a connection when out of descriptors
    QDeadlineTimer nextRefusalLog;
    int refusalsSinceLog = 0;

    void loadTls();
    void listen(std::promise<QString> &started);
    void acceptOne(int listenDescriptor);
    void refuse(int descriptor, const QString &text, const QString &why);
    void launch(qintptr descriptor);
    void reap();
    void serve(const std::shared_ptr<Connection> &connection);
    void serveSocket(QTcpSocket &socket, Connection &connection, Session &session, bool &activated);
    // The reply frame; a fetch's pieces but the last are written on `socket` on the way (IoFailure
    // when that fails).
    QByteArray handle(QTcpSocket &socket, Session &session, bool &activated, const QByteArray &body);
    Reply hello(Session &session, bool &activated, const Request &request);
};

Server::Server(Service &service, ServerOptions options) : d(std::make_unique<Private>(service, std::move(options)))
{
    d->options.maxFrameSize = qBound<qint64>(1, d->options.maxFrameSize, kMaxFrameSizeCeiling);
    d->options.preLoginMaxFrameSize = qBound<qint64>(1, d->options.preLoginMaxFrameSize, d->options.maxFrameSize);
    d->options.maxConnections = std::max(1, d->options.maxConnections);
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
    ciphers = strongCiphers();
    if (ciphers.isEmpty())
        throw ERemoteError(QStringLiteral("La biblioteca TLS de este sistema no ofrece cifrados con secreto perfecto hacia adelante"));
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
                              .arg(address.toString()).arg(options.port).arg(listenErrorText(listener)));
        return;
    }
    port = listener.serverPort();
    spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    started.set_value(QString());

    const int descriptor = int(listener.socketDescriptor());
    while (!stopping) {
        pollfd wait{descriptor, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kAcceptWaitMs);
        if (ready > 0 && !stopping)
            acceptOne(descriptor);
        reap();
    }
    listener.close();
    if (spareDescriptor >= 0)
        ::close(spareDescriptor);
    spareDescriptor = -1;
}

void Server::Private::acceptOne(int listenDescriptor)
{
    const int descriptor = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor >= 0) {
        if (live >= options.maxConnections)
            refuse(descriptor,
                   QStringLiteral("El servidor ya atiende el máximo de %1 conexiones; intente de nuevo en unos minutos "
                                  "o pida al administrador que aumente el límite.")
                       .arg(options.maxConnections),
                   QStringLiteral("límite de %1 conexiones alcanzado").arg(options.maxConnections));
        else
            launch(descriptor);
        return;
    }
    if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: the pending connection would make every wait return at once. The
        // spare descriptor makes room to take it off the queue and refuse it.
        if (spareDescriptor >= 0) {
            ::close(spareDescriptor);
            const int refused = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
            if (refused >= 0)
                refuse(refused,
                       QStringLiteral("El servidor no tiene recursos para más conexiones en este momento; intente de "
                                      "nuevo en unos minutos."),
                       QStringLiteral("sin descriptores de archivo libres"));
            spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        if (spareDescriptor < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
        return;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs)); // out of memory, say
}

void Server::Private::refuse(int descriptor, const QString &text, const QString &why)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    QHostAddress address;
    quint16 peerPort = 0;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &size) == 0) {
        address.setAddress(reinterpret_cast<const sockaddr *>(&peer));
        peerPort = peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port)
                                              : ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
    }
    refuseDescriptor(descriptor, text, tls);
    // A flood of refused connections must not flood the log as well.
    ++refusalsSinceLog;
    if (nextRefusalLog.hasExpired()) {
        qCWarning(lcServer).noquote() << QStringLiteral("Conexión de %1:%2 rechazada: %3 (%4 rechazadas desde el aviso anterior)")
                                             .arg(addressText(address)).arg(peerPort).arg(why).arg(refusalsSinceLog);
        refusalsSinceLog = 0;
        nextRefusalLog.setRemainingTime(kRefusalLogIntervalMs);
    }
}

void Server::Private::launch(qintptr descriptor)
{
    auto connection = std::make_shared<Connection>();
    connection->descriptor = descriptor;
    connection->id = ++lastConnectionId;
    std::lock_guard lock(mutex);
    connections.push_back(connection);
    ++live;
    try {
        connection->thread = std::thread([this, connection] { serve(connection); });
    } catch (const std::system_error &) {
        // No thread for this connection (a task or memory limit): it alone is refused.
        connections.pop_back();
        --live;
        refuse(int(descriptor),
               QStringLiteral("El servidor no tiene recursos para atender otra conexión en este momento; intente de "
                              "nuevo en unos minutos."),
               QStringLiteral("no se pudo crear un hilo para la conexión"));
    }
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
    // is left to write its reply and notices when the call returns.
    for (auto &c : all) {
        std::lock_guard lock(c->mutex);
        if (c->open && !c->inCall)
            ::shutdown(int(c->descriptor), SHUT_RDWR);
    }
    for (auto &c : all)
        c->thread.join();
    d->running = false;
}

void Server::Private::serve(const std::shared_ptr<Connection> &connection)
{
    std::unique_ptr<QTcpSocket> socket;
    Session session;
    bool adopted = false; // the socket owns the descriptor
    try {
        // Out of memory here (a process near its limits) ends this connection only.
        socket = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
        socket->setReadBufferSize(kReadBufferBytes);
        adopted = socket->setSocketDescriptor(connection->descriptor);
        if (adopted) {
            session.connectionId = connection->id;
            session.peer = peerText(*socket);
            session.peerAddress = addressText(socket->peerAddress());
        }
    } catch (...) {
        std::lock_guard lock(connection->mutex);
        connection->open = false;
        if (adopted)
            socket->abort(); // closes the descriptor
        else
            ::close(int(connection->descriptor));
        socket.reset();
        connection->done = true;
        --live;
        return;
    }
    if (!adopted) {
        std::lock_guard lock(connection->mutex);
        ::close(int(connection->descriptor));
        connection->open = false;
        socket.reset();
        connection->done = true;
        --live;
        return;
    }
    bool activated = false;
    try {
        serveSocket(*socket, *connection, session, activated);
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
    --live;
    connection->done = true;
}

void Server::Private::serveSocket(QTcpSocket &socket, Connection &connection, Session &session, bool &activated)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QDeadlineTimer helloDeadline(options.helloTimeoutMs);
    if (tls) {
        auto &ssl = static_cast<QSslSocket &>(socket);
        QSslConfiguration configuration = ssl.sslConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setCiphers(ciphers);
        ssl.setSslConfiguration(configuration);
        ssl.setLocalCertificate(*certificate);
        ssl.setPrivateKey(*key);
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl.startServerEncryption();
        if (!ssl.waitForEncrypted(detail::waitMs(helloDeadline)))
            return;
    }
    while (!stopping) {
        QByteArray body;
        // Until the class is activated the hello deadline runs on, whatever else the client sends.
        const QDeadlineTimer firstByte = activated ? QDeadlineTimer(options.idleTimeoutMs) : helloDeadline;
        try {
            body = detail::readFrame(socket, session.authenticated ? options.maxFrameSize : options.preLoginMaxFrameSize,
                                     firstByte, options.frameTimeoutMs);
        } catch (const IoFailure &failure) {
            // Tell the client why before hanging up, where it can still hear it.
            QString text;
            if (failure.kind == IoFailure::TooLarge) {
                text = failure.detail;
                if (!session.authenticated)
                    text += QStringLiteral(" antes de iniciar sesión");
                qCWarning(lcServer).noquote() << QStringLiteral("Conexión %1 (%2) cerrada: %3")
                                                     .arg(session.connectionId).arg(session.peer, text);
            } else if (failure.kind == IoFailure::Timeout && (!activated || failure.begun)) {
                text = QStringLiteral("Tiempo de espera agotado esperando la petición");
            } else if (failure.kind == IoFailure::Timeout) {
                // An idle connection that times out between requests is closed without a word:
                // a reply nobody asked for would be taken as the answer to the next request.
                qCInfo(lcServer).noquote() << QStringLiteral("Conexión %1 (%2) cerrada tras %3 s sin peticiones")
                                                  .arg(session.connectionId).arg(session.peer).arg(QString::number(options.idleTimeoutMs / 1000.0));
            }
            if (!text.isEmpty()) {
                try {
                    detail::writeFrame(socket, encodeReplyFrame(Op::Call, Reply::failure(0, text)), options.writeTimeoutMs);
                    lingerAndDrop(socket);
                } catch (const IoFailure &) {
                }
            }
            return;
        }
        // A request read whole is answered even when the server stops meanwhile (stop leaves this
        // connection alone until then): a call the service ends early, a liquidation told to stop,
        // says so to its caller.
        {
            std::lock_guard lock(connection.mutex);
            if (stopping)
                return;
            connection.inCall = true;
        }
        struct EndOfCall {
            Connection &connection;
            ~EndOfCall()
            {
                std::lock_guard lock(connection.mutex);
                connection.inCall = false;
            }
        } endOfCall{connection};
        try {
            const QByteArray reply = handle(socket, session, activated, body); // a whole frame
            detail::writeFrame(socket, reply, options.writeTimeoutMs);
        } catch (const IoFailure &failure) {
            if (failure.kind == IoFailure::Timeout)
                qCWarning(lcServer).noquote() << QStringLiteral("Conexión %1 (%2) cerrada: el cliente no lee sus respuestas "
                                                                "(%3 bytes sin entregar tras %4 ms)")
                                                     .arg(session.connectionId).arg(session.peer)
                                                     .arg(socket.bytesToWrite()).arg(options.writeTimeoutMs);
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
            throw RemoteError(QStringLiteral("Clase no servida por este servidor: %1").arg(clientText(request.classId)));
        if (!request.programId.isEmpty())
            throw RemoteError(QStringLiteral("Programa no servido por este servidor: %1").arg(clientText(request.programId)));
        throw RemoteError(QStringLiteral("La activación no indica clase ni programa"));
    }
    if (!served->publicKeyToken.isEmpty() && !request.publicKeyToken.isEmpty()
        && served->publicKeyToken.compare(request.publicKeyToken, Qt::CaseInsensitive) != 0)
        throw RemoteError(QStringLiteral("Token de clave pública no válido para %1: %2").arg(served->programId, clientText(request.publicKeyToken)));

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
    if (reply.failed && reply.error.size() > kMaxErrorTextChars)
        reply.error = clientText(reply.error, kMaxErrorTextChars);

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
