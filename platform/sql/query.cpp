#include "platform/sql/query.h"

#include "platform/db/dberror.h"
#include "platform/sql/connection.h"
#include "platform/sql/sqlbind_p.h"
#include "platform/sql/sqltext.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <limits>

namespace sql {

namespace {

bool fitsInteger(const QVector<QVector<QVariant>> &rows, int column)
{
    for (const QVector<QVariant> &row : rows) {
        if (row[column].isNull())
            continue;
        const qlonglong v = row[column].toLongLong();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return false;
    }
    return true;
}

// Integer when every value is an integer, float when every value is a number, text otherwise (and
// for a column without values).
db::TFieldType storageClassType(const QVector<QVector<QVariant>> &rows, int column)
{
    bool any = false, integers = true, numbers = true;
    for (const QVector<QVariant> &row : rows) {
        const QVariant &value = row[column];
        if (value.isNull())
            continue;
        any = true;
        const int id = value.metaType().id();
        const bool integer = id == QMetaType::LongLong || id == QMetaType::Int;
        integers = integers && integer;
        numbers = numbers && (integer || id == QMetaType::Double);
    }
    if (!any || !numbers)
        return db::TFieldType::ftString;
    return integers ? db::TFieldType::ftInteger : db::TFieldType::ftFloat;
}

} // namespace

void TADQuery::setConnection(TADConnection *connection)
{
    if (connection == m_connection)
        return;
    Close();
    m_connection = connection;
}

void TADQuery::setSQL(const QStringList &lines)
{
    Close();
    m_sql = lines;
    // The new list, keeping the value and type of every parameter whose name survives.
    const db::TParams old = Params();
    Params().Clear();
    for (const QString &name : parameterNames(Text())) {
        db::TParam *param = Params().Add();
        param->setName(name);
        param->setParamType(db::ptInput);
        if (const db::TParam *previous = old.FindParam(name)) {
            param->setDataType(previous->DataType());
            param->setValue(previous->Value());
        }
    }
}

QString TADQuery::Text() const
{
    QString text;
    for (const QString &line : m_sql) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    return text;
}

TADConnection &TADQuery::connection() const
{
    if (!m_connection)
        db::DatabaseError(QStringLiteral("Falta la conexión"), Name());
    return *m_connection;
}

void TADQuery::ExecSQL()
{
    // Through the connection, which notes a transaction this statement starts or ends.
    m_rowsAffected = connection().ExecSQL(Text(), Params());
}

db::PacketData TADQuery::fetchData()
{
    TADConnection &c = connection();
    const QString text = Text();
    QSqlQuery query;
    QSqlRecord record;
    QVector<QVector<QVariant>> raw;
    // A session lost while the rows came is opened again and a reading statement read once more.
    for (int attempt = 1;; ++attempt) {
        c.database();
        const bool idle = !c.InTransaction();
        query = c.execute(text, Params(), TADConnection::Access::Read);
        if (!query.isSelect())
            db::DatabaseError(QStringLiteral("La sentencia no devuelve filas"), Name());
        record = query.record();
        // Raw values first: an integer column becomes a large-integer field when a value needs it.
        raw.clear();
        while (query.next()) {
            QVector<QVariant> row(record.count());
            for (int i = 0; i < record.count(); ++i)
                row[i] = query.value(i);
            raw.append(std::move(row));
        }
        if (!query.lastError().isValid()) {
            // Gone first: the driver reads what is left of the result only when the query goes.
            query = QSqlQuery();
            c.noteSessionState();
            break;
        }
        const QSqlError error = query.lastError();
        query = QSqlQuery();
        c.recoverLostSession(error, TADConnection::Access::Read, text, idle, attempt);
    }

    db::PacketData data;
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField column = record.field(i);
        db::FieldDef def;
        def.name = column.name();
        def.type = detail::fieldTypeOf(column.metaType());
        def.size = def.type == db::TFieldType::ftString && column.length() > 0 ? column.length() : 0;
        data.fields.append(def);
    }
    const bool sqlite = c.driverId() == u"SQLITE";
    for (int i = 0; i < record.count(); ++i) {
        db::FieldDef &def = data.fields[i];
        // SQLite describes as text every column whose declared type Qt does not know (BIGINT,
        // DOUBLE PRECISION, expressions); its values carry their storage class, which decides.
        if (sqlite && def.type == db::TFieldType::ftString)
            def.type = storageClassType(raw, i);
        if (def.type == db::TFieldType::ftInteger && !fitsInteger(raw, i))
            def.type = db::TFieldType::ftLargeint;
    }
    data.rows.reserve(raw.size());
    for (const QVector<QVariant> &row : std::as_const(raw)) {
        QVector<rtl::Variant> values(row.size());
        for (int i = 0; i < row.size(); ++i)
            values[i] = detail::fromQVariant(row[i], data.fields[i].type);
        data.rows.append(std::move(values));
    }
    return data;
}

} // namespace sql
