#include "host/session.h"

HWND gHandleTareas = 0;
QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
QStringList gSlParams;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
QString gStVersionCliente;
QString gStFechaCliente;
QString gStNombProg;

QString gStCodiUsua;
QString gStPassUsua;
QString gStCodiEmpr;
QString gStTipoUsuario;
QString gStDirIP;
int32_t gInSessionID = 0;

void resetSessionGlobals()
{
    gHandleTareas = 0;
    for (QString *text : {&gStProtocolo,     &gStAliasCnx,       &gStParSrv,         &gStParUsu,       &gStParPas,
                          &gStParEmp,        &gStParHpv,         &gStServerGUID,     &gStServerName,   &gStServerGUIDNet,
                          &gStServerNameNet, &gStPublicKeyToken, &gStVersionCliente, &gStFechaCliente, &gStNombProg,
                          &gStCodiUsua,      &gStPassUsua,       &gStCodiEmpr,       &gStTipoUsuario,  &gStDirIP})
        text->clear();
    gSlParams.clear();
    gInSessionID = 0;
}
