#include "fakeappserver.h"

#include "host/application.h"
#include "host/session.h"
#include "platform/db/datapacket.h"
#include "platform/remote/registry.h"

#include <chrono>
#include <thread>

using db::FieldDef;
using db::TFieldType;

rtl::Variant FakeAppServer::call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args)
{
    recordCall(session, method, args);
    if (method == u"ProgramLogin") {
        const QVector<rtl::Variant> values = args[0].arrayItems();
        const int company = values[4].toInt();
        if (refuseLogins || rtl::VarToStr(values[2]) != u"clave" || (company != 1 && company != 2)) {
            args[1] = rtl::Variant::array({});
            args[2] = rtl::Variant(QStringLiteral("Usuario o clave incorrectos."));
            return rtl::Variant(int32_t(1));
        }
        const int id = m_nextSession++;
        args[1] = rtl::Variant::array(
            {rtl::Variant(int32_t(id)), rtl::Variant(QStringLiteral("DEMO")),
             rtl::Variant(QStringLiteral("Usuario de demostración")), rtl::Variant(QStringLiteral("A")),
             rtl::Variant(int32_t(company)),
             rtl::Variant(company == 1 ? QStringLiteral("Empresa Uno") : QStringLiteral("Empresa Dos")),
             rtl::Variant(QStringLiteral("QNmActva"))});
        args[2] = rtl::Variant(QString());
        session.state.insert(QStringLiteral("sesion"), id);
        return rtl::Variant(int32_t(0));
    }
    if (method == u"Sesion") {
        if (!session.state.contains(QStringLiteral("sesion")))
            throw remote::RemoteError(QStringLiteral("Sesión no iniciada."));
        return rtl::Variant(int32_t(session.state.value(QStringLiteral("sesion")).toInt()));
    }
    if (method == u"Lento") {
        std::this_thread::sleep_for(std::chrono::milliseconds(args.value(0).toInt()));
        return args.value(0);
    }
    if (method == u"Set_Appserver") {
        // Both arguments are by reference: a caller must not see its session texts change.
        args[0] = rtl::Variant(QStringLiteral("cambiado"));
        args[1] = rtl::Variant(QStringLiteral("cambiado"));
        return rtl::Variant();
    }
    if (method == u"Eco") {
        std::swap(args[0], args[1]);
        return rtl::Variant(int32_t(7));
    }
    throw remote::RemoteError(QStringLiteral("Método desconocido: ") + method);
}

QByteArray FakeAppServer::fetch(remote::Session &session, const QString &provider, const QString &commandText,
                                const QVector<remote::ParamValue> &params)
{
    recordFetch(provider, commandText, params);
    db::PacketData packet;
    if (provider == u"DtsPGnEmpre") {
        packet.fields = {FieldDef{"COD_EMPR", TFieldType::ftSmallint, 0, true, "Empresa"},
                         FieldDef{"NOM_EMPR", TFieldType::ftString, 60, true, "Nombre"}};
        packet.rows = {{rtl::Variant(int16_t(1)), rtl::Variant(QStringLiteral("Empresa Uno"))},
                       {rtl::Variant(int16_t(2)), rtl::Variant(QStringLiteral("Empresa Dos"))}};
        return db::writeDataPacket(packet);
    }
    if (provider == u"DtsPSesion") {
        recordCall(session, provider, {});
        if (!session.state.contains(QStringLiteral("sesion")))
            throw remote::RemoteError(QStringLiteral("Sesión no iniciada."));
        packet.fields = {FieldDef{"SESION", TFieldType::ftInteger, 0, true, {}}};
        packet.rows = {{rtl::Variant(int32_t(session.state.value(QStringLiteral("sesion")).toInt()))}};
        return db::writeDataPacket(packet);
    }
    if (provider == u"DtsPEco") {
        packet.fields = {FieldDef{"NOMBRE", TFieldType::ftString, 40, false, {}},
                         FieldDef{"TIPO", TFieldType::ftInteger, 0, false, {}},
                         FieldDef{"TIPOVAR", TFieldType::ftInteger, 0, false, {}},
                         FieldDef{"VALOR", TFieldType::ftString, 80, false, {}}};
        for (const remote::ParamValue &p : params)
            packet.rows.append({rtl::Variant(p.name), rtl::Variant(int32_t(p.dataType)),
                                rtl::Variant(int32_t(p.value.type())), rtl::Variant(rtl::VarToStr(p.value))});
        return db::writeDataPacket(packet);
    }
    throw remote::RemoteError(QStringLiteral("El servidor no conoce el proveedor \"%1\".").arg(provider));
}

void FakeAppServer::fetchInPieces(remote::Session &session, const QString &provider, const QString &commandText,
                                  const QVector<remote::ParamValue> &params, remote::FetchWriter &out)
{
    if (provider != u"DtsPCorte") {
        remote::Service::fetchInPieces(session, provider, commandText, params, out);
        return;
    }
    recordCall(session, provider, {});
    db::PacketData packet;
    packet.fields = {FieldDef{"SESION", TFieldType::ftInteger, 0, true, {}}};
    packet.rows = {{rtl::Variant(int32_t(1))}};
    // A piece goes out when the next one is written: the first reaches the client.
    out.write(db::writeDataPacket(packet));
    out.write(db::writeDataPacket(packet));
    testsupport::dropConnection(QStringLiteral("corte"));
}

QVector<FakeAppServer::Record> FakeAppServer::callsOf(const QString &method) const
{
    QVector<Record> result;
    for (const Record &record : calls())
        if (record.method == method)
            result.append(record);
    return result;
}

QString FakeAppServer::lastCommandText() const
{
    const QVector<Fetch> all = fetches();
    return all.isEmpty() ? QString() : all.last().commandText;
}

void setFakeSessionGlobals()
{
    resetSessionGlobals();
    gStParSrv = QStringLiteral("127.0.0.1");
    gStParUsu = QStringLiteral("demo");
    gStParPas = QStringLiteral("clave");
    gStParEmp = QStringLiteral("1");
    gStAliasCnx = QStringLiteral("QANTOR");
    gStProtocolo = QStringLiteral("DCOM");
    gStServerGUID = kClassicGuid;
    gStServerName = kClassicName;
    gStServerGUIDNet = kNetGuid;
    gStServerNameNet = kNetName;
    gStPublicKeyToken = kNetToken;
    gStNombProg = QStringLiteral("QNmActva");
}

void FakeSessionTest::SetUp()
{
    setFakeSessionGlobals();
    // Application outlives a single test, so a company number left in Tag by the previous one
    // would otherwise carry over.
    Application->Tag = 0;
}

void FakeSessionTest::TearDown()
{
    // Forms are destroyed while the session globals still hold their values; the reset comes
    // after.
    Application->DestroyComponents();
    resetSessionGlobals();
}

FakeServerScope::FakeServerScope()
{
    remote::ServerOptions options;
    options.classes = bothEditions();
    m_served = std::make_unique<testsupport::ServedFake>(service, options);
    m_served->useAsProcessRegistry();
    registryPath = m_served->registryPath();
}

void FakeServerScope::stop()
{
    m_served->stop();
}

void FakeServerScope::restart()
{
    m_served->restart();
}

FakeServerScope::~FakeServerScope() = default;

quint16 FakeServerScope::port() const
{
    return m_served->port();
}
