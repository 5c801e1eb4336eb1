// Output-file sequencing: a free name for an output file, numbered or random, and whether an
// existing file is held by another program.
//
// Windows answers "held" by refusing an open with no sharing, and it refuses it also when the same
// process has the file open. Here an exclusive open is, in order:
// - the name must be a regular file (a FIFO, a device, a folder is no output file and is never
//   opened, so nothing can block on it) with a write permission bit (a read-only file refuses an
//   open for writing even to the superuser on Windows);
// - no descriptor of this process may be open on it (the library's own text files, any QFile);
// - open the existing file (never creating it, without blocking) and take, without waiting, an
//   exclusive flock lock and an exclusive open-file-description (OFD) record lock over the whole
//   file. Whoever holds either kind of lock, shared or exclusive (flock, lockf, fcntl, the
//   library's text files), makes the open fail. OFD locks are used rather than classic fcntl
//   locks because closing a descriptor drops every classic lock the process holds on the file,
//   which would release the locks of the process's own other users of it.

#include "UGnLibre/data/gnlibredatos.h"

#include "platform/rtl/exception.h"

#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files this process has open (device and inode of every descriptor, found through
// /proc/self/fd), read once per search on its first existing candidate: one fstat per descriptor,
// which the process's descriptor limit bounds, and a lookup per candidate after that.
class DescriptoresPropios {
public:
    bool abierto(const struct stat &archivo)
    {
        if (!m_leidos)
            leer();
        return m_archivos.contains({archivo.st_dev, archivo.st_ino});
    }

private:
    void leer()
    {
        m_leidos = true;
        DIR *carpeta = ::opendir("/proc/self/fd");
        if (!carpeta)
            return;
        const int propio = ::dirfd(carpeta);
        while (const dirent *entrada = ::readdir(carpeta)) {
            char *fin = nullptr;
            const long fd = std::strtol(entrada->d_name, &fin, 10);
            if (fin == entrada->d_name || *fin != '\0' || fd == propio)
                continue;
            struct stat estado = {};
            if (::fstat(static_cast<int>(fd), &estado) == 0)
                m_archivos.insert({estado.st_dev, estado.st_ino});
        }
        ::closedir(carpeta);
    }

    bool m_leidos = false;
    std::set<std::pair<dev_t, ino_t>> m_archivos;
};

// Opens an existing file with no sharing, closes it at once and tells whether that worked.
bool abreExclusivo(const QString &ruta, int modo, DescriptoresPropios &propios)
{
    const QByteArray local = QFile::encodeName(ruta);
    struct stat estado = {};
    if (::stat(local.constData(), &estado) != 0 || !S_ISREG(estado.st_mode))
        return false;
    if ((estado.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false; // read-only; open(2) would let root through
    if (propios.abierto(estado))
        return false;
    const int fd = ::open(local.constData(), modo | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // The name may have been replaced by something else since it was looked at.
    struct stat abierto = {};
    bool libre = ::fstat(fd, &abierto) == 0 && S_ISREG(abierto.st_mode) && abierto.st_dev == estado.st_dev
                 && abierto.st_ino == estado.st_ino;
    libre = libre && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (libre) {
        struct flock bloqueo = {};
        bloqueo.l_type = F_WRLCK;
        bloqueo.l_whence = SEEK_SET;
        bloqueo.l_start = 0;
        bloqueo.l_len = 0; // the whole file
        libre = ::fcntl(fd, F_OFD_SETLK, &bloqueo) == 0;
    }
    ::close(fd); // releases both locks
    return libre;
}

bool existe(const QString &ruta)
{
    // A dangling link or a folder is no output file the caller could reuse, but the name is taken.
    const QFileInfo info(ruta);
    return info.exists() || info.isSymLink();
}

QString candidato(const QString &directorio, const QString &base, int numero, const QString &extension)
{
    return QStringLiteral("%1%2_%3%4").arg(directorio, base, QString::asprintf("%.3d", numero), extension);
}

// The process's random generator. Seeded from the clock at every call of the random overload, as
// the original does; the draws of one call come from that seed.
std::mt19937 &generador()
{
    static std::mt19937 motor;
    return motor;
}

QString nombreAleatorio(const QString &base, const QString &extension, int numero)
{
    return base + QString::asprintf("%03d", numero) + u'.' + extension;
}

bool enUso(const QString &ruta, DescriptoresPropios &propios)
{
    return existe(ruta) && !abreExclusivo(ruta, O_RDWR, propios);
}

} // namespace

bool TGnLibreDatos::ArchivoenUso(const QString &pStFileName)
{
    DescriptoresPropios propios;
    return enUso(pStFileName, propios);
}

QString TGnLibreDatos::GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist)
{
    const int barra = pStFileName.lastIndexOf(u'/');
    const QString directorio = pStFileName.left(barra + 1); // keeps its separator
    const QString archivo = pStFileName.mid(barra + 1);
    const int punto = archivo.lastIndexOf(u'.');
    const QString extension = punto >= 0 ? archivo.mid(punto) : QString();
    const QString base = punto >= 0 ? archivo.left(punto) : archivo;

    // The counter is 16-bit signed: beyond 32767 there is no number left to try.
    DescriptoresPropios propios;
    for (int numero = 1; numero <= 32767; ++numero) {
        const QString nombre = candidato(directorio, base, numero, extension);
        if (!existe(nombre))
            return nombre;
        if (pBoUseExist && !enUso(nombre, propios))
            return nombre;
    }
    throw rtl::EInOutError(QStringLiteral("No queda un nombre libre para el archivo %1").arg(pStFileName));
}

void TGnLibreDatos::GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt, QString &pStArchivoError)
{
    std::mt19937 &motor = generador();
    motor.seed(static_cast<std::mt19937::result_type>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> cien(0, 99);

    // All 100 names can be taken and held; once each has been tried there is no answer to find.
    bool probado[100] = {};
    int probados = 0;
    DescriptoresPropios propios;
    for (;;) {
        const int numero = cien(motor);
        pStArchivoError = nombreAleatorio(pStFileName, pStFileExt, numero);
        if (!existe(pStArchivoError) || abreExclusivo(pStArchivoError, O_WRONLY, propios))
            return;
        if (!probado[numero]) {
            probado[numero] = true;
            if (++probados == 100)
                throw rtl::EInOutError(
                    QStringLiteral("No queda un nombre libre para el archivo %1###.%2").arg(pStFileName, pStFileExt));
        }
    }
}
