/*
 * Gives the process form its name, title and client size, and sets the program name for the
 * session.
 */
#include "CNmActva/standins.h"

#include "host/session.h"

TFrmNmActva::TFrmNmActva(QWidget *parent) : TFrmFormaProcesos(parent)
{
    setObjectName(QStringLiteral("FrmNmActva"));
    setTitulo(QStringLiteral(
        "GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina- Actualización Comisariato y tiquetera viaticos atrazados"));
    setClientSize(676, 480);
}

void TFrmNmActva::FormCreate(QObject *Sender)
{
    // Set first, so it is in place when the base handler runs.
    gStNombProg = QStringLiteral("QNmActva");
    TFrmFormaProcesos::FormCreate(Sender);
}
