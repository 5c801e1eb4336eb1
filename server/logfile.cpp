#include "server/logfile.h"

#include "platform/rtl/exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace server {

namespace {

struct LogFile {
    std::mutex mutex;
    QFile file;
    QString path;
    qint64 maxBytes = 0;
    int keep = 0;

    bool open()
    {
        file.setFileName(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }

    // The current file becomes FILE.1, the older ones move one number up, the oldest goes.
    void rotate()
    {
        file.close();
        QFile::remove(QString("%1.%2").arg(path).arg(keep));
        for (int n = keep - 1; n >= 1; --n)
            QFile::rename(QString("%1.%2").arg(path).arg(n), QString("%1.%2").arg(path).arg(n + 1));
        if (keep > 0)
            QFile::rename(path, path + ".1");
        else
            QFile::remove(path);
        open();
    }

    void write(const QByteArray &line)
    {
        std::lock_guard lock(mutex);
        if (file.isOpen() && file.size() > 0 && file.size() + line.size() > maxBytes)
            rotate();
        if (!file.isOpen() || file.write(line) != line.size()) {
            // The disk is full or the file went: the line goes to standard error rather than nowhere.
            std::fputs(line.constData(), stderr);
            return;
        }
        file.flush();
    }
};

LogFile &logFile()
{
    static LogFile *log = new LogFile; // outlives every thread that may still log at exit
    return *log;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray line = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz ").toUtf8();
    line += qFormatLogMessage(type, context, message).toUtf8();
    line += '\n';
    logFile().write(line);
}

} // namespace

void installLogFile(const QString &path, qint64 maxBytes, int keep)
{
    LogFile &log = logFile();
    {
        std::lock_guard lock(log.mutex);
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir(folder).exists()) {
            if (!QDir().mkpath(folder))
                throw rtl::Exception(QString::fromUtf8("No se pudo crear la carpeta del registro %1.").arg(folder));
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        log.path = path;
        log.maxBytes = std::max<qint64>(1, maxBytes);
        log.keep = std::max(0, keep);
        if (!log.open())
            throw rtl::Exception(
                QString::fromUtf8("No se pudo abrir el archivo de registro %1: %2").arg(path, log.file.errorString()));
    }
    qInstallMessageHandler(handler);
}

} // namespace server
