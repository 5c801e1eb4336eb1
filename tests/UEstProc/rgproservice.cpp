/*
 * Plays the application server for the monitor's tests. A test chooses the next answer, the remote
 * server calls fetch for each request, and the answer stays in force until it is replaced. The
 * chosen answer and the list of received fetches are shared between the two sides under one mutex.
 * The scope object starts the server and publishes its port through a temporary registry.
 */
#include "rgproservice.h"

#include "platform/db/datapacket.h"
#include "platform/remote/registry.h"

using db::FieldDef;
using db::TFieldType;

void RgproService::answerRecord(const rtl::Variant &nroRegi, const rtl::Variant &codEmpl, const rtl::Variant &nomEmpl)
{
    std::lock_guard lock(m_mutex);
    m_rows = {{nroRegi, codEmpl, nomEmpl}};
    // fetch looks at the error before the rows, so an old error left here would hide the new
    // record.
    m_error.clear();
}

void RgproService::answerNoRecord()
{
    std::lock_guard lock(m_mutex);
    m_rows.clear();
    m_error.clear();
}

void RgproService::answerError(const QString &text)
{
    std::lock_guard lock(m_mutex);
    // The rows stay as they are; the error simply takes precedence over them.
    m_error = text;
}

QVector<RgproService::Fetch> RgproService::fetches() const
{
    std::lock_guard lock(m_mutex);
    return m_fetches;
}

rtl::Variant RgproService::call(remote::Session &, const QString &method, QVector<rtl::Variant> &)
{
    throw remote::RemoteError(QStringLiteral("Método desconocido: ") + method);
}

QByteArray RgproService::fetch(remote::Session &, const QString &provider, const QString &commandText,
                               const QVector<remote::ParamValue> &params)
{
    std::lock_guard lock(m_mutex);
    // Recorded before any check, so fetches that end in an error are counted too.
    m_fetches.append({provider, commandText, params});
    if (provider != u"DtsPGnRgpro")
        throw remote::RemoteError(QStringLiteral("El servidor no conoce el proveedor \"%1\".").arg(provider));
    if (!m_error.isEmpty())
        throw remote::RemoteError(m_error);
    db::PacketData packet;
    // The field order must match the order in which answerRecord builds its row. With no rows the
    // packet still describes the three fields.
    packet.fields = {FieldDef{"NRO_REGI", TFieldType::ftInteger, 0, false, {}},
                     FieldDef{"COD_EMPL", TFieldType::ftFloat, 0, false, {}},
                     FieldDef{"NOM_EMPL", TFieldType::ftString, 60, false, {}}};
    packet.rows = m_rows;
    return db::writeDataPacket(packet);
}

// qgetenv gives an empty array both for an unset variable and for an empty one, so the flag is
// kept to restore the right case.
RgproServerScope::RgproServerScope()
    : m_savedRegistry(qgetenv("QANTOR_REGISTRY")), m_hadRegistry(qEnvironmentVariableIsSet("QANTOR_REGISTRY"))
{
    remote::ServerOptions options;
    options.classes = {{kClassicGuid, kClassicName, {}}};
    m_server = std::make_unique<remote::Server>(service, options);
    // The server must be running before its port is written to the registry below.
    m_server->start();

    const QString path = m_dir.filePath(QStringLiteral("registry.ini"));
    remote::ObjectRegistry(path).registerServer(
        {kClassicGuid, kClassicName, {QStringLiteral("127.0.0.1"), m_server->port(), false, {}}});
    qputenv("QANTOR_REGISTRY", path.toLocal8Bit());
}

RgproServerScope::~RgproServerScope()
{
    m_server->stop();
    if (m_hadRegistry)
        qputenv("QANTOR_REGISTRY", m_savedRegistry);
    else
        qunsetenv("QANTOR_REGISTRY");
}
