#pragma once
// The remote-data platform's XML data packet: <DATAPACKET Version="2.0"><METADATA><FIELDS>
// <FIELD attrname=".." fieldtype=".." [WIDTH=".."] [required="true"]/>...</FIELDS>
// <PARAMS/></METADATA><ROWDATA><ROW NAME="value" .../>...</ROWDATA></DATAPACKET>.
// A missing attribute in a ROW is a null value.

#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace db {

enum class TFieldType {
    ftUnknown, ftString, ftWideString, ftSmallint, ftInteger, ftWord, ftLargeint, ftBoolean,
    ftFloat, ftCurrency, ftBCD, ftDate, ftTime, ftDateTime, ftMemo, ftWideMemo, ftBlob, ftAutoInc,
};

struct FieldDef {
    QString name;
    TFieldType type = TFieldType::ftString;
    int size = 0;             // characters for text fields, 0 otherwise
    bool required = false;
    QString displayLabel;     // empty: the field name is shown
};

struct PacketData {
    QVector<FieldDef> fields;
    QVector<QVector<rtl::Variant>> rows; // one value per field, null where the packet has none
};

// Writes a packet; values are converted to the field's type (rtl::EVariantTypeCastError when impossible).
QByteArray writeDataPacket(const PacketData &packet);
// Reads a packet; malformed input raises rtl::EDatabaseError with a clear Spanish text.
PacketData readDataPacket(const QByteArray &xml);

} // namespace db
