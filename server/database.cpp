#include "server/database.h"

#include "server/dbfailure.h"
#include "server/metrics.h"

#include "platform/rtl/exception.h"
#include "platform/sql/sessionstate.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

namespace {

QAtomicInt g_instances;

} // namespace

QString driverText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text;
}

namespace {

// The file of a SQLite connection, which tells a database moved away from a refused write.
QString sqliteFile(const QSqlDatabase &db)
{
    return db.driverName() == QLatin1String("QSQLITE") ? db.databaseName() : QString();
}

// A session the driver found gone before the statement leaves no error of its own: the driver's
// last words then stand for it (sql::statementError).
[[noreturn]] void fail(const QSqlDatabase &db, const QString &context, const QSqlError &error, const QString &statement = {})
{
    raiseFailure(context, sql::statementError(db, error), statement, sqliteFile(db));
}

// The statements a session runs once opened, kept on the driver so that a session opened again
// after it was lost gets them too.
const char *const SessionStatementsProperty = "qnmactvaSessionStatements";

void openSession(QSqlDatabase &db, const QString &context)
{
    if (!db.open())
        fail(db, context, db.lastError());
    for (const QString &statement : db.driver()->property(SessionStatementsProperty).toStringList()) {
        QSqlQuery query(db);
        if (!query.exec(statement))
            fail(db, context, query.lastError(), statement);
    }
}

} // namespace

DatabaseConfig DatabaseConfig::sqlite(const QString &path)
{
    DatabaseConfig config;
    config.dialect = Dialect::Sqlite;
    config.path = path;
    return config;
}

DatabaseConfig DatabaseConfig::fromUrl(const QString &text)
{
    const QString expected =
        "La dirección de la base de datos no es válida; se espera postgresql://usuario@servidor:puerto/base, con "
        "varios servidores separados por comas y ?target_session_attrs=read-write para seguir al principal";
    // postgresql://[user[:password]@]host[:port][,host[:port]...]/database[?target_session_attrs=...]
    static const QRegularExpression form("^(?:postgres|postgresql)://(?:([^@/?]*)@)?([^@/?]+)/([^/?]+)(?:\\?(.*))?$",
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression hostForm("^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9._-]+))(?::([0-9]{1,5}))?$");
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        throw rtl::EDatabaseError(expected);
    DatabaseConfig config;
    config.dialect = Dialect::Postgres;
    const QString userInfo = m.captured(1);
    const qsizetype colon = userInfo.indexOf(':');
    config.user = QUrl::fromPercentEncoding(userInfo.left(colon).toUtf8());
    if (colon >= 0)
        config.password = QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
    for (const QString &entry : m.captured(2).split(',')) {
        const QRegularExpressionMatch h = hostForm.match(entry);
        const int port = h.captured(3).isEmpty() ? 5432 : h.captured(3).toInt();
        if (!h.hasMatch() || port < 1 || port > 65535)
            throw rtl::EDatabaseError(expected);
        const Host where{h.captured(1).isEmpty() ? h.captured(2) : h.captured(1), port};
        if (config.host.isEmpty()) {
            config.host = where.name;
            config.port = where.port;
        } else {
            config.moreHosts.append(where);
        }
    }
    config.databaseName = QUrl::fromPercentEncoding(m.captured(3).toUtf8());
    for (const QString &pair : m.captured(4).split('&', Qt::SkipEmptyParts)) {
        const QString key = pair.section('=', 0, 0), value = pair.section('=', 1);
        static const QStringList attrs{"any", "read-write", "read-only", "primary", "standby", "prefer-standby"};
        if (key != "target_session_attrs")
            throw rtl::EDatabaseError(QString("La dirección de la base de datos lleva el parámetro «%1», que el "
                                              "servidor no admite; solo admite target_session_attrs.")
                                          .arg(key));
        if (!attrs.contains(value))
            throw rtl::EDatabaseError(
                QString("target_session_attrs=%1 no es válido; use uno de: %2.").arg(value, attrs.join(", ")));
        config.targetSessionAttrs = value;
    }
    return config;
}

QString DatabaseConfig::describe() const
{
    if (dialect == Dialect::Sqlite)
        return "SQLite " + path;
    QStringList where{QString("%1:%2").arg(host).arg(port)};
    for (const Host &h : moreHosts)
        where << QString("%1:%2").arg(h.name).arg(h.port);
    return QString("PostgreSQL %1@%2/%3").arg(user, where.join(','), databaseName);
}

namespace {

// A new SQLite file holds password hashes, salaries and names: it is created owner-only (0600), in
// folders created owner-only (0700). SQLite gives its journal files the mode of the database file.
// Existing files and folders keep the mode their owner chose.
void createPrivateFile(const QString &path)
{
    if (path.isEmpty() || path == ":memory:" || path.startsWith("file:") || QFileInfo::exists(path))
        return;
    const QString folder = QFileInfo(path).absolutePath();
    QStringList missing;
    for (QString dir = folder; !QFileInfo::exists(dir) && !QDir(dir).isRoot(); dir = QFileInfo(dir).absolutePath())
        missing.prepend(dir);
    for (const QString &dir : std::as_const(missing))
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
            throw rtl::EDatabaseError(QString("No se pudo crear la carpeta %1 de la base de datos: %2")
                                          .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
        throw rtl::EDatabaseError(QString("No se pudo crear el archivo %1 de la base de datos: %2")
                                      .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (fd >= 0)
        ::close(fd);
}

} // namespace

Database::Database(DatabaseConfig config)
    : m_config(std::move(config)), m_prefix(QString("qnmactva-%1-").arg(g_instances.fetchAndAddRelaxed(1)))
{
    if (m_config.dialect == Dialect::Sqlite)
        createPrivateFile(m_config.path);
}

Database::~Database()
{
    // Other threads' connections go when their threads end; this thread's goes now.
    releaseConnection();
}

Database::Holder::~Holder()
{
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void Database::releaseConnection()
{
    // Setting null deletes the holder, which removes the connection.
    if (m_readers.hasLocalData())
        m_readers.setLocalData(nullptr);
    if (m_holders.hasLocalData())
        m_holders.setLocalData(nullptr);
}

QSqlDatabase Database::connection()
{
    return open(m_holders, QString());
}

QSqlDatabase Database::readerConnection()
{
    return open(m_readers, "r");
}

void reopenSession(QSqlDatabase &db, const QString &context)
{
    db.close();
    openSession(db, context);
    metrics().databaseReconnected();
}

QStringList Database::sessionStatements(const QString &role) const
{
    if (m_config.dialect == Dialect::Sqlite)
        // WAL lets the monitor's connection read the process record while a run writes; NORMAL
        // synchronisation stays crash-safe for the process in WAL mode. Every client session has a
        // connection, so each keeps little of its own: a 2 MiB page cache, which also bounds what a
        // sort keeps before it spills to a temporary file, and no mapping of the file (each
        // connection's mapping counts in full in the server's resident memory: twenty sessions
        // reading a 120 MB file showed 2.3 GB; a run maps it while it goes, MappedReads).
        return {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                "PRAGMA mmap_size=0", "PRAGMA cache_size=-2048"};
    QStringList statements{"SET client_min_messages = warning",
                           QString("SET lock_timeout = %1").arg(m_config.lockTimeoutMs)};
    // The reader carries a run's selection stream, as long as the run: no limit but the locks'.
    if (role.isEmpty())
        statements << QString("SET statement_timeout = %1").arg(m_config.readTimeoutMs);
    return statements;
}

QSqlDatabase Database::open(QThreadStorage<Holder *> &holders, const QString &role)
{
    const QString context = "No se pudo abrir la base de datos " + m_config.describe();
    if (Holder *holder = holders.localData()) {
        QSqlDatabase db = QSqlDatabase::database(holder->name, false);
        if (db.isOpen() && !sql::sessionLost(db))
            return db;
        if (db.isValid()) {
            // A new session under the same connection, so every handle this thread holds goes on.
            reopenSession(db, context);
            return db;
        }
        holders.setLocalData(nullptr);
    }
    const QString name = m_prefix + role + QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
    if (QSqlDatabase::contains(name)) // left by an earlier thread at the same address
        QSqlDatabase::removeDatabase(name);
    QSqlDatabase db;
    if (m_config.dialect == Dialect::Sqlite) {
        db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(m_config.path);
        // Writers from other connections wait up to the lock limit instead of failing at once.
        db.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(m_config.lockTimeoutMs));
    } else {
        db = QSqlDatabase::addDatabase("QPSQL", name);
        db.setUserName(m_config.user);
        db.setPassword(m_config.password);
        db.setDatabaseName(m_config.databaseName);
        QString options = "connect_timeout=10;application_name=qnmactva-server";
        if (m_config.moreHosts.isEmpty()) {
            db.setHostName(m_config.host);
            db.setPort(m_config.port);
        } else {
            // libpq's lists: the hosts and, in the same order, their ports.
            QStringList hosts{m_config.host}, ports{QString::number(m_config.port)};
            for (const DatabaseConfig::Host &h : m_config.moreHosts) {
                hosts << h.name;
                ports << QString::number(h.port);
            }
            db.setHostName(hosts.join(','));
            options += ";port=" + ports.join(',');
        }
        if (!m_config.targetSessionAttrs.isEmpty())
            options += ";target_session_attrs=" + m_config.targetSessionAttrs;
        db.setConnectOptions(options);
    }
    db.driver()->setProperty(SessionStatementsProperty, sessionStatements(role));
    auto *holder = new Holder{name};
    holders.setLocalData(holder);
    try {
        openSession(db, context);
    } catch (const rtl::Exception &) {
        db = QSqlDatabase();
        holders.setLocalData(nullptr);
        throw;
    }
    return db;
}

MappedReads::MappedReads(Database &database)
{
    if (database.dialect() != Dialect::Sqlite)
        return;
    m_db = database.connection();
    QSqlQuery(m_db).exec("PRAGMA mmap_size=268435456");
}

MappedReads::~MappedReads()
{
    if (m_db.isValid() && m_db.isOpen())
        QSqlQuery(m_db).exec("PRAGMA mmap_size=0");
}

QString blobType(Dialect dialect)
{
    return dialect == Dialect::Sqlite ? "BLOB" : "BYTEA";
}

QSqlQuery execute(QSqlDatabase &db, const QString &sql, const QVariantList &values, const QString &context)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        fail(db, context, query.lastError(), sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec())
        fail(db, context, query.lastError(), sql);
    return query;
}

QSqlQuery execute(QSqlDatabase &db, const QString &sql, std::initializer_list<QVariant> values, const QString &context)
{
    return execute(db, sql, QVariantList(values), context);
}

Transaction::Transaction(QSqlDatabase &db, const QString &context) : m_db(db), m_context(context)
{
    if (m_db.driverName() == "QSQLITE") {
        // IMMEDIATE takes the write lock at once, waiting through the busy timeout; a deferred
        // transaction that reads first could fail with SQLITE_BUSY when it later writes.
        QSqlQuery begin(m_db);
        if (!begin.exec("BEGIN IMMEDIATE"))
            fail(m_db, m_context, begin.lastError(), "BEGIN IMMEDIATE");
    } else {
        // A write may run long (a run's piece); what it may not do is wait long on a lock. One
        // round trip (the simple query protocol takes both); Qt's PostgreSQL driver keeps no state
        // of its own about the transaction, so commit() and rollback() end it as usual.
        const QString begin = "BEGIN; SET LOCAL statement_timeout = 0";
        QSqlQuery query(m_db);
        if (!query.exec(begin)) {
            const QSqlError error = query.lastError();
            QSqlQuery(m_db).exec("ROLLBACK");
            fail(m_db, m_context, error, begin);
        }
    }
    m_open = true;
}

Transaction::~Transaction()
{
    if (m_open)
        m_db.rollback();
}

void Transaction::commit()
{
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        m_open = false;
        fail(m_db, m_context, error, "COMMIT");
    }
    m_open = false;
}

} // namespace server
