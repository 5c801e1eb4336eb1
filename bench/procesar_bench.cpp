// Procesar over 10,000 and 100,000 demo assignments on SQLite, beside a baseline that performs the
// same row writes in one transaction with no protocol in between.
//
//   BM_Procesar/N           a client calls Procesar through the remote layer on a server running in
//                           this program; a second connection polls Progreso meanwhile, as the
//                           form does, and the longest wait between two changes it sees is the
//                           counter max_gap_ms (the goal: under one second)
//   BM_Procesar_Baseline/N  the same vouchers, allowance updates, log entries and process record
//                           written directly on one QtSql connection in one transaction, their values
//                           computed beforehand: nothing read, nothing sent
//
// Every timed run is a re-run of the same payment date (a warm-up run comes first), so both sides
// delete and rewrite the same rows. Goal: Procesar at least half the baseline's items per second,
// and the time per assignment the same at both sizes (linear cost).
//
//   build/bench/procesar_bench --benchmark_counters_tabular=true

#include "server/database.h"
#include "server/demoseed.h"
#include "server/identity.h"
#include "server/knownstatements.h"
#include "server/liquidation.h"
#include "server/qnmactvaservice.h"
#include "server/settingsfile.h"
#include "server/sqlvalues.h"

#include "platform/remote/connection.h"
#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/rtl/apartment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace {

constexpr int Process = 4711;
const QDate Month(2024, 5, 1);

double serial(const QDate &d)
{
    return double(server::daySerial(d.year(), d.month(), d.day()));
}

QVector<rtl::Variant> loginArgs(const QString &password)
{
    return {rtl::Variant::array({rtl::Variant("QANTOR"), rtl::Variant("DEMO"), rtl::Variant(password), rtl::Variant("U"),
                                 rtl::Variant(int32_t(1)), rtl::Variant("QNmActva"), rtl::Variant("127.0.0.1"),
                                 rtl::Variant("DCOM"), rtl::Variant("N")}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

QVector<rtl::Variant> procesarArgs()
{
    return {rtl::Variant::arrayOf({rtl::Variant(server::selectionCommandText()), rtl::Variant::date(serial(Month)),
                                   rtl::Variant::date(serial(Month.addMonths(1).addDays(-1))),
                                   rtl::Variant(int32_t(Process)),
                                   rtl::Variant::date(serial(Month.addMonths(1).addDays(-1))), rtl::Variant(int32_t(1))}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

struct Apartment {
    Apartment() { rtl::CoInitialize(); }
    ~Apartment() { rtl::CoUninitialize(); }
};

// A seeded database of N selected assignments with its server and a logged-in client.
struct Setup {
    explicit Setup(int assignments)
    {
        const QString path = dir.filePath("bench.db");
        database = std::make_unique<server::Database>(server::DatabaseConfig::sqlite(path));
        {
            QSqlDatabase db = database->connection();
            server::DemoOptions options;
            options.selectedAssignments = assignments;
            options.month = Month;
            selected = server::seedDemoData(db, database->dialect(), options).selected;
            server::ensureDemoUser(db, dir.filePath("demo.ini"));
            password = server::readDemoLogin(dir.filePath("demo.ini")).password;
        }
        service = std::make_unique<server::QNmActvaService>(*database);
        remote::ServerOptions options;
        options.classes = {{server::ClassicClassId, server::ClassicProgramId, QString()}};
        listener = std::make_unique<remote::Server>(*service, std::move(options));
        listener->start();
        registry = dir.filePath("registry.ini");
        remote::ObjectRegistry(registry).registerServer(
            {server::ClassicClassId, server::ClassicProgramId, {"127.0.0.1", listener->port(), false, {}}});
    }
    ~Setup()
    {
        listener->stop();
        database->releaseConnection();
    }

    void open(remote::TRemoteConnection &c) const
    {
        c.setRegistryPath(registry);
        c.setServerGUID(server::ClassicClassId);
        c.Open();
        QVector<rtl::Variant> args = loginArgs(password);
        if (c.call("ProgramLogin", args).toInt() != 0)
            throw std::runtime_error(rtl::VarToStr(args[2]).toStdString());
    }

    QTemporaryDir dir;
    std::unique_ptr<server::Database> database;
    std::unique_ptr<server::QNmActvaService> service;
    std::unique_ptr<remote::Server> listener;
    QString registry, password;
    int selected = 0;
};

// Kept until main() ends, before the application object goes.
std::map<int, std::unique_ptr<Setup>> setups;

Setup &setupFor(int assignments)
{
    auto &s = setups[assignments];
    if (!s)
        s = std::make_unique<Setup>(assignments);
    return *s;
}

void BM_Procesar(benchmark::State &state)
{
    Setup &s = setupFor(int(state.range(0)));
    Apartment apartment;
    remote::TRemoteConnection worker;
    s.open(worker);
    QVector<rtl::Variant> warmUp = procesarArgs();
    worker.call("Procesar", warmUp);

    double maxGapMs = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        // The form's poll of the process record, on a connection and thread of its own.
        std::thread monitor([&] {
            Apartment monitorApartment;
            remote::TRemoteConnection c;
            s.open(c);
            using clock = std::chrono::steady_clock;
            auto lastChange = clock::now();
            int last = -1;
            while (!done) {
                QVector<rtl::Variant> args{rtl::Variant::arrayOf({int32_t(1), int32_t(Process)}),
                                           rtl::Variant::array({}), rtl::Variant(QString())};
                c.call("Progreso", args);
                const int now = args[1][2].toInt();
                if (now != last) {
                    const auto t = clock::now();
                    if (last >= 0)
                        maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(t - lastChange).count());
                    lastChange = t;
                    last = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        QVector<rtl::Variant> args = procesarArgs();
        benchmark::DoNotOptimize(worker.call("Procesar", args));
        done = true;
        monitor.join();
    }
    state.SetItemsProcessed(state.iterations() * s.selected);
    state.counters["max_gap_ms"] = maxGapMs;
}
BENCHMARK(BM_Procesar)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same run with its stop request read before every contract instead of at most every 100 ms:
// what the rate limit saves.
void BM_Procesar_StopCheckEveryContract(benchmark::State &state)
{
    Setup &s = setupFor(int(state.range(0)));
    const server::LiquidationPace pace = s.service->pace();
    server::LiquidationPace everyContract = pace;
    everyContract.stopCheckIntervalMs = 0;
    s.service->setPace(everyContract); // no call is under way between two runs
    Apartment apartment;
    remote::TRemoteConnection worker;
    s.open(worker);
    for (auto _ : state) {
        QVector<rtl::Variant> args = procesarArgs();
        benchmark::DoNotOptimize(worker.call("Procesar", args));
    }
    s.service->setPace(pace);
    state.SetItemsProcessed(state.iterations() * s.selected);
}
BENCHMARK(BM_Procesar_StopCheckEveryContract)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// What a run writes, read once from a run's result: per employee and contract its voucher (or
// none), and the run's log entries.
struct Writes {
    struct Group {
        qint64 employee;
        QString contract;
        bool voucher = false;
        QVariantList values; // FEC_INIC, FEC_FINA, DIA_COME, VAL_COMI, VAL_VIAT, VAL_TOTA
    };
    QVector<Group> groups;
    QStringList errors;
};

Writes writesOf(QSqlDatabase db, const QString &payment, const QString &cutoff)
{
    Writes w;
    const QString from = server::sqlDateText(serial(Month)), to = payment;
    QSqlQuery selection = server::execute(db, server::liquidationQuery(), {from, to, from, to, from, to, cutoff, 1}, "bench");
    std::map<std::pair<qint64, QString>, int> index;
    while (selection.next()) {
        const std::pair<qint64, QString> key{selection.value(0).toLongLong(), selection.value(3).toString()};
        if (index.count(key))
            continue;
        index[key] = int(w.groups.size());
        w.groups.append({key.first, key.second, false, {}});
    }
    QSqlQuery vouchers = server::execute(db,
                                         "SELECT COD_EMPL, NRO_CONT, FEC_INIC, FEC_FINA, DIA_COME, VAL_COMI, VAL_VIAT,"
                                         " VAL_TOTA FROM NM_TIQUE WHERE FEC_PAGO = ?",
                                         {payment}, "bench");
    while (vouchers.next()) {
        Writes::Group &g = w.groups[index.at({vouchers.value(0).toLongLong(), vouchers.value(1).toString()})];
        g.voucher = true;
        for (int i = 2; i < 8; ++i)
            g.values << vouchers.value(i);
    }
    QSqlQuery errors = server::execute(db, "SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = ? ORDER BY RMT_ERRO",
                                       {Process}, "bench");
    while (errors.next())
        w.errors << errors.value(0).toString();
    return w;
}

void BM_Procesar_Baseline(benchmark::State &state)
{
    Setup &s = setupFor(int(state.range(0)));
    {
        // One run so that the database holds what every timed run rewrites.
        Apartment apartment;
        remote::TRemoteConnection worker;
        s.open(worker);
        QVector<rtl::Variant> args = procesarArgs();
        worker.call("Procesar", args);
    }
    QSqlDatabase db = s.database->connection();
    const QString payment = server::sqlDateText(serial(Month.addMonths(1).addDays(-1)));
    const QString cutoff = server::sqlDateText(server::cutoffOf(serial(Month.addMonths(1).addDays(-1))));
    const Writes w = writesOf(db, payment, cutoff);
    const QString stamp = server::sqlDateText(rtl::Now());
    const auto prepare = [&](const char *sql) {
        QSqlQuery q(db);
        q.prepare(QLatin1String(sql));
        return q;
    };
    const auto run = [](QSqlQuery &q, const QVariantList &values) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec())
            throw std::runtime_error("baseline: " + q.lastQuery().toStdString());
    };
    for (auto _ : state) {
        server::Transaction transaction(db, "bench");
        QSqlQuery deleteVoucher = prepare("DELETE FROM NM_TIQUE WHERE COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ? AND"
                                          " FEC_PAGO = ?");
        QSqlQuery release = prepare("UPDATE NM_VIATI SET FEC_PAGV = NULL, ACT_USUA = 'DEMO', ACT_HORA = ? WHERE"
                                    " COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV = ?");
        QSqlQuery collect = prepare("UPDATE NM_VIATI SET FEC_PAGV = ?, ACT_USUA = 'DEMO', ACT_HORA = ? WHERE COD_EMPR = 1"
                                    " AND COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV IS NULL AND FEC_VIAT <= ?");
        QSqlQuery insertVoucher = prepare("INSERT INTO NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA,"
                                          " DIA_COME, VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA, ACT_HORA, ACT_ESTA)"
                                          " VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'DEMO', ?, 'A')");
        QSqlQuery insertError = prepare("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA,"
                                        " COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ('DEMO', ?, 'A', 1, ?,"
                                        " 'DEMO', 'QNmActva', ?, ?, 1, ?)");
        server::execute(db, "DELETE FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ?", {Process}, "bench");
        for (const Writes::Group &g : w.groups) {
            run(deleteVoucher, {g.employee, g.contract, payment});
            run(release, {stamp, g.employee, g.contract, payment});
            if (!g.voucher)
                continue;
            run(collect, {payment, stamp, g.employee, g.contract, cutoff});
            run(insertVoucher, {g.employee, g.contract, payment, g.values[0], g.values[1], g.values[2], g.values[3],
                                g.values[4], g.values[5], Process, stamp});
        }
        for (int i = 0; i < w.errors.size(); ++i)
            run(insertError, {stamp, Process, payment, i + 1, w.errors[i]});
        server::execute(db, "UPDATE GN_RGPRO SET NRO_REGI = ?, ACT_HORA = ? WHERE COD_EMPR = 1 AND RMT_IPRO = ?",
                        {s.selected, stamp, Process}, "bench");
        transaction.commit();
    }
    state.SetItemsProcessed(state.iterations() * s.selected);
}
BENCHMARK(BM_Procesar_Baseline)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the QtSql drivers are plug-ins, found through the application
    QLoggingCategory::setFilterRules("qnmactva.server.info=false");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setups.clear();
    return 0;
}
