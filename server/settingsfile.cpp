/*
 * Keeps the demonstration login in an INI file, under the user's generic configuration folder by
 * default. The reader and the writer share the group "Demo" and its four keys, so a key renamed in
 * one must be renamed in the other. Reading tolerates a missing file, while a failed write throws
 * rtl::EInOutError with the system's error text.
 */
#include "server/settingsfile.h"

#include "platform/rtl/exception.h"

#include <QDir>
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

void writeDemoLogin(const QString &path, const DemoLogin &login)
{
    // Reads errno when called, so nothing that may change errno should come between the failed
    // call and this.
    const auto fail = [&](const QString &what) {
        throw rtl::EInOutError(QString("No se pudo escribir el archivo de configuración %1: %2 (%3)")
                                   .arg(path, what, QString::fromLocal8Bit(std::strerror(errno))));
    };
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().exists(folder)) {
        // Only a folder created here is narrowed to its owner; an existing one keeps its mode.
        if (!QDir().mkpath(folder))
            fail("no se pudo crear la carpeta");
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QByteArray text = QString("; Inicio de sesión de demostración de qnmactva-server.\n"
                                    "; Este archivo contiene una clave: solo su dueño puede leerlo.\n"
                                    "[Demo]\nUsuario=%1\nClave=%2\nEmpresa=%3\nPrograma=%4\n")
                                .arg(login.user, login.password)
                                .arg(login.company)
                                .arg(login.program)
                                .toUtf8();
    // Written beside the target under a temporary name created 0600 from the start, then renamed:
    // the file never exists with wider rights or with part of its text.
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // The same folder keeps the rename within one file system, and the process id keeps two
    // servers' temporaries apart.
    const QByteArray temporary = target + ".tmp-" + QByteArray::number(::getpid());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail("no se pudo crear");
    bool ok = ::fchmod(fd, 0600) == 0; // O_CREAT obeys the umask; an old temporary kept its mode
    // A write may take only part: of 120 bytes, if 50 go first, the next pass offers 70 from
    // offset 50.
    for (qsizetype done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // The data reaches the disk before the rename exposes it under the final name.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so the descriptor is released even after a failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        // unlink may overwrite errno, which fail still has to report.
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        fail("error de escritura");
    }
}

} // namespace server
