#pragma once
// The progress monitor of a run: while the application server liquidates, it reads the run's process
// record (provider "DtsPGnRgpro") and shows on the statistics tab the last employee processed, the
// elapsed time, "N de M" records and a gauge whose colour goes from green through yellow to red.
//
// One monitor object, gEstTimer, serves every run of the loaded module:
//
//     InicEstadisticas(GgePorProc, total, LblNomEmpl, LblEllapsed, LblItemActual);   // at the start
//     RefrescarEstadisticas(DCOMCnction, empresa, gInSessionID, GgePorProc,          // "Actualizar"
//                           LblNomEmpl, LblEllapsed, LblItemActual, gDtHorInic);
//
// The first RefrescarEstadisticas starts a 20-second timer that refreshes on its own from then on,
// through later runs too, until the module unloads (releaseEstTimer). Each refresh blocks the
// user-interface thread for 1.5 seconds afterwards (rtl::Sleep), which spaces out the requests.
// Everything here runs on the user-interface thread.

#include "platform/rtl/datetime.h"

#include <QPointer>
#include <QTimer>
#include <cstdint>

class QLabel;
class QObject;
class SClientDataSet;
class SDCOMConnection;
class TGauge;

class TEstTimer {
public:
    // A disabled 20,000 ms timer owned by the application object, and an empty dataset of its own.
    TEstTimer();
    // Frees the timer (through the application object, its owner) and the dataset.
    ~TEstTimer();
    TEstTimer(const TEstTimer &) = delete;
    TEstTimer &operator=(const TEstTimer &) = delete;

    SDCOMConnection *FDComCnction = nullptr; // connection the process record is read through
    // The periodic refresh. The application object owns it and may free it first (when it frees
    // all its components), hence the guarded pointer.
    QPointer<QTimer> FTimer;
    int16_t FCodEmpr = 0;                  // company code of the run
    int32_t FCantRegis = 0;                // records of the run, the gauge's maximum
    int32_t FInSessionID = 0;              // session id, the process number of the run's record
    TGauge *FBarra = nullptr;              // progress gauge
    QLabel *FLblInfo = nullptr;            // last employee processed
    QLabel *FLblTiempo = nullptr;          // elapsed time
    QLabel *FLblItemActual = nullptr;      // records processed out of the total
    QLabel *FLblRestante = nullptr;        // estimated time left (optional)
    SClientDataSet *FCdsGnRgpro = nullptr; // reads the process record; no owner
    rtl::TDateTime FDtHorInic = 0;         // start of the run, on the server's clock
    double FCodEmpl = 0;                   // employee code of the last refresh
    double FColorRojo = 0;                 // red of the gauge colour, 0..255
    double FColorVerde = 0;                // green of the gauge colour, 0..255
    double FPasosDeColor = 0;              // colour step per refresh

    // Reads the process record and, when it counts records processed, shows them and moves the
    // colour one step; then pauses 1.5 s. A failed read raises and skips the pause.
    void ActEstado();
    // The timer's handler: ActEstado. Connected through the application object's guard, so a failure
    // shows in the default error display and the timer goes on.
    void TimerActualizar(QObject *Sender);
};

// The monitor of the loaded module; null until the first InicEstadisticas, then never replaced.
extern TEstTimer *gEstTimer;

// Prepares the monitor for a run of CantRegis records (at least 1): creates it the first time, binds
// the gauge and labels, shows "", "0D:0H:0M:0S" and "0 de <CantRegis>", empties the gauge and paints
// it pure green. A running timer keeps running. A count of 0 raises rtl::EZeroDivide "Floating
// point division by zero" once the texts and the gauge are reset (the colour step is 510 / count).
// LblRestante, when given, shows the estimated time left (TiempoRestante) from then on; it starts
// blank.
void InicEstadisticas(TGauge *Barra, int32_t CantRegis, QLabel *LblInfo, QLabel *LblTiempo, QLabel *LblItemActual,
                      QLabel *LblRestante = nullptr);

// Rebinds the monitor to the run (connection, company, session, gauge, labels, start moment) and
// refreshes at once with the timer stopped; the timer is (re)started, for a fresh 20 seconds, only
// when the refresh succeeded. Before any InicEstadisticas there is no run to show: nothing happens.
void RefrescarEstadisticas(SDCOMConnection *Cnx, int16_t CodEmpr, int32_t SessionID, TGauge *Barra, QLabel *LblInfo,
                           QLabel *LblTiempo, QLabel *LblItemActual, rtl::TDateTime DtHorInic,
                           QLabel *LblRestante = nullptr);

// The time a run has left, in the elapsed-time text (days, hours, minutes, seconds, as
// TimeEllapsed writes them), when Procesados of Total records took Transcurrido (a span in days):
// the rest at the same pace, Transcurrido x (Total - Procesados) / Procesados, to the nearest
// second. Blank before the
// first record, once the run is complete, and for a negative span (the start comes from the
// server's clock, which may be ahead of this computer's).
QString TiempoRestante(int32_t Procesados, int32_t Total, rtl::TDateTime Transcurrido);

// Stops and frees the monitor and its timer; the module's unload calls it before the form goes, so
// that no refresh can run on freed labels or after the module's code is gone. Idempotent.
void releaseEstTimer();
