#include "serverprocess.h"

#include "platform/remote/registry.h"
#include "platform/rtl/inifile.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

#include <csignal>
#include <sys/types.h>

namespace {

// Identity of the classic server, under which the server answers the module's connections.
const QString ClassId = QStringLiteral("{61C78352-B54E-4765-9554-FD05FF88E4AC}");
const QString ProgramId = QStringLiteral("QNmActva.QNmActvaDmr");

// Generous bounds for a loaded machine; a healthy server needs a fraction of them.
constexpr int SeedTimeoutMs = 60000;
constexpr int ListenTimeoutMs = 30000;
constexpr int StopTimeoutMs = 15000;

// A statement on the PostgreSQL server of QANTOR_TEST_PG_URL, on a connection of its own; the
// driver's text, empty when it worked.
QString pgAdmin(const QString &sql)
{
    const QUrl url(qEnvironmentVariable("QANTOR_TEST_PG_URL"));
    const QString name = QStringLiteral("e2e-admin-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host());
        // 5432 applies when the URL names no port.
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        // The URL's path starts with a slash, which is not part of the database name.
        db.setDatabaseName(url.path().mid(1));
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(sql))
                error = query.lastError().text();
        }
        db.close();
    }
    // Qt wants no QSqlDatabase or QSqlQuery left on a connection when it is removed; the block
    // above has destroyed both by now.
    QSqlDatabase::removeDatabase(name);
    return error;
}

// Numbers the PostgreSQL databases of this process; with the process id it keeps names apart
// between test programs running at once.
QAtomicInt g_databases;

} // namespace

bool ServerProcess::postgresAvailable()
{
    return !qEnvironmentVariable("QANTOR_TEST_PG_URL").isEmpty();
}

ServerProcess::ServerProcess(const QString &executable) : ServerProcess(executable, Options{}) {}

ServerProcess::ServerProcess(const QString &executable, const Options &options)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no se pudo crear la carpeta temporal");
        return;
    }
    m_databasePath = m_dir.filePath(QStringLiteral("qnmactva.db"));
    m_settingsPath = m_dir.filePath(QStringLiteral("qnmactva-server.ini"));
    m_registryPath = m_dir.filePath(QStringLiteral("registry.ini"));
    m_postgres = options.postgres;
    QString databaseOption = QStringLiteral("--db");
    if (m_postgres) {
        if (!postgresAvailable()) {
            m_error = QStringLiteral("QANTOR_TEST_PG_URL no está definida");
            return;
        }
        m_pgName =
            QStringLiteral("qnm_e2e_%1_%2").arg(QCoreApplication::applicationPid()).arg(g_databases.fetchAndAddRelaxed(1));
        pgAdmin(QStringLiteral("DROP DATABASE IF EXISTS ") + m_pgName);
        if (const QString error = pgAdmin(QStringLiteral("CREATE DATABASE ") + m_pgName); !error.isEmpty()) {
            m_error = QStringLiteral("no se pudo crear la base PostgreSQL: ") + error;
            m_pgName.clear();
            return;
        }
        QString url = qEnvironmentVariable("QANTOR_TEST_PG_URL");
        m_databasePath = url.left(url.lastIndexOf(u'/') + 1) + m_pgName;
        databaseOption = QStringLiteral("--db-url");
    }

    QProcess seed;
    if (options.seeder.isEmpty())
        seed.start(executable, {QStringLiteral("--seed-demo"), databaseOption, m_databasePath, QStringLiteral("--settings"),
                                m_settingsPath});
    else
        seed.start(options.seeder, QStringList{m_databasePath, m_settingsPath} + options.seederArguments);
    if (!seed.waitForFinished(SeedTimeoutMs) || seed.exitStatus() != QProcess::NormalExit || seed.exitCode() != 0) {
        m_error = (options.seeder.isEmpty() ? QStringLiteral("--seed-demo") : options.seeder) + QStringLiteral(" falló: ")
                  + QString::fromUtf8(seed.readAllStandardError());
        return;
    }
    const rtl::TIniFile settings(m_settingsPath);
    m_user = settings.ReadString(QStringLiteral("Demo"), QStringLiteral("Usuario"), QString());
    m_password = settings.ReadString(QStringLiteral("Demo"), QStringLiteral("Clave"), QString());
    m_company = settings.ReadInteger(QStringLiteral("Demo"), QStringLiteral("Empresa"), 0);

    m_executable = executable;
    m_serverArguments = options.serverArguments;
    m_databaseOption = databaseOption;
    m_port = startServer(0);
    if (!m_port)
        return;

    remote::Registration registration;
    registration.classId = ClassId;
    registration.programId = ProgramId;
    registration.endpoint.host = QStringLiteral("127.0.0.1");
    registration.endpoint.port = m_port;
    remote::ObjectRegistry(m_registryPath).registerServer(registration);
    qputenv("QANTOR_REGISTRY", m_registryPath.toLocal8Bit());
}

quint16 ServerProcess::startServer(quint16 port)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(m_executable,
                     QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port), m_databaseOption,
                                 m_databasePath, QStringLiteral("--settings"), m_settingsPath}
                         + m_serverArguments);
    const QRegularExpression listening(QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+)$"));
    QDeadlineTimer deadline(ListenTimeoutMs);
    QByteArray line;
    while (!deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(int(deadline.remainingTime())))
            continue;
        line = m_process->readLine().trimmed();
        if (const auto match = listening.match(QString::fromUtf8(line)); match.hasMatch())
            return match.captured(1).toUShort();
    }
    m_error = QStringLiteral("el servidor no empezó a escuchar: ") + QString::fromUtf8(m_process->readAllStandardError());
    return 0;
}

bool ServerProcess::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool ServerProcess::stop(int signal, int timeoutMs)
{
    if (!running())
        return true;
    ::kill(pid_t(m_process->processId()), signal);
    // waitForFinished also returns false if the process had already ended, hence the second look
    // at its state.
    return m_process->waitForFinished(timeoutMs) || !running();
}

bool ServerProcess::restart()
{
    if (running() || !m_port)
        return running();
    // Reusing the port keeps endpoint() and the registry entry valid; the database is not seeded
    // again.
    return startServer(m_port) == m_port;
}

ServerProcess::~ServerProcess()
{
    // A polite termination comes first, and a kill only after the timeout.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(StopTimeoutMs))
            m_process->kill();
        m_process->waitForFinished(StopTimeoutMs);
    }
    // FORCE disconnects sessions still open on the database, which would otherwise make the drop
    // fail.
    if (!m_pgName.isEmpty())
        pgAdmin(QStringLiteral("DROP DATABASE IF EXISTS ") + m_pgName + QStringLiteral(" WITH (FORCE)"));
}

QString ServerProcess::endpoint() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

namespace {
// Returns the pointer by reference so that shared() can fill it and stopShared() can empty it.
std::unique_ptr<ServerProcess> &sharedInstance()
{
    static std::unique_ptr<ServerProcess> instance;
    return instance;
}
} // namespace

ServerProcess &ServerProcess::shared()
{
    if (!sharedInstance())
        sharedInstance() = std::make_unique<ServerProcess>(QStringLiteral(QNMACTVA_SERVER_PATH));
    return *sharedInstance();
}

// Runs the destructor now instead of at static destruction, after main. References obtained from
// shared() dangle afterwards; the next call to it builds and seeds a new server.
void ServerProcess::stopShared()
{
    sharedInstance().reset();
}
