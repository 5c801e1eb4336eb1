// Files in use and sequence numbers of the library data module, each beside a baseline in the same
// run:
//
//   ArchivoenUso (free file)           vs  open + flock + close of the same file, the check without
//                                          the look at this process's own descriptors
//   GenerarRMT alone (SQLite file)     vs  the same three statements in a plain transaction
//   GenerarRMT inside a caller's       vs  GenerarRMT alone: the savepoint's cost
//   transaction
//
//   GenerarSecuenciaArchivo numbered,  vs  1,000 stat calls (what the walk must do at least)
//   reuse allowed, the first 1,000
//   names open in this process
//
// The descriptor count of the process is a parameter of the first pair (each extra descriptor is
// one more fstat in the look, which a search does once).

#include "UGnLibre/dtmgnlibre.h"
#include "platform/sql/connection.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QTemporaryDir &carpeta()
{
    static QTemporaryDir dir;
    return dir;
}

QString archivoLibre()
{
    const QString path = carpeta().filePath(QStringLiteral("libre.txt"));
    QFile f(path);
    if (!f.exists() && f.open(QIODevice::WriteOnly))
        f.close();
    return path;
}

// `extra` more descriptors open in the process while the benchmark runs.
std::vector<int> descriptores(int extra)
{
    std::vector<int> fds;
    for (int i = 0; i < extra; ++i)
        fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return fds;
}

void cerrar(const std::vector<int> &fds)
{
    for (int fd : fds)
        ::close(fd);
}

void BM_ArchivoenUso(benchmark::State &state)
{
    const QString path = archivoLibre();
    const auto fds = descriptores(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TDtmGnLibre::ArchivoenUso(path));
    cerrar(fds);
}
BENCHMARK(BM_ArchivoenUso)->Arg(0)->Arg(100)->Arg(1000);

void BM_OpenFlockClose(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(archivoLibre());
    const auto fds = descriptores(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        benchmark::DoNotOptimize(::flock(fd, LOCK_EX | LOCK_NB));
        ::close(fd);
    }
    cerrar(fds);
}
BENCHMARK(BM_OpenFlockClose)->Arg(0)->Arg(100)->Arg(1000);

// informe_0001..1000 exist and this process holds each open.
struct MilAbiertos {
    MilAbiertos()
    {
        for (int i = 1; i <= 1000; ++i) {
            const QString path = carpeta().filePath(QString::asprintf("informe_%.3d.txt", i));
            QFile(path).open(QIODevice::WriteOnly);
            nombres.push_back(QFile::encodeName(path));
            fds.push_back(::open(nombres.back().constData(), O_RDONLY | O_CLOEXEC));
        }
    }
    ~MilAbiertos() { cerrar(fds); }
    std::vector<QByteArray> nombres;
    std::vector<int> fds;
};

void BM_NumeradoConMilPropiosAbiertos(benchmark::State &state)
{
    MilAbiertos abiertos;
    const QString pedido = carpeta().filePath(QStringLiteral("informe.txt"));
    for (auto _ : state)
        benchmark::DoNotOptimize(TDtmGnLibre::GenerarSecuenciaArchivo(pedido, true));
}
BENCHMARK(BM_NumeradoConMilPropiosAbiertos)->Unit(benchmark::kMillisecond);

void BM_MilStat(benchmark::State &state)
{
    MilAbiertos abiertos;
    for (auto _ : state)
        for (const QByteArray &nombre : abiertos.nombres) {
            struct stat estado = {};
            benchmark::DoNotOptimize(::stat(nombre.constData(), &estado));
        }
}
BENCHMARK(BM_MilStat)->Unit(benchmark::kMillisecond);

// A data module numbering on a SQLite file of its own.
struct Numeracion {
    Numeracion()
    {
        const QString db = carpeta().filePath(QStringLiteral("rmt.db"));
        QFile::remove(db);
        lib.DBGnLibre.setDriverName(QStringLiteral("SQLITE"));
        lib.DBGnLibre.Params() = {QStringLiteral("DATABASE=") + db};
        lib.DBGnLibre.ExecSQL(QStringLiteral("CREATE TABLE GN_CORMT (COD_EMPR SMALLINT NOT NULL, NOM_TABL VARCHAR(30) "
                                             "NOT NULL, RMT_MAXI INTEGER, PRIMARY KEY (COD_EMPR, NOM_TABL))"));
        lib.DBGnLibre.ExecSQL(QStringLiteral("CREATE TABLE T_NUME (COD_EMPR SMALLINT NOT NULL, RMT_NUME INTEGER NOT NULL)"));
        lib.DBGnLibre.ExecSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (7, 'T_NUME', 1)"));
    }
    TDtmGnLibre lib;
    const rtl::Variant pedido = rtl::VarArrayOf({7, QStringLiteral("T_NUME"), QStringLiteral("RMT_NUME")});
};

void BM_GenerarRMTSolo(benchmark::State &state)
{
    Numeracion n;
    for (auto _ : state)
        benchmark::DoNotOptimize(n.lib.GenerarRMT(n.pedido));
}
BENCHMARK(BM_GenerarRMTSolo);

void BM_GenerarRMTEnTransaccionDelLlamador(benchmark::State &state)
{
    Numeracion n;
    n.lib.DBGnLibre.StartTransaction();
    for (auto _ : state)
        benchmark::DoNotOptimize(n.lib.GenerarRMT(n.pedido));
    n.lib.DBGnLibre.Commit();
}
BENCHMARK(BM_GenerarRMTEnTransaccionDelLlamador);

void BM_TresSentenciasEnTransaccion(benchmark::State &state)
{
    Numeracion n;
    sql::TADConnection &db = n.lib.DBGnLibre;
    for (auto _ : state) {
        db.ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
        db.ExecSQL(QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 7 AND UPPER(NOM_TABL) = 'T_NUME'"));
        db.ExecSQL(QStringLiteral("SELECT MAX(RMT_NUME) FROM T_NUME WHERE COD_EMPR = 7"));
        db.ExecSQL(
            QStringLiteral("UPDATE GN_CORMT SET RMT_MAXI = RMT_MAXI + 1 WHERE COD_EMPR = 7 AND UPPER(NOM_TABL) = 'T_NUME'"));
        db.ExecSQL(QStringLiteral("COMMIT"));
    }
}
BENCHMARK(BM_TresSentenciasEnTransaccion);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
