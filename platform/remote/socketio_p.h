#pragma once
// Blocking frame input and output on a connected socket, for threads with or without an event loop.
// Every wait is bounded by a deadline; a failure is reported as IoFailure, which the client and the
// server each turn into their own message.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <exception>
#include <initializer_list>

class QAbstractSocket;

namespace remote::detail {

class IoFailure : public std::exception {
public:
    enum Kind { Timeout, Closed, SocketError, TooLarge };
    IoFailure(Kind kind, QString detail, qint64 length = 0) : kind(kind), detail(std::move(detail)), length(length) {}
    const char *what() const noexcept override { return "remote I/O failure"; }

    Kind kind;
    QString detail;     // Spanish description of a socket error
    qint64 length;      // the announced body length, for TooLarge
    bool begun = false; // some of the frame had arrived
};

// How a frame body's buffer is allocated. GrowWithArrival (a server reading anyone's requests): in
// steps that follow what has arrived, so a peer announcing a large frame and sending nothing costs
// nothing. AsAnnounced (a client reading its server's replies, already bounded by its own limit):
// at once, so that a large reply is read straight into its final buffer without regrowing.
enum class BodyBuffer { GrowWithArrival, AsAnnounced };

// Reads one frame body. The first byte must arrive before `firstByte`; once it has, the whole frame
// must arrive within `frameTimeoutMs` (-1: no limit). A header above `maxSize` raises TooLarge
// before any of the body is read.
QByteArray readFrame(QAbstractSocket &socket, qint64 maxSize, QDeadlineTimer firstByte, int frameTimeoutMs,
                     BodyBuffer buffer = BodyBuffer::GrowWithArrival);
// Writes a frame (header included) and waits until the socket has handed it to the network,
// within `timeoutMs` for the whole frame.
void writeFrame(QAbstractSocket &socket, const QByteArray &frame, int timeoutMs);
// The same for a frame whose bytes are `parts` one after the other. The socket keeps a copy of
// what it has not yet handed to the network, so it is given at most kWriteSliceBytes at a time,
// each slice once the one before has gone: a large frame costs no second copy of itself.
constexpr qsizetype kWriteSliceBytes = 256 * 1024;
void writeFrame(QAbstractSocket &socket, std::initializer_list<QByteArrayView> parts, int timeoutMs);

// The socket's last error in Spanish ("conexión rechazada", "el otro extremo cerró la conexión").
QString socketErrorText(const QAbstractSocket &socket);

// Milliseconds left before `deadline` as the socket waits take them (-1: no limit).
int waitMs(const QDeadlineTimer &deadline);

} // namespace remote::detail
