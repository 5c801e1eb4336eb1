#include "platform/db/recordstore.h"

#include "platform/rtl/exception.h"

#include <QString>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <limits>

namespace db {

using namespace rtl;

// What a value's eight bytes hold, by the variant type it was stored with.
enum RecordStore::Tag : uint8_t {
    tNull,
    tBool,
    tShortInt,
    tByte,
    tSmallint,
    tWord,
    tInteger,
    tLongWord,
    tInt64,
    tSingle,
    tDouble,
    tCurrency,
    tDate,
    tUString,
    tOleStr,
    tAside,
};

namespace {

// A text's place in the arena: block, offset in the block and length in bytes.
constexpr int kOffsetBits = 20, kLengthBits = 20;
constexpr uint64_t kLengthMask = (uint64_t(1) << kLengthBits) - 1, kOffsetMask = (uint64_t(1) << kOffsetBits) - 1;

uint64_t textPlace(uint64_t block, uint64_t offset, uint64_t length)
{
    return block << (kOffsetBits + kLengthBits) | offset << kLengthBits | length;
}

// UTF-8 carries every UTF-16 text except one with an unpaired surrogate, which must stay as it is.
bool pairedSurrogates(QStringView text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16()), *end = p + text.size();
    for (; p < end; ++p) {
        if (!QChar::isSurrogate(*p))
            continue;
        if (!QChar::isHighSurrogate(*p) || p + 1 == end || !QChar::isLowSurrogate(p[1]))
            return false;
        ++p;
    }
    return true;
}

uint64_t bitsOf(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

double doubleOf(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

} // namespace

RecordStore::RecordStore(int fieldCount) : m_fieldCount(std::max(0, fieldCount)), m_width(size_t(m_fieldCount) * 9) {}

bool RecordStore::isNull(int row, int field) const
{
    return field >= m_fieldCount || rowAt(row)[field] == tNull;
}

Variant RecordStore::value(int row, int field) const
{
    if (field < 0 || field >= m_fieldCount)
        return Variant::Null();
    const uint8_t *slot = rowAt(row);
    uint64_t bits;
    std::memcpy(&bits, slot + m_fieldCount + size_t(field) * 8, sizeof bits);
    const auto integer = [bits] { return int64_t(bits); };
    switch (Tag(slot[field])) {
    case tNull: return Variant::Null();
    case tBool: return Variant(bits != 0);
    case tShortInt: return Variant(int8_t(integer()));
    case tByte: return Variant(uint8_t(integer()));
    case tSmallint: return Variant(int16_t(integer()));
    case tWord: return Variant(uint16_t(integer()));
    case tInteger: return Variant(int32_t(integer()));
    case tLongWord: return Variant(uint32_t(integer()));
    case tInt64: return Variant(integer());
    case tSingle: return Variant(float(doubleOf(bits)));
    case tDouble: return Variant(doubleOf(bits));
    case tCurrency: return Variant(Currency{integer()});
    case tDate: return Variant::date(doubleOf(bits));
    case tUString:
    case tOleStr: {
        const qsizetype length = qsizetype(bits & kLengthMask);
        QString text;
        if (length > 0) {
            const char *at = m_arena[size_t(bits >> (kOffsetBits + kLengthBits))].get()
                             + ((bits >> kLengthBits) & kOffsetMask);
            text = QString::fromUtf8(at, length);
        }
        return slot[field] == tUString ? Variant(text) : Variant::oleStr(text);
    }
    case tAside: return m_aside[size_t(bits)];
    }
    return Variant::Null();
}

QVector<Variant> RecordStore::record(int row) const
{
    QVector<Variant> values;
    values.reserve(m_fieldCount);
    for (int i = 0; i < m_fieldCount; ++i)
        values.append(value(row, i));
    return values;
}

uint64_t RecordStore::putText(QStringView text, bool &fits)
{
    fits = true;
    if (text.isEmpty())
        return 0;
    // At most three bytes a UTF-16 unit: the room to ask for before the exact length is known.
    const qint64 most = qint64(text.size()) * 3;
    if (most >= kArenaBlock || !pairedSurrogates(text)) {
        fits = false;
        return 0;
    }
    if (m_arena.empty() || m_arenaUsed + most > kArenaBlock) {
        if (!m_arena.empty())
            m_arenaWaste += kArenaBlock - m_arenaUsed;       // the end of a block no text fills
        m_arena.emplace_back(new char[size_t(kArenaBlock)]); // left unwritten: untouched pages cost nothing
        m_arenaUsed = 0;
    }
    char *const at = m_arena.back().get() + m_arenaUsed;
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const qsizetype length = qsizetype(utf8.appendToBuffer(at, text) - at);
    const uint64_t place = textPlace(uint64_t(m_arena.size() - 1), uint64_t(m_arenaUsed), uint64_t(length));
    m_arenaUsed += length;
    return place;
}

uint64_t RecordStore::keepAside(const Variant &value)
{
    if (!m_freeAside.empty()) {
        const uint32_t index = m_freeAside.back();
        m_freeAside.pop_back();
        m_aside[index] = value;
        return index;
    }
    m_aside.push_back(value);
    return m_aside.size() - 1;
}

void RecordStore::encode(uint8_t *slot, const QVector<Variant> &values, const QStringView *texts)
{
    const int n = std::min<int>(int(values.size()), m_fieldCount);
    std::memset(slot, tNull, size_t(m_fieldCount));
    std::memset(slot + m_fieldCount, 0, size_t(m_fieldCount) * 8);
    for (int i = 0; i < n; ++i) {
        if (texts && texts[i].data()) {
            bool fits = false;
            uint64_t bits = putText(texts[i], fits);
            slot[i] = tUString;
            if (!fits) {
                slot[i] = tAside;
                bits = keepAside(Variant(texts[i].toString()));
            }
            std::memcpy(slot + m_fieldCount + size_t(i) * 8, &bits, sizeof bits);
            continue;
        }
        const Variant &v = values[i];
        Tag tag = tNull;
        uint64_t bits = 0;
        switch (v.type()) {
        case varEmpty:
        case varNull: break;
        case varBoolean:
            tag = tBool;
            bits = v.toBool();
            break;
        case varShortInt:
            tag = tShortInt;
            bits = uint64_t(v.toInt64());
            break;
        case varByte:
            tag = tByte;
            bits = uint64_t(v.toInt64());
            break;
        case varSmallint:
            tag = tSmallint;
            bits = uint64_t(v.toInt64());
            break;
        case varWord:
            tag = tWord;
            bits = uint64_t(v.toInt64());
            break;
        case varInteger:
            tag = tInteger;
            bits = uint64_t(v.toInt64());
            break;
        case varLongWord:
            tag = tLongWord;
            bits = uint64_t(v.toInt64());
            break;
        case varInt64:
            tag = tInt64;
            bits = uint64_t(v.toInt64());
            break;
        case varSingle: {
            const double d = v.toDouble();
            if (double(float(d)) == d || d != d) {
                tag = tSingle;
                bits = bitsOf(d);
            }
            break;
        }
        case varDouble:
            tag = tDouble;
            bits = bitsOf(v.toDouble());
            break;
        case varCurrency:
            tag = tCurrency;
            bits = uint64_t(v.toCurrency().scaled);
            break;
        case varDate:
            tag = tDate;
            bits = bitsOf(v.toDate());
            break;
        case varUString:
        case varOleStr: {
            bool fits = false;
            bits = putText(v.toString(), fits);
            if (fits)
                tag = v.type() == varUString ? tUString : tOleStr;
            break;
        }
        default: break;
        }
        if (tag == tNull && !v.isEmpty() && !v.isNull()) {
            tag = tAside; // any other variant, kept as it is
            bits = keepAside(v);
        }
        slot[i] = tag;
        std::memcpy(slot + m_fieldCount + size_t(i) * 8, &bits, sizeof bits);
    }
}

void RecordStore::release(const uint8_t *slot)
{
    for (int i = 0; i < m_fieldCount; ++i) {
        uint64_t bits;
        std::memcpy(&bits, slot + m_fieldCount + size_t(i) * 8, sizeof bits);
        if (slot[i] == tUString || slot[i] == tOleStr) {
            m_arenaWaste += qint64(bits & kLengthMask);
        } else if (slot[i] == tAside) {
            m_aside[size_t(bits)] = Variant();
            m_freeAside.push_back(uint32_t(bits));
        }
    }
}

void RecordStore::grow()
{
    if (m_rows == std::numeric_limits<int>::max())
        throw EDatabaseError(QString::fromUtf8("Demasiados registros para un conjunto de datos (%1)").arg(m_rows));
    if (size_t(m_rows) == m_blocks.size() * kRowsPerBlock)
        m_blocks.emplace_back(new uint8_t[std::max<size_t>(1, m_width * kRowsPerBlock)]);
    ++m_rows;
}

void RecordStore::append(const QVector<Variant> &values)
{
    grow();
    encode(rowAt(m_rows - 1), values);
}

void RecordStore::append(const QVector<Variant> &values, const QStringView *texts)
{
    grow();
    encode(rowAt(m_rows - 1), values, texts);
}

void RecordStore::insert(int row, const QVector<Variant> &values)
{
    row = std::clamp(row, 0, m_rows);
    grow();
    for (int r = m_rows - 1; r > row; --r)
        std::memcpy(rowAt(r), rowAt(r - 1), m_width);
    encode(rowAt(row), values);
}

void RecordStore::replace(int row, const QVector<Variant> &values)
{
    release(rowAt(row));
    encode(rowAt(row), values);
    compactIfWasteful();
}

void RecordStore::remove(int row)
{
    release(rowAt(row));
    for (int r = row; r + 1 < m_rows; ++r)
        std::memcpy(rowAt(r), rowAt(r + 1), m_width);
    --m_rows;
    if (size_t(m_rows) + kRowsPerBlock <= m_blocks.size() * kRowsPerBlock)
        m_blocks.pop_back();
    compactIfWasteful();
}

void RecordStore::truncate(int rows)
{
    while (m_rows > std::max(0, rows))
        remove(m_rows - 1);
}

void RecordStore::clear()
{
    *this = RecordStore(m_fieldCount);
}

// Texts overwritten or removed leave their bytes behind; once they are most of the arena, the
// texts still in use are copied into a fresh one.
void RecordStore::compactIfWasteful()
{
    const qint64 held = qint64(m_arena.size()) * kArenaBlock;
    if (m_arenaWaste < 4 * kArenaBlock || m_arenaWaste * 2 < held)
        return;
    std::vector<std::unique_ptr<char[]>> old = std::move(m_arena);
    m_arena.clear();
    m_arenaUsed = 0;
    m_arenaWaste = 0;
    for (int r = 0; r < m_rows; ++r) {
        uint8_t *slot = rowAt(r);
        for (int i = 0; i < m_fieldCount; ++i) {
            if (slot[i] != tUString && slot[i] != tOleStr)
                continue;
            uint64_t bits;
            std::memcpy(&bits, slot + m_fieldCount + size_t(i) * 8, sizeof bits);
            const qint64 length = qint64(bits & kLengthMask);
            if (length == 0)
                continue;
            const char *from = old[size_t(bits >> (kOffsetBits + kLengthBits))].get()
                               + ((bits >> kLengthBits) & kOffsetMask);
            if (m_arena.empty() || m_arenaUsed + length > kArenaBlock) {
                if (!m_arena.empty())
                    m_arenaWaste += kArenaBlock - m_arenaUsed;
                m_arena.emplace_back(new char[size_t(kArenaBlock)]); // left unwritten: untouched pages cost nothing
                m_arenaUsed = 0;
            }
            std::memcpy(m_arena.back().get() + m_arenaUsed, from, size_t(length));
            bits = textPlace(uint64_t(m_arena.size() - 1), uint64_t(m_arenaUsed), uint64_t(length));
            m_arenaUsed += length;
            std::memcpy(slot + m_fieldCount + size_t(i) * 8, &bits, sizeof bits);
        }
    }
}

qint64 RecordStore::bytesHeld() const
{
    return qint64(m_blocks.size()) * qint64(m_width) * kRowsPerBlock + qint64(m_arena.size()) * kArenaBlock
           + qint64(m_aside.capacity() * sizeof(Variant));
}

} // namespace db
