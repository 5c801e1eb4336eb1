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
#include <QDir>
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
const QString DetenidoPorUsuario = QStringLiteral("Proceso detenido por el usuario en %1 de %2.");
// A lost server: what happened, in plain words, then what is known and what to do; the technical
// lines go to the box's details.
const QString PerdidoTrasResumen = QStringLiteral("Se perdió la conexión con el servidor %1 después de la liquidación.");
const QString ResumenVale = QStringLiteral("El resumen mostrado es el resultado de la liquidación. Solo quedó por borrar "
                                           "su registro de proceso en el servidor: se borrará cuando el servidor vuelva "
                                           "a responder.");
const QString PerdidoAlTerminar = QStringLiteral("La liquidación terminó, pero se perdió la conexión con el servidor %1 "
                                                 "antes de leer su resumen.");
const QString PerdidoDuranteEjecucion = QStringLiteral("Se perdió la conexión con el servidor %1 mientras liquidaba.");
const QString AvanceVisto = QStringLiteral("Último avance visto: %1 registros procesados. ");
const QString NoSeSabe = QStringLiteral("Todavía no se sabe si la liquidación terminó en el servidor.");
const QString CuandoVuelva = QStringLiteral("Cuando el servidor vuelva a responder (al pulsar Consultar, Actualizar o "
                                            "Aceptar), se leerá el registro del proceso y se dirá cómo terminó.");
// The outcome of that run, read from its process record once the server answers again.
const QString RevisionTerminada = QStringLiteral("La liquidación que quedó sin resumen terminó en el servidor: %1 de %2 "
                                                 "registros procesados.");
const QString RevisionInterrumpida = QStringLiteral("La liquidación que quedó sin resumen no terminó: el servidor se "
                                                    "detuvo en %1 de %2 registros.");
const QString RevisionDetenida = QStringLiteral("La liquidación que quedó sin resumen fue detenida por el usuario en %1 "
                                                "de %2 registros.");
const QString RevisionFallida = QStringLiteral("La liquidación que quedó sin resumen terminó con un error del servidor en "
                                               "%1 de %2 registros.");
const QString RevisionSinRegistro = QStringLiteral("La liquidación que quedó sin resumen no dejó registro de proceso en el "
                                                   "servidor: no llegó a empezar.");
const QString VerErrores = QStringLiteral("El detalle está en el reporte de errores (botón Errores).");
const QString EjecutarDeNuevo = QStringLiteral("El periodo se puede ejecutar de nuevo sin riesgo: la nueva liquidación "
                                               "reemplaza los tiquetes de la anterior.");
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
    if (extension == u"xlsx")
        return report::ExportFormat::Xlsx;
    if (extension == u"csv")
        return report::ExportFormat::Csv;
    throw rtl::Exception(
        QStringLiteral("No se puede exportar el reporte a %1: use un archivo .pdf, .docx, .txt, .xlsx o .csv.")
            .arg(archivo));
}

} // namespace

// What the end of a run knows: whose run it was, what the user was shown and how the worker ended.
struct TFrmNmActva::FinDeEjecucion {
    int16_t empresa = 0;
    int32_t sesion = 0;
    bool reporteAntes = false; // the error report button before the run
    bool falloDelTrabajadorMostrado = false;
    bool resumenMostrado = false;
    bool trabajadorFallo = false;
    bool trabajadorSinServidor = false;
    QString falloTrabajador;
    bool conErrores = false;
};

void TFrmNmActva::BitBtnAceptaClick(QObject *)
{
    TDtmGnLibre &gnLibre = library();

    // The dates are not even read without a selection.
    const db::TDataSet *seleccion = QSDBQbe1->Dataset();
    if (!seleccion || seleccion->IsEmpty())
        throw rtl::Exception(SinRegistros);
    const Periodo periodo = leerPeriodoDeEjecucion();

    // A run whose end was not seen is told first, now that the server may answer again.
    revisarEjecucionPendiente();

    ControlesDeEjecucion bloqueo{BitBtnAcepta, QSDBQbe1, cmbEmpresa, BitBtnCancela};
    // The report of the previous run goes with its log, deleted below: until this run's summary
    // there is no report to show. A worker that fails gives the button back as it was.
    const bool reporteAntes = btnReporte->isEnabled();
    btnReporte->setEnabled(false);
    iniciarRegistroDeEjecucion(gnLibre, *seleccion, reporteAntes);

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
    FinDeEjecucion fin;
    fin.empresa = empresa16();
    fin.sesion = gInSessionID;
    fin.reporteAntes = reporteAntes;
    std::exception_ptr fallo;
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
        mostrarResultado(gnLibre, *worker, *seleccion, fin);
    } catch (...) {
        fallo = std::current_exception();
    }

    const std::exception_ptr falloLimpieza = self ? limpiarRegistroDeProceso(gnLibre, fin) : nullptr;
    fin.trabajadorFallo = worker->Failed();
    fin.trabajadorSinServidor = worker->ServidorPerdido();
    fin.falloTrabajador = worker->FailureMessage();
    fin.conErrores = worker->Resultado() != 0;
    worker.reset();
    // A date changed during the run: the selection it ran no longer matches the period.
    if (self) {
        enCurso.terminar();
        periodoEditado();
    }
    if (!fallo && !falloLimpieza)
        return;
    if (!self) {
        if (fallo)
            std::rethrow_exception(fallo);
        return;
    }
    informarFallos(fallo, falloLimpieza, fin);
}

TFrmNmActva::Periodo TFrmNmActva::leerPeriodoDeEjecucion() const
{
    Periodo periodo;
    periodo.inicial = leerFecha(EdtFecInic, FechaInicialInvalida);
    periodo.fin = leerFecha(EdtFecFina, FechaFinalInvalida);
    periodo.pago = leerFecha(EdtFecPago, FechaPagoInvalida);
    comprobarPeriodo(periodo.inicial, periodo.fin);
    return periodo;
}

void TFrmNmActva::iniciarRegistroDeEjecucion(TDtmGnLibre &gnLibre, const db::TDataSet &seleccion, bool reporteAntes)
{
    // A fresh log: no client rows, and none of this session's rows left on the server.
    gnLibre.InicLog();
    try {
        gnLibre.LimpiarLogErrores(DCOMCnction, empresa16(), gInSessionID, gStCodiUsua, gStNombProg);
        // The server's clock at the start.
        gDtHorInic = fechaServidor(DCOMCnction);
    } catch (...) {
        btnReporte->setEnabled(reporteAntes);
        throw;
    }
    InicEstadisticas(GgePorProc, seleccion.RecordCount(), LblNomEmpl, LblEllapsed, LblItemActual, LblRestante);
}

std::unique_ptr<TThLiquidador> TFrmNmActva::iniciarTrabajador(const Periodo &periodo)
{
    // The run values, passed unchanged to the server's Procesar.
    const rtl::Variant vDatos = rtl::Variant::arrayOf({
        rtl::Variant(DtmNmActva->QryNmActva.CommandText()),
        rtl::Variant::date(periodo.inicial),
        rtl::Variant::date(periodo.fin),
        rtl::Variant(int32_t(gInSessionID)),
        rtl::Variant::date(periodo.pago),
        rtl::Variant(empresa()),
    });
    // The worker, one step above normal priority, started with the run values.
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
                                   FinDeEjecucion &fin)
{
    // How many records the server processed.
    rtl::Variant vProgreso = rtl::Variant::arrayOf({rtl::Variant(empresa()), rtl::Variant(int32_t(gInSessionID))});
    rtl::Variant vSalida = rtl::Variant::array({});
    QString stError;
    DCOMCnction->AppServer().Call(QStringLiteral("Progreso"), vProgreso, vSalida, stError);

    // The statistics tab goes, and the server's clock at the end.
    setStatisticsTabVisible(false);
    const rtl::TDateTime horFina = fechaServidor(DCOMCnction);
    Application->ProcessMessages();

    if (worker.Failed()) {
        // The worker's failure alone: no summary.
        fin.falloDelTrabajadorMostrado = true;
        btnReporte->setEnabled(fin.reporteAntes);
        Mensaje(worker.FailureMessage(), MB_OK | MB_ICONSTOP);
    } else {
        // The summary. A run the user stopped says so in place of the errors line.
        const bool conErrores = worker.Resultado() != 0;
        const int32_t procesados = vSalida[2].toInt();
        const int32_t total = seleccion.RecordCount();
        QString cierre = conErrores ? TerminadoConErrores : TerminadoExitosamente;
        unsigned estilo = conErrores ? MB_ICONSTOP : MB_ICONINFORMATION;
        if (conErrores && detenidoPorUsuario(fin.empresa, fin.sesion)) {
            cierre = DetenidoPorUsuario.arg(procesados).arg(total);
            estilo = MB_ICONWARNING;
        }
        const QString resumen = TiempoTotal + gnLibre.TimeEllapsed(gDtHorInic, horFina) + u'\r' + RegistrosProcesados
                                + QString::number(procesados) + QStringLiteral(" de ") + QString::number(total) + u'\r'
                                + cierre;
        btnReporte->setEnabled(conErrores);
        fin.resumenMostrado = true;
        Mensaje(resumen, MB_OK | estilo);
    }
    Application->ProcessMessages();
}

std::exception_ptr TFrmNmActva::limpiarRegistroDeProceso(TDtmGnLibre &gnLibre, const FinDeEjecucion &fin)
{
    try {
        gnLibre.LimpiarRegistroProc(DCOMCnction, fin.empresa, fin.sesion, gStCodiUsua, gStNombProg);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void TFrmNmActva::informarFallos(const std::exception_ptr &fallo, const std::exception_ptr &falloLimpieza,
                                 const FinDeEjecucion &fin)
{
    // Everything that failed, in order: the failure of the last steps, then the worker's own failure
    // when that failure kept it from being shown, then a failing cleanup; never one in place of
    // another.
    setStatisticsTabVisible(false);
    QStringList lineas;
    bool servidorPerdido = false;
    if (fallo) {
        const Fallo f = falloDe(fallo);
        lineas << f.mensaje;
        servidorPerdido = f.servidorPerdido;
        if (fin.trabajadorFallo && !fin.falloDelTrabajadorMostrado)
            lineas << fin.falloTrabajador;
    }
    if (falloLimpieza) {
        const Fallo f = falloDe(falloLimpieza);
        lineas << f.mensaje;
        servidorPerdido = servidorPerdido || f.servidorPerdido;
    }
    if (!servidorPerdido)
        throw rtl::Exception(lineas.join(u'\r'));

    // A lost server: one box says what happened in plain words, what is known and what to do; the
    // technical lines are its details. The run is not called cut before its record says so.
    const QString servidor = DCOMCnction->connection().serverDescription();
    QStringList texto;
    m_pendiente = {true, fin.resumenMostrado, fin.empresa, fin.sesion};
    if (fin.resumenMostrado) {
        texto << PerdidoTrasResumen.arg(servidor) << ResumenVale;
    } else if (!fin.trabajadorFallo) {
        // The worker has the server's answer: the run ended, with errors or without.
        btnReporte->setEnabled(fin.conErrores);
        texto << PerdidoAlTerminar.arg(servidor) << CuandoVuelva;
    } else {
        btnReporte->setEnabled(fin.reporteAntes);
        texto << PerdidoDuranteEjecucion.arg(servidor);
        // The server's own word on the run, when it gave one before it went.
        if (!fin.trabajadorSinServidor)
            texto << fin.falloTrabajador.mid(fin.falloTrabajador.indexOf(QStringLiteral(": ")) + 2);
        else if (LblItemActual->text().startsWith(QStringLiteral("0 ")))
            texto << NoSeSabe; // no progress was ever seen
        else
            texto << AvanceVisto.arg(LblItemActual->text()) + NoSeSabe;
        texto << CuandoVuelva;
    }
    Mensaje(texto.join(u'\r'), MB_OK | MB_ICONSTOP, lineas.join(u'\n'));
}

TFrmNmActva::RegistroProceso TFrmNmActva::leerRegistroProceso(int16_t empresaRun, int32_t sesion)
{
    SClientDataSet registro;
    registro.setRemoteServer(DCOMCnction);
    registro.setProviderName(QStringLiteral("DtsPGnRgpro"));
    db::TParams &params = registro.Params();
    params.CreateParam(db::TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"), db::ptInput)->setAsSmallInt(empresaRun);
    params.CreateParam(db::TFieldType::ftInteger, QStringLiteral("PIN_RMT_IPRO"), db::ptInput)->setAsInteger(sesion);
    params.CreateParam(db::TFieldType::ftString, QStringLiteral("PST_COD_PROG"), db::ptInput);
    params.CreateParam(db::TFieldType::ftString, QStringLiteral("PST_COD_USUA"), db::ptInput);
    registro.Open();
    RegistroProceso leido;
    if (registro.IsEmpty())
        return leido;
    leido.existe = true;
    leido.procesados = registro.FieldByName(QStringLiteral("NRO_REGI"))->AsInteger();
    leido.total = registro.FieldByName(QStringLiteral("TOT_REGI"))->AsInteger();
    const QString estado = registro.FieldByName(QStringLiteral("IND_ESTA"))->AsString().trimmed();
    leido.estado = estado.isEmpty() ? QChar() : estado.at(0);
    return leido;
}

bool TFrmNmActva::detenidoPorUsuario(int16_t empresaRun, int32_t sesion)
{
    // Its record says so ('D'); a record that cannot be read leaves the summary of a run with errors.
    try {
        return leerRegistroProceso(empresaRun, sesion).estado == u'D';
    } catch (const rtl::Exception &) {
        return false;
    }
}

void TFrmNmActva::revisarEjecucionPendiente()
{
    if (!m_pendiente.activa)
        return;
    // Read once the server answers; while it does not, the action that asked goes on (and meets
    // the server's absence on its own).
    RegistroProceso registro;
    try {
        registro = leerRegistroProceso(m_pendiente.empresa, m_pendiente.sesion);
    } catch (const remote::EConnectionError &) {
        return;
    }
    const EjecucionPendiente pendiente = std::exchange(m_pendiente, EjecucionPendiente{});
    try {
        library().LimpiarRegistroProc(DCOMCnction, pendiente.empresa, pendiente.sesion, gStCodiUsua, gStNombProg);
    } catch (const rtl::Exception &) {
        // A record left behind is replaced by the next run of the session.
    }
    // The summary already told the outcome: nothing to add.
    if (pendiente.silenciosa)
        return;
    QStringList texto;
    unsigned estilo = MB_ICONSTOP;
    const QString n = QString::number(registro.procesados), m = QString::number(registro.total);
    if (!registro.existe) {
        texto << RevisionSinRegistro << EjecutarDeNuevo;
    } else if (registro.estado == u'T') {
        texto << RevisionTerminada.arg(n, m);
        estilo = MB_ICONINFORMATION;
    } else if (registro.estado == u'D') {
        texto << RevisionDetenida.arg(n, m) << VerErrores;
        estilo = MB_ICONWARNING;
    } else if (registro.estado == u'E') {
        texto << RevisionFallida.arg(n, m) << VerErrores << EjecutarDeNuevo;
    } else {
        texto << RevisionInterrumpida.arg(n, m) << EjecutarDeNuevo;
    }
    if (registro.existe && registro.estado != u'T')
        btnReporte->setEnabled(true);
    Mensaje(texto.join(u'\r'), MB_OK | estilo);
}

void TFrmNmActva::BitBtnActualizarClick(QObject *)
{
    revisarEjecucionPendiente();
    RefrescarEstadisticas(DCOMCnction, empresa16(), gInSessionID, GgePorProc, LblNomEmpl, LblEllapsed, LblItemActual,
                          gDtHorInic, LblRestante);
}

void TFrmNmActva::BitBtnDetenerClick(QObject *)
{
    if (!m_runWorker || m_runWorker->Finished())
        return;
    if (Mensaje(ConfirmarDetener, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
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
    struct Restaurar {
        TDtmGnLibre &gnLibre;
        std::function<void(report::PreviewWindow &)> anterior;
        ~Restaurar() { gnLibre.OnPreviewRptError = std::move(anterior); }
    };
    // Every export of the report says in the host's status bar where it went.
    const auto avisar = [this](const QString &ruta) {
        AvisoEstado(QStringLiteral("Reporte de errores exportado a %1.")
                        .arg(QDir::toNativeSeparators(QFileInfo(ruta).absoluteFilePath())));
    };
    if (archivo.isEmpty()) {
        // A preview of its own, unless someone (a test) already looks at it.
        Restaurar restaurar{gnLibre, gnLibre.OnPreviewRptError};
        if (!gnLibre.OnPreviewRptError)
            gnLibre.OnPreviewRptError = [this, avisar](report::PreviewWindow &preview) {
                connect(&preview, &report::PreviewWindow::exported, this, avisar);
                preview.exec();
            };
        gnLibre.GenerarRptError(gInSessionID, QryGnEmpre, false);
        return;
    }
    const report::ExportFormat formato = formatoDeArchivo(archivo);
    Restaurar restaurar{
        gnLibre, std::exchange(gnLibre.OnPreviewRptError,
                               [formato, archivo](report::PreviewWindow &preview) { preview.exportTo(formato, archivo); })};
    gnLibre.GenerarRptError(gInSessionID, QryGnEmpre, false);
    avisar(archivo);
}
