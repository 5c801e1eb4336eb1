#include "fakeappserver.h"

#include "platform/db/datapacket.h"
#include "platform/remote/registry.h"

using db::FieldDef;
using db::TFieldType;

rtl::Variant FakeAppServer::call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.append({session.connectionId, method, args});
    }
    if (method == u"ProgramLogin") {
        const QVector<rtl::Variant> values = args[0].arrayItems();
        const int company = values[4].toInt();
        if (rtl::VarToStr(values[2]) != u"clave" || (company != 1 && company != 2)) {
            args[1] = rtl::Variant::array({});
            args[2] = rtl::Variant(QStringLiteral("Usuario o clave incorrectos."));
            return rtl::Variant(int32_t(1));
        }
        int id = 0;
        {
            std::lock_guard lock(m_mutex);
            id = m_nextSession++;
        }
        args[1] = rtl::Variant::array({rtl::Variant(int32_t(id)), rtl::Variant(QStringLiteral("DEMO")),
                                       rtl::Variant(QStringLiteral("Usuario de demostración")),
                                       rtl::Variant(QStringLiteral("A")), rtl::Variant(int32_t(company)),
                                       rtl::Variant(company == 1 ? QStringLiteral("Empresa Uno") : QStringLiteral("Empresa Dos")),
                                       rtl::Variant(QStringLiteral("QNmActva"))});
        args[2] = rtl::Variant(QString());
        return rtl::Variant(int32_t(0));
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

QByteArray FakeAppServer::fetch(remote::Session &, const QString &provider, const QString &commandText,
                                const QVector<remote::ParamValue> &params)
{
    {
        std::lock_guard lock(m_mutex);
        m_lastCommandText = commandText;
    }
    db::PacketData packet;
    if (provider == u"DtsPGnEmpre") {
        packet.fields = {FieldDef{"COD_EMPR", TFieldType::ftSmallint, 0, true, "Empresa"},
                         FieldDef{"NOM_EMPR", TFieldType::ftString, 60, true, "Nombre"}};
        packet.rows = {{rtl::Variant(int16_t(1)), rtl::Variant(QStringLiteral("Empresa Uno"))},
                       {rtl::Variant(int16_t(2)), rtl::Variant(QStringLiteral("Empresa Dos"))}};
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

QVector<FakeAppServer::Record> FakeAppServer::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

QString FakeAppServer::lastCommandText() const
{
    std::lock_guard lock(m_mutex);
    return m_lastCommandText;
}

FakeServerScope::FakeServerScope()
    : m_savedRegistry(qgetenv("QANTOR_REGISTRY")), m_hadRegistry(qEnvironmentVariableIsSet("QANTOR_REGISTRY"))
{
    remote::ServerOptions options;
    options.classes = {{kClassicGuid, kClassicName, {}}, {kNetGuid, kNetName, kNetToken}};
    m_server = std::make_unique<remote::Server>(service, options);
    m_server->start();

    registryPath = m_dir.filePath(QStringLiteral("registry.ini"));
    remote::ObjectRegistry registry(registryPath);
    registry.registerServer({kClassicGuid, kClassicName, {QStringLiteral("127.0.0.1"), m_server->port(), false, {}}});
    registry.registerServer({kNetGuid, kNetName, {QStringLiteral("127.0.0.1"), m_server->port(), false, {}}});
    qputenv("QANTOR_REGISTRY", registryPath.toLocal8Bit());
}

FakeServerScope::~FakeServerScope()
{
    m_server->stop();
    if (m_hadRegistry)
        qputenv("QANTOR_REGISTRY", m_savedRegistry);
    else
        qunsetenv("QANTOR_REGISTRY");
}

quint16 FakeServerScope::port() const
{
    return m_server->port();
}
