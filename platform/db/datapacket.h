#pragma once
// The remote-data platform's XML data packet: <DATAPACKET Version="2.0"><METADATA><FIELDS>
// <FIELD attrname=".." fieldtype=".." [WIDTH=".."] [required="true"]/>...</FIELDS>
// <PARAMS/></METADATA><ROWDATA><ROW NAME="value" .../>...</ROWDATA></DATAPACKET>.
// A missing attribute in a ROW is a null value. README.md beside this file gives every field type,
// the text of every value kind and what the reader accepts.

#include "platform/db/recordstore.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace db {

// The values up to ftAutoInc are fixed: remote parameters carry a field type as this integer.
enum class TFieldType {
    ftUnknown,
    ftString,
    ftWideString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftMemo,
    ftWideMemo,
    ftBlob,
    ftAutoInc,
    ftFixedChar,     // fixed-width text (CHAR columns), "string" SUBTYPE="FixedChar"
    ftFixedWideChar, // "string.uni" SUBTYPE="FixedChar"
    ftShortint,      // 8-bit signed
    ftByte,          // 8-bit unsigned
    ftLongWord,      // 32-bit unsigned
    ftSingle,        // 4-byte float
    ftGraphic,       // an image blob
};

struct FieldDef {
    QString name;
    TFieldType type = TFieldType::ftString;
    int size = 0; // characters for text fields (0: no limit), decimals for ftBCD, 0 otherwise
    bool required = false;
    QString displayLabel; // empty: the field name is shown
    int precision = 0;    // ftBCD only: total digits (0: not stated)
};

struct PacketData {
    QVector<FieldDef> fields;
    QVector<QVector<rtl::Variant>> rows; // one value per field, null where the packet has none
};

// Records with the fields they hold, kept compactly: what a dataset opens on.
struct StoredPacket {
    QVector<FieldDef> fields;
    RecordStore records;
};

// Writes a packet; values are converted to the field's type as a field's setValue converts them
// (rtl::EDatabaseError for a text that is no value of the type or a number outside the field's
// range; the variant's EVariantTypeCastError for other impossible casts, such as a date outside
// years 1..9999).
QByteArray writeDataPacket(const PacketData &packet);
// Reads a packet; malformed input raises rtl::EDatabaseError with a clear Spanish text.
PacketData readDataPacket(const QByteArray &xml);

// A packet written row by row, for an answer of any size: cut into whole packets (the same fields,
// consecutive rows) of at most `pieceBytes` each (0: one packet), handed out as each fills up.
//   DataPacketWriter w(fields, 1 << 20);
//   for (...) if (auto full = w.addRow(row)) send(*full);
//   send(w.finish());                       // the last packet, with no rows for an empty answer
// Values are converted as writeDataPacket converts them and refused with the same errors; a row
// that does not fit in a packet of its own is refused with "La fila N no cabe en un paquete de M
// bytes".
class DataPacketWriter {
public:
    explicit DataPacketWriter(const QVector<FieldDef> &fields, qsizetype pieceBytes = 0, qsizetype expectedBytes = 0);
    ~DataPacketWriter();
    DataPacketWriter(const DataPacketWriter &) = delete;
    DataPacketWriter &operator=(const DataPacketWriter &) = delete;

    // Asked before the packet being written takes more memory, with the bytes it is to hold then
    // (its buffer's room, the bytes written and those not yet); it may refuse them by throwing,
    // which refuses the row being added, or the packet being finished, leaving it as it was.
    // The room never grows past the piece size and a row's worth more, unless a row needs it.
    void setGrowthCheck(std::function<void(qsizetype bytes)> check);

    // The full packet before this row when the row does not fit in it (the row starts the next).
    std::optional<QByteArray> addRow(const QVector<rtl::Variant> &row);
    // The same row with some of its texts as UTF-8, as a database hands them out: where
    // utf8[i].data() is set, field i's value is the text of those bytes, which must be valid UTF-8,
    // instead of row[i]. Written as addRow(row) would write the same texts as QStrings.
    std::optional<QByteArray> addRow(const QVector<rtl::Variant> &row, const QByteArrayView *utf8);
    qsizetype size() const;     // of the packet being written, were it finished now
    qsizetype capacity() const; // the memory it holds (0 until something is written to it)
    int rowCount() const;       // in the packet being written
    QByteArray finish();        // the packet being written; the next starts empty

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Reads an answer that came as several packets with the same fields (DataPacketWriter's pieces)
// into one: the fields of the first, the rows of all in order. A piece that does not read, or whose
// fields differ from the first's, raises rtl::EDatabaseError naming the piece.
// With Keep::Store the rows go straight into a RecordStore as each piece is read (takeStored), so
// that a large answer never exists as variants; take() is then not available, and the reverse.
class PacketAssembler {
public:
    enum class Keep { Rows, Store };
    explicit PacketAssembler(Keep keep = Keep::Rows) : m_keep(keep) {}

    void add(const QByteArray &piece);
    int pieces() const { return m_pieces; }
    int rows() const; // read so far
    PacketData take();
    StoredPacket takeStored();

private:
    void checkFields(const QVector<FieldDef> &fields, int number) const;
    Keep m_keep;
    PacketData m_data;
    StoredPacket m_stored;
    int m_pieces = 0;
};

// Blob values (ftBlob, ftGraphic) travel in a Variant as text whose UTF-16 units are the bytes
// 0..255, the way the platform hands a blob out as a string of bytes.
rtl::Variant blobToVariant(const QByteArray &bytes);
QByteArray variantToBlob(const rtl::Variant &value); // text with a unit above 255: its UTF-8 bytes

} // namespace db
