#pragma once
// Private to platform/db: what both packet readers feed, element by element, in document order,
// so that the checks and the messages are the same whichever reader parsed the XML.

#include "platform/db/datapacket.h"

#include <QStringView>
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
    QString attribute;  // its name in ROW
    QString typeText;   // its fieldtype, for messages
};

class PacketBuilder {
public:
    // `size`: of the packet's text, which bounds the rows it may describe.
    explicit PacketBuilder(qint64 size);

    bool haveFields() const { return m_haveFields; }
    void beginFields() { m_haveFields = true; }
    void field(const Attributes &attributes);
    void beginRows();
    void row(const Attributes &attributes);
    PacketData finish();

private:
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

} // namespace db::packet
