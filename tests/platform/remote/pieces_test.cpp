// A fetch whose answer travels in pieces, against a real server on the loopback: order, frame
// limits on both sides, failures on the way, and a server that waits for a slow reader.

#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "testservice.h"

#include <QFile>

using namespace remote;
using namespace remotetest;
using rtl::Variant;

namespace {

// This process's peak resident memory since the last resetPeak(), in bytes (-1: not known here).
qint64 peakBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

class PiecesTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ServerOptions options = defaultOptions();
        options.maxFrameSize = kFrame;
        startServer(options);
    }

    static QVector<ParamValue> parts(int count, int size, int failAt = 0)
    {
        return {{QStringLiteral("COUNT"), 3, Variant(int32_t(count))},
                {QStringLiteral("SIZE"), 3, Variant(int32_t(size))},
                {QStringLiteral("FAILAT"), 3, Variant(int32_t(failAt))}};
    }

    // Every piece of the answer, in the order it came.
    static QList<QByteArray> fetchAll(TRemoteConnection &c, const QVector<ParamValue> &params)
    {
        QList<QByteArray> pieces;
        c.fetchPieces(QStringLiteral("DtsPPartes"), QString(), params, [&](QByteArray &&piece) { pieces.append(piece); });
        return pieces;
    }

    static constexpr qint64 kFrame = 4096;
};

TEST_F(PiecesTest, EveryPieceArrivesInOrderEachInAFrameWithinTheLimit)
{
    auto c = open();
    const struct {
        const char *name;
        int count;
        int size;
    } cases[] = {
        {"one piece: the plain reply", 1, 100},
        {"many pieces, each near the frame limit", 40, int(kFrame - kFetchReplyOverhead)},
        {"a thousand small pieces", 1000, 10},
        {"no piece at all: empty data", 0, 0},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        const QList<QByteArray> pieces = fetchAll(*c, parts(t.count, t.size));
        ASSERT_EQ(pieces.size(), std::max(t.count, 1));
        for (int k = 1; k <= t.count; ++k) {
            EXPECT_TRUE(pieces[k - 1].startsWith(QByteArray::number(k) + '|')) << k;
            EXPECT_EQ(pieces[k - 1].size(), std::max<qsizetype>(t.size, QByteArray::number(k).size() + 1));
        }
        if (t.count == 0) {
            EXPECT_TRUE(pieces[0].isEmpty());
        }
        // The frame limit leaves room for the rest of the reply around each piece.
        EXPECT_EQ(m_service.pieceBytes(), kFrame - kFetchReplyOverhead);
    }
    QVector<Variant> args{Variant(int32_t(7))};
    EXPECT_EQ(c->call(QStringLiteral("Echo"), args).toInt(), 7); // the answers left nothing behind
}

TEST_F(PiecesTest, AnAnswerOfSeveralPiecesIsRefusedToAFetchThatReadsOneFrame)
{
    auto c = open();
    EXPECT_EQ(c->fetch(QStringLiteral("DtsPPartes"), QString(), parts(1, 300)).size(), 300);
    EXPECT_EQ(errorOf([&] { c->fetch(QStringLiteral("DtsPPartes"), QString(), parts(2, 300)); }),
              QStringLiteral(
                  "Respuesta demasiado grande: no cabe en una trama de 4096 bytes y el cliente no la recibe por partes"));
    EXPECT_TRUE(c->Connected());
    // Such a fetch may still have one piece as large as the frame allows.
    EXPECT_EQ(m_service.pieceBytes(), kFrame - kFetchReplyOverhead);
    EXPECT_EQ(fetchAll(*c, parts(3, 300)).size(), 3);
}

// Pieces smaller than the frame: a fetch in pieces is cut to the piece size, a plain fetch may
// still fill its one frame, so an answer between the two comes whole to either.
TEST_F(PiecesTest, APlainFetchLargerThanAPieceButWithinTheFrameComesWhole)
{
    ServerOptions options = defaultOptions();
    options.maxFrameSize = kFrame;
    options.fetchPieceBytes = 512;
    startServer(options);
    auto c = open();
    const int size = int(kFrame - kFetchReplyOverhead);
    EXPECT_EQ(c->fetch(QStringLiteral("DtsPPartes"), QString(), parts(1, size)).size(), size);
    EXPECT_EQ(m_service.pieceBytes(), kFrame - kFetchReplyOverhead);
    EXPECT_EQ(fetchAll(*c, parts(3, 300)).size(), 3);
    EXPECT_EQ(m_service.pieceBytes(), 512);
}

TEST_F(PiecesTest, APieceAboveTheServersFrameLimitEndsTheAnswerWithAClearError)
{
    auto c = open();
    Reply reply;
    reply.id = 2;
    reply.more = true;
    reply.data = QByteArray(5000, 'b');
    QList<QByteArray> got;
    const QString error = errorOf([&] {
        c->fetchPieces(QStringLiteral("DtsPPartes"), QString(), parts(3, 5000), [&](QByteArray &&p) { got.append(p); });
    });
    EXPECT_EQ(error, QStringLiteral("Respuesta demasiado grande: parte 1: Trama de %1 bytes: supera el límite de 4096 bytes")
                         .arg(encodeReply(Op::Fetch, reply).size()));
    EXPECT_TRUE(got.isEmpty());
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(fetchAll(*c, parts(2, 10)).size(), 2);
}

TEST_F(PiecesTest, APieceAboveTheClientsOwnLimitIsRefusedAndClosesTheConnection)
{
    auto c = open();
    c->setMaxFrameSize(2048);
    QList<QByteArray> got;
    const QString error = errorOf([&] {
        c->fetchPieces(QStringLiteral("DtsPPartes"), QString(), parts(3, 3000), [&](QByteArray &&p) { got.append(p); });
    });
    Reply reply;
    reply.id = 2;
    reply.more = true;
    reply.data = QByteArray(3000, 'b');
    EXPECT_EQ(error,
              QStringLiteral("Servidor %1: respuesta demasiado grande en la consulta al proveedor DtsPPartes: Trama de %2 "
                             "bytes: supera el límite de 2048 bytes")
                  .arg(classicDescription())
                  .arg(encodeReply(Op::Fetch, reply).size()));
    EXPECT_TRUE(got.isEmpty());
    EXPECT_FALSE(c->Connected());
}

TEST_F(PiecesTest, AFailureOnTheWayReachesTheCallerAfterThePiecesSentAndTheConnectionServesOn)
{
    auto c = open();
    QList<QByteArray> got;
    const QString error = errorOf([&] {
        c->fetchPieces(QStringLiteral("DtsPPartes"), QString(), parts(10, 100, 4), [&](QByteArray &&p) { got.append(p); });
    });
    EXPECT_EQ(error, QStringLiteral("Fallo tras la parte 4"));
    // The fourth piece was still held back when the service failed: three went out.
    ASSERT_EQ(got.size(), 3);
    EXPECT_TRUE(got[2].startsWith("3|"));
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(fetchAll(*c, parts(2, 10)).size(), 2);
}

TEST_F(PiecesTest, AHandlerThatFailsWhileMoreIsComingClosesTheConnection)
{
    auto c = open();
    int calls = 0;
    const QString error = errorOf([&] {
        c->fetchPieces(QStringLiteral("DtsPPartes"), QString(), parts(5, 100), [&](QByteArray &&) {
            ++calls;
            throw rtl::EDatabaseError(QStringLiteral("Paquete de datos no válido: la pieza no se lee"));
        });
    });
    EXPECT_EQ(error, QStringLiteral("Paquete de datos no válido: la pieza no se lee"));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(c->Connected()); // the other pieces would be read as the answers of later calls

    // The same failure on the last piece leaves nothing unread: the connection stays.
    EXPECT_EQ(errorOf([&] {
                  c->Open();
                  c->fetchPieces(QStringLiteral("DtsPPartes"), QString(), parts(1, 100),
                                 [](QByteArray &&) { throw rtl::EDatabaseError(QStringLiteral("no")); });
              }),
              QStringLiteral("no"));
    EXPECT_TRUE(c->Connected());
}

TEST_F(PiecesTest, NeitherSideHoldsTheAnswerWhole)
{
    ServerOptions options = defaultOptions();
    options.maxFrameSize = 2 << 20;
    options.fetchPieceBytes = 1 << 20;
    startServer(options);
    auto c = open();
    if (!resetPeak() || peakBytes() < 0)
        GTEST_SKIP() << "/proc/self/clear_refs o VmHWM no disponibles";
    const qint64 before = peakBytes();
    // 256 pieces of 1 MiB through client and server of this one process.
    qint64 bytes = 0;
    int count = 0;
    c->fetchPieces(QStringLiteral("DtsPPartes"), QString(), parts(256, 1 << 20), [&](QByteArray &&piece) {
        bytes += piece.size();
        ++count;
    });
    EXPECT_EQ(count, 256);
    EXPECT_EQ(bytes, qint64(256) << 20);
#ifndef QANTOR_SANITIZE
    // Under AddressSanitizer every freed piece stays resident in its quarantine (up to 256 MB).
    EXPECT_LT(peakBytes() - before, qint64(48) << 20);
#endif
}

TEST_F(PiecesTest, TheServerWaitsForASlowReaderInsteadOfQueueingTheAnswer)
{
    ServerOptions options = defaultOptions();
    options.maxFrameSize = 1 << 20;
    options.fetchPieceBytes = 64 * 1024;
    options.writeTimeoutMs = 500;
    startServer(options);
    auto c = open();
    // 100,000 pieces of 64 KiB (6.5 GB) asked for; the reader takes the first and then sleeps
    // past the server's write timeout.
    const QString error = errorOf([&] {
        c->fetchPieces(QStringLiteral("DtsPPartes"), QString(), parts(100'000, 64 * 1024), [&](QByteArray &&) {
            if (m_service.waitPieceFailure().isEmpty())
                ADD_FAILURE() << "the server never stopped writing";
        });
    });
    // What the service got through is what the socket buffers hold, not the answer.
    EXPECT_LT(m_service.piecesWritten(), 1000);
    EXPECT_EQ(m_service.waitPieceFailure(), QStringLiteral("remote I/O failure"));
    EXPECT_TRUE(error.contains(QStringLiteral("el servidor cerró la conexión"))
                || error.contains(QStringLiteral("fallo de comunicación")))
        << error.toStdString();
    EXPECT_FALSE(c->Connected());
}

} // namespace
