#pragma once
// Requests and replies of the wire protocol, each the CBOR map of one frame body. Keys are texts:
//
//   request  {"op": "hello", "id": n, "clsid": t, "progid": t, "token": t, "version": n}
//            {"op": "call",  "id": n, "method": t, "args": [variant, ...]}
//            {"op": "fetch", "id": n, "provider": t, "command": t, "params": [[name, type, variant], ...]
//             [, "pieces": true]}
//   reply    {"id": n, "error": t}                                   any operation that failed
//            {"id": n, "clsid": t, "progid": t, "version": n}        hello: the class activated
//            {"id": n, "result": variant, "args": [variant, ...]}    call: args as the server left them
//            {"id": n, "data": bytes}                                fetch: the XML data packet
//            {"id": n, "piece": bytes} ... {"id": n, "data": bytes}  fetch with "pieces": the packet in
//                                                                    pieces, "data" the last one
//
// Decoders reject a missing or mistyped key, a repeated key and trailing bytes; they skip keys they
// do not know, so a later version may add some.

#include "platform/remote/service.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace remote {

enum class Op { Hello, Call, Fetch };

QString opName(Op op);

struct Request {
    Op op = Op::Call;
    quint64 id = 0;
    // hello
    QString classId;
    QString programId;
    QString publicKeyToken;
    quint64 version = 0;
    // call
    QString method;
    QVector<rtl::Variant> args;
    // fetch
    QString provider;
    QString commandText;
    QVector<ParamValue> params;
    bool pieces = false; // the client reads the reply in pieces, each in a frame of its own
};

struct Reply {
    quint64 id = 0;
    bool failed = false;
    QString error;
    // hello
    QString classId;
    QString programId;
    quint64 version = 0;
    // call
    rtl::Variant result;
    QVector<rtl::Variant> args;
    // fetch
    QByteArray data;
    bool more = false; // `data` is one piece of the reply and more frames of it follow

    static Reply failure(quint64 id, const QString &text);
};

// Encoders raise EProtocolError for a variant with no wire form; decoders for any malformed input.
QByteArray encodeRequest(const Request &request);
// `idSeen`, when given, receives the request id as soon as it is read, so that even a request that
// fails to decode further can be answered under its own id.
Request decodeRequest(const QByteArray &body, quint64 *idSeen = nullptr);

// A reply is read knowing which operation it answers.
QByteArray encodeReply(Op op, const Reply &reply);
// Given the body to keep, a fetch reply's bytes are the body's own buffer, not a copy of them.
Reply decodeReply(Op op, const QByteArray &body);
Reply decodeReply(Op op, QByteArray &&body);

// The same encodings written straight into a whole frame (header included), which spares a copy
// of large data packets.
QByteArray encodeRequestFrame(const Request &request);
QByteArray encodeReplyFrame(Op op, const Reply &reply);

// A fetch reply's frame around its data, so that the data is written from where it lies instead of
// being copied into one buffer: head, reply.data and tail one after the other are
// encodeReplyFrame(Op::Fetch, reply).
struct FetchReplyFrame {
    QByteArray head; // the frame's header, the map up to the data's key and the bytes' head
    QByteArray tail; // the map's end
};
FetchReplyFrame encodeFetchReplyFrame(const Reply &reply);

} // namespace remote
