#pragma once
// TDtmNmActva: the selection data module of the process QNmActva. Its one dataset, QryNmActva,
// lists the type 'C' assignments (NM_ENCAR) that overlap the period the user enters, one row per
// assignment with the employee's names (BI_EMPLE), through the provider "DtsPNmActva" of the
// application server.
//
// The dataset's remote server is the process form's DCOMCnction, and the form's DtsFrm shows the
// dataset: the module is created before the form, so the form sets that link when it is created
// (the reference "FrmNmActva.DCOMCnction" is resolved by the later object). After each open the
// form's count label LblCanReg shows the number of rows.

#include "host/sclientdataset.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace db {
class TDataSet;
}

class TDtmNmActva : public QObject {
    Q_OBJECT

public:
    // owner frees the module with itself; the module's load gives none and the application object
    // frees it on unload.
    explicit TDtmNmActva(QObject *owner = nullptr);
    ~TDtmNmActva() override;

    // The selection: provider "DtsPNmActva", input parameters FEC_PAGD, FEC_PAGH (the period) and
    // FEC_IPER (the latest assignment start), six persistent fields with their column titles.
    SClientDataSet QryNmActva;

    // The lines of QryNmActva's statement; its command text is these lines, each ended by CR LF.
    static QStringList selectionSqlLines();

    // After-open event of QryNmActva: "Registros a procesar : " and the record count in the
    // process form's LblCanReg, when the form exists.
    void QryNmActvaAfterOpen(db::TDataSet &DataSet);
};

// The module's reference to its selection data module, set by the load.
extern TDtmNmActva *DtmNmActva;
