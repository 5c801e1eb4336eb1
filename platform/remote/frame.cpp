/*
 * Builds length-prefixed frames and splits a byte stream back into their bodies. Received bytes
 * enter a FrameBuffer through append; takeFrame must then be called until it returns nothing,
 * since one append may complete several frames. An offset marks what was already handed out, and
 * the next append drops those bytes.
 */
#include "platform/remote/frame.h"

#include "platform/remote/errors.h"

#include <QtEndian>

namespace remote {

quint32 frameLength(const char *header)
{
    return qFromBigEndian<quint32>(header);
}

QByteArray makeFrame(const QByteArray &body)
{
    QByteArray frame(kFrameHeaderSize + body.size(), Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
    memcpy(frame.data() + kFrameHeaderSize, body.constData(), body.size());
    return frame;
}

QString frameTooLargeText(qint64 length, qint64 limit)
{
    return QStringLiteral("Trama de %1 bytes: supera el límite de %2 bytes").arg(length).arg(limit);
}

FrameBuffer::FrameBuffer(qint64 maxFrameSize) : m_max(qBound<qint64>(0, maxFrameSize, kMaxFrameSizeCeiling)) {}

void FrameBuffer::append(const QByteArray &bytes)
{
    append(bytes.constData(), bytes.size());
}

void FrameBuffer::append(const char *data, qsizetype size)
{
    // Drop what was already handed out before growing, so a long stream does not accumulate.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data, size);
}

std::optional<QByteArray> FrameBuffer::takeFrame()
{
    if (pendingBytes() < kFrameHeaderSize)
        return std::nullopt;
    const qint64 length = frameLength(m_buffer.constData() + m_offset);
    // The offset does not move when this raises, so a further call meets the same header and
    // raises again.
    if (length > m_max)
        throw EProtocolError(frameTooLargeText(length, m_max));
    if (pendingBytes() - kFrameHeaderSize < length)
        return std::nullopt;
    QByteArray body = m_buffer.mid(m_offset + kFrameHeaderSize, length);
    // With a 3-byte body at offset 0 the offset becomes 7, where the next header starts.
    m_offset += kFrameHeaderSize + length;
    return body;
}

} // namespace remote
