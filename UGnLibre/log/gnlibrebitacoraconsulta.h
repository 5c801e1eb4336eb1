#pragma once
// TGnDlogeQuery: the log-row query of the library data module, a direct query on GN_DLOGE whose
// appended or edited rows are written back to the table when posted, by its key columns (COD_EMPR,
// RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD).
//
// A posted insert becomes one INSERT of the table's eleven columns; a posted edit one UPDATE of the
// columns whose value changed, found by the key values the row had when it was read. Values are
// bound with the column types of GN_DLOGE, whatever field types the connection reported on open
// (SQLite reports its date-times as text). An edit that finds no row (another session deleted it
// in between) fails with "QryInsGnDloge: el registro ya no existe en GN_DLOGE", so no entry is lost
// silently.

#include "platform/sql/query.h"

class TGnDlogeQuery : public sql::TADQuery {
protected:
    void applyPost(db::TDataSetState state, const QVector<rtl::Variant> &oldValues,
                   QVector<rtl::Variant> &newValues) override;
};
