#pragma once
// TADConnection: a direct connection to a database over Qt SQL, in the shape of the access layer's
// connection component. The driver id picks the product: "SQLITE" (a file), "PG" (PostgreSQL), and
// "MSSQL" (over ODBC) or "ORA" (Oracle) where Qt has those drivers; letter case is ignored.
// Connection parameters are "KEY=VALUE" texts as the component stores them:
//
//   sql::TADConnection db;
//   db.setDriverName("PG");
//   db.Params() = {"SERVER=127.0.0.1", "PORT=5432", "DATABASE=qantor", "USER_NAME=qantor", "PASSWORD=..."};
//   db.Open();                                   // AfterConnect runs once connected
//   int rows = db.ExecSQL("DELETE FROM GN_DLOGE WHERE RMT_LOGP = :PIN_RMT_LOGP", params);
//
// SQLite takes its file from DATABASE. A "DriverID" parameter sets the driver id as well.
//
// A Qt SQL connection may only be used by the thread that opened it: use from another thread raises
// EDatabaseError. Errors are rtl::EDatabaseError naming the driver and carrying the database's text,
// e.g. "[SQLITE] no such table: GN_PROGR"; the password never appears in a message.

#include "platform/rtl/variant.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <functional>
#include <thread>

namespace db {
class TParams;
}

namespace sql {

class TADConnection {
public:
    using NotifyEvent = std::function<void(TADConnection &)>;

    TADConnection();
    ~TADConnection();
    TADConnection(const TADConnection &) = delete;
    TADConnection &operator=(const TADConnection &) = delete;

    // Component name, used in messages when set.
    const QString &Name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    // "SQLITE", "PG", "MSSQL", "ORA" as set (letter case kept); changing it closes the connection.
    const QString &DriverName() const { return m_driverName; }
    void setDriverName(const QString &driverId);

    // "KEY=VALUE" lines; keys ignore letter case. Changing them while connected takes effect on the
    // next connect.
    QStringList &Params() { return m_params; }
    const QStringList &Params() const { return m_params; }
    QString Param(const QString &key) const;
    void setParam(const QString &key, const QString &value);

    // Kept for the designer; a connection here never prompts.
    bool LoginPrompt = false;

    bool Connected() const;
    void setConnected(bool connected);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }

    // Runs before every connect, before the driver is looked at; what it throws reaches whoever
    // opened the connection, which stays closed (an owner checks its configuration here).
    NotifyEvent BeforeConnect;
    // Runs after every successful connect; what it throws reaches whoever opened the connection
    // (the connection stays open).
    NotifyEvent AfterConnect;

    // Runs a statement that returns no rows, connecting first when needed; the rows it changed
    // (-1 when the database does not say). Parameters ":NAME" take the values of `params` by name
    // (EDatabaseError "Parámetro 'X' no encontrado" for one that is missing); dialect sections are
    // resolved for this connection's driver.
    int ExecSQL(const QString &sql);
    int ExecSQL(const QString &sql, const db::TParams &params);

    // --- a session lost
    //
    // A session the database ended (restart, a killed backend, failover) is noticed before the next
    // statement and opened again, AfterConnect included. A statement that finds it gone while it runs
    // reopens it too, and then: a read (a query's Open of a reading statement) sent outside a
    // transaction is sent once more; a write, or anything inside a transaction, is never repeated and
    // raises EDatabaseError "[DRIVER] Se perdió la conexión con la base de datos ..." saying what may
    // have happened to it. A transaction open when the session went is gone: the next statement (or
    // Commit) raises that it was undone; Rollback accepts it silently.

    enum class Access { Read, Write };
    // Runs `sql` as ExecSQL does and hands back its query, forward-only, before its first row.
    QSqlQuery execute(const QString &sql, const db::TParams &params, Access access);
    // For a query that lost its session while its rows were read (`error`): the session is opened
    // again; true when the statement may be run again (a read that began outside a transaction, on
    // its first try), otherwise the loss is raised.
    bool recoverLostSession(const QSqlError &error, Access access, const QString &sql, bool beganIdle, int attempt);
    // For a query that has read all its rows: notes whether a transaction is open now.
    void noteSessionState();

    // --- transactions
    //
    //   db.StartTransaction();
    //   db.ExecSQL("INSERT ...");
    //   db.Savepoint("paso");             // a part that may be undone alone
    //   ...  db.RollbackToSavepoint("paso");   or   db.ReleaseSavepoint("paso");
    //   db.Commit();                      // or Rollback()
    //
    // Without a transaction every statement commits by itself. StartTransaction goes through the
    // driver's own transaction call, so drivers that otherwise commit each statement (Oracle's OCI
    // driver, ODBC) hold everything up to Commit; on SQLite it is "BEGIN IMMEDIATE": the
    // transaction takes the database's write lock at once, so two writers never deadlock on an
    // upgrade (the second waits out the busy timeout). Whether a transaction is open is what the
    // driver says (libpq's transaction status, SQLite's autocommit flag), however it was opened or
    // ended ("BEGIN ISOLATION LEVEL ...", "BEGIN IMMEDIATE TRANSACTION", "COMMIT; -- x"); drivers
    // that cannot say (ODBC, OCI) count the connection's own calls and the plain statements
    // "BEGIN", "START TRANSACTION", "COMMIT", "END", "ROLLBACK" sent through ExecSQL. Closing the
    // connection ends (rolls back) an open transaction.

    // EDatabaseError "[DRIVER] Ya hay una transacción abierta en <descripción>" when one is open.
    void StartTransaction();
    void Commit();
    // Rolls back the open transaction; without one it does nothing.
    void Rollback();
    bool InTransaction() const;
    // Savepoints inside the open transaction (SAVEPOINT / SAVE TRANSACTION on SQL Server); a name is
    // an identifier of letters, digits and '_'. Outside a transaction they raise EDatabaseError
    // "[DRIVER] No hay una transacción abierta en <descripción>". Releasing is a no-op where the
    // product has no such statement (SQL Server, Oracle).
    void Savepoint(const QString &name);
    void ReleaseSavepoint(const QString &name);
    void RollbackToSavepoint(const QString &name);

    // For the queries of this connection: the open Qt connection (connects first), checked for the
    // calling thread.
    QSqlDatabase database();
    // The driver id in upper case ("SQLITE"), what dialect sections are compared with.
    QString driverId() const;
    // "SQLITE /tmp/x.db" or "PG qantor@127.0.0.1:5432/qantor", for messages.
    QString describe() const;

    // Raises EDatabaseError "[DRIVER] <database text>" (the driver's text when the database gave
    // none) with `context` in front when given.
    [[noreturn]] void raiseError(const QSqlError &error, const QString &context = QString()) const;

private:
    void connect();
    void disconnect();
    void checkThread() const;
    void noteTransactionStatement(const QString &sql);
    void requireTransaction(const QString &savepoint) const;
    // Opens again a session found lost before a statement; raises when a transaction went with it.
    void reviveLostSession();
    void reconnect();
    [[noreturn]] void raiseLost(const QSqlError &error, Access access, bool inTransaction) const;

    QString m_name;
    QString m_driverName;
    QStringList m_params;
    QString m_connectionName;
    bool m_connected = false;
    bool m_inTransaction = false;        // the driver cannot say: what our calls and statements did
    bool m_sessionInTransaction = false; // a transaction was open after the last statement
    std::thread::id m_owner;
};

// Qt's value for a platform variant bound to a statement (null keeps the declared type, dates become
// local date-times, blobs their bytes); EDatabaseError for an array.
QVariant toQVariant(const rtl::Variant &value, int fieldType = 0);

} // namespace sql
