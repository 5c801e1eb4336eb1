// The selection data module as designed: the provider, the statement byte for byte, the typed
// parameters, the persistent fields with their titles, and the count it reports after an open.

#include "DNmActva/dtmnmactva.h"

#include "host/sclientdataset.h"
#include "platform/db/dataset.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Checks the state straight after construction, without a server or a form.
TEST(DtmNmActva, SelectionSettings)
{
    TDtmNmActva dtm;
    const SClientDataSet &qry = dtm.QryNmActva;
    EXPECT_EQ(dtm.objectName(), u"DtmNmActva"_s);
    EXPECT_EQ(qry.Name(), u"QryNmActva"_s);
    EXPECT_EQ(qry.ProviderName(), u"DtsPNmActva"_s);
    EXPECT_EQ(qry.Company, 0);
    EXPECT_TRUE(qry.SAuditFields);
    EXPECT_EQ(qry.RemoteServer(), nullptr); // the form's connection, set when the form is created
    // Constructing the module must not open the query, since there is no connection yet to fetch
    // from.
    EXPECT_FALSE(qry.Active());
}

// The text is part of the contract, line ends and indentation included, so a change to the
// statement needs the same change here.
TEST(DtmNmActva, CommandTextByteForByte)
{
    TDtmNmActva dtm;
    // Adjacent literals join into one: the u prefix and the _s suffix apply to the whole text.
    // Each line ends in CR LF, the last one too.
    const QString expected = u"SELECT\r\n"
                             "  NM_ENCAR.COD_EMPL,\r\n"
                             "  BI_EMPLE.NOM_EMPL,\r\n"
                             "  BI_EMPLE.APE_EMPL,\r\n"
                             "  NM_ENCAR.NRO_CONT,\r\n"
                             "  NM_ENCAR.FEC_IENC,\r\n"
                             "  NM_ENCAR.FEC_FENC\r\n"
                             "FROM NM_ENCAR, BI_EMPLE\r\n"
                             "WHERE NM_ENCAR.COD_EMPR = BI_EMPLE.COD_EMPR\r\n"
                             "  AND NM_ENCAR.COD_EMPL = BI_EMPLE.COD_EMPL\r\n"
                             "  AND NM_ENCAR.TIP_ENCA = 'C'\r\n"
                             "  AND (NM_ENCAR.FEC_INIC BETWEEN :FEC_PAGD AND :FEC_PAGH\r\n"
                             "       OR NM_ENCAR.FEC_FINA BETWEEN :FEC_PAGD AND :FEC_PAGH\r\n"
                             "       OR :FEC_PAGD BETWEEN NM_ENCAR.FEC_INIC AND NM_ENCAR.FEC_FINA\r\n"
                             "       OR :FEC_PAGH BETWEEN NM_ENCAR.FEC_INIC AND NM_ENCAR.FEC_FINA)\r\n"
                             "  AND NM_ENCAR.FEC_IENC <= :FEC_IPER\r\n"_s;
    EXPECT_EQ(dtm.QryNmActva.CommandText(), expected);
    EXPECT_EQ(dtm.QryNmActva.CommandText().toUtf8(), expected.toUtf8());
    // join puts CR LF only between the lines, so the final one is added by hand.
    EXPECT_EQ(TDtmNmActva::selectionSqlLines().join(u"\r\n"_s) + u"\r\n"_s, expected);
}

// The statement holds seven placeholders, FEC_PAGD and FEC_PAGH three times each and FEC_IPER
// once, but a repeated name counts as one parameter. Three remain, in the order of their first
// appearance.
TEST(DtmNmActva, ParametersAreTypedDateTimeInputs)
{
    TDtmNmActva dtm;
    const db::TParams &params = dtm.QryNmActva.Params();
    const char *const names[] = {"FEC_PAGD", "FEC_PAGH", "FEC_IPER"};
    // Stops the test here if the count is wrong, before the loop indexes past the end.
    ASSERT_EQ(params.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(params[i].Name(), QString::fromLatin1(names[i]));
        EXPECT_EQ(params[i].DataType(), db::TFieldType::ftDateTime);
        EXPECT_EQ(params[i].ParamType(), db::ptInput);
        // A new parameter has its type but no value; whoever opens the query must supply the
        // dates.
        EXPECT_TRUE(params[i].IsNull());
    }
}

TEST(DtmNmActva, PersistentFieldsWithTheirTitles)
{
    // What each field must be, in display order. size counts only for strings and is 0 for the
    // number and the dates.
    struct Row {
        const char *name;
        db::TFieldType type;
        int size;
        bool required;
        const char16_t *title;
    };
    const Row rows[] = {
        {"COD_EMPL", db::TFieldType::ftFloat, 0, true, u"Identificación"},
        {"NOM_EMPL", db::TFieldType::ftString, 25, false, u"Nombres"},
        {"APE_EMPL", db::TFieldType::ftString, 25, false, u"Apellidos"},
        {"NRO_CONT", db::TFieldType::ftString, 12, true, u"Nro. Contrato"},
        {"FEC_IENC", db::TFieldType::ftDateTime, 0, true, u"Fecha Inicio Encargo"},
        {"FEC_FENC", db::TFieldType::ftDateTime, 0, true, u"Fecha Final Encargo"},
    };
    TDtmNmActva dtm;
    const db::TDataSet &qry = dtm.QryNmActva;
    ASSERT_EQ(qry.FieldCount(), int(std::size(rows)));
    // The field definitions must match the persistent fields in number and, in the loop below, in
    // name and position.
    ASSERT_EQ(qry.FieldDefs().Count(), int(std::size(rows)));
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const Row &row = rows[i];
        // Adds the column's name to a failure message, which would otherwise not tell which pass
        // of the loop failed.
        SCOPED_TRACE(row.name);
        const db::TField *field = qry.Fields().Fields(i);
        EXPECT_EQ(field->FieldName(), QString::fromLatin1(row.name));
        EXPECT_EQ(field->DataType(), row.type);
        EXPECT_EQ(field->Size(), row.size);
        EXPECT_EQ(field->Required(), row.required);
        EXPECT_EQ(field->DisplayLabel(), QString::fromUtf16(row.title));
        EXPECT_EQ(qry.FieldDefs()[i].name, QString::fromLatin1(row.name));
    }
}

TEST(DtmNmActva, PersistentFieldsConvertWhatTheServerSends)
{
    // A packet whose columns come in another order and with other titles, as any provider may
    // answer: the fields keep their order, types and titles.
    TDtmNmActva dtm;
    db::PacketData packet;
    packet.fields = {{u"FEC_FENC"_s, db::TFieldType::ftDateTime, 0, true, QString(), 0},
                     {u"NRO_CONT"_s, db::TFieldType::ftString, 12, true, QString(), 0},
                     {u"COD_EMPL"_s, db::TFieldType::ftLargeint, 0, true, u"código"_s, 0},
                     {u"APE_EMPL"_s, db::TFieldType::ftString, 25, false, QString(), 0},
                     {u"NOM_EMPL"_s, db::TFieldType::ftString, 25, false, QString(), 0},
                     {u"FEC_IENC"_s, db::TFieldType::ftDateTime, 0, true, QString(), 0}};
    packet.rows = {{rtl::Variant::date(45000), rtl::Variant(u"C-1"_s), rtl::Variant(int64_t(1001)), rtl::Variant(u"PÉREZ"_s),
                    rtl::Variant(u"ANA"_s), rtl::Variant::date(44900)}};
    dtm.QryNmActva.setData(packet);
    ASSERT_TRUE(dtm.QryNmActva.Active());
    EXPECT_EQ(dtm.QryNmActva.Fields().Fields(0)->FieldName(), u"COD_EMPL"_s);
    EXPECT_EQ(dtm.QryNmActva.Fields().Fields(0)->DisplayLabel(), u"Identificación"_s);
    EXPECT_EQ(dtm.QryNmActva.Fields().Fields(0)->Value().type(), rtl::varDouble);
    EXPECT_EQ(dtm.QryNmActva.FieldByName(u"NOM_EMPL"_s)->AsString(), u"ANA"_s);
}

} // namespace
