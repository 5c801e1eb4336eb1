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
    int dataType = 0; // db::TFieldType as an integer
    rtl::Variant value;
};

// State the server keeps for one client connection (one DCOM object instance).
struct Session {
    int connectionId = 0; // unique per connection within the server process
    QString peer;         // "127.0.0.1:54321"
    QString peerAddress;  // "127.0.0.1": the client's address without the port
    QString classId;      // the class the client activated, as the server lists it
    QString programId;
    QVariantMap state; // service-owned: login, session id, user, company...
    // Set by the service once the client has logged in (and cleared when it logs out): until then
    // the server reads only frames of ServerOptions::preLoginMaxFrameSize.
    bool authenticated = false;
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

// Where a fetch's answer goes, piece by piece. Each piece travels in a frame of its own as soon as
// the next one is written (the last one when the fetch returns), so that an answer of any size is
// never held whole; each piece must stay within pieceBytes(). A client that did not ask for pieces
// takes one only: a second one fails the fetch with "Respuesta demasiado grande: ...".
class FetchWriter {
public:
    virtual ~FetchWriter() = default;
    // The size a piece should stay under (its bytes, before framing).
    virtual qint64 pieceBytes() const = 0;
    // Whether the client takes more than one piece.
    virtual bool pieces() const = 0;
    // Hands a piece over; it may wait until the network has taken the one before. Throws
    // RemoteError when the piece cannot go; any other exception means the client is gone, and the
    // fetch should end by letting it through.
    virtual void write(QByteArray piece) = 0;
    // The piece being built is about to hold `bytes` of memory (its buffer's room, not only what is
    // written in it): the server counts them against the memory it lets replies take, and raises
    // RemoteError (to be let through) when they do not fit, or when a client without pieces has
    // already been handed its one piece. Call it before the piece grows, so that a reply that
    // cannot go stops being built at once.
    virtual void building(qint64 bytes) { (void)bytes; }
};

// One Service object serves every connection of a server, each connection on its own thread, so its
// members must be safe to call from several threads at once. All calls of one connection (opened,
// call, fetch, closed) run on that connection's thread, which may therefore own per-thread
// resources such as a QSqlDatabase connection.
class Service {
public:
    virtual ~Service() = default;
    // A client activated one of the served classes / its connection ended (the session's state may be
    // dropped on close). closed() follows only an opened().
    virtual void opened(Session &) {}
    virtual void closed(Session &) {}
    // Calls `method` with `args` passed by reference: the service may change them in place and the
    // client receives them back. Throws RemoteError (or rtl::Exception) to fail the call.
    virtual rtl::Variant call(Session &session, const QString &method, QVector<rtl::Variant> &args) = 0;
    // Fetches provider `provider` with the client's command text and parameters; answers an XML data
    // packet (db/datapacket.h). Throws RemoteError to fail.
    virtual QByteArray fetch(Session &session, const QString &provider, const QString &commandText,
                             const QVector<ParamValue> &params) = 0;
    // The same answer written in pieces (for data packets: each piece a whole packet with the same
    // fields, the rows being those of every piece in order). By default the one packet of fetch().
    virtual void fetchInPieces(Session &session, const QString &provider, const QString &commandText,
                               const QVector<ParamValue> &params, FetchWriter &out)
    {
        out.write(fetch(session, provider, commandText, params));
    }
};

} // namespace remote
