// The kinds of database errors that the fault tests cannot make on this machine (a full disk, a
// deadlock, a standby still recovering) or whose words would mislead a reading by text, as the
// drivers report them; and the log line, one line whatever the driver's text holds.

#include "server/dbfailure.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlError>
#include <QTemporaryDir>

namespace {

using server::DbFailureKind;

TEST(DatabaseFailureKinds, FollowTheCodeBeforeTheWords)
{
    QTemporaryDir dir;
    const QString present = dir.filePath("presente.db"), gone = dir.filePath("movido.db");
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Row {
        const char *name;
        QSqlError error;
        QString file;
        DbFailureKind kind;
    };
    const QSqlError::ErrorType statement = QSqlError::StatementError, connection = QSqlError::ConnectionError;
    const Row rows[] = {
        {"PostgreSQL restarting: the backend ended",
         QSqlError("", "FATAL:  terminating connection due to administrator command", statement, "57P01"),
         {},
         DbFailureKind::ConnectionLost},
        {"PostgreSQL gone without a code",
         QSqlError("QPSQL: Unable to create query",
                   "server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n()",
                   statement, ""),
         {},
         DbFailureKind::ConnectionLost},
        {"PostgreSQL not accepting connections yet",
         QSqlError("QPSQL: Unable to connect", "FATAL:  the database system is starting up", connection, ""),
         {},
         DbFailureKind::ConnectionLost},
        {"a standby still recovering",
         QSqlError("QPSQL: Unable to connect", "FATAL:  the database system is in recovery mode", connection, ""),
         {},
         DbFailureKind::ConnectionLost},
        {"a standby found by a read-write address",
         QSqlError("QPSQL: Unable to connect", "server is in hot standby mode", connection, ""),
         {},
         DbFailureKind::ReadOnly},
        {"a write on a standby",
         QSqlError("", "ERROR:  cannot execute INSERT in a read-only transaction", statement, "25006"),
         {},
         DbFailureKind::ReadOnly},
        {"lock_timeout",
         QSqlError("", "ERROR:  canceling statement due to lock timeout", statement, "55P03"),
         {},
         DbFailureKind::LockTimeout},
        {"a deadlock", QSqlError("", "ERROR:  deadlock detected", statement, "40P01"), {}, DbFailureKind::LockTimeout},
        {"statement_timeout",
         QSqlError("", "ERROR:  canceling statement due to statement timeout", statement, "57014"),
         {},
         DbFailureKind::LockTimeout},
        {"PostgreSQL's disk full",
         QSqlError("", "ERROR:  could not extend file \"base/1/2\": No space left on device", statement, "53100"),
         {},
         DbFailureKind::DiskFull},
        {"a column that does not exist is no missing database",
         QSqlError("", "ERROR:  column \"x\" does not exist", statement, "42703"),
         {},
         DbFailureKind::Other},
        {"a unique key is no lost connection",
         QSqlError("", "ERROR:  duplicate key value violates unique constraint", statement, "23505"),
         {},
         DbFailureKind::Other},
        {"SQLite locked", QSqlError("Unable to fetch row", "database is locked", connection, "5"), present,
         DbFailureKind::Busy},
        {"SQLite full", QSqlError("Unable to fetch row", "database or disk is full", connection, "13"), present,
         DbFailureKind::DiskFull},
        {"SQLite read-only file", QSqlError("Unable to fetch row", "attempt to write a readonly database", connection, "8"),
         present, DbFailureKind::PermissionDenied},
        {"SQLite file moved away (SQLITE_READONLY_DBMOVED)",
         QSqlError("Unable to fetch row", "attempt to write a readonly database", connection, "1032"), gone,
         DbFailureKind::DatabaseMissing},
        {"SQLite's step error with its code is no lost connection",
         QSqlError("Unable to fetch row", "NOT NULL constraint failed: GN_DLOGE.FEC_PROC", connection, "1299"), present,
         DbFailureKind::Other},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const DbFailureKind kind = server::classify(row.error, row.file);
        EXPECT_EQ(kind, row.kind) << server::kindName(kind);
    }
}

TEST(DatabaseFailureKinds, TheLogLineKeepsTheDriversWordsOnOneLine)
{
    const QSqlError error("QPSQL: Unable to create query", "ERROR:  permission denied for table nm_tique\n(42501)",
                          QSqlError::StatementError, "42501");
    const QString line = server::failureLogLine("Error en la liquidación", DbFailureKind::PermissionDenied, error,
                                                "INSERT INTO NM_TIQUE\n  (COD_EMPR) VALUES (?)");
    EXPECT_EQ(line, "Error de base de datos (permission_denied): Error en la liquidación: código 42501: ERROR:  "
                    "permission denied for table nm_tique\\n(42501) / QPSQL: Unable to create query [sentencia: "
                    "INSERT INTO NM_TIQUE (COD_EMPR) VALUES (?)]");
}

} // namespace
