#include "platform/sql/connection.h"

#include "platform/db/datapacket.h"
#include "platform/db/params.h"
#include "platform/rtl/exception.h"
#include "platform/sql/sqlbind_p.h"
#include "platform/sql/sqltext.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>

namespace sql {

namespace {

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

const Driver *findDriver(const QString &id)
{
    for (const Driver &d : Drivers)
        if (id.compare(QLatin1String(d.id), Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

} // namespace

TADConnection::TADConnection()
    : m_connectionName(QStringLiteral("qantor-sql-%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1))
{
}

TADConnection::~TADConnection()
{
    disconnect();
}

void TADConnection::setDriverName(const QString &driverId)
{
    if (driverId == m_driverName)
        return;
    disconnect();
    m_driverName = driverId;
}

QString TADConnection::Param(const QString &key) const
{
    for (const QString &line : m_params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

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
    return QStringLiteral("%1 %2@%3/%4").arg(id, Param(QStringLiteral("USER_NAME")), where, Param(QStringLiteral("DATABASE")));
}

void TADConnection::raiseError(const QSqlError &error, const QString &context) const
{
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

void TADConnection::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    if (connected)
        connect();
    else
        disconnect();
}

void TADConnection::checkThread() const
{
    if (m_connected && m_owner != std::this_thread::get_id())
        throw rtl::EDatabaseError(QStringLiteral("La conexión %1 pertenece a otro hilo").arg(describe()));
}

void TADConnection::connect()
{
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
    m_owner = std::this_thread::get_id();
    if (AfterConnect)
        AfterConnect(*this);
}

void TADConnection::disconnect()
{
    if (!m_connected)
        return;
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
    return QSqlDatabase::database(m_connectionName, false);
}

int TADConnection::ExecSQL(const QString &sql)
{
    return ExecSQL(sql, db::TParams());
}

int TADConnection::ExecSQL(const QString &sql, const db::TParams &params)
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    detail::execute(*this, query, sql, params);
    return query.numRowsAffected();
}

QVariant toQVariant(const rtl::Variant &value, int fieldType)
{
    return detail::toQVariant(value, static_cast<db::TFieldType>(fieldType));
}

} // namespace sql
