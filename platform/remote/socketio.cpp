#include "platform/remote/socketio_p.h"

#include "platform/remote/frame.h"

#include <QAbstractSocket>

#include <algorithm>
#include <limits>

namespace remote::detail {

// The socket waits take -1 as no limit, so only a deadline that is forever may give it; an expired
// one gives 0, and one beyond the int range is cut to the largest int.
int waitMs(const QDeadlineTimer &deadline)
{
    if (deadline.isForever())
        return -1;
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

QString socketErrorText(const QAbstractSocket &socket)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("conexión rechazada");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("el otro extremo cerró la conexión");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("equipo no encontrado");
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("tiempo de espera agotado");
    case QAbstractSocket::NetworkError: return QStringLiteral("error de red (%1)").arg(socket.errorString());
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("fallo en la negociación TLS (%1)").arg(socket.errorString());
    default: return socket.errorString();
    }
}

namespace {

// First step of a frame body's buffer; each later step doubles what has arrived.
constexpr qint64 kReadStep = 64 * 1024;

// Why a wait for more bytes ended without any.
[[noreturn]] void failWait(QAbstractSocket &socket, const QDeadlineTimer &deadline)
{
    // A lost connection with no error recorded, or with one left by a timed-out wait, still counts
    // as Closed; other errors stay SocketError.
    if (socket.state() != QAbstractSocket::ConnectedState) {
        if (socket.error() == QAbstractSocket::RemoteHostClosedError || socket.error() == QAbstractSocket::UnknownSocketError
            || socket.error() == QAbstractSocket::SocketTimeoutError)
            throw IoFailure(IoFailure::Closed, socketErrorText(socket));
        throw IoFailure(IoFailure::SocketError, socketErrorText(socket));
    }
    if (deadline.hasExpired() || socket.error() == QAbstractSocket::SocketTimeoutError)
        throw IoFailure(IoFailure::Timeout, QStringLiteral("tiempo de espera agotado"));
    throw IoFailure(IoFailure::SocketError, socketErrorText(socket));
}

void readExactly(QAbstractSocket &socket, char *data, qint64 size, const QDeadlineTimer &deadline)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = socket.read(data + done, size - done);
        if (n < 0)
            throw IoFailure(IoFailure::SocketError, socketErrorText(socket));
        done += n;
        if (done == size)
            break;
        // Waits only after a read that gave nothing: with 5 of 12 bytes in hand it reads again
        // first. Bytes already buffered are taken even when the deadline has passed.
        if (n == 0 && (deadline.hasExpired() || !socket.waitForReadyRead(waitMs(deadline))) && socket.bytesAvailable() == 0)
            failWait(socket, deadline);
    }
}

} // namespace

QByteArray readFrame(QAbstractSocket &socket, qint64 maxSize, QDeadlineTimer firstByte, int frameTimeoutMs,
                     BodyBuffer buffer)
{
    while (socket.bytesAvailable() == 0) {
        if (firstByte.hasExpired() || !socket.waitForReadyRead(waitMs(firstByte))) {
            if (socket.bytesAvailable() > 0)
                break;
            failWait(socket, firstByte);
        }
    }
    const QDeadlineTimer frameDeadline(frameTimeoutMs);
    try {
        char header[kFrameHeaderSize];
        readExactly(socket, header, kFrameHeaderSize, frameDeadline);
        const qint64 length = frameLength(header);
        if (length > maxSize)
            throw IoFailure(IoFailure::TooLarge, frameTooLargeText(length, maxSize), length);
        if (buffer == BodyBuffer::AsAnnounced) {
            QByteArray body(length, Qt::Uninitialized);
            readExactly(socket, body.data(), length, frameDeadline);
            return body;
        }
        // The buffer grows with what arrives, not with what the header announces: a peer that
        // announces a large frame and sends nothing costs nothing.
        QByteArray body;
        while (body.size() < length) {
            const qsizetype done = body.size();
            const qsizetype step = qsizetype(std::min<qint64>(length - done, std::max<qint64>(kReadStep, done)));
            body.resize(done + step);
            readExactly(socket, body.data() + done, step, frameDeadline);
        }
        return body;
    } catch (IoFailure &failure) {
        failure.begun = true;
        throw;
    }
}

void writeFrame(QAbstractSocket &socket, const QByteArray &frame, int timeoutMs)
{
    writeFrame(socket, {QByteArrayView(frame)}, timeoutMs);
}

void writeFrame(QAbstractSocket &socket, std::initializer_list<QByteArrayView> parts, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (const QByteArrayView part : parts) {
        for (qsizetype at = 0; at < part.size();) {
            const qsizetype n = std::min<qsizetype>(part.size() - at, kWriteSliceBytes);
            if (socket.write(part.data() + at, n) != n)
                throw IoFailure(IoFailure::SocketError, socketErrorText(socket));
            at += n;
            // Hand the bytes to the kernel at once; waiting is only needed when its buffer is full.
            socket.flush();
            while (socket.bytesToWrite() > 0) {
                if ((deadline.hasExpired() || !socket.waitForBytesWritten(waitMs(deadline))) && socket.bytesToWrite() > 0)
                    failWait(socket, deadline);
            }
        }
    }
}

} // namespace remote::detail
