// The provider's rows read straight from SQLite's statement write the same packet as the rows read
// through QSqlQuery, value for value: texts that are and are not well-formed UTF-8, numbers, dates
// and blobs in columns of every field type, and a statement that fails part way.

#include "testdb.h"

#include "server/database.h"
#include "server/providerrowreader.h"
#include "server/service_p.h"

#include "platform/db/datapacket.h"
#include "platform/rtl/exception.h"

#include <QSqlQuery>

using namespace servertest;
using db::TFieldType;

namespace {

db::FieldDef field(const char *name, TFieldType type, int size = 0)
{
    db::FieldDef f;
    f.name = QLatin1String(name);
    f.type = type;
    f.size = size;
    return f;
}

const QVector<db::FieldDef> Fields = {
    field("NOM", TFieldType::ftString, 8), field("FIJO", TFieldType::ftFixedChar), field("NUM", TFieldType::ftFloat),
    field("MON", TFieldType::ftBCD),       field("FEC", TFieldType::ftDateTime),  field("DIA", TFieldType::ftDate),
    field("ENT", TFieldType::ftInteger),   field("MEMO", TFieldType::ftMemo),     field("IMG", TFieldType::ftBlob),
};

// Each row's nine values as SQL, every column holding values of several storage classes.
const char *const Rows[] = {
    "'Peña', 'x', 12.5, 3, '2024-05-01T10:30:00.000', '2024-05-01', 7, 'memo', x'00FF'",
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
    "'', '', '12.5', '1e3', '2024-05-01 10:30', '2024-13-01', '42', '', ''",
    "'a&b<c>\"d', 'tab' || char(9) || 'nl' || char(10), 9007199254740993, 1.5, 45000, 45000.5, 3.7, x'C3', 'blob'",
    // Not well-formed UTF-8: a lone lead byte, a surrogate, an overlong slash, past U+10FFFF, cut short.
    "CAST(x'C3' AS TEXT), CAST(x'EDA080' AS TEXT), x'01', 'abc', 'ñ2024-05-01', '2024-05-01Tñ', 'x',"
    " CAST(x'C0AF' AS TEXT), 12",
    "CAST(x'F4908080' AS TEXT), CAST(x'E282' AS TEXT), -0.0, NULL, '2024-05-31T23:59:59.999999', '0001-01-01', -5,"
    " 'ñ', NULL",
    "'ñññññññññ', 'fin ' || char(65535) || char(1), 1e300, 2, '2024-02-30', ' 2024-05-01', 2147483648,"
    " CAST(x'FF' AS TEXT), 3.5",
    "12, 9007199254740993, x'414243', x'31', x'32303234', '2024-05-01T10:30:00.000Z', x'37', 3.25,"
    " CAST(x'C3A1' AS TEXT)",
    // Overlong forms of three and four bytes, a character past U+10FFFF led by F4, a stray continuation.
    "CAST(x'E080AF' AS TEXT), CAST(x'F08080AF' AS TEXT), 0, 0, '2024-05-01', '2024-05-01', 0, CAST(x'F4908080' AS TEXT),"
    " CAST(x'80' AS TEXT)",
    "CAST(x'C0AF' AS TEXT), CAST(x'C180' AS TEXT), 1, 1, '2024-05-01', '2024-05-01', 1, 'x', 'y'",
    "'😀😀😀😀😀', 'ok', ' 7 ', '-1.25', '2024-05-01T24:00', '2024-05-01T10:3', 1e10, char(0), 'ñ'",
};

class ProviderRowReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh = std::make_unique<FreshDatabase>(Backend::Sqlite, true);
        db = fresh->database->connection();
        exec("CREATE TABLE T (ID INTEGER, NOM, FIJO, NUM, MON, FEC, DIA, ENT, MEMO, IMG)");
        for (int i = 0; i < int(std::size(Rows)); ++i)
            exec(QString("INSERT INTO T VALUES (%1, %2)").arg(i).arg(QString::fromUtf8(Rows[i])));
    }
    void TearDown() override
    {
        db = QSqlDatabase();
        fresh->database->releaseConnection();
    }

    void exec(const QString &sql)
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
    QSqlQuery select(const QString &sql)
    {
        return server::execute(db, sql, {}, "prueba");
    }

    // The packets of `sql`'s rows, written by a writer with pieces of `limit` bytes; each row's
    // refusal, if any, in `errors`.
    struct Written {
        QList<QByteArray> pieces;
        QStringList errors;
        int direct = 0; // rows whose values came straight from SQLite
    };
    Written throughQuery(const QString &sql, qsizetype limit)
    {
        Written w;
        QSqlQuery query = select(sql);
        db::DataPacketWriter writer(Fields, limit);
        QVector<rtl::Variant> row;
        while (query.next()) {
            server::rowValues(query, Fields, row);
            add(w, writer, [&] { return writer.addRow(row); });
        }
        w.pieces.append(writer.finish());
        return w;
    }
    Written throughReader(const QString &sql, qsizetype limit)
    {
        Written w;
        QSqlQuery query = select(sql);
        db::DataPacketWriter writer(Fields, limit);
        server::ProviderRowReader reader(query, Fields);
        while (reader.next()) {
            w.direct += reader.utf8() ? 1 : 0;
            add(w, writer, [&] { return writer.addRow(reader.values(), reader.utf8()); });
        }
        EXPECT_FALSE(reader.error().isValid()) << reader.error().text().toStdString();
        w.pieces.append(writer.finish());
        return w;
    }
    template <typename Add>
    static void add(Written &w, db::DataPacketWriter &, Add addRow)
    {
        try {
            if (std::optional<QByteArray> full = addRow())
                w.pieces.append(*full);
            w.errors.append(QString());
        } catch (const rtl::Exception &e) {
            w.errors.append(e.message());
        }
    }

    std::unique_ptr<FreshDatabase> fresh;
    QSqlDatabase db;
};

const QString SelectAll = "SELECT NOM, FIJO, NUM, MON, FEC, DIA, ENT, MEMO, IMG FROM T ORDER BY ID";

TEST_F(ProviderRowReaderTest, RowsStraightFromSqliteWriteTheSamePacketAsThroughQSqlQuery)
{
    // Without pieces, then in pieces of about a third of the whole.
    const qsizetype empty = db::DataPacketWriter(Fields).finish().size();
    const qsizetype whole = throughQuery(SelectAll, 0).pieces.value(0).size();
    for (const qsizetype limit : {qsizetype(0), empty + (whole - empty) / 3}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const Written want = throughQuery(SelectAll, limit), got = throughReader(SelectAll, limit);
        EXPECT_EQ(got.errors, want.errors);
        ASSERT_EQ(got.pieces.size(), want.pieces.size());
        for (int i = 0; i < want.pieces.size(); ++i)
            EXPECT_EQ(got.pieces[i], want.pieces[i]) << "piece " << i;
        EXPECT_EQ(got.direct, int(std::size(Rows)) - 1); // all but the first, which the driver reads
        db::PacketAssembler whole;
        for (const QByteArray &piece : got.pieces)
            whole.add(piece);
        EXPECT_EQ(whole.rows(), got.errors.count(QString())); // every row not refused
        if (limit) {
            EXPECT_GE(got.pieces.size(), 3);
        }
    }
}

TEST_F(ProviderRowReaderTest, NoRowOrOneRowAndTheStatementRunsOnlyOnce)
{
    for (const char *where : {"ID < 0", "ID = 0", "ID < 2"}) {
        SCOPED_TRACE(where);
        const QString sql = "SELECT NOM, FIJO, NUM, MON, FEC, DIA, ENT, MEMO, IMG FROM T WHERE " + QLatin1String(where)
                            + " ORDER BY ID";
        const Written want = throughQuery(sql, 0), got = throughReader(sql, 0);
        EXPECT_EQ(got.pieces, want.pieces);
        EXPECT_EQ(got.errors, want.errors);
    }
    // Once at the end, the reader stays there (stepping a finished statement would run it again).
    QSqlQuery query = select(SelectAll);
    server::ProviderRowReader reader(query, Fields);
    int rows = 0;
    while (reader.next())
        ++rows;
    EXPECT_EQ(rows, int(std::size(Rows)));
    EXPECT_FALSE(reader.next());
}

// A statement that fails at its third row stops both readers there, with the driver's own error.
// (No ORDER BY: a sort would meet the failing row before the first.)
TEST_F(ProviderRowReaderTest, AStatementThatFailsPartWayGivesTheDriversError)
{
    const QString sql = "SELECT CASE WHEN ID = 2 THEN abs(-9223372036854775807 - 1) ELSE NOM END, FIJO, NUM, MON, FEC,"
                        " DIA, ENT, MEMO, IMG FROM T";
    QSqlQuery query = select(sql);
    int viaQuery = 0;
    while (query.next())
        ++viaQuery;
    const QSqlError want = query.lastError();
    ASSERT_TRUE(want.isValid());

    QSqlQuery again = select(sql);
    server::ProviderRowReader reader(again, Fields);
    int viaReader = 0;
    while (reader.next())
        ++viaReader;
    EXPECT_EQ(viaReader, viaQuery);
    EXPECT_EQ(viaReader, 2);
    const QSqlError got = reader.error();
    EXPECT_EQ(got.type(), want.type());
    EXPECT_EQ(got.nativeErrorCode(), want.nativeErrorCode());
    EXPECT_EQ(got.databaseText(), want.databaseText());
    EXPECT_EQ(got.driverText(), want.driverText());
    EXPECT_FALSE(reader.next());
}

} // namespace
