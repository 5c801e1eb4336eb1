#include "platform/rtl/textfile.h"

#include "platform/rtl/exception.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

TTextFile::~TTextFile() = default;

void TTextFile::AssignFile(const QString &fileName)
{
    m_file.close();
    m_fileName = fileName;
}

namespace {

[[noreturn]] void raiseOpenError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: throw EInOutError(QStringLiteral("File not found"));
    default: // EACCES, EPERM, EROFS, EISDIR, ENXIO (a FIFO without reader), a lock held by another
        throw EInOutError(QStringLiteral("File access denied"));
    }
}

// Takes both advisory locks without waiting; false when another opener holds a conflicting one.
bool lockWhole(int fd, bool exclusive)
{
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return false;
    struct flock record = {};
    record.l_type = exclusive ? F_WRLCK : F_RDLCK;
    record.l_whence = SEEK_SET;
    record.l_start = 0;
    record.l_len = 0; // the whole file, however long it grows
    return ::fcntl(fd, F_OFD_SETLK, &record) == 0;
}

} // namespace

void TTextFile::open(Mode mode)
{
    m_file.close();
    const QByteArray local = QFile::encodeName(m_fileName);
    if (local.isEmpty())
        throw EInOutError(QStringLiteral("File not found"));
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // a FIFO must not block the open
    switch (mode) {
    case Mode::Rewrite: flags |= O_WRONLY | O_CREAT; break; // emptied once locked, not before
    case Mode::Append: flags |= O_WRONLY | O_APPEND; break;
    case Mode::Reset: flags |= O_RDONLY; break;
    }
    const int fd = ::open(local.constData(), flags, 0666);
    if (fd < 0)
        raiseOpenError(errno);
    struct stat status = {};
    int failure = 0;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        failure = EACCES;
    else if (!lockWhole(fd, mode != Mode::Reset))
        failure = EACCES;
    else if (mode == Mode::Rewrite && ::ftruncate(fd, 0) != 0)
        failure = errno;
    if (failure == 0) {
        // Regular files never block; the flag only served the open.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const QIODevice::OpenMode qtMode = mode == Mode::Reset ? QIODevice::ReadOnly
                                           : mode == Mode::Append
                                               ? QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered
                                               : QIODevice::WriteOnly | QIODevice::Unbuffered;
        m_file.setFileName(m_fileName);
        if (m_file.open(fd, qtMode, QFileDevice::AutoCloseHandle))
            return;
        failure = EACCES;
    }
    ::close(fd); // drops the locks
    raiseOpenError(failure);
}

void TTextFile::Rewrite()
{
    open(Mode::Rewrite);
}

void TTextFile::Append()
{
    // The runtime's Append never creates the file.
    if (m_fileName.isEmpty() || !QFile::exists(m_fileName))
        throw EInOutError(QStringLiteral("File not found"));
    open(Mode::Append);
}

void TTextFile::Reset()
{
    open(Mode::Reset);
}

void TTextFile::Writeln(const QString &text)
{
    if (!m_file.isOpen())
        throw EInOutError(QStringLiteral("File not open"));
    if (!m_file.isWritable())
        throw EInOutError(QStringLiteral("File not open for output"));
    const QByteArray bytes = (text + QStringLiteral("\r\n")).toUtf8();
    if (m_file.write(bytes) != bytes.size())
        throw EInOutError(QStringLiteral("Disk write error"));
}

void TTextFile::CloseFile()
{
    if (!m_file.isOpen())
        throw EInOutError(QStringLiteral("File not open"));
    const bool writable = m_file.isWritable();
    const bool flushed = !writable || m_file.flush();
    m_file.close();
    if (!flushed || (writable && m_file.error() == QFileDevice::WriteError))
        throw EInOutError(QStringLiteral("Disk write error"));
}

} // namespace rtl
