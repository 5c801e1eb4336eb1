#pragma once
// The text of a direct statement as the access layer reads it: named parameters ":NAME" and the
// conditional sections "{IF DRIVER} ... {fi}" that keep a piece of SQL for one database product.
//
//   "SELECT * FROM T WHERE A = :PA AND B = :PB OR A = :PA"  ->  names PA, PB, PA; "... A = ? AND B = ? OR A = ?"
//
// A colon starts a parameter only outside quoted text ('...' with '' inside, "..." identifiers) and
// outside comments (-- to the end of the line, /* ... */); "::" (a PostgreSQL cast) stays as written.
// A name is letters, digits and underscores.

#include <QString>
#include <QStringList>

namespace sql {

struct PositionalSql {
    QString text;      // every parameter replaced by '?'
    QStringList names; // the parameter of each '?', in order (a name used twice appears twice)
};

PositionalSql toPositional(const QString &sql);

// The distinct parameter names in the order of their first use (letter case of the first use kept,
// repeats compared ignoring case).
QStringList parameterNames(const QString &sql);

// Keeps the text between "{IF X}" and "{fi}" when X is `driverId` and drops it otherwise; marker
// and driver names ignore letter case, and sections do not nest. EDatabaseError "Falta {fi} en la
// sentencia" for a section that is not closed.
QString applyDialectSections(const QString &sql, const QString &driverId);

} // namespace sql
