// LocalQuerys (cached tables from "DtsPTemporal") and DiviPol (the server's method).

#include "datafixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "platform/db/clientdataset.h"
#include "platform/rtl/exception.h"

#include <gtest/gtest.h>

using datatest::errorOf;
using rtl::Variant;

namespace {

TEST(LocalQuerys, NamesEveryLevelFromTheCachedTables)
{
    datatest::FakeServerScope server;
    TDtmGnLibre dtm;
    const Variant nulo = Variant::Null();
    struct Row {
        const char *name;
        Variant pais, dpto, mpio, loca;
        const char *nomPais, *nomDpto, *nomMpio, *nomLoca;
    };
    const Row rows[] = {
        {"every level exists", int16_t(1), int16_t(5), int16_t(1), int16_t(7), "COLOMBIA", "ANTIOQUIA", "MEDELLÍN",
         "EL POBLADO"},
        {"codes as 32-bit integers", int32_t(2), int32_t(28), int32_t(79), nulo, "ESPAÑA", "MADRID", "MADRID CAPITAL", ""},
        {"zero codes are hidden by the filters", int16_t(0), int16_t(0), int16_t(0), int16_t(0), "NO EXISTE", "NO EXISTE",
         "NO EXISTE", ""},
        {"department of another country", int16_t(2), int16_t(5), int16_t(1), int16_t(7), "ESPAÑA", "NO EXISTE", "NO EXISTE",
         "NO EXISTE"},
        {"unknown country, the rest still looked up", int16_t(9), int16_t(5), int16_t(1), nulo, "NO EXISTE", "NO EXISTE",
         "NO EXISTE", ""},
        {"locality that does not exist", int16_t(1), int16_t(5), int16_t(1), int16_t(8), "COLOMBIA", "ANTIOQUIA", "MEDELLÍN",
         "NO EXISTE"},
        {"locality 0 stays empty", int16_t(1), int16_t(5), int16_t(1), int32_t(0), "COLOMBIA", "ANTIOQUIA", "MEDELLÍN", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QString p = "x", d = "x", m = "x", l = "x";
        dtm.LocalQuerys(&server.connection, row.pais, row.dpto, row.mpio, row.loca, p, d, m, l);
        EXPECT_EQ(p, QString::fromUtf8(row.nomPais));
        EXPECT_EQ(d, QString::fromUtf8(row.nomDpto));
        EXPECT_EQ(m, QString::fromUtf8(row.nomMpio));
        EXPECT_EQ(l, QString::fromUtf8(row.nomLoca));
    }
    // Four fetches in all, by the provider and the design-time texts, whatever the number of calls.
    const auto fetches = server.service.fetches();
    ASSERT_EQ(fetches.size(), 4);
    const QStringList texts = {
        "select * from gn_paise", "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0",
        "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0",
        "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fetches[i].provider, QStringLiteral("DtsPTemporal"));
        EXPECT_EQ(fetches[i].commandText, texts[i]);
    }
    EXPECT_EQ(dtm.QryPais.FieldByName("nom_pais")->DisplayLabel(), QStringLiteral("Nombre Pais"));
}

TEST(LocalQuerys, ASecondConnectionAnswersFromTheFirstFetch)
{
    // Declared outside the inner block so that it outlives the first server: by the second call
    // that server and its connection are gone, and the rows must not depend on them.
    TDtmGnLibre dtm;
    QString p, d, m, l;
    {
        datatest::FakeServerScope first;
        dtm.LocalQuerys(&first.connection, int16_t(1), int16_t(5), int16_t(1), Variant::Null(), p, d, m, l);
    }
    datatest::FakeServerScope second;
    dtm.LocalQuerys(&second.connection, int16_t(2), int16_t(28), int16_t(79), Variant::Null(), p, d, m, l);
    // ESPAÑA was not asked for in the first call, yet it is found without a fetch: whole tables
    // are kept, not just the rows looked up.
    EXPECT_EQ(second.service.fetches().size(), 0);
    EXPECT_EQ(p, QStringLiteral("ESPAÑA"));
    EXPECT_EQ(m, QStringLiteral("MADRID CAPITAL"));
}

TEST(LocalQuerys, AFailedOpenLeavesTheOutputs)
{
    TDtmGnLibre dtm;
    datatest::FakeServerScope server;
    dtm.QryDpto.setCommandText(QStringLiteral("select 1")); // a text the provider refuses
    QString p = "a", d = "b", m = "c", l = "d";
    EXPECT_EQ(
        errorOf([&] { dtm.LocalQuerys(&server.connection, int16_t(1), int16_t(5), int16_t(1), int16_t(7), p, d, m, l); }),
        QStringLiteral("Sentencia no permitida: select 1"));
    EXPECT_EQ(p + d + m + l, QStringLiteral("abcd"));
}

// The framework builds a new fixture for each test, so the recorded calls start at none and the
// target has one new, empty record.
class DiviPolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"NOM_PAIS", "NOM_DPTO", "OTRO"}) {
            db::FieldDef def;
            def.name = QLatin1String(name);
            def.type = db::TFieldType::ftString;
            def.size = 40;
            target.FieldDefs().Add(def);
        }
        // The fields must be defined before the dataset is created from them; Append then leaves
        // it in insert mode, which writing to a field requires.
        target.CreateDataSet();
        target.Append();
    }
    datatest::FakeServerScope server;
    TDtmGnLibre dtm;
    db::TClientDataSet target;
};

TEST_F(DiviPolTest, SendsNullsAsZeroAndWritesTheResultsAsText)
{
    // Results pair with fields by position: "COLOMBIA" goes to NOM_PAIS and the integer 5 to
    // NOM_DPTO, where it is read back as "5".
    server.service.setDiviPolAnswer(int32_t(0), Variant::arrayOf({"COLOMBIA", int32_t(5)}), QString());
    dtm.DiviPol(&server.connection, &target, {int16_t(1), Variant::Null(), "x"}, {"NOM_PAIS", "NOM_DPTO"});
    const auto calls = server.service.calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("DiviPol"));
    // The codes travel together as one array in the first argument. The null arrives as a zero
    // byte, while the 16-bit 1 keeps its type.
    const Variant sent = calls[0].args[0];
    ASSERT_EQ(sent.arrayCount(), 3);
    EXPECT_TRUE(sent[0].isIdentical(Variant(int16_t(1))));
    EXPECT_TRUE(sent[1].isIdentical(Variant(uint8_t(0))));
    EXPECT_EQ(sent[2].toString(), QStringLiteral("x"));
    // The second argument leaves the client as an empty array; the server fills it with its
    // answer.
    EXPECT_EQ(calls[0].args[1].arrayCount(), 0);
    EXPECT_EQ(target.FieldByName("NOM_PAIS")->AsString(), QStringLiteral("COLOMBIA"));
    EXPECT_EQ(target.FieldByName("NOM_DPTO")->AsString(), QStringLiteral("5"));
}

TEST_F(DiviPolTest, Failures)
{
    struct Row {
        const char *name;
        Variant result, out;
        QString text;
        QStringList fields;
        QString error;
        QString nomPais; // what the first field holds afterwards
    };
    const Row rows[] = {
        {"nonzero answer: the server's text, nothing written",
         int32_t(1),
         Variant::arrayOf({"X"}),
         "Código de país inválido",
         {"NOM_PAIS"},
         "Código de país inválido",
         ""},
        {"unknown field after a written one",
         int32_t(0),
         Variant::arrayOf({"A", "B"}),
         "",
         {"NOM_PAIS", "NO_ESTA"},
         "Campo 'NO_ESTA' no encontrado",
         "A"},
        {"fewer results than fields",
         int32_t(0),
         Variant::arrayOf({"C"}),
         "",
         {"NOM_PAIS", "NOM_DPTO"},
         "Variant array bounds error",
         "C"},
        {"no fields: only the call and its test", int32_t(0), Variant::arrayOf({}), "", {}, "(sin error)", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        target.FieldByName("NOM_PAIS")->setAsString(QString());
        server.service.setDiviPolAnswer(row.result, row.out, row.text);
        EXPECT_EQ(errorOf([&] { dtm.DiviPol(&server.connection, &target, {int16_t(1)}, row.fields); }), row.error);
        EXPECT_EQ(target.FieldByName("NOM_PAIS")->AsString(), row.nomPais);
    }
}

TEST_F(DiviPolTest, NoFieldsNeedNoDataset)
{
    struct Row {
        const char *name;
        Variant result;
        QStringList fields;
        QString error;
        int calls; // calls the server received
    };
    const Row rows[] = {
        {"success", int32_t(0), {}, "(sin error)", 1},
        {"the answer is still tested", int32_t(3), {}, "Departamento inexistente", 1},
        {"fields without a dataset: refused before the call",
         int32_t(0),
         {"NOM_PAIS", "NOM_DPTO"},
         "DiviPol: falta el conjunto de datos para los campos NOM_PAIS, NOM_DPTO",
         0},
    };
    int before = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.service.setDiviPolAnswer(row.result, Variant::arrayOf({}), QStringLiteral("Departamento inexistente"));
        EXPECT_EQ(errorOf([&] {
                      dtm.DiviPol(&server.connection, nullptr, {int16_t(1), Variant::Null()}, row.fields);
                  }),
                  row.error);
        const int now = server.service.calls().size();
        EXPECT_EQ(now - before, row.calls);
        before = now;
    }
    EXPECT_EQ(errorOf([&] { dtm.DiviPol(nullptr, &target, {int16_t(1)}, {}); }),
              QStringLiteral("DiviPol: falta la conexión con el servidor de aplicaciones"));
}

TEST_F(DiviPolTest, ABrowsingDatasetRefusesTheWrite)
{
    // Post ends the insert begun in SetUp and leaves the dataset browsing. The server's answer is
    // a success, so the error can only come from writing the field.
    target.Post();
    server.service.setDiviPolAnswer(int32_t(0), Variant::arrayOf({"COLOMBIA"}), QString());
    EXPECT_EQ(errorOf([&] { dtm.DiviPol(&server.connection, &target, {int16_t(1)}, {"NOM_PAIS"}); }),
              QStringLiteral("El conjunto de datos no está en modo de edición o inserción"));
}

} // namespace
