#pragma once
// Session globals shared by the host program and every process module loaded into it. A module's
// load export writes the parameters the host hands over; the base process form fills the values it
// learns when it logs in (user, password, company, user type, client address, session id). They are
// written on the user-interface thread and only read while a run is under way.

#include "host/hostexport.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// A window handle as the host exchanges it: the native window id truncated to 32 bits.
using HWND = uint32_t;

// Written by a module's load.
QANTOR_HOST_EXPORT extern HWND gHandleTareas;        // host task-window handle
QANTOR_HOST_EXPORT extern QString gStProtocolo;      // "DCOM" selects the classic server
QANTOR_HOST_EXPORT extern QString gStAliasCnx;       // connection alias
QANTOR_HOST_EXPORT extern QString gStParSrv;         // computer running the application server
QANTOR_HOST_EXPORT extern QString gStParUsu;         // user parameter
QANTOR_HOST_EXPORT extern QString gStParPas;         // password parameter
QANTOR_HOST_EXPORT extern QString gStParEmp;         // company parameter
QANTOR_HOST_EXPORT extern QString gStParHpv;         // extra parameter, then the extra condition
QANTOR_HOST_EXPORT extern QStringList gSlParams;     // tokens of the extra parameter
QANTOR_HOST_EXPORT extern QString gStServerGUID;     // class id of the classic application server
QANTOR_HOST_EXPORT extern QString gStServerName;     // program id of the classic application server
QANTOR_HOST_EXPORT extern QString gStServerGUIDNet;  // class id of the .NET application server
QANTOR_HOST_EXPORT extern QString gStServerNameNet;  // program id of the .NET application server
QANTOR_HOST_EXPORT extern QString gStPublicKeyToken; // public key token of the .NET server assembly
QANTOR_HOST_EXPORT extern QString gStVersionCliente; // client version
QANTOR_HOST_EXPORT extern QString gStFechaCliente;   // client date
QANTOR_HOST_EXPORT extern QString gStNombProg;       // program code, set by the process form

// Filled by the base process form when it logs in.
QANTOR_HOST_EXPORT extern QString gStCodiUsua;    // user code
QANTOR_HOST_EXPORT extern QString gStPassUsua;    // user password (never logged or shown)
QANTOR_HOST_EXPORT extern QString gStCodiEmpr;    // company code as decimal text
QANTOR_HOST_EXPORT extern QString gStTipoUsuario; // user type the server answered
QANTOR_HOST_EXPORT extern QString gStDirIP;       // address of this client as the server sees it
QANTOR_HOST_EXPORT extern int32_t gInSessionID;   // server session number; also log and process number

// Puts every global back to its value before the first load (tests and the host's new session).
QANTOR_HOST_EXPORT void resetSessionGlobals();
