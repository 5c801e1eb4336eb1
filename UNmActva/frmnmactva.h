#pragma once
// TFrmNmActva: the process form of "Actualización Comisariato y tiquetera viaticos atrazados".
// The user enters an initial, a final and a payment date, the query-by-example button QSDBQbe1
// lists the type 'C' assignments of the period (TDtmNmActva::QryNmActva) in DBGrid1 with their count
// in LblCanReg, and the accept button starts the run (the run controller, runcontroller.cpp).
//
// Layout (inside the base form's scroll box; client area 676 x 480, Tahoma):
//
//   Fecha Inicial      Fecha Final        Fecha de Pago
//   [EdtFecInic ][..]  [EdtFecFina ][..]  [EdtFecPago ][..]      (QsFecInic, QsFecFina, QsFecPago)
//   +- PgeProceso -----------------------------------------------------------+
//   | Empleados a Procesar | Estadísticas del proceso |                       |
//   | Registros a Procesar : 0                                                |
//   | DBGrid1                                                                 |
//   +-------------------------------------------------------------------------+
//   (statistics tab: GroupBox2 with the last employee, elapsed time, count and gauge; below it
//    "Tiempo restante estimado: " LblRestante, [BitBtnActualizar] [BitBtnDetener])
//                    PnlOkCancel: [BitBtnAcepta] [QSDBQbe1] [btnReporte]
//
// Dates are texts in the user's short date format (rtl::FormatSettings()). Every handler bound to
// a widget runs inside the application's guard, so a failure ends in the default error display.
//
// The form needs both data modules (DtmNmActva, DtmGnLibre) to exist when it is created: the load
// creates them first.

#include "host/formaprocesos.h"
#include "platform/rtl/datetime.h"

#include <QChar>
#include <QPointer>

#include <exception>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableView;
class QTimer;
class TDtmGnLibre;
class TGauge;
class TThLiquidador;
class TQsFecha;
namespace db {
class TDataSet;
}

class TFrmNmActva : public TFrmFormaProcesos {
    Q_OBJECT

public:
    explicit TFrmNmActva(QWidget *parent = nullptr);
    ~TFrmNmActva() override;

    // --- period (every widget is null until the constructor has built it: whatever the toolkit
    // calls back into while the form is being built sees no half-made form)
    QLabel *LblFecIniN = nullptr;
    QLineEdit *EdtFecInic = nullptr;
    TQsFecha *QsFecInic = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *EdtFecFina = nullptr;
    TQsFecha *QsFecFina = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *EdtFecPago = nullptr;
    TQsFecha *QsFecPago = nullptr;

    // --- selection and statistics
    QTabWidget *PgeProceso = nullptr;
    QWidget *TbsGrdEmpl = nullptr;
    QLabel *LblCanReg = nullptr;
    QTableView *DBGrid1 = nullptr;
    QWidget *TbsProgreso = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    TGauge *GgePorProc = nullptr;
    QLabel *Label3 = nullptr; // "Último Empleado Liquidado:"
    QLabel *LblNomEmpl = nullptr;
    QLabel *Label4 = nullptr; // "Tiempo Transcurrido:"
    QLabel *LblEllapsed = nullptr;
    QLabel *LblItemActual = nullptr;
    QPushButton *BitBtnActualizar = nullptr;
    // Beside "Actualizar": stops the run under way (enabled only then); below the statistics group,
    // under the elapsed time, the estimated time left.
    QPushButton *BitBtnDetener = nullptr;
    QLabel *Label5 = nullptr; // "Tiempo restante estimado: "
    QLabel *LblRestante = nullptr;

    // --- the form's own button on the base form's panel
    QPushButton *btnReporte = nullptr;

    // --- the selection to a spreadsheet: in the grid's context menu and among the form's actions
    // (the host puts those in its window's menu)
    QAction *ActExportarSeleccion = nullptr;
    // Asks where (starting in the last export folder, at first the documents folder) and exports.
    void ActExportarSeleccionClick();
    // Writes every row of the selection to `archivo`: Excel (.xlsx) or CSV (.csv), by its
    // extension; the host's status bar then says where it went.
    void ExportarSeleccion(const QString &archivo);

    // The application server's time at the start of the last run.
    rtl::TDateTime gDtHorInic = 0;

    // --- creation and company change (run in place of the base handlers, which they call)
    void FormCreate(QObject *Sender) override;
    void cmbEmpresaChange(QObject *Sender) override;

    // --- period entry
    void EdtFecInicExit(QObject *Sender);
    void EdtFecFinaExit(QObject *Sender);
    void EdtFecPagoExit(QObject *Sender);
    // Key is the typed character; setting it to QChar() cancels the key.
    void EdtFecInicKeyPress(QObject *Sender, QChar &Key);
    void EdtFecFinaKeyPress(QObject *Sender, QChar &Key);
    void QsFecInicMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void QsFecInicClick(QObject *Sender);
    void QsFecFinaMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void QsFecFinaClick(QObject *Sender);
    void QsFecPagoClick(QObject *Sender);

    // --- selection: fills QryNmActva's parameters before QSDBQbe1 opens it
    void QSDBQbe1SetupParametros();

    // --- the run (runcontroller.cpp)
    void BitBtnAceptaClick(QObject *Sender);
    void BitBtnActualizarClick(QObject *Sender);
    void btnReporteClick(QObject *Sender);
    // Asks for confirmation, then asks the server, on the form's connection, to stop the run under
    // way between two contracts; the run then ends with its summary as a run with errors.
    void BitBtnDetenerClick(QObject *Sender);

    // Design sizes, which the anchored controls keep their distances from.
    static constexpr int DesignWidth = 676;
    static constexpr int DesignHeight = 480;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPeriod();
    void buildPages();
    void buildButtons();
    void setTabOrderChain();
    void applyColumnWidths();
    TDtmGnLibre &library() const;
    // Reads a date edit's text; on failure puts the focus back on the edit and raises
    // "Formato de fecha no válido.".
    rtl::TDateTime exitDate(QLineEdit *edit);
    // Key filter of the initial and final date edits.
    static void filterDateKey(QChar &Key);
    // Shows or hides the statistics tab.
    void setStatisticsTabVisible(bool visible);
    // Closes the selection, puts the count back to its design text and disables the error report.
    void clearSelection();

    // The date edit that has the focus, whose exit runs when the focus moves on.
    QPointer<QLineEdit> m_enteredEdit;
    // The worker of the run under way, while the controller waits for it; null otherwise.
    TThLiquidador *m_runWorker = nullptr;
    // Asks the server again, shortly, while it has no run of this session under way yet.
    QTimer *m_stopRetry = nullptr;
    // The stop request of the run under way (runcontroller.cpp).
    void pedirDetencion();

    // Refuses a final date before the initial one (query and run alike).
    static void comprobarPeriodo(rtl::TDateTime inicial, rtl::TDateTime fin);
    // The period the shown selection was queried for; a date edit that no longer reads so empties
    // the selection.
    struct Periodo {
        bool consultado = false;
        rtl::TDateTime inicial = 0, fin = 0, pago = 0;
    };
    Periodo m_periodoConsultado;
    void periodoEditado();
    // Closes the selection and puts the count back to its design text.
    void vaciarSeleccion();

    // A run's process record as the server's provider "DtsPGnRgpro" holds it.
    struct RegistroProceso {
        bool existe = false;
        int procesados = 0, total = 0;
        QChar estado; // 'P' under way, 'T' ended, 'D' stopped by the user, 'I' server stopped, 'E' failed
    };
    RegistroProceso leerRegistroProceso(int16_t empresa, int32_t sesion);
    bool detenidoPorUsuario(int16_t empresa, int32_t sesion);
    // A run whose end the form did not see (the server went away): its record is read, its
    // outcome told and the record deleted, at the next action that reaches the server again. With
    // `silenciosa` the summary was shown already, and only the record is deleted.
    struct EjecucionPendiente {
        bool activa = false;
        bool silenciosa = false;
        int16_t empresa = 0;
        int32_t sesion = 0;
    };
    EjecucionPendiente m_pendiente;
    void revisarEjecucionPendiente();

    // The steps of a run (runcontroller.cpp), in the order BitBtnAceptaClick takes them.
    struct FinDeEjecucion;
    // The three dates; raises the date's own message, or the reversed period's.
    Periodo leerPeriodoDeEjecucion() const;
    // A fresh log, the server's clock at the start and the progress monitor; a failure gives the
    // error report button back as it was.
    void iniciarRegistroDeEjecucion(TDtmGnLibre &gnLibre, const db::TDataSet &seleccion, bool reporteAntes);
    // The worker, started with the six run values.
    std::unique_ptr<TThLiquidador> iniciarTrabajador(const Periodo &periodo);
    // The statistics tab and the notice that the run is under way.
    void anunciarInicio();
    // After the wait: the records processed, the end time, then the summary or the worker's failure
    // (what was shown is noted in `fin` before its box opens).
    void mostrarResultado(TDtmGnLibre &gnLibre, TThLiquidador &worker, const db::TDataSet &seleccion, FinDeEjecucion &fin);
    // Deletes the run's process record on the server; its failure, if any.
    std::exception_ptr limpiarRegistroDeProceso(TDtmGnLibre &gnLibre, const FinDeEjecucion &fin);
    // Tells every failure of the run's end in one box: raised, or for a lost server shown with the
    // technical lines as its details.
    void informarFallos(const std::exception_ptr &fallo, const std::exception_ptr &falloLimpieza, const FinDeEjecucion &fin);
};

// The module's references to its process form and its library data module, set by the load.
extern TFrmNmActva *FrmNmActva;
extern TDtmGnLibre *DtmGnLibre; // defined by the module entry (CNmActva/moduleobjects.cpp)
