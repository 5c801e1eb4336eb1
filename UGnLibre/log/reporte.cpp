// The error report of a run: the client rows, the server's log rows and the company's header, laid
// out by the report engine on the error-report design and shown in the preview window.
#include "UGnLibre/log/gnlibrelog.h"

#include "host/sdcomconnection.h"
#include "platform/report/engine.h"
#include "platform/report/errortemplate.h"
#include "platform/report/export.h"
#include "platform/report/previewwindow.h"
#include "platform/report/tableexport.h"
#include "platform/rtl/exception.h"

#include <QPageLayout>

#include <memory>

namespace {

const QString TablaHoja = QStringLiteral("Errores");

// A dataset as rows of the report: pictures (BMP_REPO is a graphic field) as their bytes, everything
// else as the field shows it.
class DataSetRows : public report::RowSource {
public:
    // Only a reference is kept, so the dataset must outlive this object.
    explicit DataSetRows(db::TDataSet &dataSet) : m_dataSet(dataSet) {}

    // The dataset's own cursor does the walking: laying out a report moves the current row, and
    // nothing here puts it back.
    void first() override { m_dataSet.First(); }
    bool eof() const override { return m_dataSet.Eof(); }
    void next() override { m_dataSet.Next(); }
    QVariant value(const QString &field) const override
    {
        const db::TField *f = m_dataSet.FieldByName(field);
        if (f->DataType() == db::TFieldType::ftBlob || f->DataType() == db::TFieldType::ftGraphic)
            return f->AsBytes();
        return f->AsString();
    }

private:
    db::TDataSet &m_dataSet;
};

// The three data sets of the design bound to their datasets, and the value callback.
class RptErrores {
public:
    // Client and server rows come from the log object's own datasets and the header from the
    // caller's, all by reference; log and company must therefore outlive this object.
    RptErrores(TGnLibreLog &log, SClientDataSet &empresa)
        : m_log(log), m_empresa(empresa), m_cliente(log.CdsRptErrores), m_servidor(log.QryGnDloge)
    {
    }

    // Each call builds its own engine, which gets pointers to the three row members and a callback
    // holding `this`. They stay valid because the engine is local and ends before this object
    // does.
    report::PreparedReport prepare(report::ReportDefinition design)
    {
        report::ReportEngine engine(std::move(design));
        engine.setDataSource(QLatin1String(report::ErrorReport::Company), &m_empresa);
        engine.setDataSource(QLatin1String(report::ErrorReport::ClientRows), &m_cliente);
        engine.setDataSource(QLatin1String(report::ErrorReport::ServerRows), &m_servidor);
        engine.setValueCallback([this](const QString &name, rtl::Variant &value) { m_log.RptErroresGetValue(name, value); });
        return engine.prepare();
    }

    // The design on other paper, as the preview's page setup asks for it.
    report::PreparedReport prepare(const QPageLayout &layout)
    {
        // Starting from a fresh definition keeps one paper change from carrying over into the
        // next; size and margins are both taken in millimetres.
        report::ReportDefinition design = report::ErrorReport::definition();
        design.paper = layout.fullRect(QPageLayout::Millimeter).size();
        design.margins = layout.margins(QPageLayout::Millimeter);
        return prepare(std::move(design));
    }

private:
    TGnLibreLog &m_log;
    DataSetRows m_empresa;
    DataSetRows m_cliente;
    DataSetRows m_servidor;
};

// The report's rows for a spreadsheet: the client rows, then the server's, each with its number,
// the date of the process (server rows) and its text without the emphasis tags.
report::Table tablaErrores(db::TDataSet &cliente, db::TDataSet &servidor)
{
    struct Fila {
        double numero;
        QVariant fecha;
        QString texto;
    };
    auto sinMarcas = [](QString text) { return text.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>")); };
    auto filas = std::make_shared<QVector<Fila>>();
    if (cliente.Active())
        for (cliente.First(); !cliente.Eof(); cliente.Next())
            filas->append({double(filas->size() + 1), QVariant(),
                           sinMarcas(cliente.FieldByName(QStringLiteral("TXT_ERRO"))->AsString())});
    if (servidor.Active())
        for (servidor.First(); !servidor.Eof(); servidor.Next()) {
            const db::TField *fecha = servidor.FieldByName(QStringLiteral("FEC_PROC"));
            filas->append({double(servidor.FieldByName(QStringLiteral("RMT_ERRO"))->AsInteger()),
                           fecha->IsNull() ? QVariant() : QVariant(double(fecha->AsDateTime())),
                           sinMarcas(servidor.FieldByName(QStringLiteral("TXT_ERRO"))->AsString())});
        }
    report::Table table;
    table.sheet = TablaHoja;
    table.columns = {{QStringLiteral("Nro. Error"), report::CellKind::Number},
                     {QStringLiteral("Fecha Proceso"), report::CellKind::Date},
                     {QStringLiteral("Error"), report::CellKind::Text}};
    table.rowCount = int(filas->size());
    table.cell = [filas](int row, int column) -> QVariant {
        const Fila &fila = filas->at(row);
        switch (column) {
        case 0: return fila.numero;
        case 1: return fila.fecha;
        default: return fila.texto;
        }
    };
    return table;
}

// Turns a missing company dataset into a readable error before the log query is touched.
SClientDataSet &empresa(SClientDataSet *pQryGnEmpre)
{
    if (!pQryGnEmpre)
        throw rtl::Exception(QStringLiteral("Falta el conjunto de datos de la empresa del reporte."));
    return *pQryGnEmpre;
}

} // namespace

// Loads the log rows of one session for the company in `gSmCodigoEmpresa`, which must be set
// beforehand; `pQryGnEmpre` lends only its server connection.
void TGnLibreLog::abrirQryGnDloge(int32_t pInSessionID, SClientDataSet &pQryGnEmpre)
{
    QryGnDloge.setRemoteServer(pQryGnEmpre.RemoteServer());
    // Closed first so that Open runs the query again with the new parameters instead of keeping
    // the rows of an earlier session.
    QryGnDloge.Close();
    QryGnDloge.Params().ParamByName(QStringLiteral("PSM_COD_EMPR"))->setAsSmallInt(gSmCodigoEmpresa);
    QryGnDloge.Params().ParamByName(QStringLiteral("PIN_RMT_LOGP"))->setAsInteger(pInSessionID);
    QryGnDloge.Open();
}

report::PreparedReport TGnLibreLog::PrepararRptError(int32_t pInSessionID, SClientDataSet *pQryGnEmpre)
{
    SClientDataSet &company = empresa(pQryGnEmpre);
    abrirQryGnDloge(pInSessionID, company);
    RptErrores rpt(*this, company);
    return rpt.prepare(report::ErrorReport::definition());
}

void TGnLibreLog::GenerarRptError(int32_t pInSessionID, SClientDataSet *pQryGnEmpre, bool /*pBoCliente*/)
{
    SClientDataSet &company = empresa(pQryGnEmpre);
    abrirQryGnDloge(pInSessionID, company);
    RptErrores rpt(*this, company);
    report::PreviewWindow preview(rpt.prepare(report::ErrorReport::definition()));
    rtl::Variant title;
    RptErroresGetValue(QStringLiteral("gStTituloReporte"), title);
    preview.setWindowTitle(rtl::VarToStr(title));
    preview.setDocumentInfo(report::ErrorReport::documentInfo());
    preview.setPreparer([&rpt](const QPageLayout &layout) { return rpt.prepare(layout); });
    preview.setTable([this] { return tablaErrores(CdsRptErrores, QryGnDloge); });
    if (OnPreviewRptError)
        OnPreviewRptError(preview);
    else
        preview.exec();
}

void TGnLibreLog::ExportarRptError(int32_t pInSessionID, SClientDataSet *pQryGnEmpre, report::ExportFormat pFormato,
                                   const QString &pStArchivo)
{
    const report::PreparedReport pages = PrepararRptError(pInSessionID, pQryGnEmpre);
    switch (pFormato) {
    case report::ExportFormat::Pdf: report::exportPdf(pages, pStArchivo, report::ErrorReport::documentInfo()); break;
    case report::ExportFormat::Docx: report::exportDocx(pages, pStArchivo, report::ErrorReport::documentInfo()); break;
    case report::ExportFormat::Text: report::exportText(pages, pStArchivo); break;
    case report::ExportFormat::Xlsx: report::exportXlsx(tablaErrores(CdsRptErrores, QryGnDloge), pStArchivo); break;
    case report::ExportFormat::Csv: report::exportCsv(tablaErrores(CdsRptErrores, QryGnDloge), pStArchivo); break;
    }
}

// Adds the messages in an XML text to the client rows of the report. `CdsRptErrores` is not
// emptied, so repeated calls accumulate.
void TGnLibreLog::CopiarErrores(const QString &pStErrores)
{
    // Only the auxiliary dataset is cleared, so that rows of an earlier call are not copied twice.
    if (CdsRptErrorAux.Active())
        CdsRptErrorAux.EmptyDataSet();
    CdsRptErrorAux.LoadFromXml(pStErrores.toUtf8());
    while (!CdsRptErrorAux.Eof()) {
        CdsRptErrores.Append();
        // The field keeps the first 1024 characters.
        CdsRptErrores.FieldByName(QStringLiteral("TXT_ERRO"))
            ->setAsString(CdsRptErrorAux.FieldByName(QStringLiteral("TEX_EROR"))->AsString());
        CdsRptErrores.Post();
        CdsRptErrorAux.Next();
    }
}

// Answers the report's variables by exact, case-sensitive name; for any other name `Value` is left
// as it came.
void TGnLibreLog::RptErroresGetValue(const QString &VarName, rtl::Variant &Value)
{
    if (VarName == u"gStCodUsua")
        Value = rtl::Variant(gStCodUsua);
    if (VarName == u"gStNomProg")
        Value = rtl::Variant(gStCodProg);
    // Exactly one blank selects the default title; any other text, such as "Reporte de Errores" or
    // two blanks, is used unchanged.
    if (VarName == u"gStTituloReporte")
        Value = rtl::Variant(gStTituloRpt == u" " ? QStringLiteral("Reporte Errores") : gStTituloRpt);
    if (VarName == u"gStRptDefinicion")
        Value = rtl::Variant(gStRptDefinicion);
}
