#include "platform/remote/server.h"

#include "platform/remote/clienttext.h"
#include "platform/remote/errors.h"
#include "platform/remote/message.h"
#include "platform/remote/refusals.h"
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
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <cerrno>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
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
// How long a reply waits for room in the reply budget before it is refused.
constexpr int kReplyWaitMs = 30'000;
// The reply budget is taken in steps of this while a piece grows, not at every row.
constexpr qint64 kBudgetStep = 64 * 1024;
// What a piece may take beyond its size: the row that passes it is written before it is found not
// to fit (the packet writer's own allowance).
constexpr qint64 kPieceRoom = 16 * 1024;
// After a reply of at least this many bytes has gone, the freed memory is handed back to the
// system (at most once a second), so that a burst of large replies does not stay resident.
constexpr qint64 kTrimAfterBytes = 8 * 1024 * 1024;
constexpr int kTrimIntervalMs = 1'000;

// The bytes of replies being built or waiting to be sent, all connections together.
class ReplyBudget {
public:
    explicit ReplyBudget(qint64 limit) : m_limit(std::max<qint64>(1, limit)) {}
    qint64 limit() const { return m_limit; }
    qint64 used() const
    {
        std::lock_guard lock(m_mutex);
        return m_used;
    }
    // Takes `bytes` when they fit, waiting until `deadline` for them to.
    bool acquire(qint64 bytes, const QDeadlineTimer &deadline)
    {
        std::unique_lock lock(m_mutex);
        while (m_used + bytes > m_limit) {
            if (deadline.hasExpired())
                return false;
            m_freed.wait_for(lock, std::chrono::milliseconds(std::clamp<qint64>(deadline.remainingTime(), 1, 200)));
        }
        m_used += bytes;
        return true;
    }
    // Gives `bytes` back; after a large reply, the process's free memory too.
    void release(qint64 bytes, bool large)
    {
        bool trim = false;
        {
            std::lock_guard lock(m_mutex);
            m_used -= bytes;
            m_trimDue = m_trimDue || large;
            if (m_trimDue && (!m_lastTrim.isValid() || m_lastTrim.hasExpired(kTrimIntervalMs))) {
                trim = true;
                m_trimDue = false;
                m_lastTrim.start();
            }
        }
        m_freed.notify_all();
#if defined(__GLIBC__)
        if (trim)
            ::malloc_trim(0);
#else
        (void)trim;
#endif
    }

private:
    const qint64 m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_used = 0;
    bool m_trimDue = false;
    QElapsedTimer m_lastTrim;
};

// What one request holds of the reply budget; it only grows, and all goes back at its end.
class Reservation {
public:
    explicit Reservation(ReplyBudget &budget) : m_budget(budget) {}
    ~Reservation() { m_budget.release(m_held, m_held >= kTrimAfterBytes); }
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    // Holds at least `bytes`, waiting until `deadline` for what is missing; false when it did not come.
    bool ensure(qint64 bytes, const QDeadlineTimer &deadline = QDeadlineTimer(0))
    {
        if (bytes <= m_held)
            return true;
        if (!m_budget.acquire(bytes - m_held, deadline))
            return false;
        m_held = bytes;
        return true;
    }
    const ReplyBudget &budget() const { return m_budget; }
    qint64 held() const { return m_held; }

private:
    ReplyBudget &m_budget;
    qint64 m_held = 0;
};

// What the socket copies of a frame of `bytes` while it goes out.
qint64 inFlight(qint64 bytes)
{
    return std::min<qint64>(bytes, detail::kWriteSliceBytes);
}

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// The refusal of a reply that does not fit in what is left of the budget.
RemoteError budgetRefusal(const ReplyBudget &budget)
{
    return RemoteError(
        QStringLiteral("Respuesta rechazada: el servidor ya prepara %1 MiB de respuestas y su límite es de %2 MiB; "
                       "pida los datos por partes o intente de nuevo en unos minutos.")
            .arg(mebibytes(budget.used()), mebibytes(budget.limit())));
}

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
        if (n == 0 && (deadline.hasExpired() || !socket.waitForReadyRead(detail::waitMs(deadline)))
            && socket.bytesAvailable() == 0)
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
// not ask for pieces gets one or a refusal, the moment a second one begins.
//
// What the answer holds is held in the reply budget: the piece being built (as the service says
// with building()), the one before it, and the slice of a frame the socket copies on its way. A
// fetch in pieces takes room for that before it begins (waiting for its turn), one in a single
// frame as its answer grows (refused when it does not fit).
class PieceWriter : public FetchWriter {
public:
    PieceWriter(QTcpSocket &socket, const ServerOptions &options, quint64 id, bool pieces, Reservation &reservation,
                const QString &address)
        : m_socket(socket), m_options(options), m_id(id), m_pieces(pieces), m_reservation(reservation), m_address(address)
    {
    }

    qint64 pieceBytes() const override
    {
        const qint64 room = std::max<qint64>(1, m_options.maxFrameSize - kFetchReplyOverhead);
        // Small enough that many fetches in pieces share the budget.
        const qint64 share = std::max<qint64>(4096, m_reservation.budget().limit() / 16);
        return m_pieces ? std::clamp<qint64>(m_options.fetchPieceBytes, 1, std::min(room, share)) : room;
    }

    bool begin()
    {
        const qint64 piece = pieceBytes() + kPieceRoom;
        const qint64 first = m_pieces ? 2 * piece + inFlight(piece) : std::min(pieceBytes(), kBudgetStep);
        return m_reservation.ensure(first, QDeadlineTimer(kReplyWaitMs));
    }

    void building(qint64 bytes) override
    {
        if (!m_pieces && m_held)
            throw tooLarge();
        m_building = bytes;
        const qint64 needed = holding();
        if (needed <= m_reservation.held() || m_reservation.ensure(needed + kBudgetStep) || m_reservation.ensure(needed))
            return;
        if (RefusalLog::instance().note(Refusal::ReplyBudget, m_address))
            qCWarning(lcServer).noquote() << QStringLiteral(
                                                 "Respuesta para %1 rechazada: %2 MiB de respuestas en preparación, "
                                                 "límite de %3 MiB")
                                                 .arg(m_address, mebibytes(m_reservation.budget().used()),
                                                      mebibytes(m_reservation.budget().limit()));
        throw budgetRefusal(m_reservation.budget());
    }

    bool pieces() const override { return m_pieces; }

    void write(QByteArray piece) override
    {
        if (!m_pieces && m_held)
            throw tooLarge();
        // The piece handed over is what was being built; a service that did not say so as it
        // built it waits for its room here.
        m_building = std::max(m_building, piece.capacity());
        if (!m_reservation.ensure(holding(), QDeadlineTimer(kReplyWaitMs)))
            throw budgetRefusal(m_reservation.budget());
        if (m_held) {
            Reply reply;
            reply.id = m_id;
            reply.more = true;
            reply.data = std::move(*m_held);
            m_held.reset();
            const FetchReplyFrame frame = encodeFetchReplyFrame(reply);
            const qint64 bodySize = frame.head.size() - kFrameHeaderSize + reply.data.size() + frame.tail.size();
            if (bodySize > m_options.maxFrameSize)
                throw RemoteError(QStringLiteral("Respuesta demasiado grande: parte %1: %2")
                                      .arg(m_sent + 1)
                                      .arg(frameTooLargeText(bodySize, m_options.maxFrameSize)));
            // IoFailure: the client is gone
            detail::writeFrame(m_socket, {frame.head, reply.data, frame.tail}, m_options.writeTimeoutMs);
            ++m_sent;
        }
        m_held = std::move(piece);
        m_building = 0; // the next piece has taken nothing yet
    }

    // The last piece, the reply's own data.
    QByteArray last() { return m_held ? std::move(*m_held) : QByteArray(); }

private:
    // What the answer holds with the piece being built at m_building bytes.
    qint64 holding() const
    {
        const qint64 held = m_held ? m_held->capacity() : 0;
        return m_building + held + inFlight(held);
    }

    RemoteError tooLarge() const
    {
        return RemoteError(QStringLiteral("Respuesta demasiado grande: no cabe en una trama de %1 bytes y el cliente "
                                          "no la recibe por partes")
                               .arg(m_options.maxFrameSize));
    }

    QTcpSocket &m_socket;
    const ServerOptions &m_options;
    quint64 m_id;
    bool m_pieces;
    Reservation &m_reservation;
    const QString &m_address;
    std::optional<QByteArray> m_held;
    qint64 m_building = 0; // the memory of the piece being built
    int m_sent = 0;
};

// A reply frame as it goes out: head, data and tail one after the other, a fetch's data being
// written from the buffer it was built in.
struct OutgoingFrame {
    QByteArray head;
    QByteArray data;
    QByteArray tail;
    // What it holds until the socket has taken it, with the slice the socket copies.
    qint64 bytes() const
    {
        return head.capacity() + data.capacity() + tail.capacity() + inFlight(head.size() + data.size() + tail.size());
    }
};

// Answers a connection the server will not serve with one error frame (best effort, never
// blocking) and closes it. Over TLS nothing readable can be sent before a handshake, so the
// connection is just closed.
void refuseDescriptor(int descriptor, const QString &text, bool tls)
{
    if (!tls) {
        const QByteArray frame = encodeReplyFrame(Op::Hello, Reply::failure(0, text));
        [[maybe_unused]] const ssize_t sent = ::send(descriptor, frame.constData(), size_t(frame.size()),
                                                     MSG_NOSIGNAL | MSG_DONTWAIT);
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

// The address and port of a connected descriptor's peer (none when it cannot be read).
std::pair<QHostAddress, quint16> peerAddressOf(int descriptor)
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
    return {address, peerPort};
}

QString listenErrorText(const QTcpServer &listener)
{
    switch (listener.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("la dirección ya está en uso: otro programa (quizás otro servidor) escucha en ese puerto; "
                              "elija otro puerto o detenga ese programa");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("permiso denegado: los puertos por debajo de 1024 necesitan privilegios; elija otro puerto");
    case QAbstractSocket::SocketAddressNotAvailableError: return QStringLiteral("la dirección no pertenece a este equipo");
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
        const bool forwardSecret = name.startsWith(QLatin1StringView("ECDHE-"))
                                   || name.startsWith(QLatin1StringView("DHE-"));
        if (aead && (tls13 || forwardSecret))
            result.append(cipher);
    }
    return result;
}

// The pace of one connection's requests: a few at once, then one each 1/rate s; wait() holds the
// connection's own thread until the next one's time, or the deadline.
class RequestPace {
public:
    explicit RequestPace(int perSecond) : m_perSecond(perSecond) {}
    void wait(const QDeadlineTimer &deadline)
    {
        if (m_perSecond <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        m_tokens = std::min<double>(kPreLoginRequestBurst,
                                    m_tokens + std::chrono::duration<double>(now - m_at).count() * m_perSecond);
        m_at = now;
        if (m_tokens < 1) {
            const auto missing = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::duration<double>((1 - m_tokens) / m_perSecond));
            auto pause = missing + std::chrono::milliseconds(1);
            if (!deadline.isForever())
                pause = std::min(pause, std::chrono::milliseconds(detail::waitMs(deadline)));
            std::this_thread::sleep_for(pause);
            const auto after = std::chrono::steady_clock::now();
            m_tokens += std::chrono::duration<double>(after - m_at).count() * m_perSecond;
            m_at = after;
        }
        m_tokens = std::max(0.0, m_tokens - 1);
    }

private:
    int m_perSecond;
    double m_tokens = kPreLoginRequestBurst;
    std::chrono::steady_clock::time_point m_at = std::chrono::steady_clock::now();
};

struct Connection {
    qintptr descriptor = -1;
    int id = 0;
    QString address;      // the client's, without the port
    bool preLogin = true; // counted among the connections without a session (Private::mutex)
    std::mutex mutex;
    bool open = true;    // the descriptor is still ours to shut down
    bool inCall = false; // between a request read whole and its reply written
    std::atomic<bool> evicted{false}; // closed (while open) to make room for another address's: in Private::closing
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
        throw ERemoteError(
            QStringLiteral("No se pudo resolver la dirección del servidor %1: %2").arg(host, info.errorString()));
    return info.addresses().constFirst();
}

QByteArray readWholeFile(const QString &path, const char *what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ERemoteError(
            QStringLiteral("No se pudo leer %1 %2: %3").arg(QLatin1StringView(what), path, file.errorString()));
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
    mutable std::mutex mutex;                           // guards connections and the counts of those without a session
    std::list<std::shared_ptr<Connection>> connections; // oldest first
    std::unordered_map<QString, int> preLoginByAddress;
    int preLoginTotal = 0;
    std::atomic<int> live{0};    // connections whose thread has not ended
    std::atomic<int> closing{0}; // of those, the ones closed to make room, still winding down
    int spareDescriptor = -1; // kept open to accept (and refuse) a connection when out of descriptors
    std::unique_ptr<ReplyBudget> replies;

    void loadTls();
    void listen(std::promise<QString> &started);
    void acceptOne(int listenDescriptor);
    void refuse(int descriptor, const QString &text, const QString &why, Refusal kind);
    // Makes room among the connections without a session for one more from `address`, which
    // holds `mine` of them: the oldest of the address holding most is closed, if that is more.
    bool evictFor(const QString &address, int mine);
    // A connection's thread is about to end (after it marked itself closed under its mutex, so that
    // an eviction either came before and shows here, or sees it closed and skips it).
    void ended(Connection &connection)
    {
        if (connection.evicted.exchange(false))
            --closing;
        --live;
    }
    void leavePreLogin(Connection &connection); // under mutex
    void launch(qintptr descriptor, const QString &address);
    void reap();
    void serve(const std::shared_ptr<Connection> &connection);
    void serveSocket(QTcpSocket &socket, Connection &connection, Session &session, bool &activated);
    // The reply frame; a fetch's pieces but the last are written on `socket` on the way (IoFailure
    // when that fails).
    OutgoingFrame handle(QTcpSocket &socket, Session &session, bool &activated, const QByteArray &body,
                         Reservation &reservation);
    Reply hello(Session &session, bool &activated, const Request &request);
    // Counts a refusal of this connection's client and logs `text` when it is the first of the interval.
    void noteRefusal(Refusal kind, const Session &session, const QString &text);
};

Server::Server(Service &service, ServerOptions options) : d(std::make_unique<Private>(service, std::move(options)))
{
    d->options.maxFrameSize = qBound<qint64>(1, d->options.maxFrameSize, kMaxFrameSizeCeiling);
    d->options.preLoginMaxFrameSize = qBound<qint64>(1, d->options.preLoginMaxFrameSize, d->options.maxFrameSize);
    d->options.maxConnections = std::max(1, d->options.maxConnections);
    d->options.preLoginPerAddress = std::max(1, d->options.preLoginPerAddress);
    if (d->options.sessionSlots < 0)
        d->options.sessionSlots = d->options.maxConnections / 4;
    d->options.sessionSlots = std::min(d->options.sessionSlots, d->options.maxConnections - 1);
    d->replies = std::make_unique<ReplyBudget>(d->options.replyBudgetBytes);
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

qint64 Server::replyBytesInFlight() const
{
    return d->replies ? d->replies->used() : 0;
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
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(
        readWholeFile(options.certificateFile, "el certificado"));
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
        throw ERemoteError(
            QStringLiteral("El archivo %1 no contiene una clave privada PEM sin contraseña").arg(options.privateKeyFile));
    ciphers = strongCiphers();
    if (ciphers.isEmpty())
        throw ERemoteError(
            QStringLiteral("La biblioteca TLS de este sistema no ofrece cifrados con secreto perfecto hacia adelante"));
}

void Server::start()
{
    if (d->running)
        return;
    d->loadTls();
    d->address = resolveHost(d->options.host);
    RefusalLog::instance().setInterval(d->options.refusalLogIntervalMs);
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
                              .arg(address.toString())
                              .arg(options.port)
                              .arg(listenErrorText(listener)));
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
        RefusalLog::instance().flush();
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
        const QString address = addressText(peerAddressOf(descriptor).first);
        // A connection closed to make room no longer counts, though its thread may not have ended yet.
        if (live - closing >= options.maxConnections) {
            refuse(descriptor,
                   QStringLiteral("El servidor ya atiende el máximo de %1 conexiones; intente de nuevo en unos minutos "
                                  "o pida al administrador que aumente el límite.")
                       .arg(options.maxConnections),
                   QStringLiteral("límite de %1 conexiones alcanzado").arg(options.maxConnections), Refusal::ConnectionCap);
            return;
        }
        int mine = 0;
        bool room = true;
        {
            std::lock_guard lock(mutex);
            const auto it = preLoginByAddress.find(address);
            mine = it == preLoginByAddress.end() ? 0 : it->second;
            if (mine < options.preLoginPerAddress && preLoginTotal >= options.maxConnections - options.sessionSlots)
                room = evictFor(address, mine);
        }
        if (mine >= options.preLoginPerAddress)
            refuse(descriptor,
                   QStringLiteral("Demasiadas conexiones sin sesión iniciada desde %1 (el máximo es %2): inicie sesión en "
                                  "las que tiene abiertas o ciérrelas, y vuelva a intentarlo.")
                       .arg(address)
                       .arg(options.preLoginPerAddress),
                   QStringLiteral("%1 conexiones sin sesión iniciada desde esa dirección").arg(mine), Refusal::AddressShare);
        else if (!room)
            refuse(descriptor,
                   QStringLiteral("El servidor tiene ocupadas todas las conexiones para clientes sin sesión iniciada; "
                                  "intente de nuevo en unos segundos."),
                   QStringLiteral("límite de %1 conexiones sin sesión alcanzado")
                       .arg(options.maxConnections - options.sessionSlots),
                   Refusal::ConnectionCap);
        else
            launch(descriptor, address);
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
                       QStringLiteral("sin descriptores de archivo libres"), Refusal::NoResources);
            spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        if (spareDescriptor < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
        return;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs)); // out of memory, say
}

void Server::Private::refuse(int descriptor, const QString &text, const QString &why, Refusal kind)
{
    const auto [address, peerPort] = peerAddressOf(descriptor);
    refuseDescriptor(descriptor, text, tls);
    // A flood of refused connections must not flood the log as well.
    if (RefusalLog::instance().note(kind, addressText(address)))
        qCWarning(lcServer).noquote()
            << QStringLiteral("Conexión de %1:%2 rechazada: %3").arg(addressText(address)).arg(peerPort).arg(why);
}

void Server::Private::leavePreLogin(Connection &connection)
{
    if (!connection.preLogin)
        return;
    connection.preLogin = false;
    const auto it = preLoginByAddress.find(connection.address);
    if (it != preLoginByAddress.end() && --it->second <= 0)
        preLoginByAddress.erase(it);
    --preLoginTotal;
}

bool Server::Private::evictFor(const QString &address, int mine)
{
    const QString *most = nullptr;
    int mostCount = 0;
    for (const auto &[a, n] : preLoginByAddress)
        if (n > mostCount && a != address) {
            most = &a;
            mostCount = n;
        }
    if (!most || mostCount <= mine + 1)
        return false;
    const QString victimAddress = *most;
    for (const auto &c : connections) {
        if (!c->preLogin || c->done || c->address != victimAddress)
            continue;
        std::lock_guard lock(c->mutex);
        if (!c->open || c->inCall)
            continue;
        ::shutdown(int(c->descriptor), SHUT_RDWR);
        c->evicted = true;
        ++closing;
        leavePreLogin(*c);
        if (RefusalLog::instance().note(Refusal::AddressShare, victimAddress))
            qCWarning(lcServer).noquote() << QStringLiteral(
                                                 "Conexión %1 (%2) sin sesión cerrada para dar lugar a la de otra dirección")
                                                 .arg(c->id)
                                                 .arg(victimAddress);
        return true;
    }
    return false;
}

void Server::Private::launch(qintptr descriptor, const QString &address)
{
    auto connection = std::make_shared<Connection>();
    connection->descriptor = descriptor;
    connection->id = ++lastConnectionId;
    connection->address = address;
    {
        std::lock_guard lock(mutex);
        connections.push_back(connection);
        ++preLoginByAddress[address];
        ++preLoginTotal;
        ++live;
        try {
            connection->thread = std::thread([this, connection] { serve(connection); });
            return;
        } catch (const std::system_error &) {
            // No thread for this connection (a task or memory limit): it alone is refused.
            connections.pop_back();
            leavePreLogin(*connection);
            --live;
        }
    }
    refuse(int(descriptor),
           QStringLiteral("El servidor no tiene recursos para atender otra conexión en este momento; intente de "
                          "nuevo en unos minutos."),
           QStringLiteral("no se pudo crear un hilo para la conexión"), Refusal::NoResources);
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
        {
            std::lock_guard lock(mutex);
            leavePreLogin(*connection);
        }
        std::lock_guard lock(connection->mutex);
        connection->open = false;
        if (adopted)
            socket->abort(); // closes the descriptor
        else
            ::close(int(connection->descriptor));
        socket.reset();
        connection->done = true;
        ended(*connection);
        return;
    }
    if (!adopted) {
        {
            std::lock_guard lock(mutex);
            leavePreLogin(*connection);
        }
        std::lock_guard lock(connection->mutex);
        ::close(int(connection->descriptor));
        connection->open = false;
        socket.reset();
        connection->done = true;
        ended(*connection);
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
        std::lock_guard lock(mutex);
        leavePreLogin(*connection);
    }
    {
        std::lock_guard lock(connection->mutex);
        connection->open = false;
        socket->abort();
    }
    socket.reset();
    ended(*connection);
    connection->done = true;
}

void Server::Private::serveSocket(QTcpSocket &socket, Connection &connection, Session &session, bool &activated)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QDeadlineTimer helloDeadline(options.helloTimeoutMs);
    // Until its login a connection is held to deadlines from its start, whatever it sends; once
    // logged in, to the idle timeout between requests.
    const QDeadlineTimer loginDeadline(options.loginTimeoutMs);
    bool loggedIn = false;
    RequestPace pace(options.preLoginRequestsPerSecond);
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
        QDeadlineTimer firstByte = loginDeadline;
        int frameMs = options.frameTimeoutMs;
        if (loggedIn) {
            firstByte = QDeadlineTimer(options.idleTimeoutMs);
        } else {
            if (!activated && helloDeadline.deadlineNSecs() < loginDeadline.deadlineNSecs())
                firstByte = helloDeadline;
            if (!loginDeadline.isForever())
                frameMs = frameMs < 0 ? detail::waitMs(loginDeadline) : std::min(frameMs, detail::waitMs(loginDeadline));
        }
        try {
            body = detail::readFrame(socket, session.authenticated ? options.maxFrameSize : options.preLoginMaxFrameSize,
                                     firstByte, frameMs);
        } catch (const IoFailure &failure) {
            // Tell the client why before hanging up, where it can still hear it.
            QString text;
            if (failure.kind == IoFailure::TooLarge) {
                text = failure.detail;
                if (!session.authenticated)
                    text += QStringLiteral(" antes de iniciar sesión");
                noteRefusal(
                    Refusal::FrameTooLarge, session,
                    QStringLiteral("Conexión %1 (%2) cerrada: %3").arg(session.connectionId).arg(session.peer, text));
            } else if (failure.kind == IoFailure::Timeout && !loggedIn && loginDeadline.hasExpired()) {
                const QString seconds = QString::number(options.loginTimeoutMs / 1000.0);
                text = QStringLiteral(
                           "La conexión no inició sesión en %1 s y se cierra; vuelva a conectarse e inicie sesión.")
                           .arg(seconds);
                noteRefusal(Refusal::LoginDeadline, session,
                            QStringLiteral("Conexión %1 (%2) cerrada: no inició sesión en %3 s")
                                .arg(session.connectionId)
                                .arg(session.peer, seconds));
            } else if (failure.kind == IoFailure::Timeout && (!activated || failure.begun)) {
                text = QStringLiteral("Tiempo de espera agotado esperando la petición");
            } else if (failure.kind == IoFailure::Timeout) {
                // An idle connection that times out between requests is closed without a word:
                // a reply nobody asked for would be taken as the answer to the next request.
                qCInfo(lcServer).noquote() << QStringLiteral("Conexión %1 (%2) cerrada tras %3 s sin peticiones")
                                                  .arg(session.connectionId)
                                                  .arg(session.peer)
                                                  .arg(QString::number(options.idleTimeoutMs / 1000.0));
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
        if (!loggedIn)
            pace.wait(!activated && helloDeadline.deadlineNSecs() < loginDeadline.deadlineNSecs() ? helloDeadline
                                                                                                 : loginDeadline);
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
            Reservation reservation(*replies);
            OutgoingFrame reply = handle(socket, session, activated, body, reservation);
            // The frame is held until the network has taken it (a fetch's data was counted as it
            // was built). A reply already holding room does not wait for more: two such could wait
            // for each other.
            if (!reservation.ensure(reply.bytes(), QDeadlineTimer(reservation.held() > 0 ? 0 : kReplyWaitMs))) {
                reply = OutgoingFrame();
                const RemoteError refusal = budgetRefusal(*replies);
                noteRefusal(
                    Refusal::ReplyBudget, session,
                    QStringLiteral("Conexión %1 (%2): %3").arg(session.connectionId).arg(session.peer, refusal.text()));
                reply.head = encodeReplyFrame(Op::Call, Reply::failure(0, refusal.text()));
            }
            detail::writeFrame(socket, {reply.head, reply.data, reply.tail}, options.writeTimeoutMs);
            if (session.authenticated && !loggedIn) {
                loggedIn = true;
                std::lock_guard lock(mutex);
                leavePreLogin(connection);
            }
        } catch (const IoFailure &failure) {
            if (failure.kind == IoFailure::Timeout)
                qCWarning(lcServer).noquote() << QStringLiteral("Conexión %1 (%2) cerrada: el cliente no lee sus respuestas "
                                                                "(%3 bytes sin entregar tras %4 ms)")
                                                     .arg(session.connectionId)
                                                     .arg(session.peer)
                                                     .arg(socket.bytesToWrite())
                                                     .arg(options.writeTimeoutMs);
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
                              .arg(request.version)
                              .arg(kProtocolVersion));
    const ServedClass *served = nullptr;
    // Every connection thread reads the one list at once: a non-const walk would detach a shared copy
    // from several threads together.
    for (const ServedClass &c : std::as_const(options.classes)) {
        const bool match = !request.classId.isEmpty()
                               ? c.classId.compare(request.classId.trimmed(), Qt::CaseInsensitive) == 0
                               : !request.programId.isEmpty()
                                     && c.programId.compare(request.programId.trimmed(), Qt::CaseInsensitive) == 0;
        if (match) {
            served = &c;
            break;
        }
    }
    if (!served) {
        if (!request.classId.isEmpty())
            throw RemoteError(QStringLiteral("Clase no servida por este servidor: %1").arg(clientText(request.classId)));
        if (!request.programId.isEmpty())
            throw RemoteError(
                QStringLiteral("Programa no servido por este servidor: %1").arg(clientText(request.programId)));
        throw RemoteError(QStringLiteral("La activación no indica clase ni programa"));
    }
    if (!served->publicKeyToken.isEmpty() && !request.publicKeyToken.isEmpty()
        && served->publicKeyToken.compare(request.publicKeyToken, Qt::CaseInsensitive) != 0)
        throw RemoteError(QStringLiteral("Token de clave pública no válido para %1: %2")
                              .arg(served->programId, clientText(request.publicKeyToken)));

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

void Server::Private::noteRefusal(Refusal kind, const Session &session, const QString &text)
{
    if (RefusalLog::instance().note(kind, session.peerAddress))
        qCWarning(lcServer).noquote() << text;
}

OutgoingFrame Server::Private::handle(QTcpSocket &socket, Session &session, bool &activated, const QByteArray &body,
                                      Reservation &reservation)
{
    quint64 id = 0;
    Request request;
    try {
        request = decodeRequest(body, &id);
    } catch (const EProtocolError &e) {
        const QString text = QStringLiteral("Petición no válida: %1").arg(e.message());
        noteRefusal(Refusal::BadRequest, session,
                    QStringLiteral("Conexión %1 (%2): %3").arg(session.connectionId).arg(session.peer, text));
        return {encodeReplyFrame(Op::Call, Reply::failure(id, text)), {}, {}};
    }

    Reply reply;
    try {
        if (request.op == Op::Hello) {
            try {
                reply = hello(session, activated, request);
            } catch (const RemoteError &e) {
                noteRefusal(Refusal::UnknownClass, session,
                            QStringLiteral("Conexión %1 (%2): %3").arg(session.connectionId).arg(session.peer, e.text()));
                throw;
            }
        } else if (!activated) {
            const QString text = QStringLiteral("Conexión sin activar: la primera petición debe ser hello");
            noteRefusal(Refusal::NotActivated, session,
                        QStringLiteral("Conexión %1 (%2): %3").arg(session.connectionId).arg(session.peer, text));
            throw RemoteError(text);
        } else if (request.op == Op::Call) {
            reply.result = service.call(session, request.method, request.args);
            reply.args = std::move(request.args);
        } else {
            PieceWriter writer(socket, options, id, request.pieces, reservation, session.peerAddress);
            if (!writer.begin())
                throw budgetRefusal(*replies);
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

    const auto failure = [&](const QString &text) {
        return OutgoingFrame{encodeReplyFrame(request.op, Reply::failure(id, text)), {}, {}};
    };
    OutgoingFrame frame;
    try {
        if (request.op == Op::Fetch && !reply.failed) {
            FetchReplyFrame parts = encodeFetchReplyFrame(reply);
            frame = {std::move(parts.head), std::move(reply.data), std::move(parts.tail)};
        } else {
            frame.head = encodeReplyFrame(request.op, reply);
        }
    } catch (const rtl::Exception &e) {
        return failure(QStringLiteral("Respuesta no transmisible: %1").arg(e.message()));
    }
    const qint64 bodySize = frame.head.size() - kFrameHeaderSize + frame.data.size() + frame.tail.size();
    if (bodySize > options.maxFrameSize)
        return failure(
            QStringLiteral("Respuesta demasiado grande: %1").arg(frameTooLargeText(bodySize, options.maxFrameSize)));
    return frame;
}

} // namespace remote
