#include "platform/sql/sessionstate.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

#include <cstring>
#include <initializer_list>

namespace sql {

namespace {

// The driver's own handle when it is of the type named (Qt's drivers name them after the C type:
// "pg_conn*" for libpq's PGconn, "sqlite3*").
template <typename T>
T *handleOf(const QSqlDriver *driver, std::initializer_list<const char *> typeNames)
{
    if (!driver)
        return nullptr;
    const QVariant handle = driver->handle();
    if (!handle.isValid() || !handle.typeName())
        return nullptr;
    for (const char *name : typeNames)
        if (std::strcmp(handle.typeName(), name) == 0)
            return *static_cast<T *const *>(handle.constData());
    return nullptr;
}

PGconn *postgres(const QSqlDriver *driver)
{
    return handleOf<PGconn>(driver, {"pg_conn*", "PGconn*"});
}

PGconn *postgres(const QSqlDatabase &db)
{
    return db.isValid() ? postgres(db.driver()) : nullptr;
}

sqlite3 *sqlite(const QSqlDatabase &db)
{
    return db.isValid() ? handleOf<sqlite3>(db.driver(), {"sqlite3*"}) : nullptr;
}

QSqlError driverError(const QSqlDriver *driver, const QSqlError &error)
{
    if (error.type() != QSqlError::NoError || !driver || driver->isOpen())
        return error;
    QString said;
    if (PGconn *c = postgres(driver))
        said = QString::fromUtf8(PQerrorMessage(c)).trimmed();
    return QSqlError(QStringLiteral("la sesión con la base de datos ya no está abierta"), said,
                     QSqlError::ConnectionError);
}

bool readable(int socket)
{
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

TransactionState transactionState(const QSqlDatabase &db)
{
    if (PGconn *c = postgres(db)) {
        switch (PQtransactionStatus(c)) {
        case PQTRANS_IDLE: return TransactionState::Idle;
        case PQTRANS_INTRANS:
        case PQTRANS_ACTIVE: return TransactionState::Open;
        case PQTRANS_INERROR: return TransactionState::Failed;
        case PQTRANS_UNKNOWN: return TransactionState::Unknown;
        }
        return TransactionState::Unknown;
    }
    if (sqlite3 *c = sqlite(db))
        return sqlite3_get_autocommit(c) ? TransactionState::Idle : TransactionState::Open;
    return TransactionState::Unknown;
}

bool sessionLost(const QSqlDatabase &db)
{
    PGconn *c = postgres(db);
    if (!c)
        return false;
    if (PQstatus(c) == CONNECTION_BAD)
        return true;
    if (PQtransactionStatus(c) == PQTRANS_ACTIVE)
        return false; // a result is being read: the input is its own
    const int socket = PQsocket(c);
    if (socket < 0)
        return true;
    // An idle session receives nothing unless the server is going away (its FATAL message, then the
    // end of the stream) or sends a notice; a few reads reach the end of the stream when it is there.
    for (int read = 0; read < 4 && readable(socket); ++read) {
        if (!PQconsumeInput(c))
            return true;
        if (PQstatus(c) == CONNECTION_BAD)
            return true;
    }
    return PQstatus(c) == CONNECTION_BAD;
}

bool lostSession(const QSqlDatabase &db, const QSqlError &error)
{
    if (postgres(db)) {
        // The server's farewell arrives as the statement's error (57P01 administrator command,
        // 57P02 crash of another backend, 57P03 not accepting connections, 08xxx connection
        // failures) before libpq has read the end of the stream.
        const QString state = error.nativeErrorCode();
        if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02")
            || state == QLatin1String("57P03"))
            return true;
        return sessionLost(db);
    }
    return error.type() == QSqlError::ConnectionError && !db.isOpen();
}

QSqlError statementError(const QSqlDatabase &db, const QSqlError &error)
{
    return driverError(db.isValid() ? db.driver() : nullptr, error);
}

QSqlError statementError(const QSqlQuery &query)
{
    return driverError(query.driver(), query.lastError());
}

bool isReadOnlyStatement(const QString &sql)
{
    // Leading blanks and comments go; what remains must start with a reading word.
    static const QRegularExpression lead(QStringLiteral("^(?:\\s+|--[^\\n]*(?:\\n|$)|/\\*.*?\\*/)*"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QString text = sql.mid(lead.match(sql).capturedLength());
    static const QRegularExpression first(QStringLiteral("^(SELECT|WITH|VALUES|SHOW)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (!first.match(text).hasMatch())
        return false;
    // A row lock, a table made from the result or a writing part (WITH ... INSERT) is not a read.
    static const QRegularExpression writes(
        QStringLiteral("\\b(INSERT|UPDATE|DELETE|MERGE|INTO|FOR\\s+(?:NO\\s+KEY\\s+)?(?:UPDATE|SHARE)|FOR\\s+KEY\\s+SHARE|"
                       "NEXTVAL|SETVAL|PG_ADVISORY_\\w*LOCK\\w*)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return !writes.match(text).hasMatch();
}

} // namespace sql
