#include "serverprocess.h"

#include "platform/remote/registry.h"
#include "platform/rtl/inifile.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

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

} // namespace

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

    QProcess seed;
    if (options.seeder.isEmpty())
        seed.start(executable, {QStringLiteral("--seed-demo"), QStringLiteral("--db"), m_databasePath,
                                QStringLiteral("--settings"), m_settingsPath});
    else
        seed.start(options.seeder, QStringList{m_databasePath, m_settingsPath} + options.seederArguments);
    if (!seed.waitForFinished(SeedTimeoutMs) || seed.exitStatus() != QProcess::NormalExit || seed.exitCode() != 0) {
        m_error = (options.seeder.isEmpty() ? QStringLiteral("--seed-demo") : options.seeder)
            + QStringLiteral(" falló: ") + QString::fromUtf8(seed.readAllStandardError());
        return;
    }
    const rtl::TIniFile settings(m_settingsPath);
    m_user = settings.ReadString(QStringLiteral("Demo"), QStringLiteral("Usuario"), QString());
    m_password = settings.ReadString(QStringLiteral("Demo"), QStringLiteral("Clave"), QString());
    m_company = settings.ReadInteger(QStringLiteral("Demo"), QStringLiteral("Empresa"), 0);

    m_executable = executable;
    m_serverArguments = options.serverArguments;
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
    m_process->start(m_executable, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                                               QStringLiteral("--db"), m_databasePath, QStringLiteral("--settings"),
                                               m_settingsPath}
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
    return m_process->waitForFinished(timeoutMs) || !running();
}

bool ServerProcess::restart()
{
    if (running() || !m_port)
        return running();
    return startServer(m_port) == m_port;
}

ServerProcess::~ServerProcess()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(StopTimeoutMs))
            m_process->kill();
        m_process->waitForFinished(StopTimeoutMs);
    }
}

QString ServerProcess::endpoint() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

namespace {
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

void ServerProcess::stopShared()
{
    sharedInstance().reset();
}
