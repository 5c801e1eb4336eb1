// SentenciaWhere, VerOrden, SepararPalabras, NumeroColumna and BuscarDataset, with exact results.

#include "datafixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "host/application.h"
#include "host/datasource.h"
#include "platform/db/clientdataset.h"
#include "platform/rtl/exception.h"
#include "platform/sql/query.h"

#include "platform/db/datasettablemodel.h"

#include <QTableView>
#include <gtest/gtest.h>

using datatest::errorOf;

namespace {

// Checks the static helpers of TDtmGnLibre that cut a WHERE clause out of a command, split a
// phrase into words, rewrite a query's ORDER BY, find a grid column and find a sibling dataset.
// The tests walk tables or sequences of inputs and compare exact results, line breaks and blanks
// included. The ORDER BY tests run on a live connection for each backend, where the fixture's
// small table has a known order; the others work on objects in memory. Errors are compared as text
// through errorOf, which gives "(sin error)" when the call throws nothing.
TEST(SentenciaWhere, CutsFromWhereToOrderOrGroup)
{
    struct Row {
        const char *name;
        const char *command;
        const char *expected;
    };
    // The search is for plain text, not SQL tokens: the first "where" counts even inside
    // NOWHERE_COL, which gives "WHERE_COL FROM T". The end is the ORDER BY if there is one, and
    // the GROUP BY only without it. An end that lies before the WHERE gives an empty result
    // instead of the rest of the command.
    const Row rows[] = {
        {"ends with its condition", "SELECT * FROM T\r\nWHERE A = 1", "WHERE A = 1"},
        {"blank before ORDER BY kept", "SELECT * FROM T WHERE A = 1 ORDER BY B", "WHERE A = 1 "},
        {"GROUP BY then ORDER BY: up to ORDER BY", "SELECT A FROM T WHERE A > 1 GROUP BY A ORDER BY A",
         "WHERE A > 1 GROUP BY A "},
        {"GROUP BY alone", "SELECT A FROM T where a > 1\r\nGROUP BY A", "where a > 1\r\n"},
        {"any case, stored case returned", "select * from t Where X = 'a' order by x", "Where X = 'a' "},
        {"inside a longer identifier", "SELECT NOWHERE_COL FROM T", "WHERE_COL FROM T"},
        {"inside a quoted literal", "SELECT 'somewhere' FROM T", "where' FROM T"},
        {"GROUP BY before the first WHERE", "SELECT (SELECT 1 FROM U GROUP BY X) FROM T WHERE A = 1", ""},
        {"no WHERE", "SELECT * FROM T ORDER BY A", ""},
        {"two blanks in ORDER  BY are no keyword", "SELECT * FROM T WHERE A = 1 ORDER  BY A", "WHERE A = 1 ORDER  BY A"},
        {"ORDER BY before WHERE", "SELECT ROW_NUMBER() OVER (ORDER BY A) FROM T WHERE A = 1", ""},
    };
    SClientDataSet cds;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        cds.setCommandText(QString::fromUtf8(row.command));
        // The comparison is exact, so the blank or line break left in front of the cut is part of
        // the contract: "WHERE A = 1 ORDER BY B" must give "WHERE A = 1 " with its last blank.
        EXPECT_EQ(TDtmGnLibre::SentenciaWhere(&cds), QString::fromUtf8(row.expected));
    }
}

TEST(SepararPalabras, SplitsOnBlanksOnly)
{
    struct Row {
        const char *name;
        QString phrase;
        QStringList words;
    };
    // Only the ordinary blank separates. "uno \t\r\n dos" has three pieces, and the middle one is
    // dropped because it holds nothing but control characters; "\tuno\n" keeps its edges, so that
    // test for emptiness must not trim the word itself.
    const Row rows[] = {
        {"leading, trailing, doubled blanks", "  uno  dos tres  ", {"uno", "dos", "tres"}},
        {"empty phrase", "", {}},
        {"blanks only", "    ", {}},
        {"a tab stays inside its word", "a\tb c", {"a\tb", "c"}},
        {"a word of control characters is dropped", "uno \t\r\n dos", {"uno", "dos"}},
        {"control characters at the edges kept in the word", "\tuno\n", {"\tuno\n"}},
        {"no-break space is no separator", QStringLiteral("a\u00A0b"), {QStringLiteral("a\u00A0b")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QStringList(TDtmGnLibre::SepararPalabras(row.phrase).toList()), row.words);
    }
}

// Gives each test its own connection and a temporary table that lasts as long as the session, so
// nothing has to be dropped afterwards. Members are destroyed in reverse order: the query goes
// before the connection it uses, and the connection before the directory handed to openBackend.
class VerOrdenTest : public ::testing::TestWithParam<datatest::Backend> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test touches a
        // connection that was not opened.
        if (!datatest::openBackend(GetParam(), db, dir))
            GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
        db.ExecSQL(QStringLiteral("CREATE TEMPORARY TABLE T_ORD (A INTEGER, B VARCHAR(5))"));
        // A rises while B falls, so the first row tells the order apart: by B it is (3, 'a'), by A
        // it is (1, 'c').
        db.ExecSQL(QStringLiteral("INSERT INTO T_ORD (A, B) VALUES (1, 'c'), (2, 'b'), (3, 'a')"));
        qry.setName(QStringLiteral("QryOrden"));
        qry.setConnection(&db);
    }
    QString firstB()
    {
        // The query must be open. Moving to the first row here makes the answer independent of
        // where the cursor was left.
        qry.First();
        return qry.FieldByName(QStringLiteral("B"))->AsString();
    }
    QTemporaryDir dir;
    sql::TADConnection db;
    sql::TADQuery qry;
};

TEST_P(VerOrdenTest, ReplacesOrAddsTheOrderLine)
{
    // With no ORDER BY in the text, the two lines stay as they are and the order is added as a
    // third line with a leading blank. The query was never opened here, so Active() shows that
    // VerOrden opens it.
    qry.setSQL({"SELECT A, B", "FROM T_ORD"});
    TDtmGnLibre::VerOrden(&qry, "B");
    EXPECT_EQ(qry.SQL(), QStringList({"SELECT A, B", "FROM T_ORD", " ORDER BY B"}));
    EXPECT_TRUE(qry.Active());
    EXPECT_EQ(firstB(), QStringLiteral("a"));

    // The second call finds the ORDER BY of the first and replaces it. What stood before it
    // becomes a single entry, with the lines joined by \r\n and the blank that preceded the old
    // keyword kept, so the list has two entries and not three.
    TDtmGnLibre::VerOrden(&qry, "A DESC");
    EXPECT_EQ(qry.SQL(), QStringList({"SELECT A, B\r\nFROM T_ORD\r\n ", " ORDER BY A DESC"}));
    EXPECT_EQ(firstB(), QStringLiteral("a"));

    // A lower-case "order by" is found as well. It started its line, so the kept part ends in \r\n
    // with no blank after it.
    qry.setSQL({"select a, b from t_ord", "order by a"});
    TDtmGnLibre::VerOrden(&qry, "t_ord.b desc, 1");
    EXPECT_EQ(qry.SQL(), QStringList({"select a, b from t_ord\r\n", " ORDER BY t_ord.b desc, 1"}));
    EXPECT_EQ(firstB(), QStringLiteral("c"));
}

TEST_P(VerOrdenTest, RefusesAnythingButAColumnList)
{
    // The query starts open and already ordered, so the loop can show that a refusal leaves both
    // the result set and the text alone.
    qry.setSQL({"SELECT A, B FROM T_ORD", "ORDER BY A"});
    qry.Open();
    // Besides a second statement, a comment and a subquery, the check refuses incomplete lists: an
    // empty one, one ending in a comma and one that gives the direction twice.
    for (const char *order : {"A; DROP TABLE T_ORD", "A -- x", "(SELECT 1)", "", "A,", "A DESC DESC"}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(errorOf([&] { TDtmGnLibre::VerOrden(&qry, QString::fromUtf8(order)); }),
                  QStringLiteral("Orden no válido: ") + QString::fromUtf8(order));
        // Still open with the old text: the order must be checked before the query is closed or
        // its SQL edited, or a refused order would cost the caller the current rows.
        EXPECT_TRUE(qry.Active());
        EXPECT_EQ(qry.SQL(), QStringList({"SELECT A, B FROM T_ORD", "ORDER BY A"}));
    }
}

// Order lists the forms build beyond plain columns run as written on the database; lists that could
// end the statement or add to it never reach it.
TEST_P(VerOrdenTest, OrderItemsAsTheDatabasesTakeThem)
{
    db.ExecSQL(
        QStringLiteral("CREATE TEMPORARY TABLE T_NOMB (\"Nombre Completo\" VARCHAR(20), NOM VARCHAR(20), AÑO INTEGER)"));
    db.ExecSQL(
        QStringLiteral("INSERT INTO T_NOMB VALUES ('Ana', 'beta', 2001), ('Zoe', 'Alfa', NULL), ('Luis', 'gamma', 1999)"));
    const bool sqlite = GetParam() == datatest::Backend::Sqlite;
    struct Row {
        const char *name;
        const char *order;
        bool runsHere;     // the product knows every word of it (a collation is the product's own)
        const char *first; // NOM of the first row
    };
    const Row rows[] = {
        {"function call on a column", "UPPER(NOM)", true, "Alfa"},
        {"nulls last", "AÑO NULLS LAST", true, "gamma"},
        {"nulls first", "AÑO NULLS FIRST", true, "Alfa"},
        {"direction and nulls", "AÑO DESC NULLS LAST", true, "beta"},
        {"quoted name with a blank", "\"Nombre Completo\"", true, "beta"},
        {"letters beyond ASCII", "AÑO DESC", true, sqlite ? "beta" : "Alfa"},
        {"SQLite's collation", "NOM COLLATE NOCASE DESC", sqlite, "gamma"},
        {"PostgreSQL's quoted collation", "NOM COLLATE \"C\"", !sqlite, "Alfa"},
        {"column number and a call", "LOWER(NOM) DESC, 1", true, "gamma"},
        {"nested call with a number", "COALESCE(AÑO, 0), 2", true, "Alfa"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        qry.setSQL({"SELECT \"Nombre Completo\", NOM, AÑO", "FROM T_NOMB"});
        const QString error = errorOf([&] { TDtmGnLibre::VerOrden(&qry, QString::fromUtf8(row.order)); });
        // Accepted by the library in every case: what is left is the database's own answer.
        EXPECT_EQ(qry.SQL().last(), QStringLiteral(" ORDER BY ") + QString::fromUtf8(row.order));
        if (row.runsHere) {
            EXPECT_EQ(error, QStringLiteral("(sin error)"));
            qry.First();
            EXPECT_EQ(qry.FieldByName(QStringLiteral("NOM"))->AsString(), QString::fromUtf8(row.first));
        } else {
            EXPECT_TRUE(error.startsWith(u'[' + db.driverId() + u']')) << error.toStdString();
        }
    }

    const char *refused[] = {
        "NOM; DELETE FROM T_NOMB",
        "NOM;",
        "NOM -- x",
        "NOM /* x */",
        "(SELECT 1)",
        "NOM, (SELECT MAX(AÑO) FROM T_NOMB)",
        "COALESCE((SELECT 1), NOM)",
        "NOM UNION SELECT 1",
        "AÑO + 1",
        "COALESCE(NOM, 'x')) ; DELETE FROM T_NOMB --",
    };
    qry.setSQL({"SELECT NOM FROM T_NOMB", "ORDER BY NOM"});
    qry.Open();
    for (const char *order : refused) {
        SCOPED_TRACE(order);
        EXPECT_EQ(errorOf([&] { TDtmGnLibre::VerOrden(&qry, QString::fromUtf8(order)); }),
                  QStringLiteral("Orden no válido: ") + QString::fromUtf8(order));
        EXPECT_TRUE(qry.Active());
        EXPECT_EQ(qry.SQL(), QStringList({"SELECT NOM FROM T_NOMB", "ORDER BY NOM"}));
    }
    EXPECT_EQ(qry.RecordCount(), 3);
}

TEST_P(VerOrdenTest, ADatabaseErrorComesAfterTheChange)
{
    // NO_COL is well formed, so it passes the check and only the database can reject it. By then
    // the text has been changed and the query closed, unlike after a refusal: a caller that wants
    // the former rows back must restore the SQL and open it again.
    qry.setSQL({"SELECT A, B FROM T_ORD"});
    const QString error = errorOf([&] { TDtmGnLibre::VerOrden(&qry, "NO_COL"); });
    EXPECT_TRUE(error.startsWith(u'[' + db.driverId() + u']')) << error.toStdString();
    EXPECT_EQ(qry.SQL(), QStringList({"SELECT A, B FROM T_ORD", " ORDER BY NO_COL"}));
    EXPECT_FALSE(qry.Active());
}

INSTANTIATE_TEST_SUITE_P(Backends, VerOrdenTest, ::testing::Values(datatest::Backend::Sqlite, datatest::Backend::Postgres),
                         datatest::backendName);

TEST(NumeroColumna, FindsTheColumnByExactFieldName)
{
    db::TClientDataSet cds;
    cds.FieldDefs().Add("COD_EMPL", db::TFieldType::ftInteger);
    cds.FieldDefs().Add("NOM_EMPL", db::TFieldType::ftString, 40);
    cds.CreateDataSet();
    TDataSource source;
    source.setDataSet(&cds);
    QTableView grid;
    // The grid takes its columns from the data source's model, so the dataset must be created and
    // attached first. Its two fields become columns 0 and 1.
    grid.setModel(source.model());
    struct Row {
        const char *name;
        const char *field;
        QString expected; // the index, or the error text
    };
    // The name must match in case too. A search that finds nothing runs past the last column and
    // ends in the list's own index error, whose number is the column count, here 2.
    const Row rows[] = {
        {"first column", "COD_EMPL", "0"},
        {"second column", "NOM_EMPL", "1"},
        {"other case does not match", "nom_empl", "Índice de lista fuera de límites (2)"},
        {"no such field", "FEC_INIC", "Índice de lista fuera de límites (2)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts at -1 so that a call that set nothing could not pass for column 0.
        int32_t index = -1;
        QString got = errorOf([&] { index = TDtmGnLibre::NumeroColumna(&grid, QString::fromUtf8(row.field)); });
        // A successful call is turned into its index as text, so a single expected column covers
        // both indexes and errors.
        if (got == u"(sin error)")
            got = QString::number(index);
        EXPECT_EQ(got, row.expected);
    }
}

// A data module with several instances: "DtmPrueba_2" holds its own QryEmpl.
class DtmPrueba : public QObject, public TDataSetOwner {
public:
    DtmPrueba() { QryEmpl.setName(QStringLiteral("QryEmpl")); }
    db::TDataSet *FindDataSet(const QString &name) const override
    {
        if (name.compare(QStringLiteral("QryEmpl"), Qt::CaseInsensitive) == 0)
            return const_cast<db::TClientDataSet *>(&QryEmpl);
        if (name.compare(QStringLiteral("BtnNoEsDataset"), Qt::CaseInsensitive) == 0)
            throw rtl::Exception(QStringLiteral("Invalid class typecast"));
        return nullptr;
    }
    db::TClientDataSet QryEmpl;
};

TEST(BuscarDataset, FindsTheSiblingInTheApplicationsComponent)
{
    DtmPrueba *registrado = nullptr;
    // CreateForm fills in the pointer and leaves the instance with the application. The object
    // name given next is what the lookup by owner name goes by.
    Application->CreateForm(registrado);
    registrado->setObjectName(QStringLiteral("DtmPrueba_2"));

    // Its dataset has the same name as the registered one but another address, so the returned
    // pointer shows which of the two was chosen.
    DtmPrueba otro; // not owned by the application
    QObject dueno;
    db::TClientDataSet sinPar;
    sinPar.setName(QStringLiteral("QryOtra"));
    struct Row {
        const char *name;
        const char *ownerName;
        db::TDataSet *dataset;
        db::TDataSet *expected;
    };
    // An underscore in the owner's name starts the search in the application. If the component is
    // not there, as with DtmPrueba_9, the dataset passed in comes back; if it is there but has no
    // dataset of that name, the result is null, so callers must allow for it.
    const Row rows[] = {
        {"owner without underscore: itself", "DtmPrueba", &otro.QryEmpl, &otro.QryEmpl},
        {"underscore: the registered instance's dataset", "DtmPrueba_2", &otro.QryEmpl, &registrado->QryEmpl},
        {"underscore, other case", "dtmprueba_2", &otro.QryEmpl, &registrado->QryEmpl},
        {"underscore, no dataset of that name: none", "DtmPrueba_2", &sinPar, nullptr},
        {"underscore, the application has no such component: itself", "DtmPrueba_9", &otro.QryEmpl, &otro.QryEmpl},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A plain QObject is enough as owner, because only its name takes part.
        dueno.setObjectName(QString::fromUtf8(row.ownerName));
        EXPECT_EQ(TDtmGnLibre::BuscarDataset(row.dataset, &dueno), row.expected);
    }
    EXPECT_EQ(TDtmGnLibre::BuscarDataset(&otro.QryEmpl, nullptr), &otro.QryEmpl);
    db::TClientDataSet boton;
    boton.setName(QStringLiteral("BtnNoEsDataset"));
    dueno.setObjectName(QStringLiteral("DtmPrueba_2"));
    // The exception of FindDataSet must reach the caller unchanged, not be turned into null or the
    // dataset passed in.
    EXPECT_EQ(errorOf([&] { TDtmGnLibre::BuscarDataset(&boton, &dueno); }), QStringLiteral("Invalid class typecast"));
    // Removes the instance from the application, where a later test could otherwise still find it
    // by name.
    Application->FreeComponent(registrado);
}

} // namespace
