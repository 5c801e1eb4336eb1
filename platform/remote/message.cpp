#include "platform/remote/message.h"

#include "platform/remote/cbor_p.h"
#include "platform/remote/clienttext.h"
#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/variantcodec.h"

#include <QBuffer>
#include <QCborStreamWriter>
#include <QtEndian>

#include <limits>

namespace remote {

namespace {

// One bit for each field, so the keys met so far fit in one unsigned and a set of required fields
// is written by joining bits with |.
enum Key : unsigned {
    kOp = 1u << 0,
    kId = 1u << 1,
    kClsid = 1u << 2,
    kProgid = 1u << 3,
    kToken = 1u << 4,
    kVersion = 1u << 5,
    kMethod = 1u << 6,
    kArgs = 1u << 7,
    kProvider = 1u << 8,
    kCommand = 1u << 9,
    kParams = 1u << 10,
    kError = 1u << 11,
    kResult = 1u << 12,
    kData = 1u << 13,
    kPieces = 1u << 14,
    kPiece = 1u << 15,
};

struct KeyName {
    Key key;
    const char *name;
};
constexpr KeyName kKeys[] = {
    {kOp, "op"},           {kId, "id"},         {kClsid, "clsid"},   {kProgid, "progid"},     {kToken, "token"},
    {kVersion, "version"}, {kMethod, "method"}, {kArgs, "args"},     {kProvider, "provider"}, {kCommand, "command"},
    {kParams, "params"},   {kError, "error"},   {kResult, "result"}, {kData, "data"},         {kPieces, "pieces"},
    {kPiece, "piece"},
};

// Returns 0 for a name not in the table. Callers rely on that: 0 sets no bit in the mask and falls
// to the default branch of their switch.
unsigned keyOf(const QString &name)
{
    for (const KeyName &k : kKeys)
        if (name == QLatin1StringView(k.name))
            return k.key;
    return 0;
}

// Expects a single bit; a combination of bits equals no entry and gives "?".
const char *nameOf(unsigned key)
{
    for (const KeyName &k : kKeys)
        if (k.key == key)
            return k.name;
    return "?";
}

QString field(unsigned key)
{
    return QStringLiteral("campo '%1'").arg(QLatin1StringView(nameOf(key)));
}

// Goes through the table in its own order, so when several fields are missing the error names the
// one listed first in kKeys, whatever the order of the message.
void requireKeys(detail::CborReader &reader, unsigned seen, unsigned required)
{
    for (const KeyName &k : kKeys)
        if ((required & k.key) && !(seen & k.key))
            reader.fail(QStringLiteral("falta el campo '%1'").arg(QLatin1StringView(k.name)));
}

void appendKey(QCborStreamWriter &writer, const char *key)
{
    writer.append(QLatin1StringView(key));
}

void appendText(QCborStreamWriter &writer, const char *key, const QString &value)
{
    appendKey(writer, key);
    writer.append(QStringView(value));
}

// The array announces its length before its elements, so exactly args.size() variants must follow.
// An empty list still writes the key with an array of length 0, because the decoder requires
// "args" to be present.
void appendArgs(QCborStreamWriter &writer, const QVector<rtl::Variant> &args)
{
    appendKey(writer, "args");
    writer.startArray(quint64(args.size()));
    for (const rtl::Variant &arg : args)
        writeVariant(writer, arg);
    writer.endArray();
}

QVector<rtl::Variant> readArgs(detail::CborReader &reader)
{
    QVector<rtl::Variant> args;
    reader.enterArray(field(kArgs));
    while (reader.hasNext())
        args.append(readVariant(reader));
    reader.leave();
    return args;
}

// Each parameter is an array of exactly three elements: name, type and value. Testing hasNext
// before each read lets the error say which one is missing. Parameters are counted from 0, so a
// fault in the second one is reported as "parámetro 1".
QVector<ParamValue> readParams(detail::CborReader &reader)
{
    QVector<ParamValue> params;
    reader.enterArray(field(kParams));
    while (reader.hasNext()) {
        const QString what = QStringLiteral("parámetro %1").arg(params.size());
        ParamValue param;
        reader.enterArray(what);
        if (!reader.hasNext())
            reader.fail(QStringLiteral("%1: falta el nombre").arg(what));
        param.name = reader.readText(what);
        if (!reader.hasNext())
            reader.fail(QStringLiteral("%1: falta el tipo").arg(what));
        // The limits passed to the reader are those of int, so the cast cannot change the value.
        param.dataType = int(reader.readSigned(what, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        if (!reader.hasNext())
            reader.fail(QStringLiteral("%1: falta el valor").arg(what));
        param.value = readVariant(reader);
        if (reader.hasNext())
            reader.fail(QStringLiteral("%1: elementos de más").arg(what));
        reader.leave();
        params.append(param);
    }
    reader.leave();
    return params;
}

// Reads the next map key and records it, refusing a repeated one.
unsigned nextKey(detail::CborReader &reader, unsigned &seen)
{
    const QString name = reader.readText(QStringLiteral("clave"));
    const unsigned key = keyOf(name);
    // An unknown name has key 0 and never matches here, so unknown fields may repeat; a known one
    // may appear once.
    if (key & seen)
        reader.fail(QStringLiteral("campo '%1' repetido").arg(clientText(name)));
    seen |= key;
    return key;
}

} // namespace

// These texts travel as the value of "op" and must stay equal to the ones decodeRequest compares
// with.
QString opName(Op op)
{
    switch (op) {
    case Op::Hello: return QStringLiteral("hello");
    case Op::Call: return QStringLiteral("call");
    case Op::Fetch: return QStringLiteral("fetch");
    }
    return {};
}

// Builds the reply that writeReply sends as just the id and the error text, whichever operation it
// answers.
Reply Reply::failure(quint64 id, const QString &text)
{
    Reply reply;
    reply.id = id;
    reply.failed = true;
    reply.error = text;
    return reply;
}

namespace {

// Encodes into one buffer sized for the payload, optionally behind a frame header filled in last.
template <typename Write>
QByteArray encode(qsizetype sizeHint, bool framed, Write write)
{
    QByteArray bytes;
    // The hint covers the large payload and the 256 bytes leave room for the small fields around
    // it. It is no limit: a longer message makes the array grow.
    bytes.reserve(sizeHint + kFrameHeaderSize + 256);
    // Holds the place of the length, which is known only once the map has been written.
    if (framed)
        bytes.append(kFrameHeaderSize, '\0');
    {
        // The writer's own QByteArray constructor writes from offset 0; a buffer in append mode
        // keeps the header in front.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        QCborStreamWriter writer(&buffer);
        write(writer);
    }
    // The length counts the body without its header: 104 bytes in the buffer give a stored length
    // of 100. It is written after the block above has ended, when the writer and the buffer no
    // longer use the array.
    if (framed)
        qToBigEndian<quint32>(quint32(bytes.size() - kFrameHeaderSize), bytes.data());
    return bytes;
}

// Writes the fields of the request's own operation only; values set for another operation are left
// out without an error.
void writeRequest(QCborStreamWriter &writer, const Request &request)
{
    writer.startMap();
    appendText(writer, "op", opName(request.op));
    appendKey(writer, "id");
    writer.append(request.id);
    switch (request.op) {
    case Op::Hello:
        appendText(writer, "clsid", request.classId);
        appendText(writer, "progid", request.programId);
        appendText(writer, "token", request.publicKeyToken);
        appendKey(writer, "version");
        writer.append(request.version);
        break;
    case Op::Call:
        appendText(writer, "method", request.method);
        appendArgs(writer, request.args);
        break;
    case Op::Fetch:
        appendText(writer, "provider", request.provider);
        appendText(writer, "command", request.commandText);
        appendKey(writer, "params");
        writer.startArray(quint64(request.params.size()));
        for (const ParamValue &param : request.params) {
            writer.startArray(3);
            writer.append(QStringView(param.name));
            writer.append(qint64(param.dataType));
            writeVariant(writer, param.value);
            writer.endArray();
        }
        writer.endArray();
        // Left out when false, since the decoder keeps the default false for an absent key. A
        // plain fetch therefore looks the same to a server that does not know this key.
        if (request.pieces) {
            appendKey(writer, "pieces");
            writer.append(true);
        }
        break;
    }
    writer.endMap();
}

void writeReply(QCborStreamWriter &writer, Op op, const Reply &reply)
{
    writer.startMap();
    appendKey(writer, "id");
    writer.append(reply.id);
    // An error replaces the operation's fields, so a result or data already stored in the reply is
    // not sent.
    if (reply.failed) {
        appendText(writer, "error", reply.error);
    } else {
        switch (op) {
        case Op::Hello:
            appendText(writer, "clsid", reply.classId);
            appendText(writer, "progid", reply.programId);
            appendKey(writer, "version");
            writer.append(reply.version);
            break;
        case Op::Call:
            appendKey(writer, "result");
            writeVariant(writer, reply.result);
            appendArgs(writer, reply.args);
            break;
        case Op::Fetch:
            // Last in the map, so that a reader may keep the bytes where they arrived.
            appendKey(writer, reply.more ? "piece" : "data");
            writer.append(reply.data);
            break;
        }
    }
    writer.endMap();
}

} // namespace

QByteArray encodeRequest(const Request &request)
{
    return encode(0, false, [&](QCborStreamWriter &w) { writeRequest(w, request); });
}

QByteArray encodeRequestFrame(const Request &request)
{
    return encode(0, true, [&](QCborStreamWriter &w) { writeRequest(w, request); });
}

// Only the fetch data counts towards the size hint; the variants of a call reply are not measured
// beforehand.
QByteArray encodeReply(Op op, const Reply &reply)
{
    return encode(reply.data.size(), false, [&](QCborStreamWriter &w) { writeReply(w, op, reply); });
}

QByteArray encodeReplyFrame(Op op, const Reply &reply)
{
    return encode(reply.data.size(), true, [&](QCborStreamWriter &w) { writeReply(w, op, reply); });
}

FetchReplyFrame encodeFetchReplyFrame(const Reply &reply)
{
    // The reply with no data ends in its data key, an empty byte string (0x40) and the map's end
    // (0xFF): the byte string's head for the real length goes in their place.
    Reply empty = reply;
    empty.data = QByteArray();
    QByteArray head = encodeReplyFrame(Op::Fetch, empty);
    if (reply.failed || !head.endsWith("\x40\xff"))
        throw EProtocolError(QStringLiteral("respuesta de consulta sin datos que enviar por partes"));
    head.chop(2);
    const quint64 n = quint64(reply.data.size());
    const auto putLength = [&head](uchar first, quint64 value, int bytes) {
        head.append(char(first));
        for (int i = bytes - 1; i >= 0; --i)
            head.append(char((value >> (8 * i)) & 0xff));
    };
    // CBOR's major type 2 (a byte string) with its length in the fewest bytes.
    if (n < 24)
        head.append(char(0x40 | n));
    else if (n <= 0xff)
        putLength(0x58, n, 1);
    else if (n <= 0xffff)
        putLength(0x59, n, 2);
    else if (n <= 0xffffffffULL)
        putLength(0x5a, n, 4);
    else
        putLength(0x5b, n, 8);
    const QByteArray tail("\xff", 1);
    const qint64 body = head.size() - kFrameHeaderSize + qint64(n) + tail.size();
    if (body > std::numeric_limits<quint32>::max())
        throw EProtocolError(QStringLiteral("respuesta de %1 bytes: no cabe en una trama").arg(body));
    qToBigEndian<quint32>(quint32(body), head.data());
    return {head, tail};
}

// Keys may come in any order, so "op" can follow the fields it gives meaning to. Each known field
// is therefore stored as it is met, and the operation is settled after the loop. A known field of
// another operation is still checked for type, but is otherwise accepted.
Request decodeRequest(const QByteArray &body, quint64 *idSeen)
{
    detail::CborReader reader(body);
    Request request;
    QString op;
    unsigned seen = 0;
    reader.enterMap(QStringLiteral("petición"));
    while (reader.hasNext()) {
        const unsigned key = nextKey(reader, seen);
        switch (key) {
        case kOp: op = reader.readText(field(key)); break;
        case kId:
            request.id = reader.readUnsigned(field(key), std::numeric_limits<quint64>::max());
            if (idSeen)
                *idSeen = request.id;
            break;
        case kClsid: request.classId = reader.readText(field(key)); break;
        case kProgid: request.programId = reader.readText(field(key)); break;
        case kToken: request.publicKeyToken = reader.readText(field(key)); break;
        case kVersion: request.version = reader.readUnsigned(field(key), std::numeric_limits<quint64>::max()); break;
        case kMethod: request.method = reader.readText(field(key)); break;
        case kArgs: request.args = readArgs(reader); break;
        case kProvider: request.provider = reader.readText(field(key)); break;
        case kCommand: request.commandText = reader.readText(field(key)); break;
        case kParams: request.params = readParams(reader); break;
        case kPieces: request.pieces = reader.readBool(field(key)); break;
        // The value must still be consumed, or the next key would be read from the middle of it.
        default: reader.skip(); break;
        }
    }
    reader.leave();
    reader.expectEnd();

    // Checked before the operation is compared, so a missing "op" is reported as a missing field
    // and not as an unknown operation.
    requireKeys(reader, seen, kOp | kId);
    if (op == QLatin1StringView("hello")) {
        request.op = Op::Hello;
        requireKeys(reader, seen, kClsid | kProgid | kToken | kVersion);
    } else if (op == QLatin1StringView("call")) {
        request.op = Op::Call;
        requireKeys(reader, seen, kMethod | kArgs);
    } else if (op == QLatin1StringView("fetch")) {
        request.op = Op::Fetch;
        requireKeys(reader, seen, kProvider | kCommand | kParams);
    } else {
        reader.fail(QStringLiteral("operación desconocida '%1'").arg(clientText(op)));
    }
    return request;
}

// Takes over the body so that a fetch's bytes can stay in its buffer. While reading, only the
// position and length of those bytes are noted; the body is moved into reply.data and trimmed at
// the end. The other fields are read out into the reply at once.
Reply decodeReply(Op op, QByteArray &&body)
{
    Reply reply;
    unsigned seen = 0;
    // Where the fetch's bytes lie in the body; filled in from the body once the reader is gone.
    qsizetype dataStart = -1, dataLength = 0;
    {
        detail::CborReader reader(body);
        reader.enterMap(QStringLiteral("respuesta"));
        while (reader.hasNext()) {
            const unsigned key = nextKey(reader, seen);
            switch (key) {
            case kId: reply.id = reader.readUnsigned(field(key), std::numeric_limits<quint64>::max()); break;
            case kError: reply.error = reader.readText(field(key)); break;
            case kClsid: reply.classId = reader.readText(field(key)); break;
            case kProgid: reply.programId = reader.readText(field(key)); break;
            case kVersion: reply.version = reader.readUnsigned(field(key), std::numeric_limits<quint64>::max()); break;
            case kResult: reply.result = readVariant(reader); break;
            case kArgs: reply.args = readArgs(reader); break;
            case kData:
            case kPiece:
                // The current key is already in seen, so it is masked out to find the other one.
                // With "data" first and "piece" now, seen & (kData | kPiece) holds both bits,
                // removing kPiece leaves kData, and the reply is refused.
                if (seen & (kData | kPiece) & ~key)
                    reader.fail(QStringLiteral("campos 'data' y 'piece' en la misma respuesta"));
                // The key alone tells whether the answer goes on: "piece" means more frames
                // follow, "data" ends it.
                reply.more = key == kPiece;
                // Without a usable span the bytes are read into an array of their own. Setting
                // dataStart back to -1 then keeps the last step from replacing them with the body.
                if (!reader.byteSpan(field(key), dataStart, dataLength)) {
                    dataStart = -1;
                    reply.data = reader.readBytes(field(key));
                }
                break;
            default: reader.skip(); break;
            }
        }
        reader.leave();
        reader.expectEnd();

        requireKeys(reader, seen, kId);
        // An error outranks everything else in the map. Data that came with it is dropped, and the
        // return comes before the operation's required fields are checked, as a failed reply need
        // not carry them.
        if (seen & kError) {
            reply.failed = true;
            reply.data.clear();
            reply.more = false;
            return reply;
        }
        switch (op) {
        case Op::Hello: requireKeys(reader, seen, kClsid | kProgid | kVersion); break;
        case Op::Call: requireKeys(reader, seen, kResult | kArgs); break;
        case Op::Fetch:
            // Either key will do, which requireKeys cannot express. When both are absent, the call
            // below reports "data" as the missing one.
            if (!(seen & (kData | kPiece)))
                requireKeys(reader, seen, kData);
            break;
        }
    }
    // With dataStart 12 and dataLength 100, the first 12 bytes go and the rest is cut to 100,
    // which also removes the end of the map after the data. Empty data has length 0 and leaves an
    // empty array.
    if (dataStart >= 0) {
        // Dropping the front of a buffer nobody else holds moves no bytes.
        reply.data = std::move(body);
        reply.data.remove(0, dataStart);
        reply.data.truncate(dataLength);
    }
    return reply;
}

// The caller keeps its body, so trimming a fetch's bytes has to copy them. Pass an rvalue for
// large packets.
Reply decodeReply(Op op, const QByteArray &body)
{
    return decodeReply(op, QByteArray(body));
}

} // namespace remote
