// The compact record store: every kind of value comes back with its type and value, rows move as a
// vector's would, and texts overwritten many times do not pile up.

#include "platform/db/datapacket.h"
#include "platform/db/recordstore.h"
#include "platform/rtl/exception.h"

#include <gtest/gtest.h>

#include <limits>

using db::RecordStore;
using rtl::Variant;

namespace {

void expectIdentical(const Variant &got, const Variant &want, const std::string &what)
{
    EXPECT_TRUE(got.isIdentical(want)) << what << ": got " << rtl::VarToStr(got).toStdString() << " (type " << got.type()
                                       << "), want " << rtl::VarToStr(want).toStdString() << " (type " << want.type() << ")";
}

} // namespace

TEST(RecordStoreTest, EveryKindOfValueComesBackIdentical)
{
    const QString unpaired = QString(QChar(0xD800)) + QStringLiteral("x");
    const struct {
        const char *name;
        Variant value;
    } cases[] = {
        {"null", Variant::Null()},
        {"true", Variant(true)},
        {"false", Variant(false)},
        {"8-bit", Variant(int8_t(-128))},
        {"byte", Variant(uint8_t(255))},
        {"16-bit", Variant(int16_t(-32768))},
        {"word", Variant(uint16_t(65535))},
        {"32-bit", Variant(int32_t(std::numeric_limits<int32_t>::min()))},
        {"long word", Variant(uint32_t(4294967295u))},
        {"64-bit", Variant(int64_t(std::numeric_limits<int64_t>::min()))},
        {"unsigned 64-bit above int64", Variant(uint64_t(std::numeric_limits<uint64_t>::max()))},
        {"single", Variant(1.5f)},
        {"double", Variant(-3.25e-7)},
        {"negative zero", Variant(-0.0)},
        {"currency", Variant(rtl::Currency{-123456789})},
        {"date and time", Variant::date(45306.354166666664)},
        {"date before 1899", Variant::date(-1.25)},
        {"text", Variant(QString::fromUtf8("Núñez 漢字 😀"))},
        {"empty text", Variant(QString())},
        {"OLE text", Variant::oleStr(QStringLiteral("ole"))},
        {"unpaired surrogate", Variant(unpaired)},
        {"text of 2 MiB", Variant(QString(1 << 21, QLatin1Char('a')))},
        {"array", Variant::arrayOf({Variant(int32_t(1)), Variant(QStringLiteral("b"))})},
    };
    const int n = int(std::size(cases));
    RecordStore store(n);
    QVector<Variant> row;
    for (const auto &c : cases)
        row.append(c.value);
    store.append(row);
    store.append(QVector<Variant>(row.rbegin(), row.rend())); // each kind in another column too
    ASSERT_EQ(store.size(), 2);
    for (int i = 0; i < n; ++i) {
        expectIdentical(store.value(0, i), cases[i].value, cases[i].name);
        expectIdentical(store.value(1, n - 1 - i), cases[i].value, cases[i].name);
    }
    EXPECT_EQ(store.value(0, 0).type(), rtl::varNull);
}

TEST(RecordStoreTest, MissingAndEmptyValuesAreNullAndExtraOnesDropped)
{
    RecordStore store(3);
    store.append({Variant(), Variant(int32_t(7))});
    store.append({Variant(int32_t(1)), Variant(int32_t(2)), Variant(int32_t(3)), Variant(int32_t(4))});
    EXPECT_TRUE(store.value(0, 0).isNull());
    EXPECT_EQ(store.value(0, 1).toInt(), 7);
    EXPECT_TRUE(store.value(0, 2).isNull());
    EXPECT_TRUE(store.isNull(0, 2));
    EXPECT_EQ(store.record(1).size(), 3);
    EXPECT_TRUE(store.value(1, 3).isNull()); // no such field
}

TEST(RecordStoreTest, RowsInsertedReplacedAndRemovedAcrossBlocksKeepTheirOrder)
{
    // Past a block of rows, so that rows move across the blocks' boundaries.
    const int count = 10000;
    RecordStore store(2);
    QVector<QString> want;
    for (int i = 0; i < count; ++i) {
        store.append({Variant(int32_t(i)), Variant(QStringLiteral("fila %1").arg(i))});
        want.append(QStringLiteral("fila %1").arg(i));
    }
    const auto check = [&](const char *when) {
        ASSERT_EQ(store.size(), want.size()) << when;
        for (int r = 0; r < want.size(); ++r)
            ASSERT_EQ(store.value(r, 1).toString(), want[r]) << when << ", row " << r;
    };
    store.insert(0, {Variant(int32_t(-1)), Variant(QStringLiteral("primera"))});
    want.insert(0, QStringLiteral("primera"));
    store.insert(4096, {Variant(int32_t(-2)), Variant(QStringLiteral("en el borde"))});
    want.insert(4096, QStringLiteral("en el borde"));
    store.insert(store.size(), {Variant(int32_t(-3)), Variant(QStringLiteral("última"))});
    want.append(QStringLiteral("última"));
    check("after inserting");
    store.remove(4095);
    want.remove(4095);
    store.remove(0);
    want.remove(0);
    store.remove(store.size() - 1);
    want.removeLast();
    check("after removing");
    store.replace(5000, {Variant(int32_t(5)), Variant(QStringLiteral("otra"))});
    want[5000] = QStringLiteral("otra");
    check("after replacing");
    store.truncate(100);
    want.resize(100);
    check("after truncating");
    store.clear();
    EXPECT_EQ(store.size(), 0);
    EXPECT_EQ(store.fieldCount(), 2);
}

TEST(RecordStoreTest, TextsOverwrittenAgainAndAgainDoNotPileUp)
{
    RecordStore store(1);
    for (int i = 0; i < 100; ++i)
        store.append({Variant(QString(100, QLatin1Char('a')))});
    // 100,000 overwrites of 1,000 bytes: 100 MB were the old texts kept.
    for (int k = 0; k < 100000; ++k)
        store.replace(k % 100, {Variant(QString(1000, QChar(u'a' + k % 26)))});
    EXPECT_LT(store.bytesHeld(), qint64(16) << 20);
    for (int r = 0; r < 100; ++r)
        EXPECT_EQ(store.value(r, 0).toString(), QString(1000, QChar(u'a' + (99900 + r) % 26))) << r;
}
