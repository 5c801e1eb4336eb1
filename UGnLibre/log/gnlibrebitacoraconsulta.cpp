#include "UGnLibre/log/gnlibrebitacoraconsulta.h"

#include "platform/db/params.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"
#include "platform/sql/connection.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

struct Column {
    const char *name;
    db::TFieldType type;
    // True puts the column in the WHERE of an update with its old value; a change to it is never
    // written.
    bool key;
};

// GN_DLOGE in its column order.
constexpr Column kColumns[] = {
    {"ACT_USUA", db::TFieldType::ftString, false}, {"ACT_HORA", db::TFieldType::ftDateTime, false},
    {"ACT_ESTA", db::TFieldType::ftString, false}, {"COD_EMPR", db::TFieldType::ftSmallint, true},
    {"RMT_LOGP", db::TFieldType::ftInteger, true}, {"COD_USUA", db::TFieldType::ftString, true},
    {"COD_PROG", db::TFieldType::ftString, true},  {"FEC_PROC", db::TFieldType::ftDateTime, false},
    {"RMT_ERRO", db::TFieldType::ftInteger, true}, {"RMT_THRD", db::TFieldType::ftInteger, true},
    {"TXT_ERRO", db::TFieldType::ftString, false},
};

// The value as the column takes it. A date-time read into a text field (SQLite) or set into one
// holds the field's text of the date, which reads back with the same format settings.
rtl::Variant columnValue(const Column &column, const rtl::Variant &value)
{
    if (value.isNull() || value.isEmpty())
        return rtl::Variant::Null();
    switch (column.type) {
    case db::TFieldType::ftDateTime:
        return rtl::Variant::date(value.isText() ? rtl::StrToDateTime(value.toString()) : value.toDate());
    case db::TFieldType::ftSmallint: return rtl::Variant(static_cast<int16_t>(value.toInt()));
    case db::TFieldType::ftInteger: return rtl::Variant(value.toInt());
    default: return rtl::Variant(rtl::VarToStr(value));
    }
}

} // namespace

void TGnDlogeQuery::applyPost(db::TDataSetState state, const QVector<rtl::Variant> &oldValues,
                              QVector<rtl::Variant> &newValues)
{
    db::TParams params;
    auto bind = [&](const QString &name, const Column &column, const rtl::Variant &value) {
        db::TParam *param = params.CreateParam(column.type, name, db::ptInput);
        param->setValue(columnValue(column, value));
    };

    if (state == db::dsInsert) {
        QStringList names, markers;
        for (const Column &column : kColumns) {
            const QString name = QString::fromLatin1(column.name);
            names << name;
            markers << u":N_"_s + name;
            // Untouched columns are sent too, as NULL, so a default defined in the table does not
            // apply to them.
            bind(u"N_"_s + name, column, newValues.value(FieldByName(name)->Index()));
        }
        sql::TADConnection *db = Connection();
        if (!db)
            throw rtl::EDatabaseError(Name() + QStringLiteral(": Falta la conexión"));
        db->ExecSQL(QStringLiteral("INSERT INTO GN_DLOGE (%1) VALUES (%2)").arg(names.join(u", "), markers.join(u", ")),
                    params);
        return;
    }

    QStringList sets, keys;
    for (const Column &column : kColumns) {
        const QString name = QString::fromLatin1(column.name);
        const int index = FieldByName(name)->Index();
        if (column.key) {
            keys << name + u" = :K_"_s + name;
            // A null old key matches no row, since = is not true for NULL.
            bind(u"K_"_s + name, column, oldValues.value(index));
        } else if (!newValues.value(index).isIdentical(oldValues.value(index))) {
            sets << name + u" = :N_"_s + name;
            bind(u"N_"_s + name, column, newValues.value(index));
        }
    }
    // Leaves before the connection is needed; an edit that changes nothing succeeds without
    // checking that the row still exists.
    if (sets.isEmpty())
        return;
    sql::TADConnection *db = Connection();
    if (!db)
        throw rtl::EDatabaseError(Name() + QStringLiteral(": Falta la conexión"));
    const int rows = db->ExecSQL(
        QStringLiteral("UPDATE GN_DLOGE SET %1 WHERE %2").arg(sets.join(u", "), keys.join(u" AND ")), params);
    // When grabarEntrada appends text, only TXT_ERRO is set. On this exception it closes the query
    // and rethrows, so the next entry reads the row afresh.
    if (rows == 0)
        throw rtl::EDatabaseError(Name() + QStringLiteral(": el registro ya no existe en GN_DLOGE"));
}
