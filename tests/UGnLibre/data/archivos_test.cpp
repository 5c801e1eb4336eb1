// GenerarSecuenciaArchivo and ArchivoenUso in a temporary folder. A file "held by another program"
// is one a child process keeps open under a lock (flock or fcntl, shared or exclusive), the way
// programs here hold files that must not be shared.

#include "datafixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "platform/rtl/textfile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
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
            const int fd = ::open(local.constData(),
                                  lock == Lock::FcntlRead || lock == Lock::FlockShared ? O_RDONLY : O_RDWR);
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
    const Row rows[] = {{"flock exclusive", Lock::FlockExclusive},
                        {"flock shared", Lock::FlockShared},
                        {"fcntl write lock", Lock::FcntlWrite},
                        {"fcntl read lock", Lock::FcntlRead}};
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

// Whether a separate process could take the lock a writer of the file would take (flock and OFD
// record lock, without waiting): false while someone holds the file.
bool anotherProcessCouldLock(const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(local.constData(), O_RDWR);
        int ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (ok) {
            struct flock l = {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            ok = ::fcntl(fd, F_OFD_SETLK, &l) == 0;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(sin archivo)");
}

// The library's own text files are held while open: the name is not handed out again, a second
// writer is refused before it changes anything, another process sees the lock.
TEST_F(Archivos, FilesTheLibraryHoldsOpenAreInUse)
{
    TDtmGnLibre lib;
    const QString first = TDtmGnLibre::GenerarSecuenciaArchivo(path("salida.txt"), true);
    EXPECT_EQ(first, path("salida_001.txt"));
    lib.gTxArcErro.AssignFile(first);
    lib.gTxArcErro.Rewrite();
    lib.GrabarTitulo(QStringLiteral("primero"));
    EXPECT_TRUE(TDtmGnLibre::ArchivoenUso(first));
    EXPECT_FALSE(anotherProcessCouldLock(first));
    EXPECT_EQ(TDtmGnLibre::GenerarSecuenciaArchivo(path("salida.txt"), true), path("salida_002.txt"));

    struct Row {
        const char *name;
        void (rtl::TTextFile::*open)();
    };
    const Row writers[] = {
        {"rewrite", &rtl::TTextFile::Rewrite}, {"append", &rtl::TTextFile::Append}, {"read", &rtl::TTextFile::Reset}};
    for (const Row &row : writers) {
        SCOPED_TRACE(row.name);
        rtl::TTextFile second;
        second.AssignFile(first);
        EXPECT_EQ(datatest::errorOf([&] { (second.*row.open)(); }), QStringLiteral("File access denied"));
        EXPECT_FALSE(second.IsOpen());
    }
    lib.GrabarTitulo(QStringLiteral("más del primero"));
    lib.gTxArcErro.CloseFile();
    EXPECT_EQ(bytesOf(first), QByteArray("primero \r\nm\xC3\xA1s del primero \r\n"));
    // Closed, it is free again, for the library and for other programs.
    EXPECT_FALSE(TDtmGnLibre::ArchivoenUso(first));
    EXPECT_TRUE(anotherProcessCouldLock(first));
    EXPECT_EQ(TDtmGnLibre::GenerarSecuenciaArchivo(path("salida.txt"), true), first);

    // Readers share the file; a writer waits for none of them and is refused.
    rtl::TTextFile readerA, readerB, writer;
    readerA.AssignFile(first);
    readerB.AssignFile(first);
    writer.AssignFile(first);
    readerA.Reset();
    readerB.Reset();
    EXPECT_TRUE(TDtmGnLibre::ArchivoenUso(first));
    EXPECT_EQ(datatest::errorOf([&] { writer.Rewrite(); }), QStringLiteral("File access denied"));
    readerA.CloseFile();
    readerB.CloseFile();
    EXPECT_EQ(bytesOf(first), QByteArray("primero \r\nm\xC3\xA1s del primero \r\n"));
}

TEST_F(Archivos, TheFlagsFileIsInUseWhileOpen)
{
    TDtmGnLibre lib;
    const QString flags = path("banderas/QNmLiqui.txt");
    lib.InicBanderas(flags, nullptr, QStringLiteral("demo"), rtl::EncodeDate(2024, 1, 31));
    EXPECT_TRUE(TDtmGnLibre::ArchivoenUso(flags));
    EXPECT_FALSE(anotherProcessCouldLock(flags));
    lib.CerrarBanderas(0, 0);
    EXPECT_FALSE(TDtmGnLibre::ArchivoenUso(flags));
}

// Any descriptor of this process open on the file counts, as on Windows, also one without a lock.
TEST_F(Archivos, AFileThisProcessHasOpenIsInUse)
{
    touch("abierto.txt");
    {
        QFile open(path("abierto.txt"));
        ASSERT_TRUE(open.open(QIODevice::ReadOnly));
        EXPECT_TRUE(TDtmGnLibre::ArchivoenUso(path("abierto.txt")));
        QString name;
        // Only one name is free of the random ones once the other 99 exist and are open here.
        std::vector<std::unique_ptr<QFile>> all;
        for (int i = 0; i < 100; ++i) {
            touch(QString::asprintf("unico%03d.log", i));
            if (i != 7) {
                all.push_back(std::make_unique<QFile>(path(QString::asprintf("unico%03d.log", i))));
                ASSERT_TRUE(all.back()->open(QIODevice::ReadOnly));
            }
        }
        TDtmGnLibre::GenerarSecuenciaArchivo(path("unico"), "log", name);
        EXPECT_EQ(name, path("unico007.log"));
    }
    EXPECT_FALSE(TDtmGnLibre::ArchivoenUso(path("abierto.txt")));
}

// Runs `f` on a thread for at most `limit`; past it, the FIFOs get a reader each (which ends any
// open waiting on them) and the answer is false.
bool finishesWithin(const std::function<void()> &f, std::chrono::seconds limit, const QStringList &fifos)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        try {
            f();
        } catch (...) {
        }
        done.set_value();
    });
    const bool inTime = finished.wait_for(limit) == std::future_status::ready;
    std::vector<int> readers;
    if (!inTime)
        for (const QString &fifo : fifos)
            readers.push_back(::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK));
    worker.join();
    for (int fd : readers)
        if (fd >= 0)
            ::close(fd);
    return inTime;
}

// A FIFO under a candidate name is no output file: skipped without being opened, so no search
// waits for a reader that never comes.
TEST_F(Archivos, FifosAreSkippedWithoutWaiting)
{
    QStringList fifos;
    for (int i = 0; i < 100; ++i) {
        const QString name = path(QString::asprintf("tubo%03d.log", i));
        if (i == 63) {
            touch(QString::asprintf("tubo%03d.log", i));
            continue;
        }
        ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0666), 0);
        fifos << name;
    }
    QString name;
    ASSERT_TRUE(finishesWithin([&] { TDtmGnLibre::GenerarSecuenciaArchivo(path("tubo"), "log", name); },
                               std::chrono::seconds(10), fifos));
    EXPECT_EQ(name, path("tubo063.log"));

    ASSERT_EQ(::mkfifo(QFile::encodeName(path("reporte_001.txt")).constData(), 0666), 0);
    fifos << path("reporte_001.txt");
    bool inUse = false;
    QString numbered;
    ASSERT_TRUE(finishesWithin(
        [&] {
            inUse = TDtmGnLibre::ArchivoenUso(path("reporte_001.txt"));
            numbered = TDtmGnLibre::GenerarSecuenciaArchivo(path("reporte.txt"), true);
        },
        std::chrono::seconds(10), fifos));
    EXPECT_TRUE(inUse);
    EXPECT_EQ(numbered, path("reporte_002.txt"));

    // All 100 random names FIFOs: no name to give, said at once.
    QFile::remove(path("tubo063.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("tubo063.log")).constData(), 0666), 0);
    fifos << path("tubo063.log");
    QString error;
    ASSERT_TRUE(finishesWithin(
        [&] { error = datatest::errorOf([&] { TDtmGnLibre::GenerarSecuenciaArchivo(path("tubo"), "log", name); }); },
        std::chrono::seconds(10), fifos));
    EXPECT_EQ(error, QStringLiteral("No queda un nombre libre para el archivo ") + path("tubo") + QStringLiteral("###.log"));

    // The library's text files refuse a FIFO too, at once.
    rtl::TTextFile text;
    text.AssignFile(path("tubo000.log"));
    ASSERT_TRUE(
        finishesWithin([&] { error = datatest::errorOf([&] { text.Rewrite(); }); }, std::chrono::seconds(10), fifos));
    EXPECT_EQ(error, QStringLiteral("File access denied"));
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
        {"first held: the second, free",
         {"informe_001.txt", "informe_002.txt"},
         "informe_001.txt",
         "informe.txt",
         true,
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
