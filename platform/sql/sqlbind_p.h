#pragma once
// What the connection and its queries share: statement preparation with named parameters, and the
// conversions between the platform's values and Qt SQL's.

#include "platform/db/datapacket.h"
#include "platform/rtl/variant.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace db {
class TParams;
}

namespace sql {

class TADConnection;

namespace detail {

// Resolves the dialect sections for the connection's driver, turns ":NAME" into positional
// markers, binds the value of each parameter by name and runs `query`; a statement without
// parameters runs directly (PostgreSQL cannot prepare definitions such as CREATE TABLE). The
// database's error when it failed (invalid when it ran); a missing parameter raises at once.
QSqlError execute(TADConnection &connection, QSqlQuery &query, const QString &sql, const db::TParams &params);

QVariant toQVariant(const rtl::Variant &value, db::TFieldType type);

QDateTime toQDateTime(rtl::TDateTime value);
rtl::TDateTime fromQDateTime(const QDateTime &value);

// The field type of a result column as Qt describes it.
db::TFieldType fieldTypeOf(const QMetaType &type);
// A column value as a variant of the field's type (null stays null).
rtl::Variant fromQVariant(const QVariant &value, db::TFieldType type);

} // namespace detail
} // namespace sql
