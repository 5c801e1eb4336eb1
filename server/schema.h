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

// Creates what is missing; running it again on a complete database changes nothing. Safe against a
// second server creating the same schema at the same time.
void createSchema(QSqlDatabase &db, Dialect dialect);

} // namespace server
