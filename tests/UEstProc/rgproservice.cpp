#include "rgproservice.h"

#include "platform/db/datapacket.h"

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

rtl::Variant RgproService::call(remote::Session &, const QString &method, QVector<rtl::Variant> &)
{
    throw remote::RemoteError(QStringLiteral("Método desconocido: ") + method);
}

QByteArray RgproService::fetch(remote::Session &, const QString &provider, const QString &commandText,
                               const QVector<remote::ParamValue> &params)
{
    recordFetch(provider, commandText, params);
    std::lock_guard lock(m_mutex);
    if (provider != u"DtsPGnRgpro")
        throw remote::RemoteError(QStringLiteral("El servidor no conoce el proveedor \"%1\".").arg(provider));
    if (!m_error.isEmpty())
        throw remote::RemoteError(m_error);
    db::PacketData packet;
    packet.fields = {FieldDef{"NRO_REGI", TFieldType::ftInteger, 0, false, {}},
                     FieldDef{"COD_EMPL", TFieldType::ftFloat, 0, false, {}},
                     FieldDef{"NOM_EMPL", TFieldType::ftString, 60, false, {}}};
    packet.rows = m_rows;
    return db::writeDataPacket(packet);
}

RgproServerScope::RgproServerScope()
{
    remote::ServerOptions options;
    options.classes = {{kClassicGuid, kClassicName, {}}};
    m_served = std::make_unique<testsupport::ServedFake>(service, options);
    m_served->useAsProcessRegistry();
}

RgproServerScope::~RgproServerScope() = default;
