#include "server/settingsfile.h"

#include "platform/rtl/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

QString defaultSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/qantor/qnmactva-server.ini";
}

DemoLogin readDemoLogin(const QString &path)
{
    DemoLogin login;
    if (!QFileInfo::exists(path))
        return login;
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup("Demo");
    login.user = settings.value("Usuario").toString();
    login.password = settings.value("Clave").toString();
    login.company = settings.value("Empresa").toInt();
    login.program = settings.value("Programa").toString();
    return login;
}

namespace {

constexpr qint64 kMaxSettingsFileSize = 1 << 20;

const char kDemoComment[] = "; Inicio de sesión de demostración de qnmactva-server.\n"
                            "; Este archivo contiene una clave: solo su dueño puede leerlo.\n";

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw rtl::EInOutError(
            QString::fromUtf8("No se pudo leer el archivo de configuración %1: %2").arg(path, file.errorString()));
    if (file.size() > kMaxSettingsFileSize)
        throw rtl::EInOutError(QString::fromUtf8("El archivo de configuración %1 ocupa más de 1 MiB; "
                                                 "no parece un archivo de configuración.")
                                   .arg(path));
    return file.read(kMaxSettingsFileSize);
}

// The section a line opens ("[Demo]" -> "Demo"), or a null string when it opens none.
QString sectionOf(const QString &trimmed)
{
    if (trimmed.size() >= 2 && trimmed.startsWith(u'[') && trimmed.endsWith(u']'))
        return trimmed.mid(1, trimmed.size() - 2).trimmed();
    return QString();
}

// The file's text without its [Demo] section and without the demo section's own comment.
QByteArray withoutDemoSection(const QByteArray &text)
{
    QByteArray kept;
    bool inDemo = false;
    for (const QByteArray &line : text.split('\n')) {
        const QString trimmed = QString::fromUtf8(line).trimmed();
        const QString section = sectionOf(trimmed);
        if (!section.isNull())
            inDemo = section.compare(QLatin1String(DemoSection), Qt::CaseInsensitive) == 0;
        const bool demoComment = line.trimmed().startsWith(';')
                                 && QByteArray(kDemoComment).split('\n').contains(line.trimmed());
        if (inDemo || demoComment)
            continue;
        kept += line + '\n';
    }
    while (kept.endsWith("\n\n") || kept == "\n")
        kept.chop(1);
    return kept;
}

} // namespace

SettingsText readSettingsText(const QString &path)
{
    SettingsText result;
    QString section;
    int number = 0;
    for (const QByteArray &raw : readWhole(path).split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (const QString opened = sectionOf(line); !opened.isNull()) {
            section = opened;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) {
            result.unreadableLines.append(number);
            continue;
        }
        result.entries.append({number, section, line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return result;
}

void writeDemoLogin(const QString &path, const DemoLogin &login)
{
    const auto fail = [&](const QString &what) {
        throw rtl::EInOutError(QString("No se pudo escribir el archivo de configuración %1: %2 (%3)")
                                   .arg(path, what, QString::fromLocal8Bit(std::strerror(errno))));
    };
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().exists(folder)) {
        if (!QDir().mkpath(folder))
            fail("no se pudo crear la carpeta");
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    QByteArray text = withoutDemoSection(readWhole(path));
    if (!text.isEmpty())
        text += '\n';
    text += QString::fromUtf8(kDemoComment).toUtf8()
            + QString("[Demo]\nUsuario=%1\nClave=%2\nEmpresa=%3\nPrograma=%4\n")
                  .arg(login.user, login.password)
                  .arg(login.company)
                  .arg(login.program)
                  .toUtf8();
    // Written beside the target under a temporary name created 0600 from the start, then renamed:
    // the file never exists with wider rights or with part of its text.
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray temporary = target + ".tmp-" + QByteArray::number(::getpid());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail("no se pudo crear");
    bool ok = ::fchmod(fd, 0600) == 0; // O_CREAT obeys the umask; an old temporary kept its mode
    for (qsizetype done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        fail("error de escritura");
    }
}

} // namespace server
