#include "platform/remote/variantcodec.h"

#include "platform/remote/cbor_p.h"
#include "platform/remote/errors.h"

#include <QCborStreamWriter>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace remote {

using namespace rtl;

namespace {

// Matches only arrays whose elements are variants; an array of another element type has a
// different code and ends in the default branch, which refuses it.
constexpr uint16_t kArrayType = varArray | varVariant;

bool hasUnpairedSurrogate(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 == n || !text.at(i + 1).isLowSurrogate())
                return true;
            // Steps over the low half of a valid pair, which would otherwise be taken for a lone
            // one. D83D DE00 passes, while DE00 D83D is reported at its first unit.
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// CBOR text is UTF-8, which cannot hold a lone surrogate. Such text goes as a byte string of
// little-endian UTF-16 units instead, so that it arrives unchanged: "A" followed by D800 becomes
// 41 00 00 D8.
void writeText(QCborStreamWriter &writer, const QString &text)
{
    if (!hasUnpairedSurrogate(text)) {
        writer.append(QStringView(text));
        return;
    }
    QByteArray units(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), units.data() + 2 * i);
    writer.append(units);
}

// The CBOR type of the item tells the two forms of writeText apart, with no flag of its own. A
// byte string of 4 bytes gives 2 UTF-16 units; an odd count cannot be split into units and is
// refused.
QString readTextValue(detail::CborReader &reader, const QString &what)
{
    if (!reader.isBytes())
        return reader.readText(what);
    const QByteArray units = reader.readBytes(what);
    if (units.size() % 2 != 0)
        reader.fail(QStringLiteral("%1: texto UTF-16 de longitud impar").arg(what));
    QString text(units.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(units.constData() + 2 * i));
    return text;
}

void write(QCborStreamWriter &writer, const Variant &value, int depth)
{
    const uint16_t type = value.type();
    if (type == varEmpty || type == varNull) {
        writer.startArray(1);
        writer.append(quint64(type));
        writer.endArray();
        return;
    }
    if (type == kArrayType && depth >= kMaxVariantDepth)
        throw EProtocolError(QStringLiteral("listas de variantes anidadas en más de %1 niveles").arg(kMaxVariantDepth));

    writer.startArray(2);
    writer.append(quint64(type));
    switch (type) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: writer.append(qint64(value.toInt64())); break;
    case varUInt64:
        // The variant's own text of a 64-bit unsigned value is exact where a signed cast is not.
        writer.append(quint64(value.toString().toULongLong()));
        break;
    case varSingle: writer.append(float(value.toDouble())); break;
    case varDouble: writer.append(value.toDouble()); break;
    case varDate:
        // toDate() refuses serials outside years 1..9999; the wire carries whatever the variant holds.
        writer.append(value.toDouble());
        break;
    case varCurrency: writer.append(qint64(value.toCurrency().scaled)); break;
    case varBoolean: writer.append(value.toBool()); break;
    case varOleStr:
    case varUString: writeText(writer, value.toString()); break;
    case kArrayType: {
        const QVector<Variant> items = value.arrayItems();
        writer.startArray(quint64(items.size()));
        for (const Variant &item : items)
            write(writer, item, depth + 1);
        writer.endArray();
        break;
    }
    default: throw EProtocolError(QStringLiteral("variante de tipo %1: no se puede transmitir").arg(type));
    }
    writer.endArray();
}

Variant read(detail::CborReader &reader, int depth)
{
    reader.enterArray(QStringLiteral("variante"));
    if (!reader.hasNext())
        reader.fail(QStringLiteral("variante: falta el tipo"));
    const auto type = static_cast<uint16_t>(reader.readUnsigned(QStringLiteral("tipo de variante"), 0xFFFF));
    const QString what = QStringLiteral("variante de tipo %1").arg(type);

    if (type == varEmpty || type == varNull) {
        if (reader.hasNext())
            reader.fail(QStringLiteral("%1: no lleva valor").arg(what));
        reader.leave();
        return type == varNull ? Variant::Null() : Variant();
    }
    if (!reader.hasNext())
        reader.fail(QStringLiteral("%1: falta el valor").arg(what));

    Variant result;
    switch (type) {
    case varSmallint: result = Variant(int16_t(reader.readSigned(what, INT16_MIN, INT16_MAX))); break;
    case varInteger: result = Variant(int32_t(reader.readSigned(what, INT32_MIN, INT32_MAX))); break;
    case varShortInt: result = Variant(int8_t(reader.readSigned(what, INT8_MIN, INT8_MAX))); break;
    case varByte: result = Variant(uint8_t(reader.readUnsigned(what, UINT8_MAX))); break;
    case varWord: result = Variant(uint16_t(reader.readUnsigned(what, UINT16_MAX))); break;
    case varLongWord: result = Variant(uint32_t(reader.readUnsigned(what, UINT32_MAX))); break;
    case varInt64: result = Variant(int64_t(reader.readSigned(what, INT64_MIN, INT64_MAX))); break;
    case varUInt64: result = Variant(uint64_t(reader.readUnsigned(what, UINT64_MAX))); break;
    case varSingle: {
        const double d = reader.readFloat(what);
        if (!std::isnan(d) && double(float(d)) != d)
            reader.fail(QStringLiteral("%1: valor fuera de rango").arg(what));
        result = Variant(float(d));
        break;
    }
    case varDouble: result = Variant(reader.readFloat(what)); break;
    case varDate: result = Variant::date(reader.readFloat(what)); break;
    case varCurrency: result = Variant(Currency{reader.readSigned(what, INT64_MIN, INT64_MAX)}); break;
    case varBoolean: result = Variant(reader.readBool(what)); break;
    case varOleStr: result = Variant::oleStr(readTextValue(reader, what)); break;
    case varUString: result = Variant(readTextValue(reader, what)); break;
    case kArrayType: {
        if (depth >= kMaxVariantDepth)
            reader.fail(QStringLiteral("listas de variantes anidadas en más de %1 niveles").arg(kMaxVariantDepth));
        QVector<Variant> items;
        reader.enterArray(what);
        while (reader.hasNext())
            items.append(read(reader, depth + 1));
        reader.leave();
        result = Variant::array(items);
        break;
    }
    default: reader.fail(QStringLiteral("tipo de variante desconocido: %1").arg(type));
    }
    if (reader.hasNext())
        reader.fail(QStringLiteral("%1: elementos de más").arg(what));
    reader.leave();
    return result;
}

} // namespace

void writeVariant(QCborStreamWriter &writer, const Variant &value)
{
    write(writer, value, 0);
}

Variant readVariant(detail::CborReader &reader)
{
    return read(reader, 0);
}

QByteArray encodeVariant(const Variant &value)
{
    QByteArray bytes;
    QCborStreamWriter writer(&bytes);
    writeVariant(writer, value);
    return bytes;
}

Variant decodeVariant(const QByteArray &cbor)
{
    detail::CborReader reader(cbor);
    Variant value = readVariant(reader);
    // Bytes after the variant are an error here, since the array should hold nothing else.
    // readVariant leaves them alone because in a larger stream more items may follow.
    reader.expectEnd();
    return value;
}

} // namespace remote
