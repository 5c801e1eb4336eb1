// GenerarSecuenciaArchivo and ArchivoenUso in a temporary folder. A file "held by another program"
// is one a child process keeps open under a lock (flock or fcntl, shared or exclusive), the way
// programs here hold files that must not be shared.

#include "datafixture.h"

#include "UGnLibre/dtmgnlibre.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Lock { FlockExclusive, FlockShared, FcntlWrite, FcntlRead };

// A child process that opens `path`, locks it and holds it until destroyed.
class Holder {
public:
    Holder(const QString &path, Lock lock)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const QByteArray local = QFile::encodeName(path);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls in the child of a threaded program.
            ::close(ready[0]);
            const int fd = ::open(local.constData(), lock == Lock::FcntlRead || lock == Lock::FlockShared ? O_RDONLY : O_RDWR);
            int ok = fd >= 0;
            if (ok && (lock == Lock::FlockExclusive || lock == Lock::FlockShared))
                ok = ::flock(fd, lock == Lock::FlockExclusive ? LOCK_EX : LOCK_SH) == 0;
            else if (ok) {
                struct flock l = {};
                l.l_type = lock == Lock::FcntlWrite ? F_WRLCK : F_RDLCK;
                l.l_whence = SEEK_SET;
                ok = ::fcntl(fd, F_SETLK, &l) == 0;
            }
            const char c = ok ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            ::pause(); // until the parent ends us
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 'n';
        m_locked = m_pid > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~Holder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};

class Archivos : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.path() + u'/' + name; }
    void touch(const QString &name) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QTemporaryDir dir;
};

TEST_F(Archivos, ArchivoenUso)
{
    EXPECT_FALSE(TDtmGnLibre::ArchivoenUso(path("no_existe.txt")));
    touch("libre.txt");
    EXPECT_FALSE(TDtmGnLibre::ArchivoenUso(path("libre.txt")));
    touch("solo_lectura.txt");
    QFile::setPermissions(path("solo_lectura.txt"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_TRUE(TDtmGnLibre::ArchivoenUso(path("solo_lectura.txt")));

    struct Row {
        const char *name;
        Lock lock;
    };
    const Row rows[] = {{"flock exclusive", Lock::FlockExclusive}, {"flock shared", Lock::FlockShared},
                        {"fcntl write lock", Lock::FcntlWrite}, {"fcntl read lock", Lock::FcntlRead}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        touch("tomado.txt");
        {
            Holder holder(path("tomado.txt"), row.lock);
            ASSERT_TRUE(holder.locked());
            EXPECT_TRUE(TDtmGnLibre::ArchivoenUso(path("tomado.txt")));
        }
        EXPECT_FALSE(TDtmGnLibre::ArchivoenUso(path("tomado.txt")));
    }
}

TEST_F(Archivos, NumberedNames)
{
    struct Row {
        const char *name;
        QStringList existing;
        QString held; // held by another program
        QString wanted;
        bool useExist;
        QString expected;
    };
    const Row rows[] = {
        {"no numbered file yet", {"informe.txt"}, "", "informe.txt", false, "informe_001.txt"},
        {"no numbered file yet, reuse allowed", {"informe.txt"}, "", "informe.txt", true, "informe_001.txt"},
        {"two present, no reuse", {"informe_001.txt", "informe_002.txt"}, "", "informe.txt", false, "informe_003.txt"},
        {"two present, reuse the first", {"informe_001.txt", "informe_002.txt"}, "", "informe.txt", true, "informe_001.txt"},
        {"first held: the second, free", {"informe_001.txt", "informe_002.txt"}, "informe_001.txt", "informe.txt", true,
         "informe_002.txt"},
        {"first held, second missing", {"informe_001.txt"}, "informe_001.txt", "informe.txt", true, "informe_002.txt"},
        {"no extension", {}, "", "informe", false, "informe_001"},
        {"only the last extension", {}, "", "x.txt.txt", false, "x.txt_001.txt"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir here;
        for (const QString &name : row.existing) {
            QFile f(here.path() + u'/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        std::unique_ptr<Holder> holder;
        if (!row.held.isEmpty()) {
            holder = std::make_unique<Holder>(here.path() + u'/' + row.held, Lock::FlockExclusive);
            ASSERT_TRUE(holder->locked());
        }
        EXPECT_EQ(TDtmGnLibre::GenerarSecuenciaArchivo(here.path() + u'/' + row.wanted, row.useExist),
                  here.path() + u'/' + row.expected);
    }
}

TEST_F(Archivos, TheThousandthNameHasFourDigits)
{
    for (int i = 1; i <= 999; ++i) {
        QFile f(path(QString::asprintf("lote_%.3d.csv", i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(TDtmGnLibre::GenerarSecuenciaArchivo(path("lote.csv"), false), path("lote_1000.csv"));
}

TEST_F(Archivos, RandomNames)
{
    const QRegularExpression shape(QRegularExpression::escape(path("errores")) + QStringLiteral("0[0-9][0-9]\\.txt"));
    for (int i = 0; i < 50; ++i) {
        QString name;
        TDtmGnLibre::GenerarSecuenciaArchivo(path("errores"), "txt", name);
        EXPECT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
    }
    // Every name but one exists; the free one or, among the existing ones, any that opens is fine:
    // all of them open, so whatever comes back is one of the 100.
    for (int i = 0; i < 100; ++i)
        touch(QString::asprintf("todos%03d.log", i));
    QString name;
    TDtmGnLibre::GenerarSecuenciaArchivo(path("todos"), "log", name);
    EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
}

TEST_F(Archivos, RandomNamesSkipHeldFiles)
{
    // 99 of the 100 names are held; only todos042.log can be returned.
    std::vector<std::unique_ptr<Holder>> holders;
    for (int i = 0; i < 100; ++i) {
        touch(QString::asprintf("todos%03d.log", i));
        if (i != 42) {
            holders.push_back(std::make_unique<Holder>(path(QString::asprintf("todos%03d.log", i)), Lock::FlockExclusive));
            ASSERT_TRUE(holders.back()->locked());
        }
    }
    QString name;
    TDtmGnLibre::GenerarSecuenciaArchivo(path("todos"), "log", name);
    EXPECT_EQ(name, path("todos042.log"));
    // With the last one held too there is no name to give.
    holders.push_back(std::make_unique<Holder>(path("todos042.log"), Lock::FlockExclusive));
    EXPECT_EQ(datatest::errorOf([&] { TDtmGnLibre::GenerarSecuenciaArchivo(path("todos"), "log", name); }),
              QStringLiteral("No queda un nombre libre para el archivo ") + path("todos") + QStringLiteral("###.log"));
}

} // namespace
