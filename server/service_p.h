#pragma once
// Helpers shared by the calls and the providers of QNmActvaService.

#include "server/dbfailure.h"
#include "server/qnmactvaservice.h"

#include <QSqlQuery>
#include <optional>

namespace server {

// Keys of remote::Session::state.
inline const QString StateSession = "sesion";
inline const QString StateUser = "usuario";
inline const QString StateCompany = "empresa";
inline const QString StateProgram = "programa";

struct QNmActvaService::Caller {
    QSqlDatabase db;
    int sessionId = 0;
    QString user;
    int company = 0;
    QString program;
    QString peer;
    QString address; // the peer's, without the port
};

template <typename Read>
auto QNmActvaService::readOnce(Read &&read) -> decltype(read())
{
    try {
        return read();
    } catch (const DatabaseFailure &e) {
        if (e.kind() != DbFailureKind::ConnectionLost)
            throw;
    }
    m_database.connection(); // the lost session opened again, for every handle of this thread
    return read();
}

[[noreturn]] void refuse(const QString &text);

// An integral value from a number or a text of digits; empty, null, Boolean, fractions and other
// texts give nothing.
std::optional<qint64> integerOf(const rtl::Variant &value);

// A column's value as a packet value of a field of `type`.
rtl::Variant packetValue(const QVariant &value, db::TFieldType type);
// The rows of `query` as packet rows, each column converted to the type of its field.
void readRows(QSqlQuery &query, db::PacketData &packet);
// The current row of `query` as packet values of `fields`.
QVector<rtl::Variant> rowValues(const QSqlQuery &query, const QVector<db::FieldDef> &fields);
// The same into `row`, which keeps its room from one row to the next.
void rowValues(const QSqlQuery &query, const QVector<db::FieldDef> &fields, QVector<rtl::Variant> &row);

} // namespace server
