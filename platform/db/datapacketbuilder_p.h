#pragma once
// Private to platform/db: what both packet readers feed, element by element, in document order,
// so that the checks and the messages are the same whichever reader parsed the XML.

#include "platform/db/datapacket.h"

#include <QStringView>
#include <functional>
#include <vector>

namespace db::packet {

// rtl::EDatabaseError "Paquete de datos no válido: <detail>".
[[noreturn]] void fail(const QString &detail);
// A value quoted in a message: long ones are cut so that the message stays readable.
QString quoted(QStringView text);

// An attribute of an element, as either reader hands it over.
struct Attribute {
    QStringView name;
    QStringView value;
};
using Attributes = std::vector<Attribute>;

struct ReadField {
    FieldDef def;
    QString attribute; // its name in ROW
    QString typeText;  // its fieldtype, for messages
};

class PacketBuilder {
public:
    using FieldsCheck = std::function<void(const QVector<FieldDef> &)>;
    // `size`: of the packet's text, which bounds the rows it may describe. With a `store`, rows go
    // on at its end instead of into the packet finish() answers, and `check` sees the fields
    // before the first row (it may refuse them by throwing).
    explicit PacketBuilder(qint64 size, RecordStore *store = nullptr, FieldsCheck check = {});
    // Forgets what was read, rows put into the store included: the packet is read again.
    void restart();

    bool haveFields() const { return m_haveFields; }
    void beginFields() { m_haveFields = true; }
    void field(const Attributes &attributes);
    void beginRows();
    void row(const Attributes &attributes);
    PacketData finish(); // the fields, and the rows unless they went into a store

private:
    void fieldsReady();
    qint64 m_size;
    RecordStore *m_store;
    FieldsCheck m_check;
    int m_storeStart = 0;
    bool m_fieldsReady = false;
    QVector<rtl::Variant> m_row;
    std::vector<QStringView> m_texts; // the row's plain texts, when it goes into the store
    qint64 m_cellBudget;
    qint64 m_cells = 0;
    int m_rowNumber = 0;
    bool m_haveFields = false;
    QVector<ReadField> m_fields;
    std::vector<int> m_present;
    PacketData m_packet;
};

// The plain-shaped packets this system writes, straight from the bytes; false (before `builder`
// has seen the element concerned) at anything outside that shape, for the general reader to read.
bool readPlainPacket(const QByteArray &xml, PacketBuilder &builder);
// Reads a packet into `builder` (the fast reader first, the general one if it gives up); the
// caller takes the result with builder.finish().
void readPacket(const QByteArray &xml, PacketBuilder &builder);

} // namespace db::packet
