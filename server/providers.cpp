// The providers of QNmActvaService: each runs the server's own statement and answers a data packet.

#include "server/qnmactvaservice.h"

#include "server/dbfailure.h"
#include "server/knownstatements.h"
#include "server/providerrowreader.h"
#include "server/service_p.h"
#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

#include <QSqlError>
#include <QSqlRecord>

#include <optional>

namespace server {

using db::FieldDef;
using db::TFieldType;

namespace {

// The provider's parameters by name (without regard to case); unknown names are refused.
class Params {
public:
    // Checks the names when the object is built, so a misspelt parameter is refused before a
    // statement runs. A provider that takes no parameters passes an empty list, which refuses
    // whatever name arrives.
    Params(const QString &provider, const QVector<remote::ParamValue> &params, const QStringList &known)
        : m_provider(provider), m_params(params)
    {
        for (const remote::ParamValue &p : params)
            if (!known.contains(p.name, Qt::CaseInsensitive))
                refuse(QString("El proveedor %1 no conoce el parámetro %2.").arg(provider, p.name));
    }

    // A parameter sent as null or empty counts as not sent, and the result is then nullptr. If a
    // name comes twice, the first one that has a value wins. The pointer leads into the caller's
    // vector and lives no longer than it.
    const rtl::Variant *find(const QString &name) const
    {
        for (const remote::ParamValue &p : m_params)
            if (p.name.compare(name, Qt::CaseInsensitive) == 0 && !p.value.isNull() && !p.value.isEmpty())
                return &p.value;
        return nullptr;
    }

    // The code counts on refuse() not returning: the line after it dereferences the pointer that
    // was just found null.
    const rtl::Variant &required(const QString &name) const
    {
        const rtl::Variant *value = find(name);
        if (!value)
            refuse(QString("El proveedor %1 necesita un valor para el parámetro %2.").arg(m_provider, name));
        return *value;
    }

    // Conversion is tried first, and its failure is sorted into a message afterwards. A number or
    // date that toDate() rejects lies outside the calendar and gets the valid range; unreadable
    // text such as "abc" and arrays get the plain message at the end.
    rtl::TDateTime date(const QString &name) const
    {
        const rtl::Variant &value = required(name);
        try {
            // Arrays are kept out before the type is looked at. A conversion error is swallowed by
            // the empty handler on purpose, so that control reaches the more precise messages
            // below.
            if (!value.isArray() && (value.type() == rtl::varDate || value.isNumeric() || value.isText()))
                return value.toDate();
        } catch (const rtl::Exception &) {
        }
        // A date-time or number of days outside the calendar: say which dates are valid.
        if (!value.isArray() && (value.type() == rtl::varDate || value.isNumeric())) {
            // This cutoff is derived from the payment date, so the user never typed the value
            // being refused. A payment on 15/01/0001 gives the last day of the month before, which
            // lies ahead of 01/01/0001; the message therefore speaks of the payment date and the
            // first one that works.
            if (name.compare("FEC_IPER", Qt::CaseInsensitive) == 0 && value.toDouble() < 0)
                refuse(QString("La fecha de pago es demasiado antigua: el corte de los encargos (parámetro FEC_IPER del "
                               "proveedor %1, el último día del mes anterior al de la fecha de pago) cae antes del "
                               "01/01/0001. Use una fecha de pago desde el 01/02/0001.")
                           .arg(m_provider));
            refuse(QString("El parámetro %1 del proveedor %2 debe ser una fecha entre el 01/01/0001 y el 31/12/9999.")
                       .arg(name, m_provider));
        }
        refuse(QString("El parámetro %1 del proveedor %2 no es una fecha válida.").arg(name, m_provider));
    }

    // Compares as 64-bit before narrowing, so a value too large is refused and not wrapped: with
    // the INT16 limits, 40000 fails. low and high must themselves fit an int, or the cast at the
    // end could lose digits.
    int integer(const QString &name, qint64 low, qint64 high) const
    {
        const std::optional<qint64> value = integerOf(required(name));
        if (!value || *value < low || *value > high)
            refuse(QString("El parámetro %1 del proveedor %2 no es un número entero válido.").arg(name, m_provider));
        return int(*value);
    }

    // A text parameter that may be left without value.
    std::optional<QString> optionalText(const QString &name) const
    {
        // No value, null and empty all give nullopt, which the providers take as "do not filter by
        // this".
        const rtl::Variant *value = find(name);
        if (!value)
            return std::nullopt;
        return rtl::VarToStr(*value);
    }

private:
    QString m_provider;
    // A reference, not a copy: a Params object must not outlive the vector it was built from. The
    // providers keep it as a local of the call that received the parameters.
    const QVector<remote::ParamValue> &m_params;
};

// The type chosen here does more than describe the column: rowValues() converts the database value
// according to it. An empty label leaves displayLabel empty.
FieldDef field(const char *name, TFieldType type, int size = 0, bool required = false, const QString &label = {})
{
    FieldDef f;
    f.name = QLatin1String(name);
    f.type = type;
    f.size = size;
    f.required = required;
    f.displayLabel = label;
    return f;
}

// Judged after normalizeSql(), so a text that it reduces to nothing is accepted like an absent
// one.
void requireNoCommandText(const QString &provider, const QString &commandText)
{
    if (!normalizeSql(commandText).isEmpty())
        refuse(QString("El proveedor %1 no acepta sentencias del cliente.").arg(provider));
}

} // namespace

QVector<rtl::Variant> rowValues(const QSqlQuery &query, const QVector<FieldDef> &fields)
{
    QVector<rtl::Variant> row;
    rowValues(query, fields, row);
    return row;
}

rtl::Variant packetValue(const QVariant &value, TFieldType type)
{
    if (value.isNull())
        return rtl::Variant::Null();
    switch (type) {
    case TFieldType::ftSmallint: return rtl::Variant(int16_t(value.toInt()));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return rtl::Variant(int32_t(value.toInt()));
    case TFieldType::ftLargeint: return rtl::Variant(int64_t(value.toLongLong()));
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: return rtl::Variant(value.toDouble());
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
        rtl::TDateTime date;
        return readSqlDate(value, date) ? rtl::Variant::date(date) : rtl::Variant::Null();
    }
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
        // A blob travels in a variant as text whose UTF-16 units are its bytes.
        return rtl::Variant(QString::fromLatin1(value.toByteArray()));
    default: return rtl::Variant(value.toString());
    }
}

void rowValues(const QSqlQuery &query, const QVector<FieldDef> &fields, QVector<rtl::Variant> &row)
{
    const int count = int(fields.size());
    row.clear(); // its room kept for the next row
    row.reserve(count);
    for (int i = 0; i < count; ++i)
        row.append(packetValue(query.value(i), fields[i].type));
}

// next() returns false both at the end of the rows and on an error, so the packet may be
// incomplete when this returns; fetchPacket() calls checkEnd() afterwards to tell the two apart.
void readRows(QSqlQuery &query, db::PacketData &packet)
{
    while (query.next())
        packet.rows.append(rowValues(query, packet.fields));
}

namespace {

// A statement that stopped before its last row says so, instead of answering part of the rows.
void checkEnd(const QSqlError &error, const QString &statement, const QString &provider)
{
    if (!error.isValid())
        return;
    const DbFailureKind kind = logFailure("Error en el proveedor " + provider, error, statement);
    refuse(
        QString("Error en el proveedor %1: la lectura de las filas se interrumpió: %2").arg(provider, operatorText(kind)));
}

void checkEnd(const QSqlQuery &query, const QString &provider)
{
    checkEnd(query.lastError(), query.lastQuery(), provider);
}

} // namespace

ProviderRows QNmActvaService::openProvider(remote::Session &session, const QString &provider, const QString &commandText,
                                           const QVector<remote::ParamValue> &params)
{
    using Provider = ProviderRows (QNmActvaService::*)(const Caller &, const QString &, const QVector<remote::ParamValue> &);
    static const struct {
        const char *name;
        Provider provider;
    } providers[] = {
        {"DtsPNmActva", &QNmActvaService::selection}, {"DtsPGnRgpro", &QNmActvaService::processRecord},
        {"DtsPGnDloge", &QNmActvaService::errorLog},  {"DtsPTemporal", &QNmActvaService::lookups},
        {"DtsPGnEmpre", &QNmActvaService::companies},
    };
    for (const auto &p : providers) {
        const QString name = QLatin1String(p.name);
        if (provider.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const Caller c = caller(session, "consultar el proveedor " + name);
        try {
            return readOnce([&] { return (this->*p.provider)(c, commandText, params); });
        } catch (const remote::RemoteError &) {
            throw;
        } catch (const rtl::Exception &e) {
            refuse(QString("Error en el proveedor %1: %2").arg(name, e.message()));
        }
    }
    refuse(QString("El servidor no conoce el proveedor \"%1\".").arg(provider));
}

db::PacketData QNmActvaService::fetchPacket(remote::Session &session, const QString &provider, const QString &commandText,
                                            const QVector<remote::ParamValue> &params)
{
    ProviderRows rows = openProvider(session, provider, commandText, params);
    db::PacketData packet;
    packet.fields = rows.fields;
    readRows(rows.query, packet);
    checkEnd(rows.query, provider);
    return packet;
}

QByteArray QNmActvaService::fetch(remote::Session &session, const QString &provider, const QString &commandText,
                                  const QVector<remote::ParamValue> &params)
{
    // Stays outside the try block: its errors already name the provider, and only a failure to
    // encode the packet is reworded below.
    const db::PacketData packet = fetchPacket(session, provider, commandText, params);
    try {
        return db::writeDataPacket(packet);
    } catch (const rtl::Exception &e) {
        refuse(QString("Error en el proveedor %1: %2").arg(provider, e.message()));
    }
}

void QNmActvaService::fetchInPieces(remote::Session &session, const QString &provider, const QString &commandText,
                                    const QVector<remote::ParamValue> &params, remote::FetchWriter &out)
{
    ProviderRows rows = openProvider(session, provider, commandText, params);
    // Row by row from the statement into packets of a piece each, every full one sent before the
    // next row is read: the answer is never held whole on this side. The server is asked before a
    // piece takes more memory, so that a reply it cannot send stops growing at once.
    std::optional<db::DataPacketWriter> writer;
    try {
        writer.emplace(rows.fields, qsizetype(out.pieceBytes()));
    } catch (const rtl::Exception &e) {
        refuse(QString("Error en el proveedor %1: %2").arg(provider, e.message()));
    }
    writer->setGrowthCheck([&out](qsizetype bytes) { out.building(bytes); });
    const auto written = [&](auto step) {
        try {
            return step();
        } catch (const rtl::Exception &e) {
            refuse(QString("Error en el proveedor %1: %2").arg(provider, e.message()));
        }
    };
    ProviderRowReader reader(rows.query, rows.fields);
    while (written([&] { return reader.next(); })) {
        if (std::optional<QByteArray> full = written([&] { return writer->addRow(reader.values(), reader.utf8()); }))
            out.write(std::move(*full));
    }
    checkEnd(reader.error(), rows.query.lastQuery(), provider);
    out.write(written([&] { return writer->finish(); }));
}

ProviderRows QNmActvaService::selection(const Caller &c, const QString &commandText,
                                        const QVector<remote::ParamValue> &params)
{
    const QString name = "DtsPNmActva";
    // An empty text asks for the provider's own statement, as a client dataset without SQL does.
    const QString sent = normalizeSql(commandText);
    if (!sent.isEmpty() && sent != normalizeSql(selectionCommandText()))
        refuse("El proveedor DtsPNmActva no acepta la sentencia recibida: solo atiende la selección de encargos "
               "del proceso.");
    const Params p(name, params, {"FEC_PAGD", "FEC_PAGH", "FEC_IPER"});
    const rtl::TDateTime from = p.date("FEC_PAGD"), to = p.date("FEC_PAGH"), cutoff = p.date("FEC_IPER");
    requireRight(c, c.company);

    ProviderRows packet;
    packet.fields = {
        field("COD_EMPL", TFieldType::ftFloat, 0, true, "Identificación"),
        field("NOM_EMPL", TFieldType::ftString, 25, false, "Nombres"),
        field("APE_EMPL", TFieldType::ftString, 25, false, "Apellidos"),
        field("NRO_CONT", TFieldType::ftString, 12, true, "Nro. Contrato"),
        field("FEC_IENC", TFieldType::ftDateTime, 0, true, "Fecha Inicio Encargo"),
        field("FEC_FENC", TFieldType::ftDateTime, 0, true, "Fecha Final Encargo"),
    };
    QSqlDatabase db = c.db;
    packet.query = execute(db, selectionQuery(), selectionValues(from, to, cutoff, c.company), "Error al leer la selección");
    return packet;
}

ProviderRows QNmActvaService::processRecord(const Caller &c, const QString &commandText,
                                            const QVector<remote::ParamValue> &params)
{
    const QString name = "DtsPGnRgpro";
    requireNoCommandText(name, commandText);
    const Params p(name, params, {"PSM_COD_EMPR", "PIN_RMT_IPRO", "PST_COD_PROG", "PST_COD_USUA"});
    const int company = p.integer("PSM_COD_EMPR", INT16_MIN, INT16_MAX);
    const int process = p.integer("PIN_RMT_IPRO", INT32_MIN, INT32_MAX);
    const std::optional<QString> program = p.optionalText("PST_COD_PROG"), user = p.optionalText("PST_COD_USUA");
    requireRight(c, company);

    ProviderRows packet;
    packet.fields = {
        field("COD_EMPR", TFieldType::ftSmallint, 0, true),
        field("RMT_IPRO", TFieldType::ftInteger, 0, true),
        field("COD_USUA", TFieldType::ftString, 8, true),
        field("COD_PROG", TFieldType::ftString, 8, true),
        field("NRO_REGI", TFieldType::ftInteger, 0, true),
        field("TOT_REGI", TFieldType::ftInteger, 0, true),
        field("COD_EMPL", TFieldType::ftFloat),
        field("NOM_EMPL", TFieldType::ftString, 60),
        field("FEC_INIC", TFieldType::ftDateTime),
        field("FEC_FINA", TFieldType::ftDateTime),
        field("IND_ESTA", TFieldType::ftString, 1, true),
    };
    // A user or program left without value means any.
    QString sql = "SELECT COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, COD_EMPL, NOM_EMPL, FEC_INIC,"
                  " FEC_FINA, IND_ESTA FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ?";
    QVariantList values{company, process};
    if (user) {
        sql += " AND UPPER(COD_USUA) = UPPER(?)";
        values << *user;
    }
    if (program) {
        sql += " AND UPPER(COD_PROG) = UPPER(?)";
        values << *program;
    }
    sql += " ORDER BY COD_USUA, COD_PROG";
    QSqlDatabase db = c.db;
    packet.query = execute(db, sql, values, "Error al leer el registro del proceso");
    return packet;
}

ProviderRows QNmActvaService::errorLog(const Caller &c, const QString &commandText,
                                       const QVector<remote::ParamValue> &params)
{
    const QString name = "DtsPGnDloge";
    requireNoCommandText(name, commandText);
    const Params p(name, params, {"PSM_COD_EMPR", "PIN_RMT_LOGP", "PST_COD_PROG"});
    const int company = p.integer("PSM_COD_EMPR", INT16_MIN, INT16_MAX);
    const int log = p.integer("PIN_RMT_LOGP", INT32_MIN, INT32_MAX);
    const std::optional<QString> program = p.optionalText("PST_COD_PROG");
    requireRight(c, company);

    ProviderRows packet;
    packet.fields = {
        field("COD_EMPR", TFieldType::ftSmallint, 0, true),
        field("RMT_LOGP", TFieldType::ftInteger, 0, true),
        field("COD_USUA", TFieldType::ftFixedChar, 8, true),
        field("COD_PROG", TFieldType::ftFixedChar, 8, true),
        field("FEC_PROC", TFieldType::ftDateTime, 0, true),
        field("RMT_ERRO", TFieldType::ftInteger, 0, true),
        field("TXT_ERRO", TFieldType::ftMemo),
    };
    // The rows of the caller's own log; without a program, those of every program.
    QString sql = "SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO FROM GN_DLOGE"
                  " WHERE COD_EMPR = ? AND RMT_LOGP = ? AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(?)";
    QVariantList values{company, log, c.user};
    if (program) {
        sql += " AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(?)))";
        values << *program;
    }
    sql += " ORDER BY RMT_THRD, RMT_ERRO";
    QSqlDatabase db = c.db;
    packet.query = execute(db, sql, values, "Error al leer el log de errores");
    return packet;
}

ProviderRows QNmActvaService::lookups(const Caller &c, const QString &commandText, const QVector<remote::ParamValue> &params)
{
    const QString name = "DtsPTemporal";
    const Params p(name, params, {});
    const QString sent = normalizeSql(commandText);
    ProviderRows packet;
    QString sql;
    if (sent == normalizeSql(countriesText())) {
        packet.fields = {
            field("cod_pais", TFieldType::ftSmallint, 0, true, "Pais"),
            field("nom_pais", TFieldType::ftString, 40, false, "Nombre Pais"),
            field("abr_pais", TFieldType::ftString, 8),
            field("ind_pais", TFieldType::ftInteger),
            field("cod_mone", TFieldType::ftSmallint),
            field("act_usua", TFieldType::ftString, 8),
            field("act_hora", TFieldType::ftDateTime),
            field("act_esta", TFieldType::ftString, 1),
        };
        sql = "SELECT cod_pais, nom_pais, abr_pais, ind_pais, cod_mone, act_usua, act_hora, act_esta FROM gn_paise"
              " ORDER BY cod_pais";
    } else if (sent == normalizeSql(departmentsText())) {
        packet.fields = {field("cod_pais", TFieldType::ftSmallint, 0, true),
                         field("cod_dpto", TFieldType::ftSmallint, 0, true),
                         field("nom_mpio", TFieldType::ftString, 30, true, "Nombre Departamento")};
        sql = "SELECT cod_pais, cod_dpto, nom_mpio FROM gn_divip WHERE cod_mpio = 0 ORDER BY cod_pais, cod_dpto";
    } else if (sent == normalizeSql(municipalitiesText())) {
        packet.fields = {
            field("cod_pais", TFieldType::ftSmallint, 0, true), field("cod_dpto", TFieldType::ftSmallint, 0, true),
            field("cod_mpio", TFieldType::ftSmallint, 0, true), field("nom_mpio", TFieldType::ftString, 30, true)};
        sql = "SELECT cod_pais, cod_dpto, cod_mpio, nom_mpio FROM gn_divip WHERE cod_mpio > 0 AND cod_loca = 0"
              " ORDER BY cod_pais, cod_dpto, cod_mpio";
    } else if (sent == normalizeSql(localitiesText())) {
        packet.fields = {
            field("cod_pais", TFieldType::ftSmallint, 0, true), field("cod_dpto", TFieldType::ftSmallint, 0, true),
            field("cod_mpio", TFieldType::ftSmallint, 0, true), field("cod_loca", TFieldType::ftSmallint, 0, true),
            field("nom_mpio", TFieldType::ftString, 30, true)};
        sql = "SELECT cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio FROM gn_divip WHERE cod_loca > 0"
              " ORDER BY cod_pais, cod_dpto, cod_mpio, cod_loca";
    } else {
        refuse("El proveedor DtsPTemporal no acepta la sentencia recibida: solo atiende las consultas de países y "
               "división política.");
    }
    QSqlDatabase db = c.db;
    packet.query = execute(db, sql, {}, "Error al leer la división política");
    return packet;
}

ProviderRows QNmActvaService::companies(const Caller &c, const QString &commandText,
                                        const QVector<remote::ParamValue> &params)
{
    const QString name = "DtsPGnEmpre";
    requireNoCommandText(name, commandText);
    const Params p(name, params, {});
    ProviderRows packet;
    packet.fields = {
        field("COD_EMPR", TFieldType::ftSmallint, 0, true, "Empresa"),
        field("NOM_EMPR", TFieldType::ftString, 60, true, "Nombre"),
        field("NIT_EMPR", TFieldType::ftString, 20, true, "NIT"),
        field("BMP_REPO", TFieldType::ftGraphic),
    };
    // The companies for which the user may run the session's program.
    QSqlDatabase db = c.db;
    packet.query = execute(db,
                           "SELECT E.COD_EMPR, E.NOM_EMPR, E.NIT_EMPR, E.BMP_REPO FROM GN_EMPRE E WHERE EXISTS"
                           " (SELECT 1 FROM GN_DEREC D WHERE D.COD_EMPR = E.COD_EMPR AND UPPER(D.COD_USUA) ="
                           " UPPER(?) AND UPPER(D.COD_PROG) = UPPER(?)) ORDER BY E.COD_EMPR",
                           {c.user, c.program}, "Error al leer las empresas");
    return packet;
}

} // namespace server
