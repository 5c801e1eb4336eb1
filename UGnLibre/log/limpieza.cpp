// Cleanup of a run's error log and process record on the application server. The statements go to
// "EjecutarSQL" as exact texts (the server recognises them by their text and runs its own copy with
// the four values bound), each with its values in the order the parameter names occur.
#include "UGnLibre/log/gnlibrelog.h"

#include "UGnLibre/log/gnlibrelog_p.h"
#include "host/sdcomconnection.h"
#include "platform/rtl/exception.h"

using gnlibre::detail::trimBlanks;

namespace {

const QString DetalleLogErrores = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND "
    "(UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");

const QString EncabezadoLogErrores = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND "
    "(UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");

const QString RegistroProceso = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND"
    "        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

// Sends one statement; true when the server answered 1 (failed), its text then in `error`. The
// request travels as an OLE variant: its texts are COM strings, the company a 16-bit and the number
// a 32-bit integer.
bool ejecutarSQL(SDCOMConnection &connection, const QString &sentencia, int16_t empresa, int32_t numero,
                 const QString &usuario, const QString &programa, QString &error)
{
    rtl::Variant vSentencia = rtl::Variant::array({rtl::Variant::oleStr(sentencia), rtl::Variant(empresa),
                                                   rtl::Variant(numero), rtl::Variant::oleStr(usuario),
                                                   rtl::Variant::oleStr(programa)});
    rtl::Variant vSalida; // empty on the call; what the server leaves in it is not used
    error.clear();
    const rtl::Variant resultado = connection.AppServer().Call(QStringLiteral("EjecutarSQL"), vSentencia, vSalida, error);
    return resultado == rtl::Variant(int32_t(1));
}

SDCOMConnection &conexion(SDCOMConnection *connection)
{
    if (!connection)
        throw rtl::Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones."));
    return *connection;
}

} // namespace

void TGnLibreLog::LimpiarLogErrores(SDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                                    const QString &pStCodUsua, const QString &pStCodProg)
{
    SDCOMConnection &connection = conexion(pDcomCnction);
    const QString usuario = trimBlanks(pStCodUsua).toUpper();
    const QString programa = trimBlanks(pStCodProg).toUpper();
    QString error;
    // Two separate calls: rows the first one deleted stay deleted when the second fails.
    if (ejecutarSQL(connection, DetalleLogErrores, pSmCodEmpr, pInSessionID, usuario, programa, error))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Detalle del Log de Errores: ") + error);
    if (ejecutarSQL(connection, EncabezadoLogErrores, pSmCodEmpr, pInSessionID, usuario, programa, error))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Log de Errores: ") + error);
}

void TGnLibreLog::LimpiarRegistroProc(SDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                                      const QString &pStCodUsua, const QString &pStCodProg)
{
    SDCOMConnection &connection = conexion(pDcomCnction);
    QString error;
    if (ejecutarSQL(connection, RegistroProceso, pSmCodEmpr, pInSessionID, pStCodUsua, pStCodProg, error))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Registro del Proceso: ") + error);
}
