// The error report: the client rows and what CopiarErrores puts in them, the value callback, the
// log rows fetched from "DtsPGnDloge" (a server of the test's own and the real one), the pages laid
// out, and the PDF read back with pdftotext.
#include "logfixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "platform/db/datapacket.h"
#include "platform/report/errortemplate.h"
#include "platform/rtl/exception.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using logtest::addRow;
using logtest::errorOf;
using logtest::identical;

namespace {

// A data packet of TEX_EROR memo rows, as a server-side process hands its errors over.
QString packetOf(const QStringList &texts)
{
    // Puts each text in a row of its own under TEX_EROR, not TXT_ERRO: the packet's column differs
    // from the one CopiarErrores fills. An empty list gives a packet without rows.
    db::PacketData packet;
    db::FieldDef field;
    field.name = u"TEX_EROR"_s;
    field.type = db::TFieldType::ftMemo;
    packet.fields = {field};
    for (const QString &text : texts)
        packet.rows.append({rtl::Variant(text)});
    return QString::fromUtf8(db::writeDataPacket(packet));
}

QStringList clientRows(db::TDataSet &rows)
{
    QStringList texts;
    for (rows.First(); !rows.Eof(); rows.Next())
        texts.append(rows.FieldByName(u"TXT_ERRO"_s)->AsString());
    return texts;
}

QString allText(const report::PreparedReport &pages)
{
    QString text;
    for (int i = 0; i < pages.pageCount(); ++i)
        text += pages.pageText(i);
    return text;
}

// The header of the first page holds a picture.
bool hasLogo(const report::PreparedReport &pages)
{
    if (pages.pageCount() == 0)
        return false;
    for (const report::PageItem &item : pages.pages[0].items)
        if (item.kind == report::ItemKind::Image && !item.image.isNull())
            return true;
    return false;
}

// The text pdftotext reads from a PDF, empty when poppler-utils is missing.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(u"pdftotext"_s, {u"-layout"_s, path, u"-"_s});
    // A missing program makes the wait fail as well, so it ends here just like a timeout of 30
    // seconds or an exit code other than 0.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Fixed clock and date format, so that two preparations print the same date and time.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is shared by the whole program, which is why TearDown resets it; here it
        // stands still at 10:20:30.
        rtl::setClock([] { return rtl::EncodeDate(2024, 1, 31) + rtl::EncodeTime(10, 20, 30, 0); });
        logtest::fillCompany(company, &server.connection, u"Empresa Uno S.A."_s, u"900123456-7"_s);
        lib.gStCodUsua = u"DEMO"_s;
        lib.gStCodProg = u"QNmActva"_s;
        lib.gStTituloRpt = u"Reporte de Errores"_s;
        lib.gSmCodigoEmpresa = 1;
        lib.InicLog();
    }
    void TearDown() override { rtl::setClock({}); }

    // Runs GenerarRptError and keeps the pages the preview was given.
    report::PreparedReport generate(bool cliente = false)
    {
        report::PreparedReport shown;
        // The pages are copied inside the callback, the place where the preview is handed over. If
        // no preview opens, `shown` stays empty and the caller sees zero pages.
        lib.OnPreviewRptError = [&](report::PreviewWindow &preview) {
            EXPECT_EQ(preview.zoom(), 1.0);
            shown = preview.report();
        };
        lib.GenerarRptError(4711, &company, cliente);
        return shown;
    }

    // Declared first and so destroyed last: company is given a pointer to server.connection.
    logtest::FakeServerScope server;
    SClientDataSet company;
    TDtmGnLibre lib;
    QTemporaryDir dir;
};

TEST_F(ReportTest, CopiarErroresAppendsEachPacketRowCutTo1024)
{
    addRow(lib.CdsRptErrores, u"ya estaba"_s);
    // The cut falls exactly where the letter changes: 1024 times a, then 976 times z. One
    // character too many would leave a z, one too few a shorter text.
    const QString largo = QString(1024, u'a') + QString(976, u'z'); // 2,000 characters
    lib.gBoIndErro = false;
    // The three texts go behind the row already there, giving four, and the empty one still
    // becomes a row.
    lib.CopiarErrores(packetOf({u"<b>10</b>  Contrato inexistente"_s, largo, QString()}));
    EXPECT_EQ(clientRows(lib.CdsRptErrores),
              (QStringList{u"ya estaba"_s, u"<b>10</b>  Contrato inexistente"_s, QString(1024, u'a'), QString()}));
    EXPECT_FALSE(lib.gBoIndErro);

    // The flag is tried with both values because a copy that sets it, or clears it, would pass
    // with only one of them. The extra row makes the count 4 + 1 = 5.
    lib.gBoIndErro = true;
    lib.CopiarErrores(packetOf({u"otro"_s}));
    EXPECT_EQ(lib.CdsRptErrores.RecordCount(), 5);
    EXPECT_TRUE(lib.gBoIndErro);
}

TEST_F(ReportTest, StoringALongTextKeepsItsFirst1024Characters)
{
    lib.CdsRptErrores.Append();
    lib.CdsRptErrores.FieldByName(u"TXT_ERRO"_s)->setAsString(QString(2000, u'x'));
    lib.CdsRptErrores.Post();
    EXPECT_EQ(lib.CdsRptErrores.FieldByName(u"TXT_ERRO"_s)->AsString().size(), 1024);
    EXPECT_EQ(lib.CdsRptErrores.FieldByName(u"TXT_ERRO"_s)->Size(), 1024);
}

TEST_F(ReportTest, ABadPacketRaisesTheLoadersErrorAndKeepsTheRows)
{
    lib.CopiarErrores(packetOf({u"primero"_s}));
    // Well begun but cut off: METADATA and DATAPACKET are not closed, so the loader has to refuse
    // it.
    const QByteArray bad = "<DATAPACKET Version=\"2.0\"><METADATA>";
    QString expected;
    // The expected text comes from the loader itself, so the test holds whatever its wording, and
    // checks that CopiarErrores passes the message on unchanged.
    try {
        db::readDataPacket(bad);
    } catch (const rtl::EDatabaseError &e) {
        expected = e.message();
    }
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(errorOf([&] { lib.CopiarErrores(QString::fromUtf8(bad)); }), expected);
    EXPECT_EQ(clientRows(lib.CdsRptErrores), QStringList{u"primero"_s});
}

TEST_F(ReportTest, ValueCallbackKnowsFourNamesExactly)
{
    lib.gStCodUsua = u"ANA"_s;
    lib.gStCodProg = u"QNmLiqui"_s;
    lib.gStRptDefinicion = u"Periodo enero"_s;
    // Only a title of exactly one blank is replaced by the default text; an empty one and two
    // blanks pass through. Names outside the known four, or in other letter case, must leave the
    // value alone. gStCodProg is such a name: the program is asked for as gStNomProg.
    struct Row {
        const char *name;
        QString title;
        QString variable;
        rtl::Variant expected;
    } rows[] = {
        {"one blank title", u" "_s, u"gStTituloReporte"_s, rtl::Variant(u"Reporte Errores"_s)},
        {"empty title", QString(), u"gStTituloReporte"_s, rtl::Variant(QString())},
        {"two blanks stay", u"  "_s, u"gStTituloReporte"_s, rtl::Variant(u"  "_s)},
        {"title as set", u"Reporte de Errores"_s, u"gStTituloReporte"_s, rtl::Variant(u"Reporte de Errores"_s)},
        {"user", u" "_s, u"gStCodUsua"_s, rtl::Variant(u"ANA"_s)},
        {"program", u" "_s, u"gStNomProg"_s, rtl::Variant(u"QNmLiqui"_s)},
        {"definition", u" "_s, u"gStRptDefinicion"_s, rtl::Variant(u"Periodo enero"_s)},
        {"letter case counts", u" "_s, u"gsttituloreporte"_s, rtl::Variant(int32_t(-5))},
        {"unknown name", u" "_s, u"gStCodProg"_s, rtl::Variant(int32_t(-5))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        lib.gStTituloRpt = row.title;
        rtl::Variant value(int32_t(-5)); // what an untouched value still holds
        lib.RptErroresGetValue(row.variable, value);
        EXPECT_TRUE(identical(value, row.expected));
    }
}

TEST_F(ReportTest, LogRowsAreFetchedForTheCompanyAndSessionWithANullProgram)
{
    lib.gSmCodigoEmpresa = 2;
    server.service.setLogRows({u"servidor 1"_s});
    generate();
    const auto fetches = server.service.fetches();
    ASSERT_EQ(fetches.size(), 1);
    EXPECT_EQ(fetches[0].provider, u"DtsPGnDloge"_s);
    EXPECT_EQ(fetches[0].commandText, QString());
    struct Row {
        QString name;
        db::TFieldType type;
        rtl::Variant value;
    } expected[] = {
        {u"PSM_COD_EMPR"_s, db::TFieldType::ftSmallint, rtl::Variant(int16_t(2))},
        {u"PIN_RMT_LOGP"_s, db::TFieldType::ftInteger, rtl::Variant(int32_t(4711))},
        {u"PST_COD_PROG"_s, db::TFieldType::ftString, rtl::Variant::Null()},
    };
    ASSERT_EQ(fetches[0].params.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(fetches[0].params[i].name, expected[i].name);
        EXPECT_EQ(fetches[0].params[i].dataType, int(expected[i].type));
        EXPECT_TRUE(identical(fetches[0].params[i].value, expected[i].value));
    }
    // The log rows keep the dataset's fields, in order.
    const QStringList names = {u"COD_EMPR"_s, u"RMT_LOGP"_s, u"COD_USUA"_s, u"COD_PROG"_s,
                               u"FEC_PROC"_s, u"RMT_ERRO"_s, u"TXT_ERRO"_s};
    ASSERT_EQ(lib.QryGnDloge.FieldCount(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(lib.QryGnDloge.Fields()[i]->FieldName(), names[i]);
    EXPECT_EQ(lib.QryGnDloge.FieldByName(u"TXT_ERRO"_s)->DataType(), db::TFieldType::ftMemo);
    EXPECT_EQ(lib.QryGnDloge.RemoteServer(), &server.connection);
}

TEST_F(ReportTest, ClientRowsPrintBeforeServerRows)
{
    addRow(lib.CdsRptErrores, u"<b>10</b>  cliente uno"_s);
    addRow(lib.CdsRptErrores, u"cliente dos"_s);
    server.service.setLogRows({u"servidor uno"_s, u"servidor dos\r\nsegunda línea"_s});
    const report::PreparedReport pages = generate();
    ASSERT_EQ(pages.pageCount(), 1);
    EXPECT_TRUE(hasLogo(pages));
    const QString text = allText(pages);
    // The page header, then the rows in printing order (the footer's place in the text is the
    // engine's painting order, so it is only looked for).
    const QStringList order = {u"Empresa Uno S.A."_s, u"NIT: 900123456-7"_s, u"Reporte de Errores"_s, u"cliente uno"_s,
                               u"cliente dos"_s,      u"servidor uno"_s,     u"servidor dos"_s,       u"segunda línea"_s};
    EXPECT_TRUE(text.contains(u"Qantor: QNmActva"_s));
    EXPECT_TRUE(text.contains(u"Usuario: DEMO"_s));
    qsizetype at = 0;
    for (const QString &piece : order) {
        SCOPED_TRACE(piece.toStdString());
        const qsizetype found = text.indexOf(piece, at);
        EXPECT_GE(found, at) << text.toStdString();
        at = std::max(at, found);
    }
    // The code between the emphasis tags is bold, the rest of the row is not.
    bool boldCode = false, plainRest = false;
    for (const report::PageItem &item : pages.pages[0].items) {
        boldCode = boldCode || (item.text == u"10" && item.bold());
        plainRest = plainRest || (item.text.contains(u"cliente uno") && !item.bold());
    }
    EXPECT_TRUE(boldCode);
    EXPECT_TRUE(plainRest);
}

TEST_F(ReportTest, TheClientFlagChangesNothing)
{
    addRow(lib.CdsRptErrores, u"cliente"_s);
    server.service.setLogRows({u"servidor"_s});
    // The client row stays in CdsRptErrores after the first report, so both runs start from the
    // same data and, with the fixed clock, must give equal text.
    const QString asServer = allText(generate(false));
    EXPECT_EQ(allText(generate(true)), asServer);
    EXPECT_EQ(server.service.fetches().size(), 2); // fetched afresh for each report
}

TEST_F(ReportTest, NoRowsGiveOnePageWithHeaderAndFooter)
{
    // Neither client nor server rows are set: the fetch succeeds with an empty packet, and the
    // page still has to appear.
    const report::PreparedReport pages = generate();
    ASSERT_EQ(pages.pageCount(), 1);
    const QString text = allText(pages);
    for (const QString &piece : {u"Empresa Uno S.A."_s, u"Página: 1"_s, u"Qantor: QNmActva"_s, u"Usuario: DEMO"_s})
        EXPECT_TRUE(text.contains(piece)) << piece.toStdString() << " in " << text.toStdString();
}

TEST_F(ReportTest, AFailingFetchShowsNoReport)
{
    server.service.setLogError(u"Error al leer el log de errores: disco lleno"_s);
    bool shown = false;
    // generate() is not used here, since it would install its own callback; the flag records
    // whether a preview opens at all.
    lib.OnPreviewRptError = [&](report::PreviewWindow &) { shown = true; };
    // The server's text must reach the caller unchanged; with no exception errorOf would return
    // "(sin error)" and the comparison would fail.
    EXPECT_EQ(errorOf([&] { lib.GenerarRptError(1, &company, false); }), u"Error al leer el log de errores: disco lleno"_s);
    EXPECT_FALSE(shown);
}

TEST_F(ReportTest, ExportedPdfReadsBackWithTheOneBlankTitle)
{
    if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) no está instalado";
    // One blank selects the default title, so the PDF must show "Reporte Errores" and not the text
    // from SetUp.
    lib.gStTituloRpt = u" "_s;
    addRow(lib.CdsRptErrores, u"Empleado 1001: contrato inexistente"_s);
    server.service.setLogRows({u"Empleado 2002: valor del encargo nulo"_s});
    const QString path = dir.filePath(u"reporte.pdf"_s);
    lib.ExportarRptError(4711, &company, report::ExportFormat::Pdf, path);
    const QString text = pdfText(path);
    const qsizetype title = text.indexOf(u"Reporte Errores"_s);
    const qsizetype client = text.indexOf(u"Empleado 1001: contrato inexistente"_s);
    const qsizetype serverRow = text.indexOf(u"Empleado 2002: valor del encargo nulo"_s);
    // indexOf gives -1 for a missing text. With the title at 0 or later, the two greater-than
    // checks prove that both rows are present as well as in order.
    EXPECT_GE(title, 0) << text.toStdString();
    EXPECT_GT(client, title);
    EXPECT_GT(serverRow, client);

    QProcess info;
    info.start(u"pdfinfo"_s, {path});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString properties = QString::fromUtf8(info.readAllStandardOutput());
    // The document property carries a text of its own, different from the page title, which is
    // "Reporte Errores" in this test.
    EXPECT_TRUE(properties.contains(u"Reporte de Errores Qantor HCM"_s)) << properties.toStdString();
}

TEST_F(ReportTest, TextAndDocxExportsWriteTheirFiles)
{
    addRow(lib.CdsRptErrores, u"cliente"_s);
    server.service.setLogRows({u"servidor"_s});
    const QString text = dir.filePath(u"reporte.txt"_s), docx = dir.filePath(u"reporte.docx"_s);
    lib.ExportarRptError(4711, &company, report::ExportFormat::Text, text);
    lib.ExportarRptError(4711, &company, report::ExportFormat::Docx, docx);
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    EXPECT_LT(content.indexOf(u"cliente"_s), content.indexOf(u"servidor"_s));
    // Needed beside the order check: a missing client row gives -1, which would also be less than
    // the server row's position.
    EXPECT_GE(content.indexOf(u"cliente"_s), 0);
    QFile word(docx);
    ASSERT_TRUE(word.open(QIODevice::ReadOnly));
    EXPECT_TRUE(word.read(2) == "PK"); // a zip package
}

// --- against the real application server ---------------------------------------------------------

TEST(RealReport, ServerLogRowsOfTheSessionFollowTheClientRows)
{
    QString why;
    logtest::RealServer *real = logtest::RealServer::instance(why);
    if (!real && logtest::RealServer::built())
        FAIL() << why.toStdString();
    if (!real)
        GTEST_SKIP() << why.toStdString();
    SDCOMConnection connection;
    const int32_t session = real->login(connection);
    for (int n : {1, 2})
        real->database().ExecSQL(
            u"INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
            " RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ('DEMO', '2024-01-31T10:00:00.000', 'A', 1, %1, 'DEMO', 'QNmActva',"
            " '2024-01-31T00:00:00.000', %2, 1, 'Error del servidor %2')"_s.arg(session)
                .arg(n));

    SClientDataSet empresas; // the host form's company dataset
    empresas.setProviderName(u"DtsPGnEmpre"_s);
    empresas.setRemoteServer(&connection);
    empresas.Open();
    ASSERT_TRUE(empresas.Locate(u"COD_EMPR"_s, rtl::Variant(int16_t(1))));

    TDtmGnLibre lib;
    lib.gSmCodigoEmpresa = 1;
    lib.gStCodUsua = u"DEMO"_s;
    lib.gStCodProg = u"QNmActva"_s;
    lib.gStTituloRpt = u"Reporte de Errores"_s;
    lib.InicLog();
    addRow(lib.CdsRptErrores, u"Error del cliente"_s);
    const report::PreparedReport pages = lib.PrepararRptError(session, &empresas);
    const QString text = allText(pages);
    const qsizetype client = text.indexOf(u"Error del cliente"_s);
    EXPECT_GE(client, 0) << text.toStdString();
    EXPECT_GT(text.indexOf(u"Error del servidor 1"_s), client);
    EXPECT_GT(text.indexOf(u"Error del servidor 2"_s), text.indexOf(u"Error del servidor 1"_s));
    EXPECT_TRUE(text.contains(empresas.FieldByName(u"NOM_EMPR"_s)->AsString()));
    EXPECT_TRUE(hasLogo(pages)); // the company's PNG from BMP_REPO
}

} // namespace
