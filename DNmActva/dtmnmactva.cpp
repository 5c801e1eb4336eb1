/*
 * Builds the selection dataset and reports its size on the process form. The constructor sets the
 * statement, its three parameters, the persistent fields and the after-open handler, but opens
 * nothing. Each open then runs the handler, which looks the form up by name and writes the record
 * count to its label. The form is created after this module, so the code holds no pointer to it.
 */
#include "DNmActva/dtmnmactva.h"

#include "host/application.h"
#include "platform/db/dataset.h"
#include "platform/rtl/formatters.h"

#include <QLabel>

TDtmNmActva *DtmNmActva = nullptr;

namespace {

const QString FormName = QStringLiteral("FrmNmActva");
const QString CountLabelName = QStringLiteral("LblCanReg");

// The process form, found among the application's components by its name, as the data module's
// references to the form are resolved; null while the form does not exist.
QObject *processForm()
{
    // Searched afresh on each call, so a form that was freed or not yet created gives null, not a
    // stale pointer.
    for (int i = 0; i < Application->ComponentCount(); ++i)
        if (QObject *object = Application->ComponentObject(i); object && object->objectName() == FormName)
            return object;
    return nullptr;
}

} // namespace

TDtmNmActva::TDtmNmActva(QObject *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmNmActva"));

    QryNmActva.setName(QStringLiteral("QryNmActva"));
    QryNmActva.setProviderName(QStringLiteral("DtsPNmActva"));
    // join puts CR LF only between lines, so the last line's ending is added separately.
    QryNmActva.setCommandText(selectionSqlLines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    QryNmActva.Company = 0;
    QryNmActva.SAuditFields = true;

    // The statement uses FEC_PAGD and FEC_PAGH three times each, but one parameter per name is
    // created. The names must match the markers in selectionSqlLines.
    db::TParams &params = QryNmActva.Params();
    params.CreateParam(db::TFieldType::ftDateTime, QStringLiteral("FEC_PAGD"), db::ptInput);
    params.CreateParam(db::TFieldType::ftDateTime, QStringLiteral("FEC_PAGH"), db::ptInput);
    params.CreateParam(db::TFieldType::ftDateTime, QStringLiteral("FEC_IPER"), db::ptInput);

    // Persistent fields: their titles head the grid's columns whatever the server calls them.
    using db::TFieldType;
    const db::FieldDef fields[] = {
        {QStringLiteral("COD_EMPL"), TFieldType::ftFloat, 0, true, QStringLiteral("Identificación"), 0},
        {QStringLiteral("NOM_EMPL"), TFieldType::ftString, 25, false, QStringLiteral("Nombres"), 0},
        {QStringLiteral("APE_EMPL"), TFieldType::ftString, 25, false, QStringLiteral("Apellidos"), 0},
        {QStringLiteral("NRO_CONT"), TFieldType::ftString, 12, true, QStringLiteral("Nro. Contrato"), 0},
        {QStringLiteral("FEC_IENC"), TFieldType::ftDateTime, 0, true, QStringLiteral("Fecha Inicio Encargo"), 0},
        {QStringLiteral("FEC_FENC"), TFieldType::ftDateTime, 0, true, QStringLiteral("Fecha Final Encargo"), 0},
    };
    // Definition and field come from the same entry, so name, type and size cannot drift apart.
    for (const db::FieldDef &def : fields) {
        QryNmActva.FieldDefs().Add(def);
        QryNmActva.AddField(def);
    }

    QryNmActva.AfterOpen = [this](db::TDataSet &dataSet) { QryNmActvaAfterOpen(dataSet); };
}

TDtmNmActva::~TDtmNmActva() = default;

// The four OR tests together find any overlap with the period. For a period of 1 to 15 March, an
// assignment from 20 February to 10 March passes by its end date; one from 1 February to 30 April
// has neither end inside and passes only because the period's own dates fall within it. The tests
// read FEC_INIC and FEC_FINA, while the rows show FEC_IENC and FEC_FENC.
QStringList TDtmNmActva::selectionSqlLines()
{
    // The statement as the application server knows it; the indentation is part of the text.
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  NM_ENCAR.COD_EMPL,"),
        QStringLiteral("  BI_EMPLE.NOM_EMPL,"),
        QStringLiteral("  BI_EMPLE.APE_EMPL,"),
        QStringLiteral("  NM_ENCAR.NRO_CONT,"),
        QStringLiteral("  NM_ENCAR.FEC_IENC,"),
        QStringLiteral("  NM_ENCAR.FEC_FENC"),
        QStringLiteral("FROM NM_ENCAR, BI_EMPLE"),
        QStringLiteral("WHERE NM_ENCAR.COD_EMPR = BI_EMPLE.COD_EMPR"),
        QStringLiteral("  AND NM_ENCAR.COD_EMPL = BI_EMPLE.COD_EMPL"),
        QStringLiteral("  AND NM_ENCAR.TIP_ENCA = 'C'"),
        QStringLiteral("  AND (NM_ENCAR.FEC_INIC BETWEEN :FEC_PAGD AND :FEC_PAGH"),
        QStringLiteral("       OR NM_ENCAR.FEC_FINA BETWEEN :FEC_PAGD AND :FEC_PAGH"),
        QStringLiteral("       OR :FEC_PAGD BETWEEN NM_ENCAR.FEC_INIC AND NM_ENCAR.FEC_FINA"),
        QStringLiteral("       OR :FEC_PAGH BETWEEN NM_ENCAR.FEC_INIC AND NM_ENCAR.FEC_FINA)"),
        QStringLiteral("  AND NM_ENCAR.FEC_IENC <= :FEC_IPER"),
    };
}

void TDtmNmActva::QryNmActvaAfterOpen(db::TDataSet &DataSet)
{
    QObject *form = processForm();
    if (!form)
        return;
    // The search covers nested children too, so the label may sit inside a panel or tab; without
    // it the count is skipped.
    if (auto *label = form->findChild<QLabel *>(CountLabelName)) {
        label->setText(QStringLiteral("Registros a procesar : ") + rtl::IntToStr(DataSet.RecordCount()));
        label->adjustSize();
    }
}
