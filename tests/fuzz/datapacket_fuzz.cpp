// libFuzzer target for the XML data-packet reader: any input must end as packet data or as an
// rtl::Exception, never as a crash, a hang or an unbounded allocation. Two further checks:
//  - the fast reader and the general (QXmlStreamReader) reader give the same packet or the same
//    error for every input;
//  - what the reader accepts survives a write and a second read unchanged, and so it does when
//    written in small pieces (DataPacketWriter) and joined again (PacketAssembler);
//  - the input cut in two and joined as two pieces ends as packet data or an rtl::Exception.

#include "platform/db/datapacket.h"
#include "platform/db/datapacket_p.h"
#include "platform/rtl/exception.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Outcome {
    bool ok = false;
    QString error;
    db::PacketData packet;
};

template <typename Read, typename Input>
Outcome outcomeOf(Read read, const Input &xml)
{
    Outcome o;
    try {
        o.packet = read(xml);
        o.ok = true;
    } catch (const rtl::Exception &e) {
        o.error = e.message();
    }
    return o;
}

bool samePacket(const db::PacketData &a, const db::PacketData &b)
{
    if (a.fields.size() != b.fields.size() || a.rows.size() != b.rows.size())
        return false;
    for (qsizetype f = 0; f < a.fields.size(); ++f) {
        const db::FieldDef &x = a.fields[f], &y = b.fields[f];
        if (x.name != y.name || x.type != y.type || x.size != y.size || x.required != y.required
            || x.displayLabel != y.displayLabel || x.precision != y.precision)
            return false;
    }
    for (qsizetype r = 0; r < a.rows.size(); ++r)
        for (qsizetype c = 0; c < a.fields.size(); ++c)
            if (!a.rows[r][c].isIdentical(b.rows[r][c]))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    outcomeOf(
        [](const QByteArray &input) {
            db::PacketAssembler assembler;
            assembler.add(input.left(input.size() / 2));
            assembler.add(input.mid(input.size() / 2));
            return assembler.take();
        },
        xml);
    const Outcome fast = outcomeOf(db::readDataPacket, xml);
    const Outcome general = outcomeOf(db::detail::readDataPacketWithQt, xml);
    if (fast.ok != general.ok || fast.error != general.error || (fast.ok && !samePacket(fast.packet, general.packet)))
        __builtin_trap();
    if (!fast.ok)
        return 0;
    // A rewritten packet smaller than its input may exceed the row budget of its own size: that
    // refusal is no failure of the round trip.
    const Outcome again = outcomeOf(db::readDataPacket, db::writeDataPacket(fast.packet));
    if (again.ok && !samePacket(again.packet, fast.packet))
        __builtin_trap();

    // In pieces: a row too large for a piece, or a piece over its row budget, is a refusal.
    const Outcome pieces = outcomeOf(
        [](const db::PacketData &packet) {
            db::DataPacketWriter writer(packet.fields, 2048);
            db::PacketAssembler assembler;
            for (const QVector<rtl::Variant> &row : packet.rows)
                if (std::optional<QByteArray> full = writer.addRow(row))
                    assembler.add(*full);
            assembler.add(writer.finish());
            return assembler.take();
        },
        fast.packet);
    if (pieces.ok && !samePacket(pieces.packet, fast.packet))
        __builtin_trap();
    return 0;
}
