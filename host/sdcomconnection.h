#pragma once
// SDCOMConnection: the host product's remote-server connection component, over the platform's
// TRemoteConnection. It carries two identities of the application server:
//  - the inherited pair (ServerGUID, ServerName): the class id and program id of the platform
//    connection, set at design time to the classic server;
//  - its own pair (SServerGUID, SServerName), which names the .NET edition; when either of the own
//    pair is set, the connection activates that pair, otherwise the inherited one.
// A public key token (PublicKeyToken), when set, goes with the activation; a server that declares a
// token for the class refuses another one.
// The computer name replaces the registered host of the server; empty keeps the registered one.
//
// AppServer() is the late-bound application-server object: methods are called by name with every
// argument by reference. Using it connects first when the connection is closed.
//
//     rtl::Variant vDatos = ..., vSalida = rtl::Variant::array({});
//     QString stError;
//     int rc = DCOMCnction->AppServer().Call("ProgramLogin", vDatos, vSalida, stError).toInt();
//
// The session: a server forgets a login with the connection it came on. Once told how the session
// was established (KeepSession), the connection re-establishes it when it has to connect again: the
// next call or fetch after a lost connection opens a new one, logs in once more with the same
// values (after Set_Appserver for the .NET edition) and then makes the call. A call that finds the
// connection broken (the server closed it, or it failed in transport, but did not time out) is
// made once more that way; when the server cannot be reached the original failure stands. The
// server gives the new login a new session number, which nothing here reads: the numbers the
// caller already uses (its log and process records) stay valid. Without a kept session a lost
// connection is simply opened again.
//
// Like the platform connection it belongs to the thread that opened it, which must have called
// rtl::CoInitialize (the host's user-interface thread does so in TApplication::Initialize).

#include "host/hostexport.h"
#include "platform/remote/connection.h"
#include "platform/rtl/variant.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <type_traits>
#include <utility>

namespace db {
class TParams;
}

class SDCOMConnection;

// How a connection's session was established: ProgramLogin's input values, and for the .NET
// edition the protocol and server computer handed over through Set_Appserver first.
struct SessionLogin {
    rtl::Variant datos;
    bool setAppserver = false;
    QString protocolo;
    QString servidor;
};

// The application-server object of a connection: calls by method name.
class QANTOR_HOST_EXPORT TAppServer {
public:
    explicit TAppServer(SDCOMConnection *connection) : m_connection(connection) {}

    // `args` are by reference: afterwards they hold what the server left in them.
    rtl::Variant Invoke(const QString &method, QVector<rtl::Variant> &args) const;

    // Each argument travels as a variant; texts as COM strings. Non-const lvalues of type
    // rtl::Variant or QString receive the server's value back; other arguments are passed by value.
    template <typename... A>
    rtl::Variant Call(const QString &method, A &&...args) const
    {
        QVector<rtl::Variant> values;
        values.reserve(int(sizeof...(A)));
        (values.append(toVariant(args)), ...);
        const rtl::Variant result = Invoke(method, values);
        int i = 0;
        (writeBack(std::forward<A>(args), values[i++]), ...);
        return result;
    }

private:
    static rtl::Variant toVariant(const rtl::Variant &value) { return value; }
    static rtl::Variant toVariant(const QString &value) { return rtl::Variant::oleStr(value); }
    template <typename T>
    static rtl::Variant toVariant(const T &value)
    {
        return rtl::Variant(value);
    }
    static void writeBack(rtl::Variant &target, const rtl::Variant &value) { target = value; }
    static void writeBack(QString &target, const rtl::Variant &value) { target = rtl::VarToStr(value); }
    template <typename T>
    static void writeBack(T &&, const rtl::Variant &)
    {
    }

    SDCOMConnection *m_connection;
};

class QANTOR_HOST_EXPORT SDCOMConnection : public QObject {
    Q_OBJECT
public:
    explicit SDCOMConnection(QObject *owner = nullptr);
    ~SDCOMConnection() override;

    QString ComputerName() const { return m_computerName; }
    void setComputerName(const QString &name);
    // Inherited pair: class id and program id of the platform connection.
    QString ServerGUID() const { return m_serverGuid; }
    void setServerGUID(const QString &classId);
    QString ServerName() const { return m_serverName; }
    void setServerName(const QString &programId);
    // The component's own pair and the public key token that goes with it.
    QString SServerGUID() const { return m_ownGuid; }
    void setSServerGUID(const QString &classId);
    QString SServerName() const { return m_ownName; }
    void setSServerName(const QString &programId);
    QString PublicKeyToken() const { return m_publicKeyToken; }
    void setPublicKeyToken(const QString &token);

    bool Connected() const { return m_connection.Connected(); }
    void setConnected(bool connected);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }

    TAppServer AppServer() { return TAppServer(this); }

    // Fetches a provider's data packet with the command text and the typed parameters.
    QByteArray Fetch(const QString &provider, const QString &commandText, const db::TParams &params);
    // The same, the answer handed to `piece` piece by piece as it arrives (each a whole data packet
    // with the same fields), so that an answer of any size is never held whole.
    void FetchPieces(const QString &provider, const QString &commandText, const db::TParams &params,
                     const std::function<void(QByteArray &&piece)> &piece);

    // The session to re-establish when the connection is lost (see above); ForgetSession drops it,
    // as does any change of the server's identity or computer.
    void KeepSession(const SessionLogin &login);
    void ForgetSession();
    bool HasSession() const { return m_hasSession; }

    // Registry file the server is looked up in; empty uses the default (QANTOR_REGISTRY or the
    // user's configuration folder).
    QString RegistryPath() const { return m_connection.registryPath(); }
    void setRegistryPath(const QString &path) { m_connection.setRegistryPath(path); }

    remote::TRemoteConnection &connection() { return m_connection; }

private:
    friend class TAppServer;
    void closeForChange();
    rtl::Variant invoke(const QString &method, QVector<rtl::Variant> &args);
    // Runs `action` on an open connection with its session, by remote::withResumedSession's rule.
    template <typename F>
    auto withSession(F action, const bool *delivered = nullptr) -> decltype(action());
    void reopenSession();

    SessionLogin m_session;
    bool m_hasSession = false;

    QString m_computerName;
    QString m_serverGuid;
    QString m_serverName;
    QString m_ownGuid;
    QString m_ownName;
    QString m_publicKeyToken;
    remote::TRemoteConnection m_connection;
};
