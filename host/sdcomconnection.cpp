#include "host/sdcomconnection.h"

#include "platform/db/params.h"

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
}

void SDCOMConnection::setComputerName(const QString &name)
{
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
    const bool own = !m_ownGuid.isEmpty() || !m_ownName.isEmpty();
    m_connection.setComputerName(m_computerName);
    m_connection.setServerGUID(own ? m_ownGuid : m_serverGuid);
    m_connection.setServerName(own ? m_ownName : m_serverName);
    m_connection.setPublicKeyToken(m_publicKeyToken);
    m_connection.Open();
}

namespace {

QVector<remote::ParamValue> paramValues(const db::TParams &params)
{
    QVector<remote::ParamValue> values;
    values.reserve(params.Count());
    for (int i = 0; i < params.Count(); ++i) {
        const db::TParam &param = params[i];
        values.append({param.Name(), int(param.DataType()), param.Value()});
    }
    return values;
}

} // namespace

QByteArray SDCOMConnection::Fetch(const QString &provider, const QString &commandText, const db::TParams &params)
{
    Open();
    return m_connection.fetch(provider, commandText, paramValues(params));
}

void SDCOMConnection::FetchPieces(const QString &provider, const QString &commandText, const db::TParams &params,
                                  const std::function<void(QByteArray &&)> &piece)
{
    Open();
    m_connection.fetchPieces(provider, commandText, paramValues(params), piece);
}

rtl::Variant TAppServer::Invoke(const QString &method, QVector<rtl::Variant> &args) const
{
    m_connection->Open();
    return m_connection->m_connection.call(method, args);
}
