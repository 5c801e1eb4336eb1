#include "platform/db/datapacket.h"

#include "platform/db/datapacketcodec_p.h"
#include "platform/db/fieldvalue_p.h"
#include "platform/rtl/exception.h"

#include <QSet>
#include <QStringList>
#include <cstring>
#include <functional>

namespace db {

using enum TFieldType;
using namespace packet;

namespace {

bool isXmlName(const QString &name)
{
    if (name.isEmpty() || !(name[0].isLetter() || name[0] == u'_'))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'))
            return false;
    return true;
}

// ROW attribute names: the field name where it is a valid XML name, otherwise a derived name and
// the real one in the FIELD's fieldname attribute.
QStringList attributeNames(const QVector<FieldDef> &fields)
{
    QStringList names;
    QSet<QString> taken;
    for (const FieldDef &def : fields) {
        const bool usable = isXmlName(def.name) && def.name != u"RowState";
        names.append(usable ? def.name : QString());
        if (usable)
            taken.insert(def.name);
    }
    for (int i = 0; i < names.size(); ++i) {
        if (!names[i].isEmpty())
            continue;
        QString base;
        for (QChar c : fields[i].name)
            base += c.isLetterOrNumber() || c == u'_' ? c : QChar(u'_');
        if (base.isEmpty() || !(base[0].isLetter() || base[0] == u'_'))
            base.prepend(u'_');
        QString candidate = base;
        for (int n = 2; taken.contains(candidate) || candidate == u"RowState"; ++n)
            candidate = base + u'_' + QString::number(n);
        taken.insert(candidate);
        names[i] = candidate;
    }
    return names;
}

[[noreturn]] void writeError(const QString &message)
{
    throw rtl::EDatabaseError(message);
}

// What a packet cut to a limit may hold beyond it: the row that passes the limit is written
// before it is found not to fit.
constexpr qsizetype kRowRoom = 16 * 1024;

// The bytes of the packet being written: a growing buffer written through a raw pointer, since
// the hundreds of thousands of small appends of a large packet would each pay QByteArray's own
// bookkeeping. Nothing is allocated before the first byte. Its room doubles from `first`, never
// past `ceiling` (when there is one) unless a single write needs more, and every growth is first
// put to `check`, which may refuse it by throwing: whoever bounds the memory of packets counts
// what is allocated, not only what is written.
class Bytes {
public:
    using Check = std::function<void(qsizetype)>;
    Bytes() = default;
    explicit Bytes(qsizetype first, qsizetype ceiling = 0, const Check *check = nullptr)
        : m_first(std::max<qsizetype>(first, 1)), m_ceiling(ceiling), m_check(check)
    {
    }
    // Room for `n` more bytes, returning where they go; commit() says how many were written.
    char *room(qsizetype n)
    {
        if (m_size + n > m_capacity)
            grow(m_size + n);
        return m_p + m_size;
    }
    void commit(qsizetype n) { m_size += n; }
    void put(const char *bytes, qsizetype n)
    {
        std::memcpy(room(n), bytes, size_t(n));
        m_size += n;
    }
    void put(QByteArrayView bytes) { put(bytes.data(), bytes.size()); }
    qsizetype size() const { return m_size; }
    qsizetype capacity() const { return m_capacity; }
    const char *data() const { return m_p; }
    void truncate(qsizetype n) { m_size = std::min(m_size, n); }
    QByteArray take()
    {
        m_data.truncate(m_size);
        m_p = nullptr;
        m_size = m_capacity = 0;
        return std::move(m_data);
    }

private:
    void grow(qsizetype needed)
    {
        qsizetype next = m_capacity > 0 ? m_capacity * 2 : m_first;
        if (m_ceiling > 0)
            next = std::min(next, m_ceiling);
        next = std::max(next, needed);
        if (m_check && *m_check)
            (*m_check)(next);
        // reserve() allocates exactly that; growing by resize() alone would round the block up
        // to a power of two, twice what is asked for at worst. Neither fills the new bytes.
        m_data.reserve(next);
        m_data.resize(next);
        m_p = m_data.data();
        m_capacity = next;
    }

    QByteArray m_data;
    char *m_p = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    qsizetype m_first = 4096;
    qsizetype m_ceiling = 0;
    const Check *m_check = nullptr;
};

// Writes `text` as the content of a double-quoted attribute. Markup characters, and the blanks
// that attribute-value normalisation would turn into spaces, become references; what XML 1.0
// cannot carry at all, even as a reference (most control characters, unpaired surrogates, U+FFFE,
// U+FFFF), becomes U+FFFD so that the packet stays readable.
void putEscaped(Bytes &out, QStringView text)
{
    // No UTF-16 unit takes more than six bytes ("&quot;"; a surrogate pair takes four for two).
    char *const start = out.room(text.size() * 6);
    char *o = start;
    const auto put = [&o](const char *bytes, int n) {
        for (int i = 0; i < n; ++i)
            *o++ = bytes[i];
    };
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80) {
            switch (c) {
            case u'&': put("&amp;", 5); break;
            case u'<': put("&lt;", 4); break;
            case u'>': put("&gt;", 4); break;
            case u'"': put("&quot;", 6); break;
            case u'\t': put("&#9;", 4); break;
            case u'\n': put("&#10;", 5); break;
            case u'\r': put("&#13;", 5); break;
            default:
                if (c < 0x20)
                    put("\xEF\xBF\xBD", 3); // U+FFFD
                else
                    *o++ = char(c);
            }
            continue;
        }
        char32_t u = c;
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p))
            u = QChar::surrogateToUcs4(c, *p++);
        else if (QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
            u = QChar::ReplacementCharacter;
        if (u < 0x800) {
            *o++ = char(0xC0 | (u >> 6));
        } else if (u < 0x10000) {
            *o++ = char(0xE0 | (u >> 12));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
        } else {
            *o++ = char(0xF0 | (u >> 18));
            *o++ = char(0x80 | ((u >> 12) & 0x3F));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
        }
        *o++ = char(0x80 | (u & 0x3F));
    }
    out.commit(o - start);
}

// The same for a text given as valid UTF-8: what putEscaped writes for its UTF-16 form. Valid UTF-8
// holds no surrogates, so only markup, blanks, control characters and U+FFFE / U+FFFF are changed.
void putEscapedUtf8(Bytes &out, QByteArrayView text)
{
    // A byte takes at most six ("&quot;"); U+FFFE and U+FFFF become U+FFFD in as many bytes.
    char *const start = out.room(text.size() * 6);
    char *o = start;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *const end = p + text.size();
    const auto put = [&o](const char *bytes, int n) {
        std::memcpy(o, bytes, size_t(n));
        o += n;
    };
    while (p < end) {
        // A run of bytes written as they are.
        const unsigned char *run = p;
        while (p < end && *p >= 0x20 && *p != '&' && *p != '<' && *p != '>' && *p != '"' && *p != 0xEF)
            ++p;
        if (p > run) {
            std::memcpy(o, run, size_t(p - run));
            o += p - run;
        }
        if (p == end)
            break;
        const unsigned char c = *p++;
        switch (c) {
        case '&': put("&amp;", 5); break;
        case '<': put("&lt;", 4); break;
        case '>': put("&gt;", 4); break;
        case '"': put("&quot;", 6); break;
        case '\t': put("&#9;", 4); break;
        case '\n': put("&#10;", 5); break;
        case '\r': put("&#13;", 5); break;
        case 0xEF:
            // U+F000..U+FFFF: valid UTF-8, so two continuation bytes follow.
            if (end - p >= 2 && p[0] == 0xBF && (p[1] == 0xBE || p[1] == 0xBF)) {
                put("\xEF\xBF\xBD", 3);
                p += 2;
            } else {
                *o++ = char(c);
            }
            break;
        default: put("\xEF\xBF\xBD", 3); // the other control characters
        }
    }
    out.commit(o - start);
}

// UTF-16 units of a valid UTF-8 text: one for each byte that starts a character, two for those
// beyond the Basic Multilingual Plane.
qsizetype utf16Length(QByteArrayView text)
{
    qsizetype units = 0;
    for (const char b : text) {
        const auto c = static_cast<unsigned char>(b);
        units += (c & 0xC0) != 0x80;
        units += c >= 0xF0;
    }
    return units;
}

void putAttribute(Bytes &out, QByteArrayView name, QStringView value)
{
    out.put(" ", 1);
    out.put(name);
    out.put("=\"", 2);
    putEscaped(out, value);
    out.put("\"", 1);
}

template <typename Number>
void putNumber(Bytes &out, Number value)
{
    char *const at = out.room(64);
    const auto result = std::to_chars(at, at + 64, value); // floats: the shortest text that reads back
    out.commit(result.ptr - at);
}

void putCurrency(Bytes &out, int64_t scaled)
{
    // The magnitude as unsigned: -INT64_MIN does not fit in int64_t.
    const uint64_t magnitude = scaled < 0 ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    if (scaled < 0)
        out.put("-", 1);
    putNumber(out, magnitude / 10000);
    uint64_t fraction = magnitude % 10000;
    if (!fraction)
        return;
    int digits = 4;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    char buffer[5] = {'.', '0', '0', '0', '0'};
    for (int i = digits; i >= 1; --i, fraction /= 10)
        buffer[i] = char('0' + fraction % 10);
    out.put(buffer, digits + 1);
}

// Whether `value` is already what toFieldValue would make of it for the field, so that it is written
// as it is: the field's own variant type, and a text within the field's size. Most values of a
// provider's rows are.
bool isStoredForm(const FieldDef &def, const rtl::Variant &value)
{
    switch (def.type) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar: return value.type() == rtl::varUString && (def.size <= 0 || value.toString().size() <= def.size);
    case ftFloat:
    case ftCurrency: return value.type() == rtl::varDouble;
    case ftDateTime: return value.type() == rtl::varDate;
    case ftInteger:
    case ftAutoInc: return value.type() == rtl::varInteger;
    case ftSmallint: return value.type() == rtl::varSmallint;
    case ftLargeint: return value.type() == rtl::varInt64;
    case ftBoolean: return value.type() == rtl::varBoolean;
    default: return false;
    }
}

// Writes the text of a value already in its field's stored form.
void putValue(Bytes &out, const FieldDef &def, const rtl::Variant &value)
{
    switch (def.type) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar: putEscaped(out, value.toString()); return;
    case ftMemo: out.put(value.toString().toUtf8().toBase64()); return;
    case ftWideMemo: out.put(utf16le(value.toString()).toBase64()); return;
    case ftBlob:
    case ftGraphic: out.put(variantToBlob(value).toBase64()); return;
    case ftBoolean: out.put(value.toBool() ? QByteArrayView("TRUE") : QByteArrayView("FALSE")); return;
    case ftFloat:
    case ftCurrency:
    case ftSingle: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            writeError(QString::fromUtf8("El valor del campo '%1' no es un número finito").arg(def.name));
        if (def.type == ftSingle)
            putNumber(out, static_cast<float>(d));
        else
            putNumber(out, d);
        return;
    }
    case ftBCD: putCurrency(out, value.toCurrency().scaled); return;
    case ftDate:
    case ftTime:
    case ftDateTime: {
        Stamp stamp;
        if (!splitDateTime(value.toDate(), stamp))
            writeError(QString::fromUtf8("La fecha del campo '%1' está fuera de los años 1 a 9999").arg(def.name));
        char buffer[32];
        char *p = buffer;
        if (def.type != ftTime)
            putDate(p, stamp);
        if (def.type == ftDateTime)
            *p++ = 'T';
        if (def.type != ftDate)
            putTime(p, stamp);
        out.put(buffer, p - buffer);
        return;
    }
    default:
        if (detail::isIntegerType(def.type)) {
            putNumber(out, value.toInt64());
            return;
        }
        writeError(QString::fromUtf8("El campo '%1' no tiene un tipo que un paquete de datos pueda llevar").arg(def.name));
    }
}

} // namespace

// The packet is written straight into UTF-8 bytes rather than through QXmlStreamWriter, which
// spends most of its time re-encoding the many short strings of a large packet (100,000 rows of
// seven fields: about 240 ms against 60 ms here). The tests and the fuzz target read what it
// writes back through QXmlStreamReader.
struct DataPacketWriter::Private {
    Private(const QVector<FieldDef> &fields, qsizetype pieceBytes, qsizetype expected)
        : fields(fields), limit(std::max<qsizetype>(0, pieceBytes)), out(expected, ceiling(), &check)
    {
        const QStringList attributes = attributeNames(fields);
        for (const QString &name : attributes)
            rowNames.append(' ' + name.toUtf8() + "=\""); // XML names: nothing to escape

        Bytes h(256 + qsizetype(fields.size()) * 64);
        h.put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
              "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
        for (int i = 0; i < fields.size(); ++i) {
            const FieldDef &def = fields[i];
            const TypeTag *tag = tagFor(def.type);
            if (!tag)
                writeError(
                    QString::fromUtf8("El campo '%1' no tiene un tipo que un paquete de datos pueda llevar").arg(def.name));
            h.put("<FIELD");
            putAttribute(h, "attrname", attributes[i]);
            if (attributes[i] != def.name)
                putAttribute(h, "fieldname", def.name);
            putAttribute(h, "fieldtype", QStringView(tag->fieldType));
            if (def.type == ftAutoInc)
                h.put(" readonly=\"true\"");
            if (def.required)
                h.put(" required=\"true\"");
            if (tag->subType)
                putAttribute(h, "SUBTYPE", QStringView(tag->subType));
            if (def.type == ftBCD) {
                if (def.precision > 0)
                    putAttribute(h, "WIDTH", QString::number(def.precision));
                if (def.size > 0)
                    putAttribute(h, "DECIMALS", QString::number(def.size));
            } else if ((detail::isTextType(def.type) || detail::isBlobType(def.type)) && def.size > 0) {
                const bool wide = def.type == ftWideString || def.type == ftFixedWideChar;
                putAttribute(h, "WIDTH", QString::number(wide ? qint64(def.size) * 2 : def.size));
            }
            if (!def.displayLabel.isEmpty())
                putAttribute(h, "DISPLAYLABEL", def.displayLabel);
            h.put("/>");
        }
        h.put("</FIELDS><PARAMS/></METADATA><ROWDATA>");
        header = h.take();
    }

    qsizetype ceiling() const { return limit > 0 ? limit + kRowRoom : 0; }

    // The packet's first bytes go in when something is written to it, so that a finished packet's
    // successor takes no memory until there is something to put in it.
    void start()
    {
        if (started)
            return;
        out.room(header.size() + pending.size()); // the only growth, so nothing is written twice
        out.put(header);
        out.put(pending);
        pending.clear();
        started = true;
    }

    void putRow(const QVector<rtl::Variant> &row, const QByteArrayView *utf8 = nullptr)
    {
        out.put("<ROW");
        const int n = std::min<int>(int(row.size()), int(fields.size()));
        for (int i = 0; i < n; ++i) {
            if (utf8 && utf8[i].data())
                putText(i, utf8[i]);
            else
                putField(i, row[i]);
        }
        out.put("/>");
    }

    void putField(int i, const rtl::Variant &v)
    {
        if (v.isNull() || v.isEmpty())
            return;
        out.put(rowNames[i]);
        if (isStoredForm(fields[i], v)) {
            putValue(out, fields[i], v);
        } else {
            const rtl::Variant value = detail::toFieldValue(fields[i], v);
            if (value.isNull()) {
                out.truncate(out.size() - rowNames[i].size());
                return; // an empty text in a non-text field
            }
            putValue(out, fields[i], value);
        }
        out.put("\"", 1);
    }

    // A text within its field's size goes as it is; any other, as the QString it is.
    void putText(int i, QByteArrayView text)
    {
        const FieldDef &def = fields[i];
        const bool plain = def.type == ftString || def.type == ftWideString || def.type == ftFixedChar
                           || def.type == ftFixedWideChar;
        if (!plain || (def.size > 0 && text.size() > def.size && utf16Length(text) > def.size)) {
            putField(i, rtl::Variant(QString::fromUtf8(text)));
            return;
        }
        out.put(rowNames[i]);
        putEscapedUtf8(out, text);
        out.put("\"", 1);
    }

    QByteArray finish()
    {
        start();
        out.put(Footer);
        QByteArray packet = out.take();
        // The next packet of an answer cut to a limit most likely fills up to it too.
        out = Bytes(limit > 0 ? ceiling() : 4096, ceiling(), &check);
        started = false;
        rows = 0;
        return packet;
    }

    static constexpr QByteArrayView Footer = "</ROWDATA></DATAPACKET>\n";
    QVector<FieldDef> fields;
    QVector<QByteArray> rowNames; // ' NAME="' of each field
    QByteArray header;            // everything before the first ROW
    qsizetype limit = 0;          // 0: none
    Bytes::Check check;           // asked before the packet being written takes more memory
    Bytes out;
    bool started = false;         // the header (and pending) are in out
    QByteArray pending;           // the row that starts the next packet, until it starts
    int rows = 0;         // in the packet being written
    qint64 rowNumber = 0; // of the whole answer, for messages
};

DataPacketWriter::DataPacketWriter(const QVector<FieldDef> &fields, qsizetype pieceBytes, qsizetype expectedBytes)
    : d(std::make_unique<Private>(fields, pieceBytes, std::max<qsizetype>(expectedBytes, 4096)))
{
}

DataPacketWriter::~DataPacketWriter() = default;

void DataPacketWriter::setGrowthCheck(std::function<void(qsizetype)> check)
{
    d->check = std::move(check);
}

std::optional<QByteArray> DataPacketWriter::addRow(const QVector<rtl::Variant> &row)
{
    return addRow(row, nullptr);
}

std::optional<QByteArray> DataPacketWriter::addRow(const QVector<rtl::Variant> &row, const QByteArrayView *utf8)
{
    d->start();
    const qsizetype before = d->out.size();
    ++d->rowNumber;
    try {
        d->putRow(row, utf8);
    } catch (...) {
        d->out.truncate(before); // a refused row leaves the packet as it was
        throw;
    }
    if (d->limit == 0 || d->out.size() + Private::Footer.size() <= d->limit) {
        ++d->rows;
        return std::nullopt;
    }
    const qsizetype rowSize = d->out.size() - before;
    if (d->rows == 0 || d->header.size() + rowSize + Private::Footer.size() > d->limit) {
        d->out.truncate(before);
        writeError(QString::fromUtf8("La fila %1 no cabe en un paquete de %2 bytes").arg(d->rowNumber).arg(d->limit));
    }
    QByteArray rowBytes(d->out.data() + before, rowSize);
    d->out.truncate(before);
    QByteArray full = d->finish();
    d->pending = std::move(rowBytes);
    d->rows = 1;
    return full;
}

qsizetype DataPacketWriter::size() const
{
    const qsizetype written = d->started ? d->out.size() : d->header.size() + d->pending.size();
    return written + Private::Footer.size();
}

qsizetype DataPacketWriter::capacity() const
{
    return d->out.capacity();
}

int DataPacketWriter::rowCount() const
{
    return d->rows;
}

QByteArray DataPacketWriter::finish()
{
    return d->finish();
}

QByteArray writeDataPacket(const PacketData &packet)
{
    const qsizetype fieldCount = qsizetype(packet.fields.size());
    DataPacketWriter writer(packet.fields, 0,
                            256 + fieldCount * 64 + qsizetype(packet.rows.size()) * (16 + fieldCount * 24));
    for (const QVector<rtl::Variant> &row : packet.rows)
        writer.addRow(row);
    return writer.finish();
}

} // namespace db
