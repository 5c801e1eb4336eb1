#pragma once
// The exports of libCNmActva.so, the process module "Actualización Comisariato y tiquetera viaticos
// atrazados". The host loads the library, calls a load export with the session parameters, places
// the window whose handle it gets back in its task area, resizes it through the sizing exports and
// finally calls QOpUnLoadDll.
//
// Texts: QOpLoadDll takes COM strings (BSTR, rtl/bstr.h) and the identity exports without W return
// a new BSTR that the caller frees with SysFreeString; the W exports take or hand out plain
// NUL-terminated UTF-16. The texts the W identity exports hand out belong to the module's constant
// data: the caller must neither free nor change them, and they stay valid while the module is loaded.
//
// All exports run on the host's user-interface thread, one at a time. Failures are C++ exceptions
// (rtl::Exception and its kin) that the host catches; the load catches nothing.

#include "host/session.h"
#include "platform/rtl/bstr.h"

#include <cstdint>

#define CNMACTVA_EXPORT __attribute__((visibility("default")))

extern "C" {

// Load arguments, in this order: host task-window handle, protocol, connection alias, application-
// server computer, user, password, company, extra parameter, client version and date ("version;date").
// Returns the process form's window handle.
CNMACTVA_EXPORT HWND QOpLoadDll(HWND pHandle, rtl::BSTR pStProtocolo, rtl::BSTR pStAliasCnx, rtl::BSTR pStParSrv,
                                rtl::BSTR pStParUsu, rtl::BSTR pStParPas, rtl::BSTR pStParEmp, rtl::BSTR pStParHpv,
                                rtl::BSTR pStVersionFecha);
CNMACTVA_EXPORT HWND QOpLoadDllW(HWND pHandle, const char16_t *pStProtocolo, const char16_t *pStAliasCnx,
                                 const char16_t *pStParSrv, const char16_t *pStParUsu, const char16_t *pStParPas,
                                 const char16_t *pStParEmp, const char16_t *pStParHpv, const char16_t *pStVersionFecha);
// Closes and frees the process form, then the library data module, then the selection data module.
CNMACTVA_EXPORT void QOpUnLoadDll();

// Width and height of the process form.
CNMACTVA_EXPORT void CambiarTamano(int32_t pInAncho, int32_t pInAlto);
// The same with each value as decimal text; a text that is not a decimal integer raises
// rtl::EConvertError before anything is resized.
CNMACTVA_EXPORT void CambiarTamanoW(const char16_t *pStAncho, const char16_t *pStAlto);
CNMACTVA_EXPORT void CambiarAltura(int32_t pInAlto);

// Identity of the .NET edition of the application server: class id, program id, public key token.
CNMACTVA_EXPORT rtl::BSTR getServerGuidNet();
CNMACTVA_EXPORT rtl::BSTR getServerNameNet();
CNMACTVA_EXPORT rtl::BSTR getServerPublicT();
CNMACTVA_EXPORT void getServerGuidNetW(const char16_t **pStResult);
CNMACTVA_EXPORT void getServerNameNetW(const char16_t **pStResult);
CNMACTVA_EXPORT void getServerPublicTW(const char16_t **pStResult);

} // extern "C"

// Pointer types for a host that resolves the exports with dlsym.
using TQOpLoadDll = decltype(&QOpLoadDll);
using TQOpLoadDllW = decltype(&QOpLoadDllW);
using TQOpUnLoadDll = decltype(&QOpUnLoadDll);
using TCambiarTamano = decltype(&CambiarTamano);
using TCambiarTamanoW = decltype(&CambiarTamanoW);
using TCambiarAltura = decltype(&CambiarAltura);
using TGetServerText = decltype(&getServerGuidNet);
using TGetServerTextW = decltype(&getServerGuidNetW);
