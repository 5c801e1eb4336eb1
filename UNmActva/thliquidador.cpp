#include "UNmActva/thliquidador.h"

#include "host/sdcomconnection.h"
#include "host/session.h"
#include "platform/remote/errors.h"
#include "platform/rtl/apartment.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <QVector>

namespace {

const QString kProtocoloClasico = QStringLiteral("DCOM");
const QString kPrefijoHilo = QString::fromUtf8("Error en la ejecución del hilo de Liquidación: ");
const QString kPrefijoLogin = QString::fromUtf8("Error al iniciar sesión: ");

// The company code travels as a 32-bit integer read from decimal text. The runtime's StrToInt would
// also take "$1A" or "0x1A"; a company code is decimal only, so anything but an optional sign and
// digits is refused with the same conversion error StrToInt raises.
int32_t CodigoEmpresa(const QString &text)
{
    bool decimal = !text.isEmpty();
    for (qsizetype i = 0; i < text.size() && decimal; ++i) {
        const QChar c = text[i];
        const bool digit = c >= u'0' && c <= u'9';
        const bool sign = i == 0 && text.size() > 1 && (c == u'+' || c == u'-');
        decimal = digit || sign;
    }
    if (!decimal)
        throw rtl::EConvertError(QStringLiteral("\"%1\" is an invalid integer").arg(text));
    return rtl::StrToInt(text); // out of range raises the same error
}

// Texts as an OLE variant holds them: COM strings, also inside arrays.
rtl::Variant CopiaOle(const rtl::Variant &value)
{
    if (value.isArray()) {
        QVector<rtl::Variant> items = value.arrayItems();
        for (rtl::Variant &item : items)
            item = CopiaOle(item);
        return rtl::Variant::array(items);
    }
    if (value.type() == rtl::varUString)
        return rtl::Variant::oleStr(value.toString());
    return value;
}

} // namespace

TThLiquidador::TThLiquidador(bool pBoSusp) : rtl::TThread(pBoSusp) {}

TThLiquidador::~TThLiquidador()
{
    // Execute uses this object's members: it must be over before they go.
    WaitBeforeDestroy();
}

void TThLiquidador::AsignarDatos(const rtl::Variant &pVrDatos)
{
    FDataIn = CopiaOle(pVrDatos);
}

int32_t TThLiquidador::Resultado() const
{
    // Written by the thread before its finished flag; read only once that flag is seen.
    return Finished() ? FInResultado : 0;
}

void TThLiquidador::Execute()
{
    FDcomCnction = new SDCOMConnection(nullptr);
    rtl::CoInitialize();

    // Whatever happens below: close and free the connection, leave the apartment, mark the thread
    // terminated. Closing a connection of this thread raises nothing; were it to, the run's own
    // outcome is what the owner must see.
    struct Limpieza {
        TThLiquidador *self;
        ~Limpieza()
        {
            try {
                self->FDcomCnction->Close();
            } catch (...) {
            }
            delete self->FDcomCnction;
            self->FDcomCnction = nullptr;
            rtl::CoUninitialize();
            self->Terminate();
        }
    } limpieza{this};

    try {
        const bool clasico = gStProtocolo == kProtocoloClasico; // exact: "dcom" is the .NET edition

        rtl::Variant vDatos = rtl::Variant::arrayOf({
            rtl::Variant::oleStr(gStAliasCnx),
            rtl::Variant::oleStr(gStCodiUsua),
            rtl::Variant::oleStr(gStPassUsua),
            rtl::Variant::oleStr(gStTipoUsuario),
            rtl::Variant(CodigoEmpresa(gStCodiEmpr)),
            rtl::Variant::oleStr(gStNombProg),
            rtl::Variant::oleStr(gStDirIP),
            rtl::Variant::oleStr(gStProtocolo),
            rtl::Variant::oleStr(QStringLiteral("N")),
        });
        rtl::Variant vSalida = rtl::Variant::array({});
        QString stError;

        FDcomCnction->Close();
        FDcomCnction->setComputerName(gStParSrv);
        FDcomCnction->setServerGUID(gStServerGUID);
        FDcomCnction->setServerName(gStServerName);
        FDcomCnction->setSServerGUID(QString());
        FDcomCnction->setSServerName(QString());
        FDcomCnction->setPublicKeyToken(QString());
        if (!clasico) {
            // The .NET server runs on this computer and is named by both pairs and its token.
            FDcomCnction->setComputerName(QString());
            FDcomCnction->setServerGUID(gStServerGUIDNet);
            FDcomCnction->setServerName(gStServerNameNet);
            FDcomCnction->setSServerGUID(gStServerGUIDNet);
            FDcomCnction->setSServerName(gStServerNameNet);
            FDcomCnction->setPublicKeyToken(gStPublicKeyToken);
        }
        FDcomCnction->Open();

        if (!clasico) {
            // By reference, as every server argument: copies, so that the server cannot write into
            // the session globals.
            QString stProtocolo = gStProtocolo;
            QString stServidor = gStParSrv;
            FDcomCnction->AppServer().Call(QStringLiteral("Set_Appserver"), stProtocolo, stServidor);
        }

        const rtl::Variant vLogin = FDcomCnction->AppServer().Call(QStringLiteral("ProgramLogin"), vDatos, vSalida, stError);
        if (vLogin != rtl::Variant(int32_t(0)))
            throw rtl::Exception(kPrefijoLogin + stError);

        vDatos = FDataIn;
        vSalida = rtl::Variant::array({});
        const rtl::Variant vResultado = FDcomCnction->AppServer().Call(QStringLiteral("Procesar"), vDatos, vSalida, stError);
        FInResultado = vResultado.toInt();
    } catch (const remote::EConnectionError &e) {
        FBoServidorPerdido = true;
        throw rtl::Exception(kPrefijoHilo + e.message());
    } catch (const rtl::Exception &e) {
        throw rtl::Exception(kPrefijoHilo + e.message());
    } catch (const std::exception &e) {
        throw rtl::Exception(kPrefijoHilo + QString::fromUtf8(e.what()));
    } catch (...) {
        // Whatever else is thrown still ends as the thread's failure with its prefix.
        throw rtl::Exception(kPrefijoHilo + QStringLiteral("Excepción desconocida"));
    }
}
