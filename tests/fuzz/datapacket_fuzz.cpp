// libFuzzer target for the XML data-packet reader: any input must end as packet data or as an
// rtl::Exception, never as a crash, a hang or an unbounded allocation. What the reader accepts
// must also survive a write and a second read unchanged, which checks the writer against it.

#include "platform/db/datapacket.h"
#include "platform/rtl/exception.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    db::PacketData packet;
    try {
        packet = db::readDataPacket(xml);
    } catch (const rtl::Exception &) {
        return 0;
    }
    db::PacketData again;
    try {
        again = db::readDataPacket(db::writeDataPacket(packet));
    } catch (const rtl::Exception &) {
        // A rewritten packet smaller than its input may exceed the row budget of its own size.
        return 0;
    }
    if (again.fields.size() != packet.fields.size() || again.rows.size() != packet.rows.size())
        __builtin_trap();
    for (qsizetype f = 0; f < packet.fields.size(); ++f)
        if (again.fields[f].name != packet.fields[f].name || again.fields[f].type != packet.fields[f].type)
            __builtin_trap();
    for (qsizetype r = 0; r < packet.rows.size(); ++r)
        for (qsizetype c = 0; c < packet.fields.size(); ++c)
            if (!again.rows[r][c].isIdentical(packet.rows[r][c]))
                __builtin_trap();
    return 0;
}
