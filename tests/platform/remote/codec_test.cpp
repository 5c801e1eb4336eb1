// The wire form of variants, requests, replies and frames, and how the decoders refuse bad bytes.

#include "platform/remote/clienttext.h"
#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "platform/remote/variantcodec.h"
#include "testservice.h"

#include <QCborStreamWriter>

#include <cmath>
#include <functional>
#include <limits>

using namespace remote;
using remotetest::errorOf;
using remotetest::sameVariant;
using rtl::Variant;

namespace {

// Wraps a smallint in `depth` arrays, so nested(2) is [[2]] and nested(0) is the bare number.
Variant nested(int depth)
{
    Variant v = int16_t(depth);
    for (int i = 0; i < depth; ++i)
        v = Variant::arrayOf({v});
    return v;
}

// fromHex() skips characters that are not hex digits, so the tables may group bytes with spaces.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Hex of `n` nested empty-type... arrays: [8204, [8204, [... [0] ...]]].
QByteArray nestedHex(int arrays)
{
    // The result is hex text, not bytes, and the caller still has to run it through fromHex().
    // Each level adds 82 19200c 81: a pair of type 8204 (0x200c) and a list of one item. The
    // innermost item is 8100, the empty variant.
    QByteArray bytes;
    for (int i = 0; i < arrays; ++i)
        bytes += "8219200c81";
    bytes += "8100";
    return bytes;
}

// One table serves both directions: the value must encode to `wire`, and `wire` must decode to the
// value.
struct RoundTripRow {
    const char *name;
    // The C++ type passed to Variant selects the type number on the wire, hence the explicit
    // casts: int16_t(7) travels as type 2, and the same 7 as int32_t would travel as type 3.
    Variant value;
    const char *wire; // hex of the documented form
};

const RoundTripRow kRoundTrip[] = {
    {"empty", Variant(), "8100"},
    {"null", Variant::Null(), "8101"},
    {"smallint", Variant(int16_t(-32768)), "8202397fff"},
    {"smallint small", Variant(int16_t(7)), "820207"},
    {"integer", Variant(int32_t(2147483647)), "82031a7fffffff"},
    {"single", Variant(1.5f), "8204fa3fc00000"},
    {"single max", Variant(std::numeric_limits<float>::max()), "8204fa7f7fffff"},
    {"double", Variant(3.141592653589793), "8205fb400921fb54442d18"},
    {"double negative zero", Variant(-0.0), "8205fb8000000000000000"},
    {"currency", Variant(rtl::Currency{12345}), "8206193039"},
    {"currency min", Variant(rtl::Currency{std::numeric_limits<int64_t>::min()}), "82063b7fffffffffffffff"},
    {"date", Variant::date(45000.75), "8207fb40e5f91800000000"},
    {"date beyond year 9999", Variant::date(1e7), "8207fb416312d000000000"},
    {"ole string", Variant::oleStr(QStringLiteral("Año")), "82086441c3b16f"},
    {"empty ole string", Variant::oleStr(QString()), "820860"},
    {"unicode string", Variant(QStringLiteral("€")), "82190102 63e282ac"},
    {"surrogate pair", Variant(QString::fromUtf16(u"\U0001D11E")), "82190102 64f09d849e"},
    {"unpaired surrogate", Variant(QString::fromUtf16(u"\xD800x", 2)), "82190102 4400d87800"},
    {"boolean true", Variant(true), "820bf5"},
    {"boolean false", Variant(false), "820bf4"},
    {"shortint", Variant(int8_t(-128)), "8210387f"},
    {"byte", Variant(uint8_t(255)), "821118ff"},
    {"word", Variant(uint16_t(65535)), "821219ffff"},
    {"longword", Variant(uint32_t(4294967295u)), "82131affffffff"},
    {"int64 min", Variant(std::numeric_limits<int64_t>::min()), "82143b7fffffffffffffff"},
    {"uint64 max", Variant(std::numeric_limits<uint64_t>::max()), "82151bffffffffffffffff"},
    {"empty array", Variant::array({}), "8219200c80"},
    {"array holding an array", Variant::arrayOf({int32_t(1), Variant::arrayOf({Variant::Null()})}),
     "8219200c82 820301 8219200c81 8101"},
    {"nested array", Variant::arrayOf({int32_t(1), Variant::arrayOf({Variant::Null(), "x"})}),
     "8219200c82 820301 8219200c82 8101 8219010261 78"},
};

// Comparing with fixed bytes, and not just encoding and decoding again, catches a change of format
// made on both sides at once, which would break peers built earlier.
TEST(VariantCodec, EveryTypeKeepsTypeAndValueInItsDocumentedForm)
{
    for (const RoundTripRow &row : kRoundTrip) {
        SCOPED_TRACE(row.name);
        const QByteArray wire = QByteArray(row.wire).replace(' ', "");
        EXPECT_EQ(encodeVariant(row.value).toHex(), wire);
        // Decodes the bytes of the table rather than the encoder's output, so a fault in one
        // direction cannot hide one in the other.
        const Variant back = decodeVariant(QByteArray::fromHex(wire));
        EXPECT_TRUE(sameVariant(back, row.value)) << remotetest::describe(back);
    }
}

TEST(VariantCodec, NaNAndDeepestNestingComeBack)
{
    // NaN is not equal to itself, so it cannot go in the table and is checked with isnan().
    const Variant nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(decodeVariant(encodeVariant(nan)).toDouble()));
    // 32 arrays deep is the most either side accepts.
    const Variant deepest = nested(kMaxVariantDepth);
    EXPECT_TRUE(sameVariant(decodeVariant(encodeVariant(deepest)), deepest));
    // The encoder refuses 33 levels by itself; the decoder's side of the same limit is the "too
    // deep" row of the malformed input.
    EXPECT_EQ(errorOf([] { encodeVariant(nested(kMaxVariantDepth + 1)); }),
              QStringLiteral("listas de variantes anidadas en más de 32 niveles"));
}

// Shared by the variant and message tests below. `error` is the complete text expected, not a part
// of it.
struct BadRow {
    const char *name;
    QByteArray bytes;
    const char *error;
};

TEST(VariantCodec, MalformedInputRaisesAClearError)
{
    const BadRow rows[] = {
        {"nothing", QByteArray(), "datos truncados"},
        {"not an array", hex("02"), "variante: se esperaba una lista"},
        {"no type", hex("80"), "variante: falta el tipo"},
        {"type beyond 16 bits", hex("811a00010000"), "tipo de variante: valor fuera de rango"},
        {"type as text", hex("816130"), "tipo de variante: se esperaba un entero"},
        {"unknown type", hex("820900"), "tipo de variante desconocido: 9"},
        {"missing value", hex("8102"), "variante de tipo 2: falta el valor"},
        {"null with a value", hex("820100"), "variante de tipo 1: no lleva valor"},
        {"extra item", hex("83020102"), "variante de tipo 2: elementos de más"},
        {"smallint too big", hex("8202199c40"), "variante de tipo 2: valor fuera de rango"},
        {"integer too small", hex("82033a80000000"), "variante de tipo 3: valor fuera de rango"},
        {"byte negative", hex("821120"), "variante de tipo 17: valor fuera de rango"},
        {"int64 too small", hex("82143b8000000000000000"), "variante de tipo 20: valor fuera de rango"},
        {"integer as text", hex("82036137"), "variante de tipo 3: se esperaba un entero"},
        {"integer under a tag", hex("8203c105"), "variante de tipo 3: se esperaba un entero"},
        {"double as integer", hex("820501"), "variante de tipo 5: se esperaba un número de coma flotante"},
        {"single that is no float", hex("8204fb3fb999999999999a"), "variante de tipo 4: valor fuera de rango"},
        {"boolean as integer", hex("820b01"), "variante de tipo 11: se esperaba un valor lógico"},
        {"text as integer", hex("820801"), "variante de tipo 8: se esperaba un texto"},
        {"bad utf-8", hex("820862c328"), "variante de tipo 8: texto UTF-8 no válido"},
        {"odd utf-16", hex("8219010241 00"), "variante de tipo 258: texto UTF-16 de longitud impar"},
        {"array items not a list", hex("8219200c01"), "variante de tipo 8204: se esperaba una lista"},
        {"truncated pair", hex("8202"), "datos truncados"},
        {"truncated text", hex("82086568656c"), "datos truncados"},
        {"huge declared text", hex("82087bffffffffffffffff41"), "longitud declarada mayor que los datos"},
        {"huge declared array", hex("8219200c9bffffffffffffff00"), "longitud declarada mayor que los datos"},
        {"trailing bytes", hex("81000000"), "bytes sobrantes tras el valor: 2"},
        {"too deep", QByteArray::fromHex(nestedHex(kMaxVariantDepth + 1)),
         "listas de variantes anidadas en más de 32 niveles"},
    };
    for (const BadRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { decodeVariant(row.bytes); }), QString::fromUtf8(row.error));
    }
}

TEST(Messages, RequestsAndRepliesCarryEveryField)
{
    Request call;
    call.op = Op::Call;
    call.id = 7;
    call.method = QStringLiteral("ProgramLogin");
    call.args = {Variant::arrayOf({"ALIAS", int32_t(2)}), Variant::array({}), Variant::oleStr(QString())};
    const Request c = decodeRequest(encodeRequest(call));
    EXPECT_EQ(c.op, Op::Call);
    EXPECT_EQ(c.id, 7u);
    EXPECT_EQ(c.method, call.method);
    ASSERT_EQ(c.args.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameVariant(c.args[i], call.args[i]));

    Request fetch;
    fetch.op = Op::Fetch;
    fetch.id = 8;
    fetch.provider = QStringLiteral("DtsPGnRgpro");
    fetch.commandText = QStringLiteral("SELECT 1");
    fetch.params = {{QStringLiteral("PSM_COD_EMPR"), 3, Variant(int16_t(5))},
                    {QStringLiteral("PST_COD_PROG"), 1, Variant::Null()}};
    const Request f = decodeRequest(encodeRequest(fetch));
    EXPECT_EQ(f.op, Op::Fetch);
    EXPECT_EQ(f.provider, fetch.provider);
    EXPECT_EQ(f.commandText, fetch.commandText);
    ASSERT_EQ(f.params.size(), 2);
    EXPECT_EQ(f.params[0].name, QStringLiteral("PSM_COD_EMPR"));
    EXPECT_EQ(f.params[0].dataType, 3);
    EXPECT_TRUE(sameVariant(f.params[0].value, fetch.params[0].value));
    EXPECT_TRUE(f.params[1].value.isNull());

    Request hello;
    hello.op = Op::Hello;
    hello.id = 1;
    hello.classId = remotetest::kNetGuid;
    hello.programId = remotetest::kNetName;
    hello.publicKeyToken = remotetest::kNetToken;
    hello.version = kProtocolVersion;
    const Request h = decodeRequest(encodeRequest(hello));
    EXPECT_EQ(h.op, Op::Hello);
    EXPECT_EQ(h.classId, hello.classId);
    EXPECT_EQ(h.programId, hello.programId);
    EXPECT_EQ(h.publicKeyToken, hello.publicKeyToken);
    EXPECT_EQ(h.version, quint64(kProtocolVersion));

    Reply reply;
    reply.id = 7;
    reply.result = int32_t(0);
    reply.args = {Variant::arrayOf({int16_t(1)})};
    const Reply r = decodeReply(Op::Call, encodeReply(Op::Call, reply));
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.id, 7u);
    EXPECT_TRUE(sameVariant(r.result, reply.result));
    ASSERT_EQ(r.args.size(), 1);
    EXPECT_TRUE(sameVariant(r.args[0], reply.args[0]));

    const Reply e = decodeReply(Op::Fetch,
                                encodeReply(Op::Fetch, Reply::failure(9, QStringLiteral("Proveedor desconocido: X"))));
    EXPECT_TRUE(e.failed);
    EXPECT_EQ(e.id, 9u);
    EXPECT_EQ(e.error, QStringLiteral("Proveedor desconocido: X"));
}

// A request map written key by key, for the malformed cases.
QByteArray requestMap(std::initializer_list<std::pair<const char *, std::function<void(QCborStreamWriter &)>>> entries)
{
    // Entries are written in the order given and repeated keys are kept, so a test can control
    // both. The encoder for real requests offers neither.
    QByteArray bytes;
    QCborStreamWriter w(&bytes);
    // Without a count the map has indefinite length, bf up to the closing ff, which is also the
    // form encodeRequest() writes.
    w.startMap();
    for (const auto &[key, write] : entries) {
        w.append(QLatin1StringView(key));
        write(w);
    }
    w.endMap();
    return bytes;
}

TEST(Messages, MalformedRequestsNameWhatIsWrong)
{
    const auto text = [](const char *t) { return [t](QCborStreamWriter &w) { w.append(QLatin1StringView(t)); }; };
    const auto integer = [](qint64 n) { return [n](QCborStreamWriter &w) { w.append(n); }; };
    const auto emptyList = [](QCborStreamWriter &w) {
        w.startArray(0);
        w.endArray();
    };
    const BadRow rows[] = {
        {"not a map", hex("01"), "petición: se esperaba un mapa"},
        {"no op", requestMap({{"id", integer(1)}}), "falta el campo 'op'"},
        {"no id", requestMap({{"op", text("call")}, {"method", text("M")}, {"args", emptyList}}), "falta el campo 'id'"},
        {"unknown op", requestMap({{"op", text("drop")}, {"id", integer(1)}}), "operación desconocida 'drop'"},
        {"call without args", requestMap({{"op", text("call")}, {"id", integer(1)}, {"method", text("M")}}),
         "falta el campo 'args'"},
        {"method not text",
         requestMap({{"op", text("call")}, {"id", integer(1)}, {"method", integer(3)}, {"args", emptyList}}),
         "campo 'method': se esperaba un texto"},
        {"args not a list",
         requestMap({{"op", text("call")}, {"id", integer(1)}, {"method", text("M")}, {"args", integer(0)}}),
         "campo 'args': se esperaba una lista"},
        {"negative id", requestMap({{"op", text("call")}, {"id", integer(-1)}}), "campo 'id': valor fuera de rango"},
        {"repeated key", requestMap({{"op", text("call")}, {"op", text("call")}}), "campo 'op' repetido"},
        {"key not text", hex("a10101"), "clave: se esperaba un texto"},
        {"parameter without value",
         requestMap({{"op", text("fetch")},
                     {"id", integer(1)},
                     {"provider", text("P")},
                     {"command", text("")},
                     {"params",
                      [](QCborStreamWriter &w) {
                          w.startArray(1);
                          w.startArray(2);
                          w.append(QLatin1StringView("P1"));
                          w.append(qint64(3));
                          w.endArray();
                          w.endArray();
                      }}}),
         "parámetro 0: falta el valor"},
        {"truncated map", hex("a2626f70"), "datos truncados"},
    };
    for (const BadRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { decodeRequest(row.bytes); }), QString::fromUtf8(row.error));
    }
    // Unknown keys are skipped, containers and all, so a later version may add some.
    const Request r = decodeRequest(requestMap({{"op", text("call")},
                                                {"id", integer(4)},
                                                {"trace",
                                                 [](QCborStreamWriter &w) {
                                                     w.startArray(1);
                                                     w.startMap(0);
                                                     w.endMap();
                                                     w.endArray();
                                                 }},
                                                {"method", text("M")},
                                                {"args", emptyList}}));
    EXPECT_EQ(r.method, QStringLiteral("M"));
    // The id of a request that fails later on is still known, to answer under it.
    quint64 id = 0;
    EXPECT_EQ(errorOf([&] {
                  decodeRequest(requestMap({{"id", integer(12)}, {"op", text("call")}, {"method", integer(0)}}), &id);
              }),
              QStringLiteral("campo 'method': se esperaba un texto"));
    EXPECT_EQ(id, 12u);
}

TEST(Messages, RepliesMustCarryWhatTheirOperationAnswers)
{
    const BadRow rows[] = {
        {"call reply without args",
         requestMap({{"id", [](QCborStreamWriter &w) { w.append(quint64(1)); }},
                     {"result",
                      [](QCborStreamWriter &w) {
                          w.startArray(1);
                          w.append(quint64(0));
                          w.endArray();
                      }}}),
         "falta el campo 'args'"},
        {"fetch reply data as text",
         requestMap({{"id", [](QCborStreamWriter &w) { w.append(quint64(1)); }},
                     {"data", [](QCborStreamWriter &w) { w.append(QLatin1StringView("x")); }}}),
         "campo 'data': se esperaba bytes"},
    };
    EXPECT_EQ(errorOf([&] { decodeReply(Op::Call, rows[0].bytes); }), QString::fromUtf8(rows[0].error));
    EXPECT_EQ(errorOf([&] { decodeReply(Op::Fetch, rows[1].bytes); }), QString::fromUtf8(rows[1].error));
}

TEST(Messages, AFetchInPiecesHasItsDocumentedWireForm)
{
    Request fetch;
    fetch.op = Op::Fetch;
    fetch.id = 3;
    fetch.provider = QStringLiteral("P");
    // Without pieces the request is what it always was; with them one key more.
    EXPECT_EQ(encodeRequest(fetch).toHex(), QByteArray("bf626f70656665746368626964036870726f7669646572615067636f6d6d616e6460"
                                                       "66706172616d7380ff"));
    fetch.pieces = true;
    // The extra key is 66706965636573 followed by f5, "pieces" with the value true, just before
    // the closing ff.
    EXPECT_EQ(encodeRequest(fetch).toHex(), QByteArray("bf626f70656665746368626964036870726f7669646572615067636f6d6d616e6460"
                                                       "66706172616d738066706965636573f5ff"));
    EXPECT_TRUE(decodeRequest(encodeRequest(fetch)).pieces);
    fetch.pieces = false;
    // The key is left out when false, so this also checks that a request without it decodes to
    // false.
    EXPECT_FALSE(decodeRequest(encodeRequest(fetch)).pieces);

    Reply piece;
    piece.id = 3;
    // `more` is not sent as a field. It chooses the key the bytes travel under: 'piece' when
    // others follow, 'data' for the last one.
    piece.more = true;
    piece.data = "ab";
    EXPECT_EQ(encodeReply(Op::Fetch, piece).toHex(), QByteArray("bf62696403657069656365426162ff"));
    const Reply p = decodeReply(Op::Fetch, encodeReply(Op::Fetch, piece));
    EXPECT_TRUE(p.more);
    EXPECT_EQ(p.data, QByteArray("ab"));
    piece.more = false; // the last piece: the plain reply
    EXPECT_EQ(encodeReply(Op::Fetch, piece).toHex(), QByteArray("bf626964036464617461426162ff"));
    EXPECT_FALSE(decodeReply(Op::Fetch, encodeReply(Op::Fetch, piece)).more);
}

// A fetch reply written around its data is the same frame, whatever the length's width in CBOR.
TEST(Messages, AFetchReplyFrameAroundItsDataIsTheWholeFrame)
{
    for (const qsizetype size : {0, 1, 23, 24, 255, 256, 65'535, 65'536, 1 << 20}) {
        for (const bool more : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (more ? " piece" : " data"));
            Reply reply;
            reply.id = 300;
            reply.more = more;
            reply.data = QByteArray(size, 'd');
            const FetchReplyFrame parts = encodeFetchReplyFrame(reply);
            EXPECT_EQ(parts.head + reply.data + parts.tail, encodeReplyFrame(Op::Fetch, reply));
            EXPECT_LT(parts.head.size(), 32);
        }
    }
}

TEST(Messages, MalformedPiecesAreRefused)
{
    const auto id = [](QCborStreamWriter &w) { w.append(quint64(1)); };
    const auto bytes = [](QCborStreamWriter &w) { w.append(QByteArray("x")); };
    const BadRow rows[] = {
        {"piece as text",
         requestMap({{"id", id}, {"piece", [](QCborStreamWriter &w) { w.append(QLatin1StringView("x")); }}}),
         "campo 'piece': se esperaba bytes"},
        {"piece and data together", requestMap({{"id", id}, {"piece", bytes}, {"data", bytes}}),
         "campos 'data' y 'piece' en la misma respuesta"},
        {"repeated piece", requestMap({{"id", id}, {"piece", bytes}, {"piece", bytes}}), "campo 'piece' repetido"},
        {"piece longer than the frame", hex("a2626964016570696563655a00010000616263"), "campo 'piece': datos truncados"},
        {"neither piece nor data", requestMap({{"id", id}}), "falta el campo 'data'"},
        {"pieces not a boolean in a request",
         requestMap({{"op", [](QCborStreamWriter &w) { w.append(QLatin1StringView("fetch")); }},
                     {"id", id},
                     {"pieces", [](QCborStreamWriter &w) { w.append(quint64(1)); }}}),
         "campo 'pieces': se esperaba un valor lógico"},
    };
    for (const BadRow &row : rows) {
        SCOPED_TRACE(row.name);
        const bool request = QByteArray(row.name).contains("request");
        EXPECT_EQ(errorOf([&] { request ? void(decodeRequest(row.bytes)) : void(decodeReply(Op::Fetch, row.bytes)); }),
                  QString::fromUtf8(row.error));
    }
}

TEST(Messages, AFetchReplyKeepsItsBytesInTheBufferTheyArrivedIn)
{
    for (bool more : {false, true}) {
        SCOPED_TRACE(more);
        Reply reply;
        reply.id = 77;
        reply.more = more;
        // A megabyte, the sort of size for which a copy of the data would matter.
        reply.data = QByteArray(1 << 20, 'q');
        QByteArray body = encodeReply(Op::Fetch, reply);
        // Address and size are noted before the move, because `body` no longer holds the buffer
        // afterwards.
        const char *start = body.constData();
        const qsizetype size = body.size();
        // Moving hands over the only reference to the buffer, which lets the decoder reuse it for
        // the data. The data is followed by a single ff: the 14-byte reply with "ab" has its bytes
        // at 14 - 1 - 2 = 11.
        const Reply decoded = decodeReply(Op::Fetch, std::move(body));
        EXPECT_EQ(decoded.data, reply.data);
        // The bytes were not copied out: they lie in the body's own buffer, before the map's end.
        EXPECT_EQ(decoded.data.constData(), start + size - 1 - reply.data.size());
        EXPECT_EQ(decoded.more, more);
    }
    // A body still shared with the caller is left as it was.
    Reply reply;
    reply.id = 1;
    reply.data = "xyz";
    // `body` keeps its own reference during both calls. Decoding it twice shows that the first
    // call did not change the buffer it shares.
    const QByteArray body = encodeReply(Op::Fetch, reply);
    EXPECT_EQ(decodeReply(Op::Fetch, body).data, QByteArray("xyz"));
    EXPECT_EQ(decodeReply(Op::Fetch, body).data, QByteArray("xyz"));
}

TEST(Frames, StreamSplitsIntoBodiesWhateverTheChunking)
{
    // The empty body in the middle matters: its frame is a header alone, and taking it must yield
    // an empty body, not "nothing yet", or the loop would stop before the third.
    const QByteArray a = "uno", b = QByteArray(), c = QByteArray(300, 'z');
    const QByteArray stream = makeFrame(a) + makeFrame(b) + makeFrame(c);
    EXPECT_EQ(makeFrame(a).toHex(), QByteArray("00000003756e6f"));
    // The stream is 7 + 4 + 304 = 315 bytes. Chunks of 1 and 2 cut through the headers, 5 ends one
    // byte into the first body, and 1000 brings all three frames in a single append.
    for (int chunk : {1, 2, 5, 1000}) {
        SCOPED_TRACE(chunk);
        FrameBuffer buffer;
        QVector<QByteArray> bodies;
        for (qsizetype i = 0; i < stream.size(); i += chunk) {
            buffer.append(stream.mid(i, chunk));
            // One append can complete several frames, so frames are taken until none is whole.
            while (auto body = buffer.takeFrame())
                bodies.append(*body);
        }
        EXPECT_EQ(bodies, (QVector<QByteArray>{a, b, c}));
        // Nothing may be left over once the last frame is out, or the next header would be read
        // from the wrong place.
        EXPECT_EQ(buffer.pendingBytes(), 0);
    }
}

TEST(Frames, OversizedHeaderIsRefusedBeforeItsBody)
{
    FrameBuffer buffer(1000);
    buffer.append(hex("000003e9")); // 1001, and not one byte of body yet
    EXPECT_EQ(errorOf([&] { buffer.takeFrame(); }), QStringLiteral("Trama de 1001 bytes: supera el límite de 1000 bytes"));
    // The limit itself is allowed and counts the body alone: with the four header bytes this frame
    // is 1004 bytes long.
    FrameBuffer exact(1000);
    exact.append(makeFrame(QByteArray(1000, 'a')));
    EXPECT_EQ(exact.takeFrame()->size(), 1000);
}

} // namespace

// What of a client's text may reach a reply or a log line: one line, and a bounded length.
TEST(ClientText, ControlCharactersAreEscapedAndLongTextsCut)
{
    const struct {
        const char *name;
        QString text;
        int max;
        QString shown;
    } rows[] = {
        {"plain text unchanged", QStringLiteral("DEMO Ñandú"), 64, QStringLiteral("DEMO Ñandú")},
        {"line breaks and tabs", QStringLiteral("A\nB\r\tC"), 64, QStringLiteral("A\\nB\\r\\tC")},
        {"other C0, DEL and C1", QString::fromUtf16(u"x\u0001\u001b\u007f\u0085y"), 64,
         QStringLiteral("x\\u{0001}\\u{001b}\\u{007f}\\u{0085}y")},
        {"Unicode line and paragraph separators", QString::fromUtf16(u"a\u2028b\u2029"), 64,
         QStringLiteral("a\\u{2028}b\\u{2029}")},
        {"cut with the full length", QString(100, u'z'), 5, QStringLiteral("zzzzz… (100 caracteres)")},
        {"exactly the limit is not cut", QString(5, u'z'), 5, QStringLiteral("zzzzz")},
        {"a break past the cut is not kept", QStringLiteral("abc\ndef"), 3, QStringLiteral("abc… (7 caracteres)")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(remote::clientText(row.text, row.max), row.shown);
    }
}
