#pragma once
// TRemoteConnection: the client side of an application server, standing for the DCOM connection of
// the remote-data platform. It finds the server through the object registry (class id, else program
// id; a computer name replaces the registered host), opens a TCP or TLS connection, activates the
// class with a hello, and then makes late-bound calls by method name with by-reference variant
// arguments and provider fetches that answer an XML data packet.
//
// Every socket operation blocks with a bounded wait (ClientTimeouts), so the connection works from
// any thread, including a worker std::thread or QThread that runs no event loop. It belongs to the
// thread that opened it: use from another thread is refused, as is use on a thread that has not
// called rtl::CoInitialize. A transport failure or a timeout closes the connection; an error reply
// of the server leaves it open.
//
// Errors are rtl::Exception subclasses (platform/remote/errors.h) whose text names the server and
// the call: "Servidor QNmActva.QNmActvaDmr (127.0.0.1:5050): tiempo de espera agotado en la llamada
// Procesar". An error reply raises EServerError with exactly the server's text.

#include "platform/remote/registry.h"
#include "platform/remote/service.h"
#include "platform/remote/timeouts.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <thread>

class QTcpSocket;

namespace remote {

enum class Op;
struct Reply;
namespace detail {
class IoFailure;
}

class TRemoteConnection {
public:
    TRemoteConnection();
    ~TRemoteConnection();
    TRemoteConnection(const TRemoteConnection &) = delete;
    TRemoteConnection &operator=(const TRemoteConnection &) = delete;

    // Identity of the server. Changing any of them closes an open connection, as the platform's
    // connection does.
    const QString &ComputerName() const { return m_computerName; }
    void setComputerName(const QString &name);
    const QString &ServerGUID() const { return m_serverGuid; } // class id
    void setServerGUID(const QString &classId);
    const QString &ServerName() const { return m_serverName; } // program id
    void setServerName(const QString &programId);
    // Sent in the hello; a server that declares a token for the class refuses a different one.
    const QString &PublicKeyToken() const { return m_publicKeyToken; }
    void setPublicKeyToken(const QString &token);

    bool Connected() const;
    // true: resolve, connect and activate (nothing when already connected); false: close.
    void setConnected(bool connected);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }

    // Calls `method` on the server with `args` by reference: on success `args` holds the values the
    // server left in them; on failure they are unchanged.
    rtl::Variant call(const QString &method, QVector<rtl::Variant> &args);
    // Fetches provider `provider` with a command text and typed parameters; the XML data packet.
    QByteArray fetch(const QString &provider, const QString &commandText, const QVector<ParamValue> &params);
    // The same fetch with the answer read piece by piece, each frame's bytes handed to `piece` as the
    // frame arrives (for a data packet, each a whole packet with the same fields), so that an answer
    // of any size passes without being held whole; every frame stays within maxFrameSize(). When
    // `piece` throws, the connection closes if more of the answer was still to come, and the
    // exception goes on to the caller.
    void fetchPieces(const QString &provider, const QString &commandText, const QVector<ParamValue> &params,
                     const std::function<void(QByteArray &&piece)> &piece);

    const ClientTimeouts &timeouts() const { return m_timeouts; }
    void setTimeouts(const ClientTimeouts &timeouts) { m_timeouts = timeouts; }
    qint64 maxFrameSize() const { return m_maxFrameSize; }
    void setMaxFrameSize(qint64 bytes);
    // Registry file to resolve the server in; empty (the default) uses ObjectRegistry::defaultPath()
    // as it is when connecting.
    const QString &registryPath() const { return m_registryPath; }
    void setRegistryPath(const QString &path) { m_registryPath = path; }

    // "QNmActva.QNmActvaDmr (127.0.0.1:5050)": the program id (else the class id) and, once
    // resolved, the endpoint; the subject of every error text.
    QString serverDescription() const;
    // The endpoint of the open connection or of the last attempt.
    const Endpoint &endpoint() const { return m_endpoint; }

private:
    void connectToServer();
    void disconnect();
    void checkUsable(const QString &call) const;
    Reply roundTrip(Op op, const QByteArray &frame, quint64 id, const QString &where, int firstByteMs);
    void send(const QByteArray &frame, const QString &where);
    Reply receive(Op op, quint64 id, const QString &where, int firstByteMs);
    void sendFetch(const QString &provider, const QString &commandText, const QVector<ParamValue> &params, bool pieces,
                   quint64 &id);
    [[noreturn]] void failIo(const detail::IoFailure &failure, const QString &where);
    [[noreturn]] void failTransport(const QString &detail, bool timeout);

    QString m_computerName;
    QString m_serverGuid;
    QString m_serverName;
    QString m_publicKeyToken;
    QString m_registryPath;
    ClientTimeouts m_timeouts;
    qint64 m_maxFrameSize;

    Endpoint m_endpoint;
    std::unique_ptr<QTcpSocket> m_socket;
    std::thread::id m_owner;
    quint64 m_nextId = 1;
};

} // namespace remote
