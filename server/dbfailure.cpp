#include "server/dbfailure.h"

#include "server/metrics.h"

#include "platform/remote/clienttext.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <optional>

namespace server {

Q_LOGGING_CATEGORY(lcDatabase, "qnmactva.server")

namespace {

// Long enough for a driver's whole text and a statement of the server's, short enough that a
// runaway text cannot flood the log.
constexpr int LoggedChars = 4000;

// SQLite's primary result codes the server meets (sqlite3.h).
enum SqliteCode {
    SqliteError = 1,
    SqlitePerm = 3,
    SqliteBusy = 5,
    SqliteLocked = 6,
    SqliteReadOnly = 8,
    SqliteIoErr = 10,
    SqliteFull = 13,
    SqliteCantOpen = 14,
    SqliteAuth = 23,
};

bool isSqlState(const QString &code)
{
    if (code.size() != 5)
        return false;
    for (const QChar c : code)
        if (!c.isDigit() && !(c >= 'A' && c <= 'Z'))
            return false;
    return true;
}

std::optional<DbFailureKind> fromSqlState(const QString &state)
{
    // Class 08, connection exception; 57P01-57P03, the server shutting down, crashed or not yet
    // accepting connections (a restart, pg_terminate_backend).
    if (state.startsWith("08") || state == "57P01" || state == "57P02" || state == "57P03")
        return DbFailureKind::ConnectionLost;
    if (state == "57P04" || state == "3D000" || state == "42P01" || state == "3F000")
        return DbFailureKind::DatabaseMissing;
    // lock_not_available (lock_timeout, NOWAIT), deadlock_detected, query_canceled
    // (statement_timeout).
    if (state == "55P03" || state == "40P01" || state == "57014")
        return DbFailureKind::LockTimeout;
    if (state == "42501" || state.startsWith("28"))
        return DbFailureKind::PermissionDenied;
    if (state == "53100")
        return DbFailureKind::DiskFull;
    if (state == "53300" || state == "53400")
        return DbFailureKind::Busy;
    if (state == "25006")
        return DbFailureKind::ReadOnly;
    return std::nullopt;
}

// What libpq and the SQLite driver say when there is no code to go by.
struct TextHint {
    const char *text;
    DbFailureKind kind;
};
constexpr TextHint TextHints[] = {
    {"does not exist", DbFailureKind::DatabaseMissing},
    {"no such table", DbFailureKind::DatabaseMissing},
    {"password authentication failed", DbFailureKind::PermissionDenied},
    {"no pg_hba.conf entry", DbFailureKind::PermissionDenied},
    {"permission denied", DbFailureKind::PermissionDenied},
    {"too many connections", DbFailureKind::Busy},
    {"too many clients", DbFailureKind::Busy},
    {"database is locked", DbFailureKind::Busy},
    {"read-only", DbFailureKind::ReadOnly},
    {"hot standby", DbFailureKind::ReadOnly},
    {"no space left", DbFailureKind::DiskFull},
    {"disk is full", DbFailureKind::DiskFull},
    {"lock timeout", DbFailureKind::LockTimeout},
    {"statement timeout", DbFailureKind::LockTimeout},
    {"server closed the connection", DbFailureKind::ConnectionLost},
    {"terminating connection", DbFailureKind::ConnectionLost},
    {"no connection to the server", DbFailureKind::ConnectionLost},
    {"could not connect", DbFailureKind::ConnectionLost},
    {"connection refused", DbFailureKind::ConnectionLost},
    {"connection to server", DbFailureKind::ConnectionLost},
    {"could not send data", DbFailureKind::ConnectionLost},
    {"could not receive data", DbFailureKind::ConnectionLost},
    {"ssl syscall error", DbFailureKind::ConnectionLost},
    {"shutting down", DbFailureKind::ConnectionLost},
    {"starting up", DbFailureKind::ConnectionLost},
    {"recovery mode", DbFailureKind::ConnectionLost}, // crash recovery, or a standby not yet open
    {"database not open", DbFailureKind::ConnectionLost},
};

std::optional<DbFailureKind> fromText(const QSqlError &error)
{
    const QString text = (error.databaseText() + ' ' + error.driverText()).toLower();
    for (const TextHint &hint : TextHints)
        if (text.contains(QLatin1String(hint.text)))
            return hint.kind;
    return std::nullopt;
}

std::optional<DbFailureKind> fromSqliteCode(int code, const QString &file)
{
    // The file is gone: the refusals SQLite gives for a database moved or deleted under it.
    const bool fileGone = !file.isEmpty() && file != ":memory:" && !QFileInfo::exists(file);
    switch (code & 0xff) {
    case SqliteBusy:
    case SqliteLocked: return DbFailureKind::Busy;
    case SqliteFull: return DbFailureKind::DiskFull;
    case SqliteReadOnly:
    case SqliteIoErr:
    case SqliteCantOpen:
        if (fileGone)
            return DbFailureKind::DatabaseMissing;
        if ((code & 0xff) == SqliteReadOnly)
            return DbFailureKind::PermissionDenied;
        if ((code & 0xff) == SqliteCantOpen)
            return DbFailureKind::DatabaseMissing;
        return std::nullopt;
    case SqlitePerm:
    case SqliteAuth: return DbFailureKind::PermissionDenied;
    case SqliteError:
        if (fileGone)
            return DbFailureKind::DatabaseMissing;
        return std::nullopt;
    default: return std::nullopt;
    }
}

} // namespace

const char *kindName(DbFailureKind kind)
{
    switch (kind) {
    case DbFailureKind::ConnectionLost: return "connection_lost";
    case DbFailureKind::LockTimeout: return "lock_timeout";
    case DbFailureKind::PermissionDenied: return "permission_denied";
    case DbFailureKind::DatabaseMissing: return "database_missing";
    case DbFailureKind::DiskFull: return "disk_full";
    case DbFailureKind::Busy: return "busy";
    case DbFailureKind::ReadOnly: return "read_only";
    case DbFailureKind::Other: return "other";
    }
    return "other";
}

DbFailureKind classify(const QSqlError &error, const QString &sqliteFile)
{
    const QString code = error.nativeErrorCode().trimmed();
    // A PostgreSQL error with its SQLSTATE says what it is; its text may name anything ("column
    // ... does not exist").
    if (isSqlState(code))
        return fromSqlState(code).value_or(DbFailureKind::Other);
    bool numeric = false;
    const int sqliteCode = code.toInt(&numeric);
    if (numeric)
        if (const auto kind = fromSqliteCode(sqliteCode, sqliteFile))
            return *kind;
    if (const auto kind = fromText(error))
        return *kind;
    // A connection the driver could not open or lost without a code saying why. (SQLite's driver
    // calls every failed step a connection error, with its result code.)
    if (code.isEmpty() && error.type() == QSqlError::ConnectionError)
        return DbFailureKind::ConnectionLost;
    return DbFailureKind::Other;
}

QString operatorText(DbFailureKind kind)
{
    switch (kind) {
    case DbFailureKind::ConnectionLost:
        return QString::fromUtf8("No hay conexión con la base de datos (se reinició, se detuvo o se cortó la "
                                 "comunicación): vuelva a intentarlo en unos momentos y, si sigue fallando, avise "
                                 "al administrador de la base de datos.");
    case DbFailureKind::LockTimeout:
        return QString::fromUtf8("La base de datos no respondió a tiempo porque otra sesión tiene bloqueados los "
                                 "datos que se necesitaban: vuelva a intentarlo cuando ese otro trabajo termine.");
    case DbFailureKind::PermissionDenied:
        return QString::fromUtf8("El usuario con que el servidor entra a la base de datos no tiene permiso para esta "
                                 "operación: pida al administrador de la base de datos que le conceda los permisos "
                                 "de lectura y escritura de las tablas.");
    case DbFailureKind::DatabaseMissing:
        return QString::fromUtf8("La base de datos del servidor no existe o no está donde se configuró: revise la "
                                 "configuración del servidor o pida al administrador que la restaure.");
    case DbFailureKind::DiskFull:
        return QString::fromUtf8("La base de datos se quedó sin espacio en disco: libere espacio en el equipo de la "
                                 "base de datos y vuelva a intentarlo.");
    case DbFailureKind::Busy:
        return QString::fromUtf8("La base de datos está ocupada por otro proceso o no admite más conexiones: espere "
                                 "unos momentos y vuelva a intentarlo.");
    case DbFailureKind::ReadOnly:
        return QString::fromUtf8("La base de datos solo admite lecturas (por ejemplo, un servidor de respaldo tras un "
                                 "cambio de servidor principal): vuelva a intentarlo en unos momentos y, si sigue "
                                 "así, avise al administrador de la base de datos.");
    case DbFailureKind::Other: break;
    }
    return QString::fromUtf8("La base de datos rechazó la operación: el detalle quedó en el registro del servidor; "
                             "avise al administrador.");
}

QString failureLogLine(const QString &context, DbFailureKind kind, const QSqlError &error, const QString &statement)
{
    QString driver = error.databaseText().trimmed();
    const QString driverOwn = error.driverText().trimmed();
    if (!driverOwn.isEmpty() && !driver.contains(driverOwn))
        driver = driver.isEmpty() ? driverOwn : driver + " / " + driverOwn;
    const QString code = error.nativeErrorCode().trimmed();
    QString line = QString("Error de base de datos (%1): %2: código %3: %4")
                       .arg(QLatin1String(kindName(kind)), remote::clientText(context, LoggedChars),
                            code.isEmpty() ? QString("-") : remote::clientText(code),
                            remote::clientText(driver, LoggedChars));
    if (!statement.isEmpty())
        line += " [sentencia: " + remote::clientText(statement.simplified(), LoggedChars) + "]";
    return line;
}

DbFailureKind logFailure(const QString &context, const QSqlError &error, const QString &statement, const QString &sqliteFile)
{
    const DbFailureKind kind = classify(error, sqliteFile);
    qCWarning(lcDatabase).noquote() << failureLogLine(context, kind, error, statement);
    metrics().databaseError(kind);
    return kind;
}

void raiseFailure(const QString &context, const QSqlError &error, const QString &statement, const QString &sqliteFile)
{
    throw DatabaseFailure(logFailure(context, error, statement, sqliteFile), context, statement);
}

} // namespace server
