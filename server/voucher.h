#pragma once
// The rule of a voucher, apart from any database: what one assignment of type 'C' earns in a period,
// and how the assignments of one employee and contract add up to the voucher of a payment date.

#include "UGnLibre/calendar/gnlibrecalendario.h"

#include "platform/rtl/datetime.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

namespace server {

// One row of the selection: an assignment with what its contract says.
struct Assignment {
    qint64 employee = 0;
    QString names, surnames; // for the process record
    QString contract;
    int sequence = 0;
    rtl::TDateTime begin = 0, end = 0; // FEC_IENC, FEC_FENC
    QVariant monthly;                  // VAL_ENCA as stored
    bool hasContract = false;
    rtl::TDateTime hired = 0;
    std::optional<rtl::TDateTime> retired;

    // NOM_EMPL of the process record: names and surnames, at most 60 characters.
    QString name() const { return (names.trimmed() + ' ' + surnames.trimmed()).trimmed().left(60); }
};

// What one assignment earns in the period.
struct Earned {
    rtl::TDateTime start = 0, finish = 0;
    int days = 0;          // commercial days
    long double value = 0; // commissary value, rounded
};

// The voucher of one employee and contract, summed over its assignments as they are read.
struct Voucher {
    qint64 employee = 0;
    QString contract;
    bool any = false; // at least one assignment could be liquidated
    int days = 0;
    long double commissary = 0;
    rtl::TDateTime start = 0, finish = 0;

    void add(const Earned &e)
    {
        start = any ? std::min(start, e.start) : e.start;
        finish = any ? std::max(finish, e.finish) : e.finish;
        days += e.days;
        commissary += e.value;
        any = true;
    }
};

// The day of a date-time (its time of day dropped).
rtl::TDateTime dayOf(rtl::TDateTime value);

// The commissary of one assignment in the period [from, to] (days): its monthly value for the
// commercial days that lie inside the period, inside the assignment and inside the contract, rounded
// half up to whole pesos. Or the reason, in Spanish, why it cannot be liquidated.
std::variant<Earned, QString> evaluate(const Assignment &a, rtl::TDateTime from, rtl::TDateTime to,
                                       const TGnLibreCalendario &calendar);

// FEC_IPER of a payment date: 23:59:59.999 of the last day of the month before its month. The
// selection takes the assignments that began by then, and the allowances dated by then are overdue.
rtl::TDateTime cutoffOf(rtl::TDateTime payment);

} // namespace server
