#pragma once
// ServerProgram: a qnmactva-server process of a test's own, for what the shared end-to-end helper
// does not offer: the .NET edition (--bridge) listening on another loopback address, and a classic
// server that the test kills (SIGKILL, as a crash) in the middle of a run. Its stderr goes to a file
// (a pipe nobody reads could fill up and stall the server), and QANTOR_REGISTRY points at the
// test's own registry, which is where the bridge looks up the classic server Set_Appserver names.
//
//     ServerProgram bridge;
//     QString failure = bridge.start(QStringLiteral("127.0.0.2"), {"--bridge"}, registry, log);

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace thliqtest {

inline QString serverExecutable()
{
    return QStringLiteral(QNMACTVA_SERVER_PATH);
}

class ServerProgram {
public:
    ServerProgram() = default;
    ~ServerProgram() { kill(); }
    ServerProgram(const ServerProgram &) = delete;
    ServerProgram &operator=(const ServerProgram &) = delete;

    // Starts the program with "--listen HOST:0" and `args`, and waits for its listening line.
    // Empty text, or what went wrong.
    QString start(const QString &host, const QStringList &args, const QString &registry, const QString &logFile)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QANTOR_REGISTRY"), registry);
        m_process.setProcessEnvironment(env);
        m_process.setStandardErrorFile(logFile);
        m_logFile = logFile;
        m_process.start(serverExecutable(), QStringList{QStringLiteral("--listen"), host + QStringLiteral(":0")} + args);
        const QRegularExpression listening(QStringLiteral("^listening %1:(\\d+)$").arg(QRegularExpression::escape(host)));
        QDeadlineTimer deadline(kListenTimeoutMs);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
                continue;
            const QString line = QString::fromUtf8(m_process.readLine().trimmed());
            if (const auto match = listening.match(line); match.hasMatch()) {
                m_port = match.captured(1).toUShort();
                return QString();
            }
        }
        return QStringLiteral("el servidor no empezó a escuchar: ") + log();
    }

    quint16 port() const { return m_port; }

    // SIGKILL: no cleanup of any kind runs in the server.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }

    // What the server wrote to stderr so far, for a failure's explanation.
    QString log() const
    {
        QFile file(m_logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Creates the demo data in `database` and the demo login in `settings`, as --seed-demo does.
    static QString seedDemo(const QString &database, const QString &settings)
    {
        QProcess seed;
        seed.start(serverExecutable(), {QStringLiteral("--seed-demo"), QStringLiteral("--db"), database,
                                        QStringLiteral("--settings"), settings});
        if (!seed.waitForFinished(kSeedTimeoutMs) || seed.exitStatus() != QProcess::NormalExit || seed.exitCode() != 0)
            return QStringLiteral("--seed-demo falló: ") + QString::fromUtf8(seed.readAllStandardError());
        return QString();
    }

private:
    // Generous bounds for a loaded machine; a healthy server needs a fraction of them.
    static constexpr int kSeedTimeoutMs = 60000;
    static constexpr int kListenTimeoutMs = 30000;
    static constexpr int kStopTimeoutMs = 15000;

    QProcess m_process;
    QString m_logFile;
    quint16 m_port = 0;
};

} // namespace thliqtest
