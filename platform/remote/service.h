#pragma once
// What an application server implements for the remote layer: late-bound calls by method name with
// by-reference variant arguments, and provider fetches that answer with a data packet.

#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <QVector>

namespace remote {

// A typed parameter of a provider fetch (name, declared field type, value; null allowed).
struct ParamValue {
    QString name;
    int dataType = 0;      // db::TFieldType as an integer
    rtl::Variant value;
};

// State the server keeps for one client connection (one DCOM object instance).
struct Session {
    int connectionId = 0;  // unique per connection within the server process
    QString peer;          // "127.0.0.1:54321"
    QVariantMap state;     // service-owned: login, session id, user, company...
};

// A failure the service reports to the caller; the client raises it with this text.
class RemoteError : public std::exception {
public:
    explicit RemoteError(QString text) : m_text(std::move(text)), m_utf8(m_text.toStdString()) {}
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_utf8.c_str(); }
private:
    QString m_text;
    std::string m_utf8;
};

class Service {
public:
    virtual ~Service() = default;
    // A connection opened / closed (the session's state may be dropped on close).
    virtual void opened(Session &) {}
    virtual void closed(Session &) {}
    // Calls `method` with `args` passed by reference: the service may change them in place and the
    // client receives them back. Throws RemoteError (or rtl::Exception) to fail the call.
    virtual rtl::Variant call(Session &session, const QString &method, QVector<rtl::Variant> &args) = 0;
    // Fetches provider `provider` with the client's command text and parameters; answers an XML data
    // packet (db/datapacket.h). Throws RemoteError to fail.
    virtual QByteArray fetch(Session &session, const QString &provider, const QString &commandText,
                             const QVector<ParamValue> &params) = 0;
};

} // namespace remote
