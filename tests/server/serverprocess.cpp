#include "serverprocess.h"

#include "runcheck.h"

#include "server/identity.h"

#include "platform/remote/connection.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

namespace servertest {

QStringList databaseArgs(const server::DatabaseConfig &config)
{
    if (config.dialect == server::Dialect::Sqlite)
        return {"--db", config.path};
    return {"--db-url",
            QString("postgresql://%1@%2:%3/%4").arg(config.user, config.host).arg(config.port).arg(config.databaseName)};
}

void openClassic(remote::TRemoteConnection &c, const QString &registry)
{
    c.setRegistryPath(registry);
    c.setServerGUID(QLatin1String(server::ClassicClassId));
    c.setServerName(QLatin1String(server::ClassicProgramId));
    c.Open();
}

void openNetEdition(remote::TRemoteConnection &c, const QString &registry)
{
    c.setRegistryPath(registry);
    c.setServerGUID(QLatin1String(server::NetClassId));
    c.setServerName(QLatin1String(server::NetProgramId));
    c.setPublicKeyToken(QLatin1String(server::NetPublicKeyToken));
    // The identity must be set before Open; Set_Appserver is a remote call and needs the open
    // connection.
    c.Open();
    QVector<rtl::Variant> appserver{rtl::Variant("TCP"), rtl::Variant("127.0.0.1")};
    c.call("Set_Appserver", appserver);
}

ServerProcess::~ServerProcess()
{
    kill();
}

QString ServerProcess::start(const QStringList &args, const QString &registry, const QStringList &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QANTOR_REGISTRY", registry);
    // Only the first '=' separates, so A=b=c sets A to "b=c".
    for (const QString &entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    m_process.setProcessEnvironment(env);
    m_process.start(QNMACTVA_SERVER, QStringList{"--listen", "127.0.0.1:0"} + args);
    if (!m_process.waitForStarted(10'000))
        return "no arrancó: " + m_process.errorString();
    // Seeding and the first hashes come before the listening line.
    QByteArray line;
    // The 60 seconds apply to each wait, not to the whole start. A server that exits early also
    // ends the loop, and its error output is then returned.
    while (!line.endsWith('\n') && m_process.waitForReadyRead(60'000))
        line += m_process.readAllStandardOutput();
    const QRegularExpressionMatch m = QRegularExpression("^listening 127\\.0\\.0\\.1:(\\d+)\n$").match(line);
    if (!m.hasMatch())
        return QString::fromUtf8(line + m_process.readAllStandardError());
    // toUShort gives 0 for a number above 65535, which the next line reports.
    m_port = m.captured(1).toUShort();
    return m_port != 0 ? QString() : QString("puerto 0");
}

void ServerProcess::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
}

bool ServerProcess::terminate(int timeoutMs)
{
    m_process.terminate();
    return m_process.waitForFinished(timeoutMs);
}

Client::Client(const QString &registry, const QString &password, int company)
{
    openClassic(connection, registry);
    QVector<rtl::Variant> args = loginArgs(password, company);
    if (connection.call("ProgramLogin", args).toInt() != 0)
        throw std::runtime_error("login refused: " + rtl::VarToStr(args[2]).toStdString());
}

BackgroundRun::BackgroundRun(const QString &registry, const QString &password, int runNumber, int company)
    : m_thread([this, registry, password, runNumber, company] {
          Apartment apartment;
          try {
              Client worker(registry, password, company);
              QVector<rtl::Variant> args = procesarArgs(mayRun(), runNumber, company);
              result = worker.connection.call("Procesar", args).toInt();
              text = rtl::VarToStr(args[2]);
          } catch (const remote::EConnectionError &e) {
              connectionFailed = true;
              failure = e.message();
          } catch (const std::exception &e) {
              failure = QString::fromUtf8(e.what());
          }
          done = true;
      })
{
}

void BackgroundRun::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void RealServerTest::SetUp()
{
    if (!available(GetParam()))
        GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
    fresh = std::make_unique<FreshDatabase>(GetParam());
    registry = dir.filePath("registry.ini");
    password = demoPassword(GetParam());
}

QStringList RealServerTest::serverArgs(const QStringList &extra) const
{
    return QStringList{"--register"} + databaseArgs(fresh->config) + extra;
}

QString RealServerTest::startServer(ServerProcess &server, const QStringList &extra, const QString &registryFile)
{
    return server.start(serverArgs(extra), registryFile.isEmpty() ? registry : dir.filePath(registryFile));
}

} // namespace servertest
