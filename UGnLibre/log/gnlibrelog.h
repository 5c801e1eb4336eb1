#pragma once
// TGnLibreLog: the process log of the library data module TDtmGnLibre (a base of it, as the
// calendar operations are): the log context every entry carries, the start and end of a log, the
// cleanup of a run's log and process record on the application server, and the error report with
// its client-side rows.
//
// A run of this module:
//
//     DtmGnLibre->InicLog();                                   // no client rows, no error yet
//     DtmGnLibre->LimpiarLogErrores(DCOMCnction, empresa, gInSessionID, gStCodiUsua, "QNmActva");
//     ...  the server runs the process and writes its log rows ...
//     DtmGnLibre->LimpiarRegistroProc(DCOMCnction, empresa, gInSessionID, gStCodiUsua, "QNmActva");
//     DtmGnLibre->GenerarRptError(gInSessionID, &QryGnEmpre, false);   // the preview, modal
//
// Sibling modules that write their log on the client start it with the full context instead:
//
//     DtmGnLibre->InicLog("QNmLiqui", empresa, gInSessionID, &baseDatos, usuario, fecha, qbe, 1);
//
// Every operation runs on the user-interface thread and takes no lock. Failures are exceptions
// carrying a Spanish text (rtl::Exception and the platform's kinds).

#include "platform/db/clientdataset.h"
#include "platform/report/pagemodel.h"
#include "platform/report/previewwindow.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"
#include "platform/sql/query.h"
#include "host/sclientdataset.h"

#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

class SDCOMConnection;

namespace sql {
class TADConnection;
}

class TGnLibreLog {
public:
    TGnLibreLog();
    virtual ~TGnLibreLog();
    TGnLibreLog(const TGnLibreLog &) = delete;
    TGnLibreLog &operator=(const TGnLibreLog &) = delete;

    // --- log context: what every entry of the log carries (the process form sets the company, the
    // user and the program itself; the rest keep their values until an InicLog with arguments).
    int16_t gSmCodigoEmpresa = 0; // company (COD_EMPR)
    int32_t gInRmtLogP = 0;       // log number, the host session of the run (RMT_LOGP)
    QString gStCodUsua;           // user (COD_USUA, ACT_USUA)
    QString gStCodProg;           // program as the catalogue spells it (COD_PROG)
    rtl::TDate gDtFecProc = 0;    // process date (FEC_PROC)
    int32_t gInRmtThrd = 0;       // which worker of the run writes (RMT_THRD)
    bool gBoIndErro = false;      // an entry was written since the log started

    // --- error report: title and definition printed in its page header.
    QString gStTituloRpt; // one blank prints "Reporte Errores"
    QString gStRptDefinicion;

    // Program lookup on the direct connection:
    //   SELECT COD_PROG / FROM GN_PROGR / WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)
    sql::TADQuery QryGnProgr;
    // Client-side error rows of the report: TXT_ERRO, text of at most 1024 characters (a longer
    // one is cut when stored); "<b>" and "</b>" in a row print as bold.
    db::TClientDataSet CdsRptErrores;
    // Where CopiarErrores loads a data packet of TEX_EROR rows.
    db::TClientDataSet CdsRptErrorAux;
    // The run's error-log rows, from the provider "DtsPGnDloge": COD_EMPR, RMT_LOGP, COD_USUA,
    // COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO; parameters PSM_COD_EMPR, PIN_RMT_LOGP, PST_COD_PROG
    // (the last always null: the provider then reads every program's rows of the log).
    SClientDataSet QryGnDloge;

    // --- starting and ending a log

    // Starts a log with a full context, in this order: keeps a non-blank gStCodUsua (else takes
    // pStCodUsua), takes the program and company, clears the error indicator and the client rows,
    // puts every direct query of the data module on pDataBase, takes the executable's name when
    // the program is blank, replaces the program by the catalogue's spelling (empty when GN_PROGR
    // does not hold it) and only then takes the date, the log number and the thread number.
    // A failing lookup propagates unchanged; QryGnProgr is closed on every path. pStSqlQbe is not
    // kept.
    void InicLog(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID, sql::TADConnection *pDataBase,
                 const QString &pStCodUsua, rtl::TDate pDtFecProc, const QString &pStSqlQbe, int32_t pInThreadID);
    // Starts a log on the context already set: no error yet, no client rows.
    void InicLog();
    // Ends a log: pDtHorFina receives the current local moment (rtl::Now); pDtHorInic is not read
    // and nothing is written.
    void CerrarLog(rtl::TDateTime pDtHorInic, rtl::TDateTime &pDtHorFina);

    // --- cleanup on the application server ("EjecutarSQL", one call per statement)

    // Deletes the error-log detail rows (GN_DLOGE), then the header rows (GN_LOGPR), of the
    // company, log number, user and program; user and program are sent trimmed and upper-cased.
    // A result of 1 raises "Error al Borrar el Detalle del Log de Errores: " (the header statement
    // is then not sent) or "Error al Borrar el Log de Errores: " followed by the server's text; any
    // other result is success. Transport failures propagate unchanged.
    void LimpiarLogErrores(SDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                           const QString &pStCodUsua, const QString &pStCodProg);
    // Deletes the process record (GN_RGPRO) of the company, process number, user and program, sent
    // as given. A result of 1 raises "Error al Borrar el Registro del Proceso: " + server text.
    void LimpiarRegistroProc(SDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                             const QString &pStCodUsua, const QString &pStCodProg);

    // --- error report

    // Fetches the log rows of pInSessionID for gSmCodigoEmpresa through the company dataset's
    // connection, prepares the report (company header from pQryGnEmpre's current record, client
    // rows, then server rows) and shows it in a modal preview; returns when the preview closes.
    // pBoCliente changes nothing. A failing fetch propagates and no report is shown.
    void GenerarRptError(int32_t pInSessionID, SClientDataSet *pQryGnEmpre, bool pBoCliente);
    // Appends one client row per row of an XML data packet whose rows carry TEX_EROR (cut to 1024
    // characters). A packet that does not read raises the platform's loading error; rows appended
    // before stay. The error indicator does not change.
    void CopiarErrores(const QString &pStErrores);
    // The report's value callback: gStCodUsua, gStNomProg (the program), gStTituloReporte (with the
    // one-blank rule) and gStRptDefinicion; any other name leaves Value untouched. Names are
    // compared exactly.
    void RptErroresGetValue(const QString &VarName, rtl::Variant &Value);

    // --- ours, for programs without a window (the host's scripted mode) and for tests

    // Steps of GenerarRptError without the preview: fetches the log rows and prepares the pages.
    report::PreparedReport PrepararRptError(int32_t pInSessionID, SClientDataSet *pQryGnEmpre);
    // Fetches, prepares and writes the report to pStArchivo as PDF, DOCX or text, with the
    // report's document properties; overwrites without asking.
    void ExportarRptError(int32_t pInSessionID, SClientDataSet *pQryGnEmpre, report::ExportFormat pFormato,
                          const QString &pStArchivo);
    // When set, GenerarRptError hands the prepared preview window to this function instead of
    // showing it modally (a scripted host exports from it; a test looks at its pages).
    std::function<void(report::PreviewWindow &)> OnPreviewRptError;

    // The executable whose name stands for a blank program code; empty (the default) is the
    // running program (QCoreApplication::applicationFilePath()).
    QString ExecutablePath;

    // Every direct query of the data module; InicLog with arguments switches them all to the
    // caller's connection. QryGnProgr is registered here; other areas add theirs.
    const QVector<sql::TADQuery *> &DirectQueries() const { return m_directQueries; }
    void RegisterDirectQuery(sql::TADQuery *query);

private:
    void crearCdsRptErrores();
    void abrirQryGnDloge(int32_t pInSessionID, SClientDataSet &pQryGnEmpre);
    QString nombreEjecutable() const;

    QVector<sql::TADQuery *> m_directQueries;
};
