#include "platform/db/datapacketbuilder_p.h"

#include "platform/db/datapacketcodec_p.h"
#include "platform/db/fieldvalue_p.h"
#include "platform/rtl/exception.h"

#include <limits>

namespace db::packet {

using enum TFieldType;

[[noreturn]] void fail(const QString &detail)
{
    throw rtl::EDatabaseError(QString::fromUtf8("Paquete de datos no válido: ") + detail);
}

// A value quoted in a message: long ones are cut so that the message stays readable.
QString quoted(QStringView text)
{
    constexpr qsizetype Shown = 40;
    return text.size() <= Shown ? text.toString() : text.left(Shown).toString() + QString::fromUtf8("…");
}

namespace {

bool readCount(QStringView text, int &value)
{
    int64_t n = 0;
    if (!readNumber(text, n) || n < 0 || n > std::numeric_limits<int>::max())
        return false;
    value = int(n);
    return true;
}

ReadField readField(const Attributes &attributes, int position)
{
    ReadField f;
    QStringView fieldName, fieldType, subType, width, decimals;
    bool required = false;
    for (const Attribute &a : attributes) {
        const QStringView name = a.name;
        const auto is = [&](const char16_t *wanted) { return name.compare(QStringView(wanted), Qt::CaseInsensitive) == 0; };
        if (is(u"attrname"))
            f.attribute = a.value.toString();
        else if (is(u"fieldname"))
            fieldName = a.value;
        else if (is(u"fieldtype"))
            fieldType = a.value;
        else if (is(u"SUBTYPE"))
            subType = a.value;
        else if (is(u"WIDTH"))
            width = a.value;
        else if (is(u"DECIMALS"))
            decimals = a.value;
        else if (is(u"required"))
            required = a.value.compare(u"true", Qt::CaseInsensitive) == 0;
        else if (is(u"DISPLAYLABEL"))
            f.def.displayLabel = a.value.toString();
    }
    if (f.attribute.isEmpty())
        fail(QString::fromUtf8("el campo %1 no tiene attrname").arg(position));
    f.def.name = fieldName.isEmpty() ? f.attribute : fieldName.toString();
    if (fieldType.isEmpty())
        fail(QString::fromUtf8("el campo '%1' no tiene fieldtype").arg(f.def.name));
    f.typeText = fieldType.toString();
    if (!typeFromTag(fieldType, subType, f.def.type))
        fail(QString::fromUtf8("tipo de campo '%1' desconocido en el campo '%2'").arg(quoted(fieldType), f.def.name));
    f.def.required = required;
    int widthValue = 0, decimalsValue = 0;
    if (!width.isEmpty() && !readCount(width, widthValue))
        fail(QString::fromUtf8("ancho '%1' no válido en el campo '%2'").arg(quoted(width), f.def.name));
    if (!decimals.isEmpty() && !readCount(decimals, decimalsValue))
        fail(QString::fromUtf8("decimales '%1' no válidos en el campo '%2'").arg(quoted(decimals), f.def.name));
    if (f.def.type == ftBCD) {
        f.def.size = decimalsValue;
        f.def.precision = widthValue;
    } else if (f.def.type == ftWideString || f.def.type == ftFixedWideChar) {
        f.def.size = widthValue / 2 + widthValue % 2; // the width of a wide string counts bytes
    } else if (detail::isTextType(f.def.type) || detail::isBlobType(f.def.type)) {
        f.def.size = widthValue;
    }
    return f;
}

[[noreturn]] void badValue(const ReadField &f, QStringView text, int row)
{
    fail(QString::fromUtf8("valor '%1' no válido para el campo '%2' (%3) en la fila %4")
             .arg(quoted(text), f.def.name, f.typeText)
             .arg(row));
}

// The text kinds readValue takes as they are (but for their width).
bool isPlainText(TFieldType type)
{
    return type == ftString || type == ftWideString || type == ftFixedChar || type == ftFixedWideChar;
}

rtl::Variant readValue(const ReadField &f, QStringView text, int row)
{
    const auto bad = [&]() { badValue(f, text, row); };
    const TFieldType type = f.def.type;
    switch (type) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
        // A text longer than its field's WIDTH is cut, as the field itself would cut it.
        return rtl::Variant((f.def.size > 0 ? text.left(f.def.size) : text).toString());
    case ftMemo:
    case ftWideMemo:
    case ftBlob:
    case ftGraphic: {
        QByteArray bytes;
        if (!fromBase64(text, bytes))
            bad();
        if (type == ftMemo)
            return rtl::Variant(memoText(bytes));
        if (type == ftWideMemo) {
            QString wide;
            if (!fromUtf16le(bytes, wide))
                bad();
            return rtl::Variant(wide);
        }
        return blobToVariant(bytes);
    }
    case ftBoolean:
        if (text.compare(u"TRUE", Qt::CaseInsensitive) == 0)
            return rtl::Variant(true);
        if (text.compare(u"FALSE", Qt::CaseInsensitive) == 0)
            return rtl::Variant(false);
        badValue(f, text, row);
    case ftFloat:
    case ftCurrency:
    case ftSingle: {
        double d = 0;
        if (!readNumber(text, d))
            bad();
        if (type == ftSingle) {
            // Read as a float itself: the shortest text of the largest float, as a double, is
            // above the float range.
            float f = 0;
            if (!readNumber(text, f))
                bad();
            return rtl::Variant(f);
        }
        return rtl::Variant(d);
    }
    case ftBCD: {
        rtl::Currency c;
        if (!readCurrency(text, c.scaled))
            bad();
        return rtl::Variant(c);
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        qsizetype pos = 0;
        int64_t y = 1899, msec = 0;
        unsigned m = 12, d = 30;
        if (type != ftTime && !readDate(text, pos, y, m, d))
            bad();
        if (type == ftDateTime && pos < text.size()) {
            if (text[pos++] != u'T' || !readTime(text, pos, msec))
                bad();
        }
        if (type == ftTime && !readTime(text, pos, msec))
            bad();
        if (pos != text.size())
            bad();
        if (type == ftTime)
            return rtl::Variant::date(static_cast<double>(msec) / MSecsPerDay);
        return rtl::Variant::date(joinDateTime(y, m, d, msec));
    }
    default: {
        int64_t n = 0;
        if (!readNumber(text, n))
            bad();
        FieldDef def = f.def;
        def.displayLabel.clear();
        try {
            return detail::toFieldValue(def, rtl::Variant(n)); // typed and range-checked
        } catch (const rtl::Exception &) {
            badValue(f, text, row);
        }
    }
    }
}

// RowState flags of the platform's change log.
constexpr int RowDeleted = 0x2;
constexpr int RowModified = 0x8;

} // namespace

PacketBuilder::PacketBuilder(qint64 size, RecordStore *store, FieldsCheck check)
    // Each row costs memory in proportion to its fields even when its ROW is a handful of
    // bytes ("<ROW/>" with a thousand null fields). A packet may not describe more cells (a
    // row costs its fields plus one) than 16 per byte of packet plus 262,144: far above any
    // real packet, whose cells take several bytes each, and a bound on what a hostile one can
    // make us allocate.
    : m_size(size), m_store(store), m_check(std::move(check)), m_storeStart(store ? store->size() : 0),
      m_cellBudget(size * 16 + 262144)
{
}

void PacketBuilder::restart()
{
    if (m_store)
        m_store->truncate(m_storeStart);
    *this = PacketBuilder(m_size, m_store, std::move(m_check));
}

void PacketBuilder::fieldsReady()
{
    if (m_fieldsReady || !m_store)
        return;
    m_fieldsReady = true;
    QVector<FieldDef> defs;
    for (const ReadField &f : std::as_const(m_fields))
        defs.append(f.def);
    if (m_check)
        m_check(defs);
    if (m_store->fieldCount() != defs.size() && m_store->isEmpty())
        *m_store = RecordStore(int(defs.size()));
}

void PacketBuilder::field(const Attributes &attributes)
{
    ReadField f = readField(attributes, int(m_fields.size()) + 1);
    for (const ReadField &other : std::as_const(m_fields))
        if (other.def.name.compare(f.def.name, Qt::CaseInsensitive) == 0 || other.attribute == f.attribute)
            fail(QString::fromUtf8("campo '%1' repetido").arg(f.def.name));
    m_fields.append(std::move(f));
}

void PacketBuilder::beginRows()
{
    if (!m_haveFields)
        fail(QString::fromUtf8("ROWDATA aparece antes que METADATA"));
    fieldsReady();
}

void PacketBuilder::row(const Attributes &attributes)
{
    const int fieldCount = int(m_fields.size());
    ++m_rowNumber;
    m_cells += fieldCount + 1;
    if (m_cells > m_cellBudget)
        fail(QString::fromUtf8("demasiadas filas para el tamaño del paquete (fila %1)").arg(m_rowNumber));
    if (m_row.size() != fieldCount)
        m_row = QVector<rtl::Variant>(fieldCount, rtl::Variant::Null());
    // Into a store, plain texts go as the views they are, without a QString each.
    if (m_store && qsizetype(m_texts.size()) != fieldCount)
        m_texts.assign(size_t(fieldCount), QStringView());
    QVector<rtl::Variant> &row = m_row;
    m_present.clear(); // fields the ROW gives, in the order it gives them
    int rowState = 0;
    int hint = 0;
    for (const Attribute &a : attributes) {
        if (a.name.size() == 8 && a.name.front() == u'R' && a.name == u"RowState") {
            if (!readCount(a.value, rowState))
                fail(QString::fromUtf8("RowState '%1' no válido en la fila %2").arg(quoted(a.value)).arg(m_rowNumber));
            continue;
        }
        // Attributes come in field order as a rule: look from just after the last one.
        int index = -1;
        for (int k = 0; k < fieldCount; ++k) {
            const int candidate = (hint + k) % fieldCount;
            if (m_fields[candidate].attribute == a.name) {
                index = candidate;
                break;
            }
        }
        if (index < 0)
            continue; // not a field of this packet
        hint = index + 1;
        const FieldDef &def = m_fields[index].def;
        if (m_store && isPlainText(def.type)) {
            // Cut to the field's WIDTH as readValue cuts it.
            const QStringView text = def.size > 0 ? a.value.left(def.size) : a.value;
            m_texts[size_t(index)] = text.data() ? text : QStringView(u"");
        } else {
            row[index] = readValue(m_fields[index], a.value, m_rowNumber);
        }
        m_present.push_back(index);
    }
    if (rowState & RowDeleted) {
        row.fill(rtl::Variant::Null());
        std::fill(m_texts.begin(), m_texts.end(), QStringView());
        return;
    }
    if (m_store) {
        if ((rowState & RowModified) && m_store->size() > m_storeStart) {
            // A change-log modification follows its original and carries the changed values.
            QVector<rtl::Variant> original = m_store->record(m_store->size() - 1);
            for (int index : m_present)
                original[index] = m_texts[size_t(index)].data() ? rtl::Variant(m_texts[size_t(index)].toString())
                                                                : row[index];
            m_store->replace(m_store->size() - 1, original);
        } else {
            m_store->append(row, m_texts.data());
        }
        row.fill(rtl::Variant::Null());
        std::fill(m_texts.begin(), m_texts.end(), QStringView());
        return;
    }
    if ((rowState & RowModified) && !m_packet.rows.isEmpty()) {
        QVector<rtl::Variant> &original = m_packet.rows.last();
        for (int index : m_present)
            original[index] = row[index];
        row.fill(rtl::Variant::Null());
        return;
    }
    m_packet.rows.append(std::exchange(m_row, QVector<rtl::Variant>()));
}

PacketData PacketBuilder::finish()
{
    if (!m_haveFields)
        fail(QString::fromUtf8("falta la definición de campos (METADATA/FIELDS)"));
    fieldsReady();
    m_packet.fields.reserve(m_fields.size());
    for (const ReadField &f : std::as_const(m_fields))
        m_packet.fields.append(f.def);
    return std::move(m_packet);
}

} // namespace db::packet
