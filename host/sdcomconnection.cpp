#include "host/sdcomconnection.h"

#include "platform/db/params.h"
#include "platform/remote/errors.h"
#include "platform/remote/resumingsession.h"
#include "platform/rtl/exception.h"

#include <exception>

SDCOMConnection::SDCOMConnection(QObject *owner) : QObject(owner) {}

SDCOMConnection::~SDCOMConnection()
{
    // A connection freed on a thread other than its own must not touch the socket; the platform
    // connection refuses that, and the socket goes with it anyway.
    try {
        if (m_connection.Connected())
            m_connection.Close();
    } catch (...) {
    }
}

void SDCOMConnection::closeForChange()
{
    if (m_connection.Connected())
        m_connection.Close();
    // Another server does not know this login.
    ForgetSession();
}

void SDCOMConnection::setComputerName(const QString &name)
{
    // Setting the same name again keeps the open connection and its login; this holds for the
    // other identity setters too.
    if (name != m_computerName)
        closeForChange();
    m_computerName = name;
}

void SDCOMConnection::setServerGUID(const QString &classId)
{
    if (classId != m_serverGuid)
        closeForChange();
    m_serverGuid = classId;
}

void SDCOMConnection::setServerName(const QString &programId)
{
    if (programId != m_serverName)
        closeForChange();
    m_serverName = programId;
}

void SDCOMConnection::setSServerGUID(const QString &classId)
{
    if (classId != m_ownGuid)
        closeForChange();
    m_ownGuid = classId;
}

void SDCOMConnection::setSServerName(const QString &programId)
{
    if (programId != m_ownName)
        closeForChange();
    m_ownName = programId;
}

void SDCOMConnection::setPublicKeyToken(const QString &token)
{
    if (token != m_publicKeyToken)
        closeForChange();
    m_publicKeyToken = token;
}

void SDCOMConnection::setConnected(bool connected)
{
    if (!connected) {
        m_connection.Close();
        return;
    }
    if (m_connection.Connected())
        return;
    // One own value is enough to switch both: with m_ownGuid set and m_ownName empty, the empty
    // name is passed on and m_serverName is not used.
    const bool own = !m_ownGuid.isEmpty() || !m_ownName.isEmpty();
    m_connection.setComputerName(m_computerName);
    m_connection.setServerGUID(own ? m_ownGuid : m_serverGuid);
    m_connection.setServerName(own ? m_ownName : m_serverName);
    m_connection.setPublicKeyToken(m_publicKeyToken);
    m_connection.Open();
}

void SDCOMConnection::KeepSession(const SessionLogin &login)
{
    m_session = login;
    m_hasSession = true;
}

void SDCOMConnection::ForgetSession()
{
    m_session = {};
    m_hasSession = false;
}

void SDCOMConnection::reopenSession()
{
    Open();
    if (!m_hasSession)
        return;
    if (m_session.setAppserver) {
        QVector<rtl::Variant> values{rtl::Variant::oleStr(m_session.protocolo), rtl::Variant::oleStr(m_session.servidor)};
        m_connection.call(QStringLiteral("Set_Appserver"), values);
    }
    QString refusal;
    if (!remote::loginAgain(m_connection, m_session.datos, refusal))
        throw rtl::Exception(QStringLiteral("Error al iniciar sesión: ") + refusal);
}

template <typename F>
auto SDCOMConnection::withSession(F action, const bool *delivered) -> decltype(action())
{
    return remote::withResumedSession(
        m_connection.Connected(), m_hasSession, [this] { reopenSession(); }, action, delivered);
}

namespace {

QVector<remote::ParamValue> paramValues(const db::TParams &params)
{
    QVector<remote::ParamValue> values;
    values.reserve(params.Count());
    for (int i = 0; i < params.Count(); ++i) {
        const db::TParam &param = params[i];
        // The data type travels as an integer next to the value, in parameter order.
        values.append({param.Name(), int(param.DataType()), param.Value()});
    }
    return values;
}

} // namespace

QByteArray SDCOMConnection::Fetch(const QString &provider, const QString &commandText, const db::TParams &params)
{
    const QVector<remote::ParamValue> values = paramValues(params);
    return withSession([&] { return m_connection.fetch(provider, commandText, values); });
}

void SDCOMConnection::FetchPieces(const QString &provider, const QString &commandText, const db::TParams &params,
                                  const std::function<void(QByteArray &&)> &piece)
{
    const QVector<remote::ParamValue> values = paramValues(params);
    bool delivered = false;
    withSession(
        [&] {
            m_connection.fetchPieces(provider, commandText, values, [&](QByteArray &&bytes) {
                // Set before the piece is handed on, so if piece throws midway the answer still
                // counts as delivered and is not fetched again, which would give the receiver the
                // same rows twice.
                delivered = true;
                piece(std::move(bytes));
            });
        },
        &delivered);
}

rtl::Variant SDCOMConnection::invoke(const QString &method, QVector<rtl::Variant> &args)
{
    return withSession([&] { return m_connection.call(method, args); });
}

rtl::Variant TAppServer::Invoke(const QString &method, QVector<rtl::Variant> &args) const
{
    return m_connection->invoke(method, args);
}
