// The run controller of TFrmNmActva: the accept button starts a run, "Actualizar" refreshes the
// statistics of the run under way and "&Errores" shows the error report of the last one. The run
// itself (worker, progress monitor, summary) is not part of this version of the module yet: each
// button says so in a notice instead of doing nothing.

#include "UNmActva/frmnmactva.h"

#include "host/application.h"

namespace {

const QString NoDisponible =
    QStringLiteral("La ejecución del proceso aún no está disponible en esta versión del módulo.");

} // namespace

void TFrmNmActva::BitBtnAceptaClick(QObject *)
{
    Mensaje(NoDisponible, MB_OK | MB_ICONINFORMATION);
}

void TFrmNmActva::BitBtnActualizarClick(QObject *)
{
    Mensaje(NoDisponible, MB_OK | MB_ICONINFORMATION);
}

void TFrmNmActva::btnReporteClick(QObject *)
{
    Mensaje(NoDisponible, MB_OK | MB_ICONINFORMATION);
}
