#include "platform/sql/connection.h"

#include "platform/db/datapacket.h"
#include "platform/db/params.h"
#include "platform/rtl/exception.h"
#include "platform/sql/sessionstate.h"
#include "platform/sql/sqlbind_p.h"
#include "platform/sql/sqltext.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace sql {

namespace {

// Numbers the Qt connection names. Relaxed ordering is enough because the numbers only have to
// differ, not order other memory.
QAtomicInt connectionCounter;

struct Driver {
    const char *id;
    const char *qtDriver;
};

// The products the access layer names, and the Qt driver that reaches each.
constexpr Driver Drivers[] = {
    {"SQLITE", "QSQLITE"},
    {"PG", "QPSQL"},
    {"MSSQL", "QODBC"},
    {"ORA", "QOCI"},
};

// Ignores letter case and returns a pointer into the static table, or nullptr for an unknown id,
// which connect() turns into an error.
const Driver *findDriver(const QString &id)
{
    for (const Driver &d : Drivers)
        if (id.compare(QLatin1String(d.id), Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

} // namespace

// Qt keeps connections in a process-wide registry keyed by name, and adding a name twice replaces
// the earlier connection, so each object takes its own. fetchAndAdd gives the old value, hence the
// + 1: the first object is "qantor-sql-1".
TADConnection::TADConnection()
    : m_connectionName(QStringLiteral("qantor-sql-%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1))
{
}

TADConnection::~TADConnection()
{
    disconnect();
}

// An open session belongs to the old driver, so it is closed before the name changes and is not
// reopened here. The comparison is case-sensitive: going from "pg" to "PG" also disconnects.
void TADConnection::setDriverName(const QString &driverId)
{
    if (driverId == m_driverName)
        return;
    disconnect();
    m_driverName = driverId;
}

// The first line with a matching key wins; keys are compared trimmed and without regard to case.
// Only the first '=' separates, and the value comes back untrimmed: "PASSWORD=a=b" gives "a=b". A
// missing key gives a null string.
QString TADConnection::Param(const QString &key) const
{
    for (const QString &line : m_params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

// Rewrites the first matching line, the one Param() would find, so a key is not duplicated. An
// open session is unaffected, since connect() is what applies the parameters.
void TADConnection::setParam(const QString &key, const QString &value)
{
    for (QString &line : m_params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            line = key + u'=' + value;
            return;
        }
    }
    m_params.append(key + u'=' + value);
}

// An explicit driver name takes precedence over the DriverID parameter. The upper-casing matters:
// the comparisons with "SQLITE", "MSSQL" and "ORA" elsewhere are case-sensitive.
QString TADConnection::driverId() const
{
    const QString fromParams = Param(QStringLiteral("DriverID")).trimmed();
    return (m_driverName.trimmed().isEmpty() ? fromParams : m_driverName.trimmed()).toUpper();
}

QString TADConnection::describe() const
{
    const QString id = driverId();
    if (id == u"SQLITE")
        return id + u' ' + Param(QStringLiteral("DATABASE"));
    QString where = Param(QStringLiteral("SERVER"));
    const QString port = Param(QStringLiteral("PORT"));
    if (!port.isEmpty())
        where += u':' + port;
    return QStringLiteral("%1 %2@%3/%4")
        .arg(id, Param(QStringLiteral("USER_NAME")), where, Param(QStringLiteral("DATABASE")));
}

void TADConnection::raiseError(const QSqlError &error, const QString &context) const
{
    // The server's own message is preferred; the driver's text stands in when the server sent
    // none.
    const QString reason = error.databaseText().trimmed().isEmpty() ? error.driverText() : error.databaseText();
    // PostgreSQL quotes the statement it was given ("LINE 1: PREPARE qpsqlpstmt_7 AS ...") under a
    // caret: that names Qt's internal statement, not ours, so it is left out.
    QStringList lines;
    bool caret = false;
    for (const QString &line : reason.split(u'\n')) {
        if (line.startsWith(u"LINE ")) {
            caret = true;
            continue;
        }
        if (caret && line.trimmed() == u"^")
            continue;
        caret = false;
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    QString text = QStringLiteral("[%1] %2").arg(driverId(), lines.join(u' '));
    if (!context.isEmpty())
        text = context + text;
    throw rtl::EDatabaseError(m_name.isEmpty() ? text : m_name + QStringLiteral(": ") + text);
}

bool TADConnection::Connected() const
{
    return m_connected;
}

bool TADConnection::InTransaction() const
{
    if (!m_connected)
        return false;
    switch (transactionState(QSqlDatabase::database(m_connectionName, false))) {
    case TransactionState::Idle: return false;
    case TransactionState::Open:
    case TransactionState::Failed: return true;
    case TransactionState::Unknown: break;
    }
    // PostgreSQL answers nothing once its session is gone: what it was after the last statement.
    const QString id = driverId();
    return id == u"PG" || id == u"SQLITE" ? m_sessionInTransaction : m_inTransaction;
}

void TADConnection::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    if (connected)
        connect();
    else
        disconnect();
}

// A Qt connection may be used only from the thread that created it. While closed there is no owner
// to compare with, so any thread passes and the one that connects becomes the owner.
void TADConnection::checkThread() const
{
    if (m_connected && m_owner != std::this_thread::get_id())
        throw rtl::EDatabaseError(QStringLiteral("La conexión %1 pertenece a otro hilo").arg(describe()));
}

void TADConnection::connect()
{
    if (BeforeConnect)
        BeforeConnect(*this);
    const QString id = driverId();
    const Driver *driver = findDriver(id);
    if (!driver)
        throw rtl::EDatabaseError(QStringLiteral("Controlador de base de datos desconocido: \"%1\"").arg(id));
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(driver->qtDriver)))
        throw rtl::EDatabaseError(
            QStringLiteral("El controlador %1 (%2) no está instalado").arg(id, QLatin1String(driver->qtDriver)));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(driver->qtDriver), m_connectionName);
        db.setDatabaseName(Param(QStringLiteral("DATABASE")));
        db.setHostName(Param(QStringLiteral("SERVER")));
        bool portOk = false;
        const int port = Param(QStringLiteral("PORT")).toInt(&portOk);
        if (portOk)
            db.setPort(port);
        db.setUserName(Param(QStringLiteral("USER_NAME")));
        db.setPassword(Param(QStringLiteral("PASSWORD")));
        if (!db.open()) {
            const QSqlError error = db.lastError();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            raiseError(error, QStringLiteral("No se puede conectar a %1: ").arg(describe()));
        }
    }
    m_connected = true;
    m_sessionInTransaction = false;
    m_owner = std::this_thread::get_id();
    if (AfterConnect)
        AfterConnect(*this);
}

void TADConnection::disconnect()
{
    if (!m_connected)
        return;
    m_inTransaction = false; // closing the session rolls back what it had open
    m_sessionInTransaction = false;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connected = false;
}

QSqlDatabase TADConnection::database()
{
    checkThread();
    Open();
    reviveLostSession();
    return QSqlDatabase::database(m_connectionName, false);
}

void TADConnection::reconnect()
{
    disconnect();
    connect();
}

void TADConnection::reviveLostSession()
{
    if (!sessionLost(QSqlDatabase::database(m_connectionName, false)))
        return;
    const bool hadTransaction = m_sessionInTransaction;
    reconnect();
    if (hadTransaction)
        raiseLost(QSqlError(), Access::Write, true);
}

void TADConnection::raiseLost(const QSqlError &error, Access access, bool inTransaction) const
{
    QString text;
    if (inTransaction)
        text = QStringLiteral("Se perdió la conexión con la base de datos %1 con una transacción abierta: la base de "
                              "datos deshizo todo lo hecho en ella. La conexión se restableció; repita la operación "
                              "desde el principio.");
    else if (access == Access::Write)
        text = QStringLiteral("Se perdió la conexión con la base de datos %1 mientras se ejecutaba una instrucción "
                              "que escribe; no se repite porque pudo haber llegado a la base de datos. La conexión "
                              "se restableció; compruebe si el cambio quedó hecho antes de repetirlo.");
    else
        text = QStringLiteral("Se perdió la conexión con la base de datos %1 dos veces seguidas durante una "
                              "consulta. La conexión se restableció; repita la consulta.");
    // The driver's farewell ("terminating connection due to administrator command ...") says no more.
    Q_UNUSED(error)
    text = QStringLiteral("[%1] ").arg(driverId()) + text.arg(describe());
    throw rtl::EDatabaseError(m_name.isEmpty() ? text : m_name + QStringLiteral(": ") + text);
}

bool TADConnection::recoverLostSession(const QSqlError &error, Access access, const QString &sql, bool beganIdle,
                                       int attempt)
{
    if (!lostSession(QSqlDatabase::database(m_connectionName, false), error))
        raiseError(error);
    const bool hadTransaction = !beganIdle;
    const bool repeat = access == Access::Read && !hadTransaction && attempt == 1 && isReadOnlyStatement(sql);
    reconnect();
    if (!repeat)
        raiseLost(error, access, hadTransaction);
    return true;
}

void TADConnection::noteSessionState()
{
    if (m_connected)
        m_sessionInTransaction = InTransaction();
}

QSqlQuery TADConnection::execute(const QString &sql, const db::TParams &params, Access access)
{
    for (int attempt = 1;; ++attempt) {
        QSqlDatabase db = database();
        const bool idle = !InTransaction();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        const QSqlError error = detail::execute(*this, query, sql, params);
        if (!error.isValid()) {
            m_sessionInTransaction = InTransaction();
            return query;
        }
        if (!lostSession(db, error)) {
            m_sessionInTransaction = InTransaction();
            raiseError(error);
        }
        query = QSqlQuery();
        recoverLostSession(error, access, sql, idle, attempt);
    }
}

int TADConnection::ExecSQL(const QString &sql)
{
    return ExecSQL(sql, db::TParams());
}

int TADConnection::ExecSQL(const QString &sql, const db::TParams &params)
{
    QSqlQuery query = execute(sql, params, Access::Write);
    const int rows = query.numRowsAffected();
    noteTransactionStatement(sql);
    return rows;
}

namespace {

enum class TransactionStatement { None, Begin, End };

// Whether a statement is nothing but a transaction's start or end: "BEGIN [TRANSACTION | TRAN |
// WORK | DEFERRED | IMMEDIATE | EXCLUSIVE]", "START TRANSACTION", "COMMIT [WORK | TRANSACTION |
// TRAN]", "END [TRANSACTION | WORK]", "ROLLBACK [WORK | TRANSACTION | TRAN]" (not "ROLLBACK TO"),
// any letter case, an optional final ';'. A block "BEGIN ... END" has more words and is none.
TransactionStatement classify(const QString &sql)
{
    QString text = sql.trimmed();
    if (text.size() > 24) // the longest form, "START TRANSACTION;", is far shorter: no scan of long texts
        return TransactionStatement::None;
    if (text.endsWith(u';'))
        text.chop(1);
    const QStringList words = text.toUpper().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2)
        return TransactionStatement::None;
    const QString first = words[0];
    const QString second = words.size() > 1 ? words[1] : QString();
    // A missing second word is accepted, which lets a bare "BEGIN" or "COMMIT" through. START is
    // compared directly instead, because alone it begins nothing.
    auto oneOf = [&](std::initializer_list<const char *> options) {
        if (second.isEmpty())
            return true;
        for (const char *option : options)
            if (second == QLatin1String(option))
                return true;
        return false;
    };
    if (first == u"BEGIN" && oneOf({"TRANSACTION", "TRAN", "WORK", "DEFERRED", "IMMEDIATE", "EXCLUSIVE"}))
        return TransactionStatement::Begin;
    if (first == u"START" && second == u"TRANSACTION")
        return TransactionStatement::Begin;
    if ((first == u"COMMIT" || first == u"ROLLBACK") && oneOf({"WORK", "TRANSACTION", "TRAN"}))
        return TransactionStatement::End;
    if (first == u"END" && oneOf({"TRANSACTION", "WORK"}))
        return TransactionStatement::End;
    return TransactionStatement::None;
}

// Savepoint names are spliced into the SQL text, as an identifier cannot be bound as a parameter.
// "sp_1" passes; "1sp" and an empty name do not.
bool isSavepointName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

void TADConnection::noteTransactionStatement(const QString &sql)
{
    switch (classify(sql)) {
    case TransactionStatement::Begin: m_inTransaction = true; break;
    case TransactionStatement::End: m_inTransaction = false; break;
    case TransactionStatement::None: break;
    }
}

void TADConnection::StartTransaction()
{
    QSqlDatabase db = database();
    if (InTransaction())
        throw rtl::EDatabaseError(QStringLiteral("[%1] Ya hay una transacción abierta en %2").arg(driverId(), describe()));
    if (driverId() == u"SQLITE") {
        ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
    } else {
        if (!db.transaction())
            raiseError(db.lastError());
        m_inTransaction = true;
        m_sessionInTransaction = true;
    }
}

void TADConnection::Commit()
{
    QSqlDatabase db = database();
    if (!InTransaction())
        throw rtl::EDatabaseError(QStringLiteral("[%1] No hay una transacción abierta en %2").arg(driverId(), describe()));
    if (driverId() == u"SQLITE") {
        ExecSQL(QStringLiteral("COMMIT")); // a refused commit (busy) leaves the transaction open
        return;
    }
    const bool committed = db.commit();
    const QSqlError error = db.lastError();
    m_inTransaction = false;
    m_sessionInTransaction = InTransaction();
    if (!committed) {
        if (lostSession(db, error)) {
            reconnect();
            raiseLost(error, Access::Write, true);
        }
        raiseError(error);
    }
}

void TADConnection::Rollback()
{
    if (!m_connected)
        return;
    checkThread();
    if (sessionLost(QSqlDatabase::database(m_connectionName, false))) {
        reconnect(); // the database undid the transaction when the session went
        return;
    }
    if (!InTransaction())
        return;
    QSqlDatabase db = database();
    m_inTransaction = false;
    m_sessionInTransaction = false;
    if (driverId() == u"SQLITE") {
        QSqlQuery query(db);
        // The database may have ended the transaction itself (some errors roll back at once).
        if (!query.exec(QStringLiteral("ROLLBACK"))
            && !query.lastError().databaseText().contains(QLatin1String("no transaction is active")))
            raiseError(query.lastError());
        return;
    }
    if (!db.rollback())
        raiseError(db.lastError());
}

void TADConnection::requireTransaction(const QString &savepoint) const
{
    if (!isSavepointName(savepoint))
        throw rtl::EDatabaseError(
            QStringLiteral("[%1] Nombre de punto de recuperación no válido: '%2'").arg(driverId(), savepoint));
    if (!InTransaction())
        throw rtl::EDatabaseError(QStringLiteral("[%1] No hay una transacción abierta en %2").arg(driverId(), describe()));
}

void TADConnection::Savepoint(const QString &name)
{
    requireTransaction(name);
    ExecSQL((driverId() == u"MSSQL" ? QStringLiteral("SAVE TRANSACTION ") : QStringLiteral("SAVEPOINT ")) + name);
}

void TADConnection::ReleaseSavepoint(const QString &name)
{
    // Checked even for drivers that send nothing, so a bad name or a missing transaction raises on
    // all of them.
    requireTransaction(name);
    const QString id = driverId();
    if (id == u"MSSQL" || id == u"ORA")
        return; // no such statement: the savepoint lapses with the transaction
    ExecSQL(QStringLiteral("RELEASE SAVEPOINT ") + name);
}

void TADConnection::RollbackToSavepoint(const QString &name)
{
    requireTransaction(name);
    ExecSQL((driverId() == u"MSSQL" ? QStringLiteral("ROLLBACK TRANSACTION ") : QStringLiteral("ROLLBACK TO SAVEPOINT "))
            + name);
}

// The cast is unchecked: fieldType must hold a db::TFieldType value.
QVariant toQVariant(const rtl::Variant &value, int fieldType)
{
    return detail::toQVariant(value, static_cast<db::TFieldType>(fieldType));
}

} // namespace sql
