// Session settings of the direct connection and the date texts the database server expects, both
// set by the installation: the settings file "C:\Qantor\Version\Textos.ini" (mapped through
// QANTOR_WINROOT) and the connection's driver.

#include "UGnLibre/data/gnlibredatos.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"
#include "platform/rtl/inifile.h"

QString TGnLibreDatos::FechaServidor(rtl::TDateTime pDTFecha)
{
    // Read at every call: the installation may change the file while the product runs.
    const rtl::TIniFile ini(QStringLiteral("C:\\Qantor\\Version\\Textos.ini"));
    const QString formato = ini.ReadString(QStringLiteral("FormatoFechaServidor"), QStringLiteral("Formato"), QString());
    if (formato.isEmpty())
        throw rtl::Exception(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    return rtl::FormatDateTime(formato, pDTFecha);
}

int16_t TGnLibreDatos::VersionMSSQL()
{
    const rtl::TIniFile ini(QStringLiteral("c:\\qantor\\version\\textos.ini"));
    return static_cast<int16_t>(ini.ReadInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65));
}

QStringList TGnLibreDatos::SentenciasSesion(const QString &pStDriverName)
{
    const QString driver = pStDriverName.toUpper();
    if (driver == u"MSSQL")
        return {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")};
    if (driver == u"ORA")
        return {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")};
    return {};
}

void TGnLibreDatos::DBGnLibreAfterConnect(sql::TADConnection &)
{
    // The driver comes from DriverName or, when that is blank, the "DriverID" parameter.
    for (const QString &sentencia : SentenciasSesion(DBGnLibre.driverId()))
        DBGnLibre.ExecSQL(sentencia);
}
