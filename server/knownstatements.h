#pragma once
// The statement texts clients send and the server recognises. A client's text is never run: it is
// only compared, after normalisation, with these, and the server runs its own statement instead.

#include "platform/rtl/datetime.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace server {

// Runs of blanks, tabs, carriage returns and line feeds become one blank; both ends are trimmed.
// Letter case and everything else are kept, so only layout differences are forgiven.
QString normalizeSql(const QString &text);

// The selection of the process (client dataset QryNmActva, provider "DtsPNmActva"), exactly as the
// module holds it: sixteen lines joined by CR LF, ending with one.
QString selectionCommandText();

// The three cleanup statements of EjecutarSQL, exactly as the module sends them.
QString deleteLogDetailText();
QString deleteLogHeaderText();
QString deleteProcessRecordText();

// The four lookups fetched through "DtsPTemporal".
QString countriesText();
QString departmentsText();
QString municipalitiesText();
QString localitiesText();

} // namespace server

namespace server {

// The server's own statement for the selection: the same rows as the client's text, for one
// company, in employee order, every date compared by day. Values: selectionValues().
QString selectionQuery();

// The values of the selection's statements for the period FEC_PAGD..FEC_PAGH, the cut-off FEC_IPER
// and the company; only the day of each date counts.
QVariantList selectionValues(rtl::TDateTime from, rtl::TDateTime to, rtl::TDateTime cutoff, int company);

// How many rows the selection holds, with the same values.
QString selectionCountQuery();

// The same rows with what the liquidation needs besides: COD_EMPL, NOM_EMPL, APE_EMPL, NRO_CONT,
// RMT_ENCA, FEC_IENC, FEC_FENC, VAL_ENCA, and of the contract (null when it is missing) NRO_CONT,
// FEC_INGR, FEC_RETI. Same values as selectionQuery(). The dates as the database keeps them, or
// (AsText) as its text, ISO on PostgreSQL's sessions: read faster than a driver's date-time.
enum class SelectionDates { AsStored, AsText };
QString liquidationQuery(SelectionDates dates = SelectionDates::AsStored);

} // namespace server
