#include "platform/remote/cbor_p.h"

#include "platform/remote/errors.h"

#include <limits>

namespace remote::detail {

namespace {
// Nesting the reader may skip through in an unknown value.
constexpr int kMaxSkipDepth = 64;

QString cborErrorText(QCborError error)
{
    switch (error.c) {
    case QCborError::EndOfFile: return QStringLiteral("datos truncados");
    case QCborError::DataTooLarge: return QStringLiteral("longitud declarada mayor que los datos");
    case QCborError::InvalidUtf8String: return QStringLiteral("texto UTF-8 no válido");
    case QCborError::NestingTooDeep: return QStringLiteral("anidamiento demasiado profundo");
    default: return QStringLiteral("CBOR mal formado (%1)").arg(error.toString());
    }
}
} // namespace

void CborReader::fail(const QString &detail) const
{
    throw EProtocolError(detail);
}

// Qt's reader records an error without throwing. Calling this around each step turns the record
// into an exception before a default value can be used.
void CborReader::check()
{
    if (m_reader.lastError() != QCborError::NoError)
        fail(cborErrorText(m_reader.lastError()));
}

// Joins the chunks of a string. Text is returned; bytes are appended to `*bytes`, which must not
// be null when `text` is false. The loop runs until EndOfString even for a string in one piece,
// since that status is what moves the cursor past it.
QString CborReader::readString(const QString &what, bool text, QByteArray *bytes)
{
    check();
    if (text ? !m_reader.isString() : !m_reader.isByteArray())
        fail(QStringLiteral("%1: se esperaba %2").arg(what, text ? QStringLiteral("un texto") : QStringLiteral("bytes")));
    QString result;
    for (;;) {
        if (text) {
            auto chunk = m_reader.readString();
            if (chunk.status == QCborStreamReader::Error)
                break;
            if (chunk.status == QCborStreamReader::EndOfString)
                return result;
            result += chunk.data;
        } else {
            auto chunk = m_reader.readByteArray();
            if (chunk.status == QCborStreamReader::Error)
                break;
            if (chunk.status == QCborStreamReader::EndOfString)
                return result;
            *bytes += chunk.data;
        }
    }
    // The reader may report a bad UTF-8 sequence through the chunk status alone.
    if (text && (m_reader.lastError() == QCborError::NoError || m_reader.lastError() == QCborError::InvalidUtf8String))
        fail(QStringLiteral("%1: texto UTF-8 no válido").arg(what));
    // A recorded parser error gives the more exact message; the line after it covers an error
    // status that left no record.
    check();
    fail(QStringLiteral("%1: datos truncados").arg(what));
}

QString CborReader::readText(const QString &what)
{
    return readString(what, true, nullptr);
}

QByteArray CborReader::readBytes(const QString &what)
{
    QByteArray bytes;
    readString(what, false, &bytes);
    return bytes;
}

bool CborReader::byteSpan(const QString &what, qsizetype &start, qsizetype &length)
{
    check();
    if (!m_reader.isByteArray())
        fail(QStringLiteral("%1: se esperaba bytes").arg(what));
    // A string in chunks has no total length up front, and chunk heads lie between its bytes, so
    // no single span can describe it.
    if (!m_reader.isLengthKnown())
        return false;
    // Compared as unsigned before the cast below, so a huge declared length cannot turn negative.
    const quint64 declared = m_reader.length();
    if (declared > quint64(m_data.size()))
        fail(QStringLiteral("%1: datos truncados").arg(what));
    m_reader.next();
    check();
    length = qsizetype(declared);
    // Counts back from the cursor, which must already be past the string: at offset 15 with length
    // 10, the bytes start at 5.
    start = qsizetype(m_reader.currentOffset()) - length;
    return true;
}

bool CborReader::isText()
{
    check();
    return m_reader.isString();
}

bool CborReader::isBytes()
{
    check();
    return m_reader.isByteArray();
}

quint64 CborReader::readUnsigned(const QString &what, quint64 max)
{
    check();
    // Tested before the type, so that a negative or too large integer is reported as out of range
    // and only a non-integer gets the type message.
    if (m_reader.isNegativeInteger() || (m_reader.isUnsignedInteger() && m_reader.toUnsignedInteger() > max)) {
        fail(QStringLiteral("%1: valor fuera de rango").arg(what));
    }
    if (!m_reader.isUnsignedInteger())
        fail(QStringLiteral("%1: se esperaba un entero").arg(what));
    const quint64 value = m_reader.toUnsignedInteger();
    m_reader.next();
    check();
    return value;
}

qint64 CborReader::readSigned(const QString &what, qint64 min, qint64 max)
{
    check();
    qint64 value = 0;
    bool inRange = false;
    if (m_reader.isUnsignedInteger()) {
        const quint64 u = m_reader.toUnsignedInteger();
        // Needs `max` to be zero or more: cast to unsigned, -1 would become the largest limit.
        inRange = u <= static_cast<quint64>(max);
        value = inRange ? static_cast<qint64>(u) : 0;
    } else if (m_reader.isNegativeInteger()) {
        // CBOR stores -1 - n; the reader hands back n + 1, and 0 for -2^64.
        const quint64 magnitude = static_cast<quint64>(m_reader.toNegativeInteger());
        // Adding 1 before negating avoids overflow at the lowest qint64. For -128 it gives 127 + 1
        // = 128.
        const quint64 limit = min < 0 ? static_cast<quint64>(-(min + 1)) + 1 : 0; // |min|
        inRange = magnitude != 0 && magnitude <= limit;
        // Unsigned subtraction wraps, so 5 becomes -5 and 2^63 becomes the lowest qint64, which a
        // signed negation could not produce.
        value = inRange ? static_cast<qint64>(0 - magnitude) : 0;
    } else {
        fail(QStringLiteral("%1: se esperaba un entero").arg(what));
    }
    if (!inRange)
        fail(QStringLiteral("%1: valor fuera de rango").arg(what));
    m_reader.next();
    check();
    return value;
}

// Takes the three CBOR float widths, each of which fits a double exactly. An integer item is
// refused, even where its value would fit.
double CborReader::readFloat(const QString &what)
{
    check();
    double value = 0;
    if (m_reader.isDouble())
        value = m_reader.toDouble();
    else if (m_reader.isFloat())
        value = m_reader.toFloat();
    else if (m_reader.isFloat16())
        value = m_reader.toFloat16();
    else
        fail(QStringLiteral("%1: se esperaba un número de coma flotante").arg(what));
    m_reader.next();
    check();
    return value;
}

bool CborReader::readBool(const QString &what)
{
    check();
    if (!m_reader.isBool())
        fail(QStringLiteral("%1: se esperaba un valor lógico").arg(what));
    const bool value = m_reader.toBool();
    m_reader.next();
    check();
    return value;
}

void CborReader::enterArray(const QString &what)
{
    check();
    if (!m_reader.isArray())
        fail(QStringLiteral("%1: se esperaba una lista").arg(what));
    m_reader.enterContainer();
    check();
}

void CborReader::enterMap(const QString &what)
{
    check();
    if (!m_reader.isMap())
        fail(QStringLiteral("%1: se esperaba un mapa").arg(what));
    m_reader.enterContainer();
    check();
}

bool CborReader::hasNext()
{
    check();
    const bool more = m_reader.hasNext();
    // Without this second check a parse error could pass for the end of the container, and a
    // damaged list would look like a shorter one.
    check();
    return more;
}

void CborReader::leave()
{
    check();
    m_reader.leaveContainer();
    check();
}

void CborReader::skip()
{
    check();
    // The limit makes a too deeply nested value end in an error instead of recursing without
    // bound.
    m_reader.next(kMaxSkipDepth);
    check();
}

void CborReader::expectEnd()
{
    check();
    if (m_reader.currentOffset() != m_data.size())
        fail(QStringLiteral("bytes sobrantes tras el valor: %1").arg(m_data.size() - m_reader.currentOffset()));
}

} // namespace remote::detail
