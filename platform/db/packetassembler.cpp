#include "platform/db/datapacket.h"

#include "platform/db/datapacketbuilder_p.h"
#include "platform/rtl/exception.h"

namespace db {

namespace {

bool sameField(const FieldDef &a, const FieldDef &b)
{
    return a.name == b.name && a.type == b.type && a.size == b.size && a.required == b.required
           && a.displayLabel == b.displayLabel && a.precision == b.precision;
}

} // namespace

void PacketAssembler::checkFields(const QVector<FieldDef> &fields, int number) const
{
    const QVector<FieldDef> &first = m_keep == Keep::Store ? m_stored.fields : m_data.fields;
    bool same = fields.size() == first.size();
    for (qsizetype i = 0; same && i < fields.size(); ++i)
        same = sameField(fields[i], first[i]);
    if (!same)
        packet::fail(QString::fromUtf8("la parte %1 de la respuesta no tiene los mismos campos que la primera").arg(number));
}

void PacketAssembler::add(const QByteArray &piece)
{
    const int number = m_pieces + 1;
    PacketData data;
    try {
        if (m_keep == Keep::Store) {
            // The fields are compared before the piece's first row goes into the store.
            packet::PacketBuilder builder(piece.size(), &m_stored.records, [&](const QVector<FieldDef> &fields) {
                if (number > 1)
                    checkFields(fields, number);
            });
            packet::readPacket(piece, builder);
            data = builder.finish();
        } else {
            data = readDataPacket(piece);
        }
    } catch (rtl::EDatabaseError &e) {
        if (m_pieces > 0 && !e.message().contains(QString::fromUtf8("no tiene los mismos campos que la primera")))
            e.prefix(QString::fromUtf8("Parte %1 de la respuesta: ").arg(number));
        throw;
    }
    if (m_keep == Keep::Store) {
        if (number == 1)
            m_stored.fields = std::move(data.fields);
        m_pieces = number;
        return;
    }
    if (m_pieces == 0) {
        m_data = std::move(data);
        m_pieces = 1;
        return;
    }
    checkFields(data.fields, number);
    for (QVector<rtl::Variant> &row : data.rows) // geometric growth: no reserve per piece
        m_data.rows.append(std::move(row));
    m_pieces = number;
}

int PacketAssembler::rows() const
{
    return m_keep == Keep::Store ? m_stored.records.size() : int(m_data.rows.size());
}

PacketData PacketAssembler::take()
{
    if (m_pieces == 0 || m_keep != Keep::Rows)
        packet::fail(QString::fromUtf8("la respuesta no trae ninguna parte"));
    m_pieces = 0;
    return std::move(m_data);
}

StoredPacket PacketAssembler::takeStored()
{
    if (m_pieces == 0 || m_keep != Keep::Store)
        packet::fail(QString::fromUtf8("la respuesta no trae ninguna parte"));
    m_pieces = 0;
    return std::exchange(m_stored, StoredPacket());
}

} // namespace db
