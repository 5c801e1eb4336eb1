// LocalQuerys and DiviPol: names of the political division (country, department, municipality,
// locality) by their codes, from cached tables on the client or from the application server.

#include "UGnLibre/data/gnlibredatos.h"

#include "host/sdcomconnection.h"
#include "platform/db/dataset.h"
#include "platform/rtl/exception.h"

namespace {

// Political-division codes become names in two independent ways. LocalQuerys opens four client
// tables on first use, then searches them locally by code. DiviPol keeps nothing: it sends the
// codes to the application server in one call and copies the answer, by position, into fields of
// the caller's dataset. Only the first way answers an unknown code with the text below; the second
// raises the server's error.
const QString kNoExiste = QStringLiteral("NO EXISTE");
const QString kProveedor = QStringLiteral("DtsPTemporal");

// Once the table is open, a different conexion passed later has no effect, and rows changed on the
// server are not seen until something closes the table.
void abrirCache(SClientDataSet &dataset, SDCOMConnection *conexion)
{
    // An open table is the cache: it keeps the rows and the connection of the call that opened it.
    if (dataset.Active())
        return;
    dataset.setRemoteServer(conexion);
    dataset.setProviderName(kProveedor);
    dataset.Open();
}

// Serves departments and municipalities alike, since both tables carry the name in nom_mpio. The
// values must follow the order of the key names in claves.
QString nombre(SClientDataSet &dataset, const QString &claves, const rtl::Variant &valores)
{
    if (dataset.Locate(claves, valores))
        return dataset.FieldByName(QStringLiteral("nom_mpio"))->AsString();
    return kNoExiste;
}

} // namespace

void TGnLibreDatos::LocalQuerys(SDCOMConnection *DComConnection, const rtl::Variant &Pais, const rtl::Variant &Dpto,
                                const rtl::Variant &Mpio, const rtl::Variant &Loca, QString &NomPais, QString &NomDpto,
                                QString &NomMpio, QString &NomLoca)
{
    abrirCache(QryPais, DComConnection);
    abrirCache(QryDpto, DComConnection);
    abrirCache(QryMpio, DComConnection);
    abrirCache(QryLoca, DComConnection);

    if (QryPais.Locate(QStringLiteral("cod_pais"), Pais))
        NomPais = QryPais.FieldByName(QStringLiteral("nom_pais"))->AsString();
    else
        NomPais = kNoExiste;

    NomDpto = nombre(QryDpto, QStringLiteral("cod_pais;cod_dpto"), rtl::Variant::arrayOf({Pais, Dpto}));
    NomMpio = nombre(QryMpio, QStringLiteral("cod_pais;cod_dpto;cod_mpio"), rtl::Variant::arrayOf({Pais, Dpto, Mpio}));

    NomLoca.clear();
    if (!Loca.isNull()) {
        if (QryLoca.Locate(QStringLiteral("cod_pais;cod_dpto;cod_mpio;cod_loca"),
                           rtl::Variant::arrayOf({Pais, Dpto, Mpio, Loca})))
            NomLoca = QryLoca.FieldByName(QStringLiteral("nom_mpio"))->AsString();
        else if (Loca != rtl::Variant(int32_t(0)))
            NomLoca = kNoExiste;
    }
}

void TGnLibreDatos::DiviPol(SDCOMConnection *pDcomCnction, db::TDataSet *pDataSet, const QVector<rtl::Variant> &pVrValores,
                            const QStringList &pStCampos)
{
    if (!pDcomCnction)
        throw rtl::Exception(QStringLiteral("DiviPol: falta la conexión con el servidor de aplicaciones"));
    // Without field names nothing is written: only the call and its answer count.
    if (!pDataSet && !pStCampos.isEmpty())
        throw rtl::Exception(QStringLiteral("DiviPol: falta el conjunto de datos para los campos %1")
                                 .arg(pStCampos.join(QStringLiteral(", "))));

    QVector<rtl::Variant> valores;
    valores.reserve(pVrValores.size());
    for (const rtl::Variant &valor : pVrValores)
        valores.append(valor.isNull() ? rtl::Variant(uint8_t(0)) : valor);

    rtl::Variant vEntrada = rtl::Variant::array(valores);
    rtl::Variant vSalida = rtl::Variant::array({});
    QString stError;
    const rtl::Variant resultado = pDcomCnction->AppServer().Call(QStringLiteral("DiviPol"), vEntrada, vSalida, stError);
    if (resultado != rtl::Variant(int32_t(0)))
        throw rtl::Exception(stError);

    for (int i = 0; i < pStCampos.size(); ++i) {
        db::TField *campo = pDataSet->FieldByName(pStCampos[i]);
        campo->setAsString(rtl::VarToStr(vSalida[i]));
    }
}
