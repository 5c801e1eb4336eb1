#include "platform/db/datapacket.h"

#include "platform/db/datapacket_p.h"
#include "platform/db/datapacketbuilder_p.h"
#include "platform/db/datapacketcodec_p.h"
#include "platform/rtl/exception.h"

#include <QXmlStreamReader>

namespace db {

using namespace packet;

namespace {

// Raised for XML that does not parse, so that the reader can try the text once more as
// Windows-1252 (see readDataPacket) before it reports the error.
struct XmlError {
    QString message;
};

[[noreturn]] void xmlFail(const QXmlStreamReader &reader)
{
    const QString where = QString::fromUtf8("(línea %1, columna %2)").arg(reader.lineNumber()).arg(reader.columnNumber());
    if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        throw XmlError{QString::fromUtf8("Paquete de datos no válido: el XML termina antes de tiempo ") + where};
    throw XmlError{QString::fromUtf8("Paquete de datos no válido: XML mal formado ") + where};
}

Attributes attributesOf(const QXmlStreamAttributes &attributes)
{
    Attributes list;
    list.reserve(attributes.size());
    for (const QXmlStreamAttribute &a : attributes)
        list.push_back({a.qualifiedName(), a.value()});
    return list;
}

// The general reader: any well-formed XML, with QXmlStreamReader.
void parseWithQt(QXmlStreamReader &r, PacketBuilder &builder)
{
    if (!r.readNextStartElement()) {
        if (r.hasError())
            xmlFail(r);
        fail(QString::fromUtf8("no hay ningún elemento"));
    }
    if (r.name() != u"DATAPACKET")
        fail(QString::fromUtf8("el elemento raíz es '%1' y no DATAPACKET").arg(quoted(r.name())));

    while (r.readNextStartElement()) {
        if (r.name() == u"METADATA") {
            while (r.readNextStartElement()) {
                if (r.name() == u"FIELDS" && !builder.haveFields()) {
                    builder.beginFields();
                    while (r.readNextStartElement()) {
                        if (r.name() == u"FIELD") {
                            const QXmlStreamAttributes attributes = r.attributes(); // the views point into it
                            builder.field(attributesOf(attributes));
                        }
                        r.skipCurrentElement();
                    }
                } else {
                    r.skipCurrentElement();
                }
            }
        } else if (r.name() == u"ROWDATA") {
            builder.beginRows();
            while (r.readNextStartElement()) {
                if (r.name() == u"ROW") {
                    const QXmlStreamAttributes attributes = r.attributes();
                    builder.row(attributesOf(attributes));
                }
                r.skipCurrentElement();
            }
        } else {
            r.skipCurrentElement();
        }
    }
    if (r.hasError())
        xmlFail(r);
    // Nothing but comments and blanks may follow the root element.
    while (!r.atEnd())
        r.readNext();
    if (r.hasError())
        xmlFail(r);
}

// The platform writes packets in the Windows code page with no encoding declared; such a packet
// is not UTF-8, which is what XML without a declaration has to be.
bool mayBeCp1252(const QByteArray &xml)
{
    const qsizetype prologEnd = xml.startsWith("<?xml") ? xml.indexOf("?>") : -1;
    if (prologEnd >= 0 && xml.left(prologEnd).contains("encoding"))
        return false;
    QString ignored;
    return !decodeUtf8(xml, ignored);
}

// The general reader on its own, with the second try of a packet in the Windows code page.
void readWithQt(const QByteArray &xml, PacketBuilder &builder)
{
    if (xml.trimmed().isEmpty())
        fail(QString::fromUtf8("el texto está vacío"));
    QXmlStreamReader reader(xml);
    try {
        parseWithQt(reader, builder);
        return;
    } catch (const XmlError &error) {
        if (!mayBeCp1252(xml))
            throw rtl::EDatabaseError(error.message);
    }
    builder.restart();
    QXmlStreamReader again(fromCp1252(xml));
    try {
        parseWithQt(again, builder);
    } catch (const XmlError &error) {
        throw rtl::EDatabaseError(error.message);
    }
}

} // namespace

namespace packet {

void readPacket(const QByteArray &xml, PacketBuilder &builder)
{
    if (xml.trimmed().isEmpty())
        fail(QString::fromUtf8("el texto está vacío"));
    if (readPlainPacket(xml, builder))
        return;
    builder.restart();
    readWithQt(xml, builder);
}

} // namespace packet

PacketData readDataPacket(const QByteArray &xml)
{
    PacketBuilder builder(xml.size());
    readPacket(xml, builder);
    return builder.finish();
}

namespace detail {

PacketData readDataPacketWithQt(const QByteArray &xml)
{
    PacketBuilder builder(xml.size());
    readWithQt(xml, builder);
    return builder.finish();
}

} // namespace detail

} // namespace db
