#pragma once
// RecordStore: a dataset's records kept compactly. Each record is one fixed-width slot of bytes: a
// tag per value (its variant type, or null) and eight bytes holding a number, a date or where a
// text lies; texts are kept as UTF-8 in an arena of 1 MiB blocks. A value becomes an rtl::Variant
// only when it is read, of the very type and value it was stored with (isIdentical), so that a
// selection of millions of rows costs its values rather than millions of variants and vectors.
// Values that do not fit that form (arrays, texts of 1 MiB or more, texts with unpaired
// surrogates, a single whose value is no float) are kept as variants beside the records.
//
//   RecordStore store(6);
//   store.append({1.0, QString("Ana"), ...});
//   store.value(0, 1).toString();        // "Ana"
//
// An empty value is stored as null (as a dataset holds it). Rows are counted with int, as a
// dataset's RecNo and RecordCount are; append refuses a row past that with rtl::EDatabaseError.

#include "platform/rtl/variant.h"

#include <QStringView>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

namespace db {

class RecordStore {
public:
    explicit RecordStore(int fieldCount = 0);

    int fieldCount() const { return m_fieldCount; }
    int size() const { return m_rows; }
    bool isEmpty() const { return m_rows == 0; }

    rtl::Variant value(int row, int field) const; // null past the row's stored values
    QVector<rtl::Variant> record(int row) const;
    bool isNull(int row, int field) const;

    // Values beyond fieldCount() are dropped, missing ones are null.
    void append(const QVector<rtl::Variant> &values);
    // The same with some texts given as views, as a packet reader has them: where texts[i].data()
    // is set, field i's value is that text (a varUString) instead of values[i].
    void append(const QVector<rtl::Variant> &values, const QStringView *texts);
    void insert(int row, const QVector<rtl::Variant> &values);
    void replace(int row, const QVector<rtl::Variant> &values);
    void remove(int row);
    void clear();
    // Drops the rows from `rows` on (a piece read again from its start).
    void truncate(int rows);

    // Bytes held (records, texts and the variants kept aside), for measurements.
    qint64 bytesHeld() const;

private:
    enum Tag : uint8_t;
    static constexpr int kRowsPerBlock = 4096;
    static constexpr qint64 kArenaBlock = 1 << 20;

    uint8_t *rowAt(int row) { return m_blocks[size_t(row) / kRowsPerBlock].get() + size_t(row % kRowsPerBlock) * m_width; }
    const uint8_t *rowAt(int row) const
    {
        return m_blocks[size_t(row) / kRowsPerBlock].get() + size_t(row % kRowsPerBlock) * m_width;
    }
    void grow(); // room for one more row at the end
    void encode(uint8_t *slot, const QVector<rtl::Variant> &values, const QStringView *texts = nullptr);
    void release(const uint8_t *slot); // what a row being overwritten or removed held
    uint64_t putText(QStringView text, bool &fits);
    uint64_t keepAside(const rtl::Variant &value);
    void compactIfWasteful();

    int m_fieldCount = 0;
    size_t m_width = 0; // bytes of a row: tags, then 8 bytes a value
    int m_rows = 0;
    std::vector<std::unique_ptr<uint8_t[]>> m_blocks;
    std::vector<std::unique_ptr<char[]>> m_arena; // UTF-8 texts, in blocks of kArenaBlock
    qint64 m_arenaUsed = 0;                       // of the last arena block
    qint64 m_arenaWaste = 0;                      // bytes of texts no longer referenced
    std::vector<rtl::Variant> m_aside;
    std::vector<uint32_t> m_freeAside;
};

} // namespace db
