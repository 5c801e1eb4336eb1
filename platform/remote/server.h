#pragma once
// remote::Server: the listening side of the wire protocol, for an application-server process. It
// accepts any number of clients, serves each connection on a thread of its own (so a service may
// keep per-thread resources such as a QSqlDatabase connection for it), answers hello by activating
// one of the classes it serves, and hands calls and fetches to the Service. Exceptions of the
// service become error replies; malformed, truncated or oversized frames and silent clients end only
// their own connection, never the server. Optional TLS from a certificate and a private key file.
//
// Needs no event loop: the listener and the connections use blocking socket calls with bounded
// waits, so a server runs inside a test program or a plain main() alike.

#include "platform/remote/frame.h"
#include "platform/remote/service.h"
#include "platform/remote/timeouts.h"

#include <QString>
#include <QVector>

#include <memory>

namespace remote {

// Default cap on connections served at once: a department's desktops with room to spare.
constexpr int kDefaultMaxConnections = 256;
// Default share of one address among the connections that have not logged in: a terminal server
// opening its users' forms at once, not a client taking every slot.
constexpr int kDefaultPreLoginPerAddress = 16;
// Default pace of a connection's requests before its login, after a first few at once: far more than
// a client needs (hello, a login, a retry), far less than one ignoring its refusals would send.
constexpr int kDefaultPreLoginRequestsPerSecond = 10;
constexpr int kPreLoginRequestBurst = 4;
// Default bytes of replies being built or waiting to be sent, all connections together.
constexpr qint64 kDefaultReplyBudgetBytes = 256LL * 1024 * 1024;

// One class a server offers, as a client asks for it in its hello.
struct ServedClass {
    QString classId;        // "{61C78352-B54E-4765-9554-FD05FF88E4AC}"; compared ignoring case
    QString programId;      // "QNmActva.QNmActvaDmr"; compared ignoring case
    QString publicKeyToken; // when not empty, a client that sends another token is refused
};

struct ServerOptions {
    QString host = QStringLiteral("127.0.0.1"); // an address, a host name, or "*" for every interface
    quint16 port = 0;                           // 0: a free port, see Server::port()
    QVector<ServedClass> classes;
    // TLS when both are set (PEM files; an RSA or EC key without a pass phrase).
    QString certificateFile;
    QString privateKeyFile;
    // Largest frame body read or written once the client has logged in; before
    // (Session::authenticated), preLoginMaxFrameSize. A fetch whose client reads pieces answers in
    // pieces of at most fetchPieceBytes, and of what the frame limit leaves.
    qint64 maxFrameSize = kDefaultMaxFrameSize;
    qint64 preLoginMaxFrameSize = kDefaultPreLoginMaxFrameSize;
    qint64 fetchPieceBytes = kDefaultFetchPieceBytes;
    // Connections served at once; one more is answered with a refusal and closed.
    int maxConnections = kDefaultMaxConnections;
    // Connections that have not logged in: at most preLoginPerAddress from one address, and all
    // together never the sessionSlots kept for logged-in sessions (-1: a quarter of
    // maxConnections). When they have taken all they may, a newcomer from an address holding
    // fewer closes the oldest of the address holding most.
    int preLoginPerAddress = kDefaultPreLoginPerAddress;
    int sessionSlots = -1;
    // A connection that has not logged in has its requests answered at most this many a second,
    // after kPreLoginRequestBurst at once (0: no pace), so that a flood of requests answered at once
    // (refused logins, say) keeps neither the processors nor the password checks from the others.
    int preLoginRequestsPerSecond = kDefaultPreLoginRequestsPerSecond;
    // Bytes of replies being built or waiting to be sent, all connections together: past it a
    // fetch waits for its turn, and a reply that would not fit is refused.
    qint64 replyBudgetBytes = kDefaultReplyBudgetBytes;
    // Until hello (TLS handshake included) and until the login, both from the connection's start.
    int helloTimeoutMs = kDefaultHelloTimeoutMs;
    int loginTimeoutMs = kDefaultLoginTimeoutMs;
    // Refusals are logged once per kind and address in this interval, with their count.
    int refusalLogIntervalMs = 10'000;
    int idleTimeoutMs = kDefaultIdleTimeoutMs;
    int frameTimeoutMs = kDefaultFrameTimeoutMs;
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
};

class Server {
public:
    // The service must outlive the server (stop() waits for every call in progress).
    Server(Service &service, ServerOptions options);
    ~Server(); // stop()
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Starts listening; raises ERemoteError when the address cannot be bound or the certificate or
    // key cannot be read.
    void start();
    // Stops accepting, ends every connection (a call in progress finishes first) and waits for their
    // threads. Idempotent.
    void stop();

    bool isRunning() const;
    // The port listened on, the chosen one when ServerOptions::port was 0.
    quint16 port() const;
    const ServerOptions &options() const;
    // Connections accepted and not yet ended.
    int connectionCount() const;
    // Bytes of replies being built or waiting to be sent, all connections together.
    qint64 replyBytesInFlight() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace remote
