#pragma once
// rtl::Variant on the wire, keeping its exact type: every variant is a CBOR array whose first item
// is the OLE type code and whose second item, absent for empty and null, is the value:
//
//   [0]  empty             [1]  null
//   [2, int16]  [3, int32]  [16, int8]  [17, uint8]  [18, uint16]  [19, uint32]
//   [20, int64] [21, uint64]                       CBOR integers, range-checked on reading
//   [4, float]  [5, float]  [7, float]             single, double, date (days since 1899-12-30)
//   [6, int64]                                     currency, the value times 10,000
//   [11, bool]
//   [8, text]   [258, text]                        OLE string, Unicode string
//   [8192 + 12, [variant, ...]]                    array of variants, indexed from 0
//
// Text travels as UTF-8; a text holding an unpaired surrogate, which UTF-8 cannot carry, travels as
// a byte string of its UTF-16LE code units instead, so every QString comes back unchanged.

#include "platform/rtl/variant.h"

#include <QByteArray>

class QCborStreamWriter;

namespace remote {

namespace detail {
class CborReader;
}

// Deepest nesting of variant arrays either side writes or reads.
constexpr int kMaxVariantDepth = 32;

// Raises EProtocolError for a type that has no wire form (varVariant on its own, say).
void writeVariant(QCborStreamWriter &writer, const rtl::Variant &value);
rtl::Variant readVariant(detail::CborReader &reader);

// One variant as a whole CBOR buffer, and back; the buffer must hold exactly one value.
QByteArray encodeVariant(const rtl::Variant &value);
rtl::Variant decodeVariant(const QByteArray &cbor);

} // namespace remote
