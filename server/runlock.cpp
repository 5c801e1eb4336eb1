#include "server/runlock.h"

#include "platform/rtl/exception.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace server {

namespace {

const QString Context = QStringLiteral("Error al reservar la liquidación");

} // namespace

RunKey::RunKey(int company, int process, const QString &program)
    : company(company), process(process), program(program.trimmed().toUpper())
{
}

QString RunKey::text() const
{
    return QString("%1|%2|%3").arg(company).arg(process).arg(program);
}

RunLock::RunLock(QSqlDatabase &db, const DatabaseConfig &config, const RunKey &key) : m_db(db)
{
    const QByteArray digest = QCryptographicHash::hash(key.text().toUtf8(), QCryptographicHash::Sha256);
    quint64 hash = 0;
    for (int i = 0; i < 8; ++i)
        hash = hash << 8 | quint8(digest[i]);
    if (config.dialect == Dialect::Postgres) {
        m_pgKey = qint64(hash);
        QSqlQuery q = execute(m_db, "SELECT pg_try_advisory_lock(?)", {m_pgKey}, Context);
        m_held = q.next() && q.value(0).toBool();
        return;
    }
    const QByteArray path = QFile::encodeName(config.path + ".runs");
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw rtl::EDatabaseError(Context
                                  + QString(": no se pudo abrir el archivo de bloqueos %1: %2")
                                        .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(hash >> 24); // 40 bits: a byte far below any file size limit's reach
    lock.l_len = 1;
    m_held = ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
    if (!m_held && errno != EAGAIN && errno != EACCES) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error;
        throw rtl::EDatabaseError(Context
                                  + QString(": no se pudo bloquear %1: %2")
                                        .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
}

RunLock::~RunLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the byte
    else if (m_held && m_db.isOpen()) {
        // A session that is gone took its lock with it.
        QSqlQuery q(m_db);
        q.prepare("SELECT pg_advisory_unlock(?)");
        q.addBindValue(m_pgKey);
        q.exec();
    }
}

} // namespace server
