#include "datafixture.h"

#include "platform/db/datapacket.h"
#include "platform/remote/registry.h"
#include "platform/rtl/exception.h"

#include <QUrl>

namespace datatest {

namespace {

using namespace testsupport::editions;

using db::TFieldType;

// Types of fixed width leave size at 0; string columns pass their length.
db::FieldDef field(const char *name, TFieldType type, int size = 0)
{
    db::FieldDef def;
    def.name = QLatin1String(name);
    def.type = type;
    def.size = size;
    return def;
}

// Narrows to 16 bits so that the value's type matches the ftSmallint columns; codes must stay
// within 32767.
rtl::Variant sm(int v)
{
    return rtl::Variant(int16_t(v));
}

// The four tables of the library's lookups, with rows that the filters hide (code 0) and names
// that exist under one country only.
db::PacketData temporal(const QString &commandText)
{
    db::PacketData p;
    if (commandText == u"select * from gn_paise") {
        p.fields = {field("cod_pais", TFieldType::ftSmallint),  field("nom_pais", TFieldType::ftString, 40),
                    field("abr_pais", TFieldType::ftString, 8), field("ind_pais", TFieldType::ftInteger),
                    field("cod_mone", TFieldType::ftSmallint),  field("act_usua", TFieldType::ftString, 8),
                    field("act_hora", TFieldType::ftDateTime),  field("act_esta", TFieldType::ftString, 1)};
        const auto row = [](int code, const char *name) {
            return QVector<rtl::Variant>{sm(code),
                                         rtl::Variant(QString::fromUtf8(name)),
                                         rtl::Variant("XX"),
                                         rtl::Variant(int32_t(code)),
                                         sm(1),
                                         rtl::Variant("DEMO"),
                                         rtl::Variant::date(43000),
                                         rtl::Variant("A")};
        };
        p.rows = {row(0, "PAÍS CERO"), row(1, "COLOMBIA"), row(2, "ESPAÑA")};
    } else if (commandText == u"select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0") {
        p.fields = {field("cod_pais", TFieldType::ftSmallint), field("cod_dpto", TFieldType::ftSmallint),
                    field("nom_mpio", TFieldType::ftString, 30)};
        p.rows = {{sm(1), sm(0), rtl::Variant("DPTO CERO")},
                  {sm(1), sm(5), rtl::Variant("ANTIOQUIA")},
                  {sm(2), sm(28), rtl::Variant("MADRID")}};
    } else if (commandText
               == u"select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0") {
        p.fields = {field("cod_pais", TFieldType::ftSmallint), field("cod_dpto", TFieldType::ftSmallint),
                    field("cod_mpio", TFieldType::ftSmallint), field("nom_mpio", TFieldType::ftString, 30)};
        p.rows = {{sm(1), sm(5), sm(1), rtl::Variant("MEDELLÍN")}, {sm(2), sm(28), sm(79), rtl::Variant("MADRID CAPITAL")}};
    } else if (commandText == u"select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0") {
        p.fields = {field("cod_pais", TFieldType::ftSmallint), field("cod_dpto", TFieldType::ftSmallint),
                    field("cod_mpio", TFieldType::ftSmallint), field("cod_loca", TFieldType::ftSmallint),
                    field("nom_mpio", TFieldType::ftString, 30)};
        p.rows = {{sm(1), sm(5), sm(1), sm(7), rtl::Variant("EL POBLADO")}};
    } else {
        throw remote::RemoteError(QStringLiteral("Sentencia no permitida: %1").arg(commandText));
    }
    return p;
}

} // namespace

rtl::Variant FakeDataServer::call(remote::Session &, const QString &method, QVector<rtl::Variant> &args)
{
    recordCall(method, args);
    std::lock_guard lock(m_mutex);
    if (method != u"DiviPol" || args.size() != 3)
        throw remote::RemoteError(QStringLiteral("Método desconocido: %1").arg(method));
    args[1] = m_out;
    args[2] = rtl::Variant::oleStr(m_text);
    return m_result;
}

QByteArray FakeDataServer::fetch(remote::Session &, const QString &provider, const QString &commandText,
                                 const QVector<remote::ParamValue> &params)
{
    recordFetch(provider, commandText, params);
    if (provider == u"DtsPTemporal")
        return db::writeDataPacket(temporal(commandText));
    if (provider == u"DtsPPrueba") {
        // Rows NUM = DESDE .. DESDE + 2, none for a negative DESDE; TXT echoes the text parameter.
        db::PacketData p;
        p.fields = {field("NUM", TFieldType::ftInteger), field("TXT", TFieldType::ftString, 20)};
        const int desde = params.value(0).value.isNull() ? 0 : params.value(0).value.toInt();
        const QString texto = params.size() > 1 ? rtl::VarToStr(params[1].value) : QString();
        if (desde >= 0)
            for (int i = 0; i < 3; ++i)
                p.rows.append({rtl::Variant(int32_t(desde + i)), rtl::Variant(texto)});
        return db::writeDataPacket(p);
    }
    throw remote::RemoteError(QStringLiteral("El servidor no conoce el proveedor \"%1\".").arg(provider));
}

void FakeDataServer::setDiviPolAnswer(const rtl::Variant &result, const rtl::Variant &out, const QString &text)
{
    // The three parts change under one lock, so a call never mixes an old result with a new text.
    // The answer stays in force until it is set again.
    std::lock_guard lock(m_mutex);
    m_result = result;
    m_out = out;
    m_text = text;
}

std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

bool openBackend(Backend backend, sql::TADConnection &db, const QTemporaryDir &dir)
{
    if (backend == Backend::Sqlite) {
        db.setDriverName(QStringLiteral("SQLITE"));
        // The file is fresh only if the directory is: a second call with the same dir opens the
        // same database.
        db.Params() = {QStringLiteral("DATABASE=") + dir.filePath(QStringLiteral("datos.db"))};
    } else {
        const QString url = qEnvironmentVariable("QANTOR_TEST_PG_URL");
        // Returns before db is touched, so a skipped test leaves the connection as it was.
        if (url.isEmpty())
            return false;
        const QUrl u(url);
        db.setDriverName(QStringLiteral("PG"));
        // The URL path starts with a slash that is not part of the database name: "/demo" becomes
        // "demo". Without a port in the URL, 5432 is used.
        db.Params() = {QStringLiteral("SERVER=") + u.host(), QStringLiteral("PORT=") + QString::number(u.port(5432)),
                       QStringLiteral("DATABASE=") + u.path().mid(1), QStringLiteral("USER_NAME=") + u.userName(),
                       QStringLiteral("PASSWORD=") + u.password()};
    }
    db.Open();
    return true;
}

} // namespace datatest
