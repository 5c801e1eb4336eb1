// The size of SQLite's write-ahead log during and after a liquidation of N demo assignments, run
// in-process on a file database seeded for it.
//
//   BM_WalDuringRun/N   one whole run (the first of the payment date, every voucher new). Counters:
//                       wal_peak_mb, the largest size of the -wal file seen between two contracts
//                       (sampled every 500 contracts); wal_final_mb, its size when the run has
//                       returned; vouchers.
//
//   build/bench/wal_bench --benchmark_filter='BM_WalDuringRun/300000'

#include "server/database.h"
#include "server/demoseed.h"
#include "server/liquidation.h"
#include "server/runregistry.h"
#include "server/sqlvalues.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const QDate Month(2024, 5, 1);

double serial(const QDate &d)
{
    return double(server::daySerial(d.year(), d.month(), d.day()));
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void BM_WalDuringRun(benchmark::State &state)
{
    const int assignments = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath("wal.db");
    const QString wal = path + "-wal";
    double peak = 0, final = 0;
    int vouchers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        QFile::remove(wal);
        QFile::remove(path + "-shm");
        {
            server::Database seeding(server::DatabaseConfig::sqlite(path));
            QSqlDatabase db = seeding.connection();
            server::DemoOptions options;
            options.selectedAssignments = assignments;
            options.month = Month;
            server::seedDemoData(db, seeding.dialect(), options);
            QSqlQuery(db).exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        state.ResumeTiming();

        server::Database database(server::DatabaseConfig::sqlite(path));
        server::RunRegistry runs;
        server::LiquidationRequest request;
        request.company = 1;
        request.process = 4711;
        request.user = "DEMO";
        request.program = "QNmActva";
        request.from = serial(Month);
        request.to = serial(Month.addMonths(1).addDays(-1));
        request.payment = request.to;
        server::LiquidationPace pace;
        qint64 largest = 0;
        int contracts = 0;
        pace.betweenContracts = [&](int) {
            if (++contracts % 500 == 0)
                largest = std::max(largest, QFileInfo(wal).size());
        };
        const server::LiquidationOutcome out = server::liquidate(database, runs, request, pace);
        largest = std::max(largest, QFileInfo(wal).size());
        peak = megabytes(largest);
        final = megabytes(QFileInfo::exists(wal) ? QFileInfo(wal).size() : 0);
        vouchers = out.vouchers;
    }
    state.counters["wal_peak_mb"] = peak;
    state.counters["wal_final_mb"] = final;
    state.counters["vouchers"] = vouchers;
}

BENCHMARK(BM_WalDuringRun)->Arg(300'000)->Arg(1'000'000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
