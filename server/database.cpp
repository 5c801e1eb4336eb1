#include "server/database.h"

#include "server/dbfailure.h"

#include "platform/rtl/exception.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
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

[[noreturn]] void fail(const QSqlDatabase &db, const QString &context, const QSqlError &error,
                       const QString &statement = {})
{
    raiseFailure(context, error, statement, sqliteFile(db));
}

void run(QSqlDatabase &db, const QString &sql, const QString &context)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        fail(db, context, query.lastError(), sql);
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
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString name = url.path().mid(1);
    if (!url.isValid() || (scheme != "postgresql" && scheme != "postgres") || url.host().isEmpty()
        || name.isEmpty() || name.contains('/'))
        throw rtl::EDatabaseError(
            "La dirección de la base de datos no es válida; se espera postgresql://usuario@servidor:puerto/base");
    DatabaseConfig config;
    config.dialect = Dialect::Postgres;
    config.host = url.host();
    config.port = url.port(5432);
    config.user = url.userName();
    config.password = url.password();
    config.databaseName = name;
    return config;
}

QString DatabaseConfig::describe() const
{
    if (dialect == Dialect::Sqlite)
        return "SQLite " + path;
    return QString("PostgreSQL %1@%2:%3/%4").arg(user, host).arg(port).arg(databaseName);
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

QSqlDatabase Database::open(QThreadStorage<Holder *> &holders, const QString &role)
{
    if (Holder *holder = holders.localData()) {
        QSqlDatabase db = QSqlDatabase::database(holder->name, false);
        if (db.isOpen())
            return db;
        holders.setLocalData(nullptr);
    }
    const QString name =
        m_prefix + role + QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
    if (QSqlDatabase::contains(name)) // left by an earlier thread at the same address
        QSqlDatabase::removeDatabase(name);
    const QString context = "No se pudo abrir la base de datos " + m_config.describe();
    QSqlDatabase db;
    if (m_config.dialect == Dialect::Sqlite) {
        db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(m_config.path);
        // Writers from other connections wait instead of failing at once.
        db.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(m_config.lockTimeoutMs));
    } else {
        db = QSqlDatabase::addDatabase("QPSQL", name);
        db.setHostName(m_config.host);
        db.setPort(m_config.port);
        db.setUserName(m_config.user);
        db.setPassword(m_config.password);
        db.setDatabaseName(m_config.databaseName);
        db.setConnectOptions("connect_timeout=10;application_name=qnmactva-server");
    }
    auto *holder = new Holder{name};
    holders.setLocalData(holder);
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        holders.setLocalData(nullptr);
        raiseFailure(context, error, {}, m_config.dialect == Dialect::Sqlite ? m_config.path : QString());
    }
    if (m_config.dialect == Dialect::Sqlite) {
        // WAL lets the monitor's connection read the process record while a run writes; NORMAL
        // synchronisation stays crash-safe for the process in WAL mode.
        run(db, "PRAGMA journal_mode=WAL", context);
        run(db, "PRAGMA synchronous=NORMAL", context);
        run(db, "PRAGMA foreign_keys=ON", context);
        // Large selections read through the operating system's page cache, shared by every
        // connection, instead of each connection's own small cache.
        run(db, "PRAGMA mmap_size=268435456", context);
        run(db, "PRAGMA cache_size=-16384", context);
    } else {
        run(db, "SET client_min_messages = warning", context);
        run(db, QString("SET lock_timeout = %1").arg(m_config.lockTimeoutMs), context);
    }
    return db;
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

QSqlQuery execute(QSqlDatabase &db, const QString &sql, std::initializer_list<QVariant> values,
                  const QString &context)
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
    } else if (!m_db.transaction()) {
        fail(m_db, m_context, m_db.lastError(), "BEGIN");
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
