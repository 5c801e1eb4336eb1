#pragma once
// The server's tables: those the module reads and cleans (NM_ENCAR, BI_EMPLE, GN_RGPRO, GN_DLOGE,
// GN_LOGPR, gn_paise, gn_divip) or reaches on its direct connection (GN_PROGR, GN_DLOGF, GN_CORMT),
// and the server's own (companies, users, rights, sessions, contracts, allowances, vouchers).
// README.md lists every column.

#include "server/database.h"

namespace server {

// The schema version this server writes into GN_PARSV. Version 2 added GN_RGPRO.IND_DETE; an
// older database gets it on the next start.
constexpr int SchemaVersion = 2;

// Creates what is missing and brings an older schema to SchemaVersion; running it again on a
// complete database changes nothing. Safe against a second server creating the same schema at the
// same time. Needs the rights of the database's owner (CREATE TABLE, CREATE INDEX, ALTER TABLE):
// it is the command --init-schema / --upgrade-schema, not part of serving.
void createSchema(QSqlDatabase &db, Dialect dialect);

// The schema version the database holds: 0 when it has no schema of this server at all.
int schemaVersion(QSqlDatabase &db, Dialect dialect);

// What serving checks at start, with row rights only: EDatabaseError with a Spanish text saying
// what to run when the database has no schema, an older one or a newer one than SchemaVersion.
void checkSchema(QSqlDatabase &db, Dialect dialect, const QString &where);

} // namespace server
