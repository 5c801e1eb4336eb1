#pragma once
// Private to platform/db and its tests: the general packet reader on its own. readDataPacket
// tries a fast reader first and falls back to this one; the tests and the fuzz target compare
// the two.

#include "platform/db/datapacket.h"

namespace db::detail {

PacketData readDataPacketWithQt(const QByteArray &xml);

} // namespace db::detail
