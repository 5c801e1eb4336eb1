// Bytes no client of ours would send, from a raw socket: each gets a clear error reply (or the
// connection is dropped) and the server goes on serving everybody else.

#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "testservice.h"

#include <QCborStreamWriter>
#include <QDeadlineTimer>
#include <QTcpSocket>

using namespace remote;
using namespace remotetest;
using rtl::Variant;

namespace {

using BadInputTest = ServerFixture;

// A well-formed hello for the classic class, built with encodeRequest so that a table row can
// place good requests next to bad ones. It is a body only; frame() still has to put the length in
// front.
QByteArray helloBody()
{
    Request hello;
    hello.op = Op::Hello;
    hello.id = 1;
    hello.classId = kClassicGuid;
    hello.programId = kClassicName;
    hello.version = kProtocolVersion;
    return encodeRequest(hello);
}

// The call carries no arguments, which is still a complete request: Echo answers it with "ok". The
// id is the caller's choice, 2 where the call follows hello number 1.
QByteArray callBody(quint64 id, const QString &method)
{
    Request call;
    call.op = Op::Call;
    call.id = id;
    call.method = method;
    return encodeRequest(call);
}

// What the server answered on a raw connection, frame by frame, until it hung up (or 10 s passed).
struct Exchange {
    QStringList replies; // error text of each reply, "ok" for a success
    // Stays false when the connection was never made, so a failed connect shows up as an empty
    // reply list rather than as a hang-up.
    bool closed = false;
};

// `settleMs`: how long to wait, once every expected reply is in, for the server to hang up.
Exchange exchange(quint16 port, const QByteArray &bytes, int expectedReplies, int settleMs = 300)
{
    Exchange result;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10'000))
        return result;
    socket.write(bytes);
    socket.waitForBytesWritten(10'000);
    FrameBuffer buffer;
    // One limit for the whole exchange, not for each read: the waits below are given what remains
    // of it.
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        // One read may bring several replies, so every whole frame is taken out before waiting for
        // more bytes.
        while (auto body = buffer.takeFrame()) {
            Reply r;
            // A reply does not say which operation it answers, so the body is tried as a call
            // reply first and as a hello reply if that fails. If both fail, the exception leaves
            // this function and the test fails.
            try {
                r = decodeReply(Op::Call, *body);
            } catch (const EProtocolError &) {
                r = decodeReply(Op::Hello, *body);
            }
            result.replies << (r.failed ? r.error : QStringLiteral("ok"));
        }
        const bool complete = result.replies.size() >= expectedReplies;
        // Once the expected replies are in, the wait shrinks to `settleMs`. A reply too many that
        // arrives in that time is still collected and makes the comparison fail. A wait that ends
        // without data means either a hang-up or a timeout, and the socket state tells which.
        if (!socket.waitForReadyRead(complete ? settleMs : int(deadline.remainingTime()))) {
            result.closed = socket.state() != QAbstractSocket::ConnectedState;
            if (complete || result.closed)
                break;
        }
        buffer.append(socket.readAll());
    }
    return result;
}

QByteArray frame(const QByteArray &body)
{
    return makeFrame(body);
}

TEST_F(BadInputTest, EachBadInputGetsAClearAnswerAndTheServerServesTheOthers)
{
    // A client connected before any of this must still be served afterwards.
    auto bystander = open();

    struct Row {
        const char *name;
        QByteArray bytes;
        QStringList replies;
        bool closed;
    };
    // Before a login, the small limit.
    const QString tooBig = QStringLiteral(
        "Trama de 2147483647 bytes: supera el límite de 65536 bytes antes de iniciar sesión");
    const QString timeout = QStringLiteral("Tiempo de espera agotado esperando la petición");
    const QString notActivated = QStringLiteral("Conexión sin activar: la primera petición debe ser hello");
    const Row rows[] = {
        {"body is not CBOR", frame(QByteArray::fromHex("a1")), {"Petición no válida: datos truncados"}, false},
        {"body is not a map",
         frame(QByteArray::fromHex("01")),
         {"Petición no válida: petición: se esperaba un mapa"},
         false},
        {"trailing garbage", frame(helloBody() + "zz"), {"Petición no válida: bytes sobrantes tras el valor: 2"}, false},
        {"call before hello", frame(callBody(3, QStringLiteral("Echo"))), {notActivated}, false},
        {"unknown operation then a good hello and call",
         frame(QByteArray::fromHex("a2626f706464726f70626964 05")) + frame(helloBody())
             + frame(callBody(2, QStringLiteral("Echo"))),
         {"Petición no válida: operación desconocida 'drop'", "ok", "ok"},
         false},
        {"second hello",
         frame(helloBody()) + frame(helloBody()),
         {"ok", "La conexión ya activó la clase " + kClassicGuid},
         false},
        {"unknown method after hello",
         frame(helloBody()) + frame(callBody(2, QStringLiteral("Borrar"))),
         {"ok", "Método desconocido: Borrar"},
         false},
        {"oversized header", QByteArray::fromHex("7fffffff") + "abc", {tooBig}, true},
        {"truncated frame", QByteArray::fromHex("00000064") + "solo diez.", {timeout}, true},
        {"half a header", QByteArray::fromHex("0000"), {timeout}, true},
        {"empty frame", frame(QByteArray()), {"Petición no válida: datos truncados"}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Exchange e = exchange(port(), row.bytes, int(row.replies.size()));
        EXPECT_EQ(e.replies, row.replies);
        EXPECT_EQ(e.closed, row.closed);

        QVector<Variant> args{QString::fromUtf8(row.name)};
        EXPECT_TRUE(sameVariant(bystander->call(QStringLiteral("Echo"), args), QString::fromUtf8(row.name)));
        auto fresh = open();
        EXPECT_TRUE(sameVariant(fresh->call(QStringLiteral("Echo"), args), QString::fromUtf8(row.name)));
    }
}

TEST_F(BadInputTest, SilentClientIsDroppedAfterTheHelloTimeout)
{
    ServerOptions options = defaultOptions();
    options.helloTimeoutMs = 200;
    startServer(options);
    // Not one byte is sent, so the only reply that can come is the server's own timeout message.
    const Exchange e = exchange(port(), QByteArray(), 1);
    EXPECT_EQ(e.replies, QStringList{QStringLiteral("Tiempo de espera agotado esperando la petición")});
    EXPECT_TRUE(e.closed);
    auto c = open();
    QVector<Variant> args{int32_t(1)};
    EXPECT_TRUE(sameVariant(c->call(QStringLiteral("Echo"), args), int32_t(1)));
}

TEST_F(BadInputTest, IdleTimeoutClosesQuietlyBetweenRequests)
{
    ServerOptions options = defaultOptions();
    options.idleTimeoutMs = 100;
    startServer(options);
    // The long settle time leaves room for the hang-up on a slow machine. It costs nothing when
    // all goes well, because the wait ends as soon as the socket disconnects.
    const Exchange e = exchange(port(), frame(helloBody()), 1, 10'000);
    EXPECT_EQ(e.replies, QStringList{QStringLiteral("ok")}); // no unasked-for timeout reply follows
    EXPECT_TRUE(e.closed);

    auto c = open();
    // Waiting until the server has ended both sessions makes the next error certain: without it
    // the call could still be answered before the 100 ms are over.
    EXPECT_EQ(m_service.waitClosed(2), 2); // the raw connection's session and c's have ended
    QVector<Variant> args{int32_t(1)};
    EXPECT_EQ(errorOf([&] { c->call(QStringLiteral("Echo"), args); }),
              QStringLiteral("Servidor %1: el servidor cerró la conexión en la llamada Echo").arg(classicDescription()));
}

TEST_F(BadInputTest, ClientsThatVanishMidRequestLeaveNoTrace)
{
    // The client leaves at three points: before any byte, after three of the four header bytes,
    // and after a whole header with six bytes of the hello body.
    for (const QByteArray &bytes : {QByteArray(), QByteArray::fromHex("000010"), frame(helloBody()).left(10)}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(socket.waitForConnected(10'000));
        socket.write(bytes);
        socket.waitForBytesWritten(10'000);
        // abort() drops the connection at once and discards unsent data, which is why the bytes
        // are flushed first.
        socket.abort();
    }
    auto c = open();
    QVector<Variant> args{int32_t(2)};
    EXPECT_TRUE(sameVariant(c->call(QStringLiteral("Echo"), args), int32_t(2)));
}

} // namespace
