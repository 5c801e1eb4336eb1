#pragma once
// How the server's dates and values travel between the platform's types and the database.
//
// Dates are written as ISO text "yyyy-MM-ddTHH:mm:ss.zzz" (the same text QtSql's SQLite driver writes
// for a QDateTime), so that SQLite compares them correctly as text and PostgreSQL reads them into its
// TIMESTAMP columns without any time-zone arithmetic. Reading accepts that text, a blank instead of the
// 'T', and the QDateTime the PostgreSQL driver answers for a TIMESTAMP column.

#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

namespace server {

// Day serial of a civil date (30 December 1899 is 0), by the runtime's calendar; no range check,
// callers pass real dates.
constexpr int64_t daySerial(int year, unsigned month, unsigned day)
{
    return rtl::civil::serialFromCivil(year, month, day);
}

// The database text of a date-time: "2024-05-31T23:59:59.999", milliseconds rounded to nearest.
QString sqlDateText(rtl::TDateTime value);
// The same text as UTF-8 (it is ASCII), as the SQLite library takes it.
QByteArray sqlDateUtf8(rtl::TDateTime value);
// A date-time read from a column; a null or unreadable value gives false.
bool readSqlDate(const QVariant &value, rtl::TDateTime &result);
// The same for a text, as UTF-16 or as bytes that are all ASCII.
bool readSqlDateText(QStringView text, rtl::TDateTime &result);
bool readSqlDateText(QByteArrayView ascii, rtl::TDateTime &result);
// A date as the server's messages write it, whatever the client's locale: "31/05/2024".
QString displayDate(rtl::TDateTime value);

} // namespace server
