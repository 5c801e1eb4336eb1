// The module's exports: the load stores the session parameters in the shared session globals and
// creates the module's objects; the sizing exports forward to the process form; the unload frees.

#include "UEstProc/esttimer.h"
#include "CNmActva/cnmactva.h"
#include "CNmActva/extracondition.h"
#include "CNmActva/moduleobjects.h"
#include "CNmActva/serveridentity.h"

#include "host/application.h"
#include "host/session.h"
#include "platform/rtl/formatters.h"

namespace {

// The entry layer's own reference to the process form, which the sizing exports use.
TFrmFormaProcesos *FrmEntrada = nullptr;

QString fromW(const char16_t *text)
{
    return text ? QString::fromUtf16(text) : QString();
}

HWND load(HWND handle, const QString &protocolo, const QString &alias, const QString &servidor, const QString &usuario,
          const QString &clave, const QString &empresa, const QString &extra, const QString &versionFecha)
{
    // The host's task window is the application's window too: both share the one application.
    gHandleTareas = handle;
    Application->Handle = handle;

    // Server, user, password, company and extra parameter, then the alias.
    gStParSrv = servidor;
    gStParUsu = usuario;
    gStParPas = clave;
    gStParEmp = empresa;
    gStParHpv = extra;
    gStAliasCnx = alias;

    // A blank extra parameter stays as it came and the previous token list is kept.
    if (!trimControl(gStParHpv).isEmpty()) {
        ExtraCondition parsed = parseExtraCondition(gStParHpv);
        gSlParams = std::move(parsed.tokens);
        gStParHpv = std::move(parsed.condition);
    }

    // Any protocol but "DCOM" sends the worker to the .NET server; it is kept as given.
    gStProtocolo = protocolo;

    gStServerGUID = QString::fromUtf16(serveridentity::ServerGUID);
    gStServerName = QString::fromUtf16(serveridentity::ServerName);
    gStServerGUIDNet = QString::fromUtf16(serveridentity::ServerGUIDNet);
    gStServerNameNet = QString::fromUtf16(serveridentity::ServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(serveridentity::PublicKeyToken);

    // "version;date". Without a ';' the date is empty; text after a second ';' stays part of
    // the date, which then begins with the field between the first two.
    const qsizetype semicolon = versionFecha.indexOf(u';');
    gStVersionCliente = semicolon < 0 ? versionFecha : versionFecha.left(semicolon);
    gStFechaCliente = semicolon < 0 ? QString() : versionFecha.mid(semicolon + 1);

    // The order is fixed: the form's creation handler uses both data modules.
    Application->CreateForm(DtmNmActva);
    Application->CreateForm(DtmGnLibre);
    Application->CreateForm(FrmNmActva);
    FrmEntrada = FrmNmActva;

    return TApplication::HandleOf(FrmNmActva);
}

} // namespace

extern "C" {

HWND QOpLoadDll(HWND pHandle, rtl::BSTR pStProtocolo, rtl::BSTR pStAliasCnx, rtl::BSTR pStParSrv, rtl::BSTR pStParUsu,
                rtl::BSTR pStParPas, rtl::BSTR pStParEmp, rtl::BSTR pStParHpv, rtl::BSTR pStVersionFecha)
{
    return load(pHandle, rtl::fromBSTR(pStProtocolo), rtl::fromBSTR(pStAliasCnx), rtl::fromBSTR(pStParSrv),
                rtl::fromBSTR(pStParUsu), rtl::fromBSTR(pStParPas), rtl::fromBSTR(pStParEmp), rtl::fromBSTR(pStParHpv),
                rtl::fromBSTR(pStVersionFecha));
}

HWND QOpLoadDllW(HWND pHandle, const char16_t *pStProtocolo, const char16_t *pStAliasCnx, const char16_t *pStParSrv,
                 const char16_t *pStParUsu, const char16_t *pStParPas, const char16_t *pStParEmp, const char16_t *pStParHpv,
                 const char16_t *pStVersionFecha)
{
    return load(pHandle, fromW(pStProtocolo), fromW(pStAliasCnx), fromW(pStParSrv), fromW(pStParUsu), fromW(pStParPas),
                fromW(pStParEmp), fromW(pStParHpv), fromW(pStVersionFecha));
}

void QOpUnLoadDll()
{
    // Only objects the application still owns are freed, so an object that went away with the
    // application (or an unload without a load) is not freed twice. The references are cleared.
    // The progress monitor goes first: its timer writes to labels of the form.
    releaseEstTimer();
    if (FrmNmActva && Application->Owns(FrmNmActva)) {
        FrmNmActva->close();
        Application->FreeComponent(FrmNmActva);
    }
    if (DtmGnLibre && Application->Owns(DtmGnLibre))
        Application->FreeComponent(DtmGnLibre);
    if (DtmNmActva && Application->Owns(DtmNmActva))
        Application->FreeComponent(DtmNmActva);
    FrmNmActva = nullptr;
    DtmGnLibre = nullptr;
    DtmNmActva = nullptr;
    FrmEntrada = nullptr;
}

void CambiarTamano(int32_t pInAncho, int32_t pInAlto)
{
    FrmEntrada->CambiarTamano(pInAncho, pInAlto);
}

void CambiarTamanoW(const char16_t *pStAncho, const char16_t *pStAlto)
{
    // Both texts are converted before the call, so a bad second text leaves the size alone.
    const int32_t ancho = rtl::StrToInt(fromW(pStAncho));
    const int32_t alto = rtl::StrToInt(fromW(pStAlto));
    CambiarTamano(ancho, alto);
}

void CambiarAltura(int32_t pInAlto)
{
    FrmEntrada->CambiarAltura(pInAlto);
}

rtl::BSTR getServerGuidNet()
{
    return rtl::SysAllocString(serveridentity::ServerGUIDNet);
}

rtl::BSTR getServerNameNet()
{
    return rtl::SysAllocString(serveridentity::ServerNameNet);
}

rtl::BSTR getServerPublicT()
{
    return rtl::SysAllocString(serveridentity::PublicKeyToken);
}

void getServerGuidNetW(const char16_t **pStResult)
{
    *pStResult = serveridentity::ServerGUIDNet;
}

void getServerNameNetW(const char16_t **pStResult)
{
    *pStResult = serveridentity::ServerNameNet;
}

void getServerPublicTW(const char16_t **pStResult)
{
    *pStResult = serveridentity::PublicKeyToken;
}

} // extern "C"
