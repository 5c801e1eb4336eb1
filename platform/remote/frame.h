#pragma once
// Framing of the wire protocol: a 4-byte big-endian body length followed by that many bytes holding
// one CBOR value. A length above the receiver's limit is refused before any of the body is read.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace remote {

constexpr int kFrameHeaderSize = 4;
// Default largest frame body either side accepts. It bounds one frame only: a fetch's answer of any
// size travels as a sequence of pieces, each in a frame of its own.
constexpr qint64 kDefaultMaxFrameSize = 64LL * 1024 * 1024;
// Size a fetch's pieces are cut to (when the frame limit leaves room for it): large enough that
// framing costs nothing, small enough that neither side holds much of a long answer at once.
constexpr qint64 kDefaultFetchPieceBytes = 1024LL * 1024;
// Bytes a fetch reply's frame body adds around its piece: the map, the id, the key, the bytes' head.
constexpr qint64 kFetchReplyOverhead = 32;
// Largest frame body a server reads before the client has logged in: enough for hello and a login,
// so that an anonymous client cannot make the server hold large buffers.
constexpr qint64 kDefaultPreLoginMaxFrameSize = 64 * 1024;
// Largest limit that may be configured: a frame body must fit in one QByteArray.
constexpr qint64 kMaxFrameSizeCeiling = 1024LL * 1024 * 1024;

// Protocol version a client announces in its hello and a server accepts.
constexpr int kProtocolVersion = 1;

// The body length stored in a 4-byte header.
quint32 frameLength(const char *header);
// Header and body in one buffer, ready for a single write.
QByteArray makeFrame(const QByteArray &body);

// "Trama de 70000000 bytes: supera el límite de 67108864 bytes"
QString frameTooLargeText(qint64 length, qint64 limit);

// Splits a byte stream into frame bodies as the bytes arrive.
class FrameBuffer {
public:
    explicit FrameBuffer(qint64 maxFrameSize = kDefaultMaxFrameSize);

    void append(const QByteArray &bytes);
    void append(const char *data, qsizetype size);
    // The next complete body, or nothing until more bytes arrive. Raises EProtocolError as soon as a
    // header announces a body above the limit.
    std::optional<QByteArray> takeFrame();
    // Bytes received but not yet returned as a frame.
    qsizetype pendingBytes() const { return m_buffer.size() - m_offset; }

private:
    qint64 m_max;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
};

} // namespace remote
