// The in-memory dataset: creating, emptying, loading and saving packets.

#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace dbtest;
using db::TClientDataSet;

namespace {

// The client-side error rows of the error report: one text of at most 1024 characters.
void createErrorRows(TClientDataSet &cds)
{
    cds.setName("CdsRptErrores");
    // The definition has to be in place before CreateDataSet, which builds the dataset's fields
    // from FieldDefs and refuses to run without any.
    cds.FieldDefs().Add("TXT_ERRO", TFieldType::ftString, 1024);
    cds.CreateDataSet();
}

// Adds one record after the others and posts it at once, so a caller can read RecordCount or
// append again without a pending edit.
void appendError(TClientDataSet &cds, const QString &text)
{
    cds.Append();
    cds.FieldByName("TXT_ERRO")->setAsString(text);
    cds.Post();
}

class ClientDataSetTest : public DbTest {};

TEST_F(ClientDataSetTest, CreateGivesAnOpenEmptyDataSet)
{
    TClientDataSet cds;
    createErrorRows(cds);
    EXPECT_TRUE(cds.Active());
    EXPECT_TRUE(cds.IsEmpty());
    EXPECT_EQ(cds.RecordCount(), 0);
    EXPECT_EQ(cds.FieldCount(), 1);
    // The field was defined as "TXT_ERRO"; finding it in lower case shows that the lookup by name
    // ignores case.
    EXPECT_EQ(cds.FieldByName("txt_erro")->Size(), 1024);
    appendError(cds, "<b>1042</b>  Empleado sin contrato");
    appendError(cds, "Otro error");
    EXPECT_EQ(cds.RecordCount(), 2);
    // Emptying differs from closing: the records go, while the dataset stays open and keeps its
    // field.
    cds.EmptyDataSet();
    EXPECT_TRUE(cds.Active());
    EXPECT_EQ(cds.RecordCount(), 0);
    EXPECT_EQ(cds.FieldCount(), 1);
}

TEST_F(ClientDataSetTest, CreateNeedsFieldDefinitions)
{
    TClientDataSet cds;
    cds.setName("CdsVacio");
    EXPECT_EQ(errorOf([&] { cds.CreateDataSet(); }),
              "CdsVacio: No se puede crear el conjunto de datos: no tiene definiciones de campos");
    EXPECT_EQ(errorOf([&] { cds.Open(); }), "CdsVacio: Falta el proveedor de datos o el paquete de datos");
    EXPECT_EQ(errorOf([&] { cds.EmptyDataSet(); }),
              "CdsVacio: No se puede realizar esta operación en un conjunto de datos cerrado");
}

TEST_F(ClientDataSetTest, CopyingServerErrorsCutsLongTexts)
{
    // The way the error report copies a server-made packet of memo texts into its rows.
    db::PacketData serverErrors;
    serverErrors.fields = {def("TEX_EROR", TFieldType::ftMemo)};
    // The first text, at 2000 characters, is longer than the 1024 the target field holds; the
    // second is short and accented, and must arrive unchanged.
    serverErrors.rows = {{rtl::Variant(QString(2000, u'x'))}, {rtl::Variant(QString::fromUtf8("Código inválido"))}};
    TClientDataSet aux;
    aux.LoadFromXml(db::writeDataPacket(serverErrors));
    TClientDataSet rows;
    createErrorRows(rows);
    for (aux.First(); !aux.Eof(); aux.Next())
        appendError(rows, aux.FieldByName("TEX_EROR")->AsString());
    ASSERT_EQ(rows.RecordCount(), 2);
    rows.First();
    // Assigning a text that is too long raises nothing: of the 2000 characters the first 1024
    // stay.
    EXPECT_EQ(rows.FieldByName("TXT_ERRO")->AsString(), QString(1024, u'x'));
    rows.Next();
    EXPECT_EQ(rows.FieldByName("TXT_ERRO")->AsString(), QString::fromUtf8("Código inválido"));
}

TEST_F(ClientDataSetTest, SaveAndLoadKeepRecordsAndLandOnTheFirst)
{
    TClientDataSet source;
    source.setData(countries());
    // The source is left on its last record on purpose: a copy that took over the position, or was
    // saved only from there on, would fail the checks below.
    source.Last();
    TClientDataSet copy;
    copy.LoadFromXml(source.SaveToXml());
    EXPECT_EQ(copy.RecNo(), 1);
    EXPECT_EQ(column(copy, "nom_pais"), column(source, "nom_pais"));
    EXPECT_EQ(copy.FieldByName("cod_pais")->DisplayLabel(), "Pais");
    EXPECT_EQ(copy.FieldByName("cod_pais")->DataType(), TFieldType::ftSmallint);
    EXPECT_EQ(copy.FieldDefs().Count(), 3);
}

TEST_F(ClientDataSetTest, XmlDataRoundTripsAccentedText)
{
    TClientDataSet a;
    a.setData(countries());
    TClientDataSet b;
    b.setXMLData(a.XMLData());
    EXPECT_EQ(column(b, "nom_pais"), "Sin país,Colombia,España,México,Estados Unidos,Nulo");
}

TEST_F(ClientDataSetTest, SavingTakesEveryRecordAndThePendingEdit)
{
    TClientDataSet cds;
    cds.setData(countries());
    // The filter narrows what the cursor sees to country 57, so Edit works on Colombia, which is
    // the second row of the unfiltered data.
    cds.setFilter("cod_pais = 57");
    cds.setFiltered(true);
    cds.Edit();
    cds.FieldByName("nom_pais")->setAsString("República de Colombia");
    // Taking Data posts the edit first, hence dsBrowse afterwards, and ignores the filter: all 6
    // rows come out, with the new name at index 1.
    const db::PacketData data = cds.Data();
    EXPECT_EQ(cds.State(), db::dsBrowse);
    ASSERT_EQ(data.rows.size(), 6);
    EXPECT_EQ(data.rows[1][1].toString(), QString::fromUtf8("República de Colombia"));
}

TEST_F(ClientDataSetTest, FilesRoundTripAndMissingFilesFail)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("paises.xml");
    TClientDataSet cds;
    cds.setData(countries());
    cds.SaveToFile(path);
    TClientDataSet back;
    back.LoadFromFile(path);
    EXPECT_EQ(column(back, "nom_pais"), column(cds, "nom_pais"));

    // The folder "no" does not exist in the new temporary directory, so this one path makes both
    // reading and creating a file fail.
    const QString missing = dir.filePath("no/existe.xml");
    EXPECT_EQ(errorOf<rtl::EInOutError>([&] { back.LoadFromFile(missing); }),
              "No se puede abrir el archivo \"" + missing.toStdString() + "\"");
    EXPECT_EQ(errorOf<rtl::EInOutError>([&] { back.SaveToFile(missing); }),
              "No se puede crear el archivo \"" + missing.toStdString() + "\"");
    // The failed load must not have cleared the 6 records read from the good file.
    EXPECT_EQ(back.RecordCount(), 6);
}

TEST_F(ClientDataSetTest, ABadPacketLeavesTheDataSetAsItWas)
{
    TClientDataSet cds;
    cds.setData(countries());
    // Moves off the first record, so that a failed load that reset the position would show.
    cds.setRecNo(3);
    // The text is 12 characters long and ends with its root still open, hence column 12. This
    // dataset has no name, so the message carries no prefix.
    EXPECT_EQ(errorOf([&] { cds.LoadFromXml("<DATAPACKET>"); }),
              "Paquete de datos no válido: el XML termina antes de tiempo (línea 1, columna 12)");
    EXPECT_EQ(cds.RecordCount(), 6);
    EXPECT_EQ(cds.RecNo(), 3);
}

TEST_F(ClientDataSetTest, PersistentFieldsSurviveLoads)
{
    TClientDataSet cds;
    // A field added by hand before loading fixes the field list: the packet brings three columns,
    // yet only this one appears, under its own label "Nombre".
    cds.AddField(def("nom_pais", TFieldType::ftString, 40, false, "Nombre"));
    cds.setData(countries());
    EXPECT_EQ(cds.FieldCount(), 1);
    EXPECT_EQ(cds.Fields()[0]->DisplayLabel(), "Nombre");
    cds.Refresh(); // in memory: the records it holds
    EXPECT_EQ(cds.RecordCount(), 6);
    cds.CreateDataSet(); // on the structure last loaded: every column again, no records
    EXPECT_EQ(cds.RecordCount(), 0);
}

} // namespace
