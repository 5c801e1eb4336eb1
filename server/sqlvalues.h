#pragma once
// How the server's dates and values travel between the platform's types and the database.
//
// Dates are written as ISO text "yyyy-MM-ddTHH:mm:ss.zzz" (the same text QtSql's SQLite driver writes
// for a QDateTime), so that SQLite compares them correctly as text and PostgreSQL reads them into its
// TIMESTAMP columns without any time-zone arithmetic. Reading accepts that text, a blank instead of the
// 'T', and the QDateTime the PostgreSQL driver answers for a TIMESTAMP column.

#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <QVariant>

namespace server {

// Day serial of a civil date (30 December 1899 is 0); no range check, callers pass real dates.
constexpr int64_t daySerial(int year, unsigned month, unsigned day)
{
    // Days from 1 March of year 0 of the proleptic Gregorian calendar (after Howard Hinnant's
    // days_from_civil), shifted so that 1899-12-30 is day 0.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);                 // [0, 399]
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1; // [0, 365]
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                   // [0, 146096]
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569;
}
static_assert(daySerial(1899, 12, 30) == 0);
static_assert(daySerial(1900, 1, 1) == 2);
static_assert(daySerial(2000, 3, 1) == 36586);

// The database text of a date-time: "2024-05-31T23:59:59.999", milliseconds rounded to nearest.
QString sqlDateText(rtl::TDateTime value);
// A date-time read from a column; a null or unreadable value gives false.
bool readSqlDate(const QVariant &value, rtl::TDateTime &result);
// A date as the server's messages write it, whatever the client's locale: "31/05/2024".
QString displayDate(rtl::TDateTime value);

} // namespace server
