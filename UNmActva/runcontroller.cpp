// The run controller of TFrmNmActva: the accept button carries out a run, "Actualizar" refreshes the
// statistics of the run under way and "&Errores" shows the error report of the last one.
//
// A run, on the user-interface thread: check the selection and the three dates, start a fresh log
// (client rows, then the server's log rows of this company, session, user and program), read the
// server's clock, prepare the progress monitor, hand the six run values to the worker TThLiquidador
// and start it, show the statistics tab and a notice, then wait in the event loop until the worker's
// end event arrives (the form keeps working meanwhile, "Actualizar" included; nothing spins). Then
// ask the server how many records it processed, read its clock again, hide the statistics tab and
// show the summary or the worker's failure; whatever happens once the wait has begun, the run's
// process record is deleted on the server and the worker is freed, and one box tells everything
// that failed on the way (see the README of this folder).
//
// While a run is under way the accept and query buttons, the company selector and the cancel button
// are disabled: a second run would share this session's process record and log, a company change
// logs in again under a new session number (the one the cleanup must use), and closing the task
// would free the form under its own wait. Everything else stays usable. "Detener" is enabled only for
// the wait: it asks the server to stop the run between two contracts, and the run then ends as a run
// with errors whose log says where it stopped.

#include "UNmActva/frmnmactva.h"

#include "DNmActva/dtmnmactva.h"
#include "UEstProc/esttimer.h"
#include "UGnLibre/dtmgnlibre.h"
#include "UNmActva/thliquidador.h"

#include "host/application.h"
#include "host/qsdbqbe.h"
#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"
#include "host/session.h"
#include "platform/db/dataset.h"
#include "platform/remote/errors.h"
#include "platform/report/previewwindow.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

const QString SinRegistros = QStringLiteral("No ha Selecionado Registros a procesar...");
const QString FechaInicialInvalida = QStringLiteral("Debe establecer un valor válido de fecha inicial");
const QString FechaFinalInvalida = QStringLiteral("Debe establecer un valor válido de fecha final");
const QString FechaPagoInvalida = QStringLiteral("Debe establecer un valor válido de fecha de pago");
const QString AvisoInicio = QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"Estadísticas del "
                                           "Proceso\".\rUna vez terminado el proceso se indicará la finalización del "
                                           "mismo.");
const QString TiempoTotal = QStringLiteral("Tiempo Total de Liquidación: ");
const QString RegistrosProcesados = QStringLiteral("Registros procesados: ");
const QString TerminadoConErrores = QStringLiteral("Proceso Terminado con Errores. Ver Detalle.");
const QString TerminadoExitosamente = QStringLiteral("Proceso Terminado Exitosamente.");
const QString FechasInvertidas = QStringLiteral("La fecha final (%1) es anterior a la fecha inicial (%2): corrija el "
                                                "periodo y pulse Aceptar de nuevo.");
const QString ServidorPerdido = QStringLiteral("Se perdió la conexión con el servidor %1 durante la liquidación.");
const QString AvanceConocido = QStringLiteral("Último avance conocido: %1 registros procesados.");
const QString EjecutarDeNuevo = QStringLiteral("El periodo se puede ejecutar de nuevo sin riesgo: la nueva liquidación "
                                               "reemplaza los tiquetes de la anterior. Cuando el servidor vuelva a estar "
                                               "disponible, pulse Aceptar otra vez.");
const QString ConfirmarDetener = QStringLiteral("¿Detener la liquidación en curso? Lo ya liquidado se conserva y el "
                                                "periodo puede ejecutarse de nuevo.");
const QString NoSeDetuvo = QStringLiteral("No se pudo detener la liquidación: ");

// The company of the base form: the whole tag inside argument arrays, its low 16 bits elsewhere.
int32_t empresa()
{
    return Application->Tag;
}
int16_t empresa16()
{
    return static_cast<int16_t>(Application->Tag & 0xFFFF);
}

rtl::TDateTime leerFecha(const QLineEdit *edit, const QString &mensaje)
{
    rtl::TDateTime fecha = 0;
    if (!rtl::TryStrToDate(edit->text(), fecha))
        throw rtl::EConvertError(mensaje);
    return fecha;
}

rtl::TDateTime fechaServidor(SDCOMConnection *conexion)
{
    return conexion->AppServer().Call(QStringLiteral("BuscarFechaServidor")).toDate();
}

// A failure of the run's last steps as the user reads it, and whether it means the server is gone
// (the transport failed: the server stopped, was killed or cannot be reached).
struct Fallo {
    QString mensaje;
    bool servidorPerdido = false;
};

Fallo falloDe(const std::exception_ptr &excepcion)
{
    try {
        std::rethrow_exception(excepcion);
    } catch (const remote::EConnectionError &e) {
        return {e.message(), true};
    } catch (const rtl::Exception &e) {
        return {e.message(), false};
    } catch (const std::exception &e) {
        return {QString::fromUtf8(e.what()), false};
    } catch (...) {
        return {QStringLiteral("Error desconocido."), false};
    }
}

// A worker left running when the run stops before its wait: nobody reads its outcome, it frees
// itself when it ends (at once when it already has: its end event is then dropped with it).
void abandonar(std::unique_ptr<TThLiquidador> &worker)
{
    if (!worker)
        return;
    if (worker->Finished()) {
        worker.reset();
        return;
    }
    TThLiquidador *suelto = worker.release();
    QObject::connect(suelto, &rtl::TThread::Ended, suelto, &QObject::deleteLater);
}

// The controls a second run, a company change or closing the task would use, disabled for the run
// and given back their state at the end, on every path.
class ControlesDeEjecucion {
public:
    explicit ControlesDeEjecucion(std::initializer_list<QWidget *> controles)
    {
        for (QWidget *control : controles) {
            m_controles.append({control, control->isEnabled()});
            control->setEnabled(false);
        }
    }
    ~ControlesDeEjecucion()
    {
        for (const auto &[control, habilitado] : m_controles)
            if (control)
                control->setEnabled(habilitado);
    }
    ControlesDeEjecucion(const ControlesDeEjecucion &) = delete;
    ControlesDeEjecucion &operator=(const ControlesDeEjecucion &) = delete;

private:
    QVector<std::pair<QPointer<QWidget>, bool>> m_controles;
};

// The run under way as the stop button sees it: the worker and the button enabled from the start of
// the wait, both given back when it ends (on every path, and only while the form still exists).
class RunEnCurso {
public:
    RunEnCurso(TFrmNmActva *form, TThLiquidador *&slot, TThLiquidador *worker, QWidget *button, QTimer *retry)
        : m_form(form), m_slot(slot), m_button(button), m_retry(retry)
    {
        m_slot = worker;
        m_button->setEnabled(true);
    }
    ~RunEnCurso() { terminar(); }
    void terminar()
    {
        if (!m_form)
            return;
        m_slot = nullptr;
        if (m_button)
            m_button->setEnabled(false);
        if (m_retry)
            m_retry->stop();
        m_form = nullptr;
    }
    RunEnCurso(const RunEnCurso &) = delete;
    RunEnCurso &operator=(const RunEnCurso &) = delete;

private:
    QPointer<TFrmNmActva> m_form;
    TThLiquidador *&m_slot;
    QPointer<QWidget> m_button;
    QPointer<QTimer> m_retry;
};

// The report format a file name asks for, by its extension.
report::ExportFormat formatoDeArchivo(const QString &archivo)
{
    const QString extension = QFileInfo(archivo).suffix().toLower();
    if (extension == u"pdf")
        return report::ExportFormat::Pdf;
    if (extension == u"docx")
        return report::ExportFormat::Docx;
    if (extension == u"txt")
        return report::ExportFormat::Text;
    throw rtl::Exception(
        QStringLiteral("No se puede exportar el reporte a %1: use un archivo .pdf, .docx o .txt.").arg(archivo));
}

} // namespace

struct TFrmNmActva::PeriodoDeEjecucion {
    rtl::TDateTime inicio = 0;
    rtl::TDateTime fin = 0;
    rtl::TDateTime pago = 0;
};

void TFrmNmActva::BitBtnAceptaClick(QObject *)
{
    TDtmGnLibre &gnLibre = library();
    // The dates are not even read without a selection.
    const db::TDataSet *seleccion = QSDBQbe1->Dataset();
    if (!seleccion || seleccion->IsEmpty())
        throw rtl::Exception(SinRegistros);
    const PeriodoDeEjecucion periodo = leerPeriodo();

    ControlesDeEjecucion bloqueo{BitBtnAcepta, QSDBQbe1, cmbEmpresa, BitBtnCancela};
    iniciarRegistroDeEjecucion(gnLibre, *seleccion);
    std::unique_ptr<TThLiquidador> worker = iniciarTrabajador(periodo);
    RunEnCurso enCurso(this, m_runWorker, worker.get(), BitBtnDetener, m_stopRetry);
    // A failure before the wait leaves the worker running on its own, and no cleanup follows.
    try {
        anunciarInicio();
    } catch (...) {
        abandonar(worker);
        throw;
    }

    // From here on the process record is deleted and the worker freed, whatever happens.
    const QPointer<TFrmNmActva> self(this);
    std::exception_ptr fallo;
    bool falloDelTrabajadorMostrado = false;
    try {
        // Blocks in the event loop until the worker's end event: the form stays usable.
        worker->WaitInEventLoop();
        // The loop also ends when the application is leaving; the outcome is still the worker's.
        if (!worker->Finished())
            worker->WaitFor();
        if (!self) // the form went away during the wait: nobody is left to report to
            return;
        // Nothing is left to stop.
        enCurso.terminar();
        mostrarResultado(gnLibre, *worker, *seleccion, falloDelTrabajadorMostrado);
    } catch (...) {
        fallo = std::current_exception();
    }

    const std::exception_ptr falloLimpieza = self ? limpiarRegistroDeProceso(gnLibre) : nullptr;
    const bool trabajadorFallo = worker->Failed();
    const QString falloTrabajador = worker->FailureMessage();
    worker.reset();
    if (!fallo && !falloLimpieza)
        return;
    if (!self) {
        if (fallo)
            std::rethrow_exception(fallo);
        return;
    }
    informarFallos(fallo, falloLimpieza, trabajadorFallo && !falloDelTrabajadorMostrado, falloTrabajador);
}

TFrmNmActva::PeriodoDeEjecucion TFrmNmActva::leerPeriodo() const
{
    PeriodoDeEjecucion periodo;
    periodo.inicio = leerFecha(EdtFecInic, FechaInicialInvalida);
    periodo.fin = leerFecha(EdtFecFina, FechaFinalInvalida);
    periodo.pago = leerFecha(EdtFecPago, FechaPagoInvalida);
    if (periodo.fin < periodo.inicio)
        throw rtl::EConvertError(FechasInvertidas.arg(rtl::DateToStr(periodo.fin), rtl::DateToStr(periodo.inicio)));
    return periodo;
}

void TFrmNmActva::iniciarRegistroDeEjecucion(TDtmGnLibre &gnLibre, const db::TDataSet &seleccion)
{
    // A fresh log: no client rows, and none of this session's rows left on the server.
    gnLibre.InicLog();
    gnLibre.LimpiarLogErrores(DCOMCnction, empresa16(), gInSessionID, gStCodiUsua, gStNombProg);
    // The run's start on the server's clock, and the progress monitor for the selection.
    gDtHorInic = fechaServidor(DCOMCnction);
    InicEstadisticas(GgePorProc, seleccion.RecordCount(), LblNomEmpl, LblEllapsed, LblItemActual, LblRestante);
}

std::unique_ptr<TThLiquidador> TFrmNmActva::iniciarTrabajador(const PeriodoDeEjecucion &periodo)
{
    // The run values, passed unchanged to the server's Procesar.
    const rtl::Variant vDatos = rtl::Variant::arrayOf({
        rtl::Variant(DtmNmActva->QryNmActva.CommandText()),
        rtl::Variant::date(periodo.inicio),
        rtl::Variant::date(periodo.fin),
        rtl::Variant(int32_t(gInSessionID)),
        rtl::Variant::date(periodo.pago),
        rtl::Variant(empresa()),
    });
    auto worker = std::make_unique<TThLiquidador>(true);
    worker->setPriority(rtl::tpHigher);
    worker->AsignarDatos(vDatos);
    worker->Start();
    return worker;
}

void TFrmNmActva::anunciarInicio()
{
    setStatisticsTabVisible(true);
    Application->ProcessMessages();
    PgeProceso->setCurrentWidget(TbsProgreso);
    Mensaje(AvisoInicio, MB_OK | MB_ICONINFORMATION);
}

void TFrmNmActva::mostrarResultado(TDtmGnLibre &gnLibre, TThLiquidador &worker, const db::TDataSet &seleccion,
                                   bool &falloDelTrabajadorMostrado)
{
    // How many records the server processed, and the run's end on its clock.
    rtl::Variant vProgreso = rtl::Variant::arrayOf({rtl::Variant(empresa()), rtl::Variant(int32_t(gInSessionID))});
    rtl::Variant vSalida = rtl::Variant::array({});
    QString stError;
    DCOMCnction->AppServer().Call(QStringLiteral("Progreso"), vProgreso, vSalida, stError);
    setStatisticsTabVisible(false);
    const rtl::TDateTime horFina = fechaServidor(DCOMCnction);
    Application->ProcessMessages();

    if (worker.Failed()) {
        falloDelTrabajadorMostrado = true;
        Mensaje(worker.FailureMessage(), MB_OK | MB_ICONSTOP);
    } else {
        // The summary: total time, records processed of the selection, and how the run ended.
        const bool conErrores = worker.Resultado() != 0;
        const QString resumen = TiempoTotal + gnLibre.TimeEllapsed(gDtHorInic, horFina) + u'\r' + RegistrosProcesados
            + QString::number(vSalida[2].toInt()) + QStringLiteral(" de ") + QString::number(seleccion.RecordCount())
            + u'\r' + (conErrores ? TerminadoConErrores : TerminadoExitosamente);
        Mensaje(resumen, MB_OK | (conErrores ? MB_ICONSTOP : MB_ICONINFORMATION));
        btnReporte->setEnabled(conErrores);
    }
    Application->ProcessMessages();
}

std::exception_ptr TFrmNmActva::limpiarRegistroDeProceso(TDtmGnLibre &gnLibre)
{
    try {
        gnLibre.LimpiarRegistroProc(DCOMCnction, empresa16(), gInSessionID, gStCodiUsua, gStNombProg);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void TFrmNmActva::informarFallos(const std::exception_ptr &fallo, const std::exception_ptr &falloLimpieza,
                                 bool conFalloDelTrabajador, const QString &falloTrabajador)
{
    // One box says everything: the failure of the last steps, then the worker's own failure when
    // that failure kept it from being shown, then a failing cleanup; never one in place of another.
    // A lost server adds how far the run got, which server it was and what to do next.
    setStatisticsTabVisible(false);
    QStringList lineas;
    bool servidorPerdido = false;
    if (fallo) {
        const Fallo f = falloDe(fallo);
        lineas << f.mensaje;
        servidorPerdido = f.servidorPerdido;
        if (conFalloDelTrabajador)
            lineas << falloTrabajador;
    }
    if (falloLimpieza) {
        const Fallo f = falloDe(falloLimpieza);
        lineas << f.mensaje;
        servidorPerdido = servidorPerdido || f.servidorPerdido;
    }
    if (servidorPerdido)
        lineas << ServidorPerdido.arg(DCOMCnction->connection().serverDescription())
               << AvanceConocido.arg(LblItemActual->text()) << EjecutarDeNuevo;
    throw rtl::Exception(lineas.join(u'\r'));
}

void TFrmNmActva::BitBtnActualizarClick(QObject *)
{
    RefrescarEstadisticas(DCOMCnction, empresa16(), gInSessionID, GgePorProc, LblNomEmpl, LblEllapsed, LblItemActual,
                          gDtHorInic, LblRestante);
}

void TFrmNmActva::BitBtnDetenerClick(QObject *)
{
    if (!m_runWorker || m_runWorker->Finished())
        return;
    if (Mensaje(ConfirmarDetener, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Asked once: the run stops before its next contract and its summary follows.
    BitBtnDetener->setEnabled(false);
    pedirDetencion();
}

void TFrmNmActva::pedirDetencion()
{
    // The run may have ended meanwhile (while the question was open): its summary follows.
    if (!m_runWorker || m_runWorker->Finished())
        return;
    // The same two values as Progreso: this company's run of this session.
    rtl::Variant vDatos = rtl::Variant::arrayOf({rtl::Variant(empresa()), rtl::Variant(int32_t(gInSessionID))});
    rtl::Variant vSalida = rtl::Variant::array({});
    QString stError;
    const int32_t resultado =
        DCOMCnction->AppServer().Call(QStringLiteral("DetenerProceso"), vDatos, vSalida, stError).toInt();
    if (resultado == 0)
        return;
    // 2: no run of this session under way on the server: it has not started yet (the worker is still
    // logging in or the server still reading the selection), or it has just ended (the worker's end
    // follows). Asked again shortly, as long as the worker goes on.
    if (resultado == 2) {
        if (m_runWorker && !m_runWorker->Finished())
            m_stopRetry->start();
        return;
    }
    BitBtnDetener->setEnabled(true);
    throw rtl::Exception(NoSeDetuvo + stError);
}

void TFrmNmActva::btnReporteClick(QObject *)
{
    TDtmGnLibre &gnLibre = library();
    // A host without a screen asks for the report as a file instead of the preview window.
    const QString archivo = Application->ReportExportFile;
    if (archivo.isEmpty()) {
        gnLibre.GenerarRptError(gInSessionID, QryGnEmpre, false);
        return;
    }
    const report::ExportFormat formato = formatoDeArchivo(archivo);
    struct Restaurar {
        TDtmGnLibre &gnLibre;
        std::function<void(report::PreviewWindow &)> anterior;
        ~Restaurar() { gnLibre.OnPreviewRptError = std::move(anterior); }
    } restaurar{gnLibre, std::exchange(gnLibre.OnPreviewRptError, [formato, archivo](report::PreviewWindow &preview) {
                    preview.exportTo(formato, archivo);
                })};
    gnLibre.GenerarRptError(gInSessionID, QryGnEmpre, false);
}
