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
PacketData parseWithQt(QXmlStreamReader &r, qint64 size)
{
    if (!r.readNextStartElement()) {
        if (r.hasError())
            xmlFail(r);
        fail(QString::fromUtf8("no hay ningún elemento"));
    }
    if (r.name() != u"DATAPACKET")
        fail(QString::fromUtf8("el elemento raíz es '%1' y no DATAPACKET").arg(quoted(r.name())));

    PacketBuilder builder(size);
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
    return builder.finish();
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

} // namespace

PacketData readDataPacket(const QByteArray &xml)
{
    if (xml.trimmed().isEmpty())
        fail(QString::fromUtf8("el texto está vacío"));
    PacketBuilder builder(xml.size());
    if (readPlainPacket(xml, builder))
        return builder.finish();
    return detail::readDataPacketWithQt(xml);
}

namespace detail {

PacketData readDataPacketWithQt(const QByteArray &xml)
{
    if (xml.trimmed().isEmpty())
        fail(QString::fromUtf8("el texto está vacío"));
    QXmlStreamReader reader(xml);
    try {
        return parseWithQt(reader, xml.size());
    } catch (const XmlError &error) {
        if (!mayBeCp1252(xml))
            throw rtl::EDatabaseError(error.message);
    }
    QXmlStreamReader again(fromCp1252(xml));
    try {
        return parseWithQt(again, xml.size());
    } catch (const XmlError &error) {
        throw rtl::EDatabaseError(error.message);
    }
}

} // namespace detail

} // namespace db
