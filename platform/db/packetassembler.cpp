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

void PacketAssembler::add(const QByteArray &piece)
{
    const int number = m_pieces + 1;
    PacketData data;
    try {
        data = readDataPacket(piece);
    } catch (rtl::EDatabaseError &e) {
        if (m_pieces > 0)
            e.prefix(QString::fromUtf8("Parte %1 de la respuesta: ").arg(number));
        throw;
    }
    if (m_pieces == 0) {
        m_data = std::move(data);
        m_pieces = 1;
        return;
    }
    bool same = data.fields.size() == m_data.fields.size();
    for (qsizetype i = 0; same && i < data.fields.size(); ++i)
        same = sameField(data.fields[i], m_data.fields[i]);
    if (!same)
        packet::fail(QString::fromUtf8("la parte %1 de la respuesta no tiene los mismos campos que la primera").arg(number));
    for (QVector<rtl::Variant> &row : data.rows) // geometric growth: no reserve per piece
        m_data.rows.append(std::move(row));
    m_pieces = number;
}

PacketData PacketAssembler::take()
{
    if (m_pieces == 0)
        packet::fail(QString::fromUtf8("la respuesta no trae ninguna parte"));
    m_pieces = 0;
    return std::move(m_data);
}

} // namespace db
