// The selection fetched through the application server beside the same query run directly on the
// database, in one program, over one seeded SQLite file.
//
//   BM_Fetch/N        the module's way: a client dataset set up as QryNmActva (provider "DtsPNmActva",
//                     the selection's command text, FEC_PAGD / FEC_PAGH / FEC_IPER, persistent fields)
//                     opened through an SDCOMConnection on the real qnmactva-server program, then
//                     every field of every record read
//   BM_FetchOpen/N    the same, opening only (what the form does before the grid paints)
//   BM_Direct/N       the server's selection statement on a QtSql connection of this program, every
//                     column of every row read
//   BM_BuscarFechaServidor  one call to the real server through the same connection, beside
//   BM_TcpEcho        a raw TCP echo of a message as long as that call's request on the loopback
//
// The server is the real program, started on 127.0.0.1 port 0 over a fresh file seeded with N
// selected assignments: a separate process with its own allocator and its own connection thread,
// as the module meets it, rather than the service on a thread of the benchmark.
//
// Where the time goes:
//   BM_FetchStages/N  BM_Fetch with a clock around each step of the client dataset's fetch
//                     (counters fetch_ms: the provider call and its pieces, less their reading;
//                     read_ms: the pieces read into rows as they arrive; load_ms: the rest of Open;
//                     scan_ms: the reading)
//   BM_ServerSelect/N the provider's statement and its rows as packet values (the service in this
//                     program, logged in as the demo user), BM_ServerWrite/N the packet written
//   BM_ServerPieces/N what the server does for a fetch in pieces, in this program: the statement
//                     read and written into pieces of 1 MiB, each dropped as it is handed over
//   BM_SqliteStatement/N the statement alone through SQLite's own API, every text as UTF-8 and the
//                     number as a double: a floor below any client of Qt SQL, the baselines' own
//   The difference fetch_ms - ServerSelect - ServerWrite is mostly the wire (CBOR framing, the
//   loopback, the client's decoding of the reply); being a difference, it also takes whatever the
//   server program spends beyond the same work measured here.
//
// Large selections, once each (seeding 2,000,000 assignments takes over a minute):
//   BM_FetchLarge/N   the module's way opened once on N selected assignments: the time to the
//                     record count the form's label shows, and the client's memory (counters
//                     client_peak_MB: growth of this process's peak resident memory during the open;
//                     bytes_per_row: the same per record; rss_after_MB: what it keeps)
//   BM_FetchLargeWhole/N  the same with the answer read as one frame and one packet, as a client
//                     that does not ask for pieces reads it (up to what one 64 MiB frame holds)
//   BM_FetchConcurrent/N/pieces:P  20 logged-in clients fetching the selection at once, all in
//                     pieces (P=1: counted as they arrive, not kept), all in one frame (P=0) or half
//                     and half (P=2), beside the server's memory (counters server_peak_MB: its peak
//                     resident memory during the fetches, VmHWM reset before them; server_anon_MB:
//                     the largest RssAnon seen, its own memory without mapped files; server_after_MB:
//                     its VmRSS 2 s after they are done; served: clients that got every row; told:
//                     clients refused with a reason; the reasons go to stderr, each once)
//   BM_PlainStructs/N the fair baseline of the time to the count: the server's selection statement
//                     on a QtSql connection of this program, every row into a plain struct (a
//                     double, three QStrings, two dates through the server's own readSqlDate), the
//                     count from the vector; with the same memory counters
//   BM_LeanRows/N     the baseline of the memory: the same rows as lean records (the number and the
//                     dates inline, the three texts as UTF-8 in one arena, 32-bit offsets)
//   All three at 100,000, 400,000 and 2,000,000, once an iteration; process_peak_MB is the whole
//   process's peak resident memory at the end of the open (VmHWM), seeded databases included.
//
//   fetch_bench --benchmark_filter=/100000/ --benchmark_counters_tabular=true
//   fetch_bench --benchmark_filter='FetchLarge|PlainStructs|LeanRows' --benchmark_counters_tabular=true
//   bench/fetch_large_ratio.sh [build-dir] [repetitions]  (the three interleaved; ratios min/median/max)
//   bench/fetch_ratio.sh [build-dir]  (runs an existing build; prints Fetch / Direct)

#include "DNmActva/dtmnmactva.h"
#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"

#include "server/database.h"
#include "server/demoseed.h"
#include "server/identity.h"
#include "server/knownstatements.h"
#include "server/qnmactvaservice.h"
#include "server/settingsfile.h"
#include "server/sqlvalues.h"

#include "platform/db/datapacket.h"
#include "platform/db/field.h"
#include "platform/db/fields.h"
#include "platform/db/params.h"
#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "platform/rtl/apartment.h"

#include "tcpecho.h"
#include "platform/rtl/exception.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlResult>
#include <sqlite3.h>
#include <QTemporaryDir>

#include <atomic>
#include <barrier>
#include <chrono>
#include <malloc.h>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <thread>

namespace {

const QDate Month(2024, 5, 1);

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QVector<rtl::Variant> loginArgs(const server::DemoLogin &login)
{
    return {rtl::Variant::array({rtl::Variant("QANTOR"), rtl::Variant(login.user), rtl::Variant(login.password),
                                 rtl::Variant("U"), rtl::Variant(int32_t(login.company)), rtl::Variant(login.program),
                                 rtl::Variant("127.0.0.1"), rtl::Variant("DCOM"), rtl::Variant("N")}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

// QryNmActva as the selection data module sets it up: provider, command text, parameters and the
// persistent fields are taken from the data module itself.
void setUpSelection(SClientDataSet &ds, SDCOMConnection &connection, const server::DemoReport &report)
{
    const TDtmNmActva modelo;
    const SClientDataSet &qry = modelo.QryNmActva;
    ds.setName(qry.Name());
    ds.setProviderName(qry.ProviderName());
    ds.setCommandText(qry.CommandText());
    ds.setRemoteServer(&connection);
    db::TParams &params = ds.Params();
    params = qry.Params();
    for (int i = 0; i < qry.FieldDefs().Count(); ++i) {
        ds.FieldDefs().Add(qry.FieldDefs()[i]);
        ds.AddField(qry.FieldDefs()[i]);
    }
    const auto day = [](const QDate &d) { return rtl::TDateTime(server::daySerial(d.year(), d.month(), d.day())); };
    params.ParamByName(QStringLiteral("FEC_PAGD"))->setAsDateTime(day(report.periodStart));
    params.ParamByName(QStringLiteral("FEC_PAGH"))->setAsDateTime(day(report.periodEnd));
    params.ParamByName(QStringLiteral("FEC_IPER"))->setAsDateTime(report.lastOfPreviousMonth);
}

// The client dataset's fetch in its two steps, each timed (the same two steps as SClientDataSet's):
// the pieces' reading into rows is timed inside the handler, the rest is the provider call.
class TimedSelection : public SClientDataSet {
public:
    double fetchMs = 0, readMs = 0;

protected:
    db::StoredPacket fetchRecords() override
    {
        const Clock::time_point start = Clock::now();
        db::PacketAssembler answer(db::PacketAssembler::Keep::Store);
        double reading = 0;
        RemoteServer()->FetchPieces(ProviderName(), CommandText(), Params(), [&](QByteArray &&piece) {
            const Clock::time_point read = Clock::now();
            answer.add(piece);
            piece = QByteArray();
            reading += msSince(read);
        });
        db::StoredPacket data = answer.takeStored();
        fetchMs += msSince(start) - reading;
        readMs += reading;
        return data;
    }
};

// The client dataset read as one frame holding one packet, without pieces.
class WholeSelection : public SClientDataSet {
protected:
    db::StoredPacket fetchRecords() override
    {
        db::PacketAssembler answer(db::PacketAssembler::Keep::Store);
        answer.add(RemoteServer()->Fetch(ProviderName(), CommandText(), Params()));
        return answer.takeStored();
    }
};

// This process's resident memory now and its peak since the last resetPeak(), in bytes, from
// /proc/self/status (VmRSS, VmHWM); writing 5 to /proc/self/clear_refs resets the peak.
qint64 statusBytes(const char *key, const QString &process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
bool resetPeak(const QString &process = QStringLiteral("self"))
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(process));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Every value of every record, as a consumer of the dataset reads them; answers the record count.
int scan(db::TDataSet &ds)
{
    int records = 0;
    const int count = ds.FieldCount();
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(ds.Fields()[i]->Value());
        ++records;
    }
    return records;
}

// A seeded database of N selected assignments, the real server program on it, a logged-in
// connection, and the values of the selection's statement.
struct Setup {
    explicit Setup(int assignments)
    {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString path = dir.filePath("bench.db"), settings = dir.filePath("server.ini");
        database = std::make_unique<server::Database>(server::DatabaseConfig::sqlite(path));
        {
            QSqlDatabase db = database->connection();
            server::DemoOptions options;
            options.selectedAssignments = assignments;
            options.month = Month;
            report = server::seedDemoData(db, database->dialect(), options);
            server::ensureDemoUser(db, settings);
            // The seeding's pages go into the main file, so both readers start from the same state.
            QSqlQuery(db).exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        login = server::readDemoLogin(settings);
        values = server::selectionValues(
            server::daySerial(report.periodStart.year(), report.periodStart.month(), report.periodStart.day()),
            server::daySerial(report.periodEnd.year(), report.periodEnd.month(), report.periodEnd.day()),
            report.lastOfPreviousMonth, server::DemoCompany);

        startServer(path, settings);
        connection.setRegistryPath(registry);
        connection.setServerGUID(server::ClassicClassId);
        connection.setServerName(server::ClassicProgramId);
        connection.Open();
        QVector<rtl::Variant> args = loginArgs(login);
        if (connection.AppServer().Invoke("ProgramLogin", args).toInt() != 0)
            throw std::runtime_error("login: " + rtl::VarToStr(args[2]).toStdString());
        setUpSelection(selection, connection, report);
        setUpSelection(timedSelection, connection, report);
        setUpSelection(wholeSelection, connection, report);
    }
    ~Setup()
    {
        selection.Close();
        timedSelection.Close();
        wholeSelection.Close();
        connection.Close();
        process.terminate();
        if (!process.waitForFinished(20'000))
            process.kill();
        database->releaseConnection();
    }

    void startServer(const QString &path, const QString &settings)
    {
        registry = dir.filePath("registry.ini");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QANTOR_REGISTRY", registry);
        process.setProcessEnvironment(env);
        // Its messages are not read while the benchmark runs: a file, so that no pipe fills up.
        process.setStandardErrorFile(dir.filePath("server.log"));
        process.start(QNMACTVA_SERVER_PATH, {"--listen", "127.0.0.1:0", "--db", path, "--settings", settings, "--register"});
        if (!process.waitForStarted(10'000))
            throw std::runtime_error("qnmactva-server: " + process.errorString().toStdString());
        QByteArray line;
        while (!line.endsWith('\n') && process.waitForReadyRead(60'000))
            line += process.readAllStandardOutput();
        if (!QRegularExpression("^listening 127\\.0\\.0\\.1:\\d+\n$").match(QString::fromUtf8(line)).hasMatch())
            throw std::runtime_error("qnmactva-server did not listen: " + line.toStdString());
    }

    QTemporaryDir dir;
    std::unique_ptr<server::Database> database;
    server::DemoReport report;
    server::DemoLogin login;
    QVariantList values; // of selectionQuery()
    QString registry;
    QProcess process;
    SDCOMConnection connection;
    SClientDataSet selection;
    TimedSelection timedSelection;
    WholeSelection wholeSelection;
};

// Kept for the whole run (seeding 100,000 assignments takes a while), dropped before main ends.
std::map<int, std::unique_ptr<Setup>> &setups()
{
    static std::map<int, std::unique_ptr<Setup>> all;
    return all;
}

Setup &setupFor(int assignments)
{
    auto &s = setups()[assignments];
    if (!s)
        s = std::make_unique<Setup>(assignments);
    return *s;
}

// Runs `body` and stops the benchmark with the message of a failure instead of ending the program.
template <typename F>
bool guarded(benchmark::State &state, F &&body)
{
    try {
        body();
        return true;
    } catch (const rtl::Exception &e) {
        state.SkipWithError(e.message().toStdString().c_str());
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
    return false;
}

void checkCount(benchmark::State &state, int records, const Setup &s)
{
    if (records != s.report.selected)
        state.SkipWithError(
            ("expected " + std::to_string(s.report.selected) + " rows, got " + std::to_string(records)).c_str());
    state.SetItemsProcessed(state.iterations() * records);
}

void BM_Fetch(benchmark::State &state)
{
    int records = 0;
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        for (auto _ : state) {
            s.selection.Close();
            s.selection.Open();
            records = scan(s.selection);
        }
        checkCount(state, records, s);
    });
}

void BM_FetchOpen(benchmark::State &state)
{
    int records = 0;
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        for (auto _ : state) {
            s.selection.Close();
            s.selection.Open();
            records = s.selection.RecordCount();
        }
        checkCount(state, records, s);
    });
}

// The largest RssAnon of a process seen while it lives: its own memory, without the pages of files
// it maps (the server maps its SQLite file), sampled every 2 ms on a thread of this program.
class AnonymousPeak {
public:
    explicit AnonymousPeak(QString process, const char *field = "RssAnon:")
        : m_thread([this, process, field] {
              while (!m_stop) {
                  m_peak = std::max<qint64>(m_peak, statusBytes(field, process));
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~AnonymousPeak() { stop(); }
    qint64 stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

// One open of a large selection with the client's memory around it.
template <typename Pick>
void fetchLarge(benchmark::State &state, Pick pick)
{
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        SClientDataSet &ds = pick(s);
        int records = 0;
        double peak = 0, after = 0, serverPeak = 0, processPeak = 0;
        for (auto _ : state) {
            ds.Close();
            state.PauseTiming();
            malloc_trim(0); // what an earlier open freed goes back, so the growth is this open's own
            const qint64 before = statusBytes("VmRSS:");
            if (!resetPeak())
                state.SkipWithError("/proc/self/clear_refs no se puede escribir");
            AnonymousPeak server(QString::number(s.process.processId()));
            state.ResumeTiming();
            ds.Open();
            records = ds.RecordCount(); // what QryNmActvaAfterOpen writes into the label
            state.PauseTiming();
            processPeak = double(statusBytes("VmHWM:"));
            peak = processPeak - double(before);
            serverPeak = double(server.stop());
            after = double(statusBytes("VmRSS:") - before);
            state.ResumeTiming();
        }
        state.counters["client_peak_MB"] = peak / 1e6;
        state.counters["rss_after_MB"] = after / 1e6;
        state.counters["bytes_per_row"] = records > 0 ? peak / records : 0;
        state.counters["server_anon_MB"] = serverPeak / 1e6;
        state.counters["process_peak_MB"] = processPeak / 1e6;
        checkCount(state, records, s);
        ds.Close();
    });
}

void BM_FetchLarge(benchmark::State &state)
{
    fetchLarge(state, [](Setup &s) -> SClientDataSet & { return s.selection; });
}

void BM_FetchLargeWhole(benchmark::State &state)
{
    fetchLarge(state, [](Setup &s) -> SClientDataSet & { return s.wholeSelection; });
}

void BM_FetchConcurrent(benchmark::State &state)
{
    constexpr int Clients = 20;
    const int mode = int(state.range(1)); // 0: one frame each, 1: pieces each, 2: half and half
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        const QString pid = QString::number(s.process.processId());
        const auto day = [](const QDate &d) { return rtl::Variant::date(server::daySerial(d.year(), d.month(), d.day())); };
        const QVector<remote::ParamValue> params{
            {"FEC_PAGD", int(db::TFieldType::ftDateTime), day(s.report.periodStart)},
            {"FEC_PAGH", int(db::TFieldType::ftDateTime), day(s.report.periodEnd)},
            {"FEC_IPER", int(db::TFieldType::ftDateTime), rtl::Variant::date(double(s.report.lastOfPreviousMonth))}};
        double peak = 0, anon = 0, after = 0;
        std::atomic<int> served{0}, told{0};
        std::map<QString, int> reasons;
        std::mutex reasonMutex;
        for (auto _ : state) {
            served = told = 0;
            if (!resetPeak(pid))
                state.SkipWithError("/proc/<servidor>/clear_refs no se puede escribir");
            AnonymousPeak rss(pid);
            std::mutex loginMutex;
            std::barrier loggedIn(Clients);
            std::vector<std::thread> clients;
            for (int i = 0; i < Clients; ++i)
                clients.emplace_back([&, i] {
                    rtl::CoInitialize();
                    bool arrived = false;
                    try {
                        remote::TRemoteConnection c;
                        c.setRegistryPath(s.registry);
                        c.setServerGUID(QLatin1String(server::ClassicClassId));
                        c.setServerName(QLatin1String(server::ClassicProgramId));
                        {
                            // One login at a time: twenty connections of one address at once would
                            // pass its share of the connections without a session.
                            std::lock_guard lock(loginMutex);
                            c.Open();
                            QVector<rtl::Variant> args = loginArgs(s.login);
                            if (c.call("ProgramLogin", args).toInt() != 0)
                                throw rtl::Exception(rtl::VarToStr(args[2]));
                        }
                        arrived = true;
                        loggedIn.arrive_and_wait(); // then every fetch at once
                        qint64 rows = 0;
                        if (mode == 1 || (mode == 2 && i % 2))
                            c.fetchPieces(QStringLiteral("DtsPNmActva"), server::selectionCommandText(), params,
                                          [&](QByteArray &&piece) { rows += db::readDataPacket(piece).rows.size(); });
                        else
                            rows = db::readDataPacket(
                                       c.fetch(QStringLiteral("DtsPNmActva"), server::selectionCommandText(), params))
                                       .rows.size();
                        served += rows == s.report.selected ? 1 : 0;
                    } catch (const rtl::Exception &e) {
                        if (!arrived)
                            loggedIn.arrive_and_drop();
                        ++told;
                        std::lock_guard lock(reasonMutex);
                        // The same refusal with other figures counts as one reason.
                        ++reasons[QString(e.message()).replace(QRegularExpression("\\d+(\\.\\d+)?"), "N")];
                    }
                    rtl::CoUninitialize();
                });
            for (auto &t : clients)
                t.join();
            anon = double(rss.stop());
            peak = double(statusBytes("VmHWM:", pid));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            after = double(statusBytes("VmRSS:", pid));
        }
        state.counters["server_peak_MB"] = peak / 1e6;
        state.counters["server_anon_MB"] = anon / 1e6;
        state.counters["server_after_MB"] = after / 1e6;
        state.counters["served"] = served.load();
        state.counters["told"] = told.load();
        for (const auto &[reason, count] : reasons)
            std::fprintf(stderr, "BM_FetchConcurrent/%d: %d x %s\n", mode, count, reason.toUtf8().constData());
    });
}

// The selection's row as a program would hold it with no dataset at all.
struct PlainRow {
    double codEmpl = 0;
    QString nomEmpl, apeEmpl, nroCont;
    rtl::TDateTime fecIenc = 0, fecFenc = 0;
};

// The leanest reasonable form of the same row: numbers and dates inline, the texts' UTF-8 in one
// arena at 32-bit offsets (each text ends where the next begins).
struct LeanRow {
    double codEmpl = 0;
    rtl::TDateTime fecIenc = 0, fecFenc = 0;
    uint32_t text[3] = {}; // where NOM_EMPL, APE_EMPL, NRO_CONT start in the arena
};

rtl::TDateTime sqlDate(const QVariant &value)
{
    rtl::TDateTime date = 0;
    server::readSqlDate(value, date);
    return date;
}

// The selection statement on this program's connection, each row handed to `take` as the server's
// statement gives it.
template <typename Take>
void selectRows(Setup &s, Take take)
{
    QSqlDatabase db = s.database->connection();
    QSqlQuery query = server::execute(db, server::selectionQuery(), s.values, "bench");
    query.setForwardOnly(true);
    while (query.next())
        take(query);
}

// One pass of a baseline with the same memory counters as fetchLarge; `run` answers the rows it
// holds and keeps them until `drop`.
template <typename Run, typename Drop>
void baselineLarge(benchmark::State &state, Run run, Drop drop)
{
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        int records = 0;
        double peak = 0, after = 0, processPeak = 0;
        for (auto _ : state) {
            state.PauseTiming();
            drop();
            malloc_trim(0);
            const qint64 before = statusBytes("VmRSS:");
            if (!resetPeak())
                state.SkipWithError("/proc/self/clear_refs no se puede escribir");
            state.ResumeTiming();
            records = run(s);
            state.PauseTiming();
            processPeak = double(statusBytes("VmHWM:"));
            peak = processPeak - double(before);
            after = double(statusBytes("VmRSS:") - before);
            state.ResumeTiming();
        }
        state.counters["client_peak_MB"] = peak / 1e6;
        state.counters["rss_after_MB"] = after / 1e6;
        state.counters["bytes_per_row"] = records > 0 ? peak / records : 0;
        state.counters["process_peak_MB"] = processPeak / 1e6;
        checkCount(state, records, s);
        drop();
    });
}

void BM_PlainStructs(benchmark::State &state)
{
    std::vector<PlainRow> rows;
    baselineLarge(
        state,
        [&](Setup &s) {
            selectRows(s, [&](const QSqlQuery &q) {
                PlainRow &row = rows.emplace_back();
                row.codEmpl = q.value(0).toDouble();
                row.nomEmpl = q.value(1).toString();
                row.apeEmpl = q.value(2).toString();
                row.nroCont = q.value(3).toString();
                row.fecIenc = sqlDate(q.value(4));
                row.fecFenc = sqlDate(q.value(5));
            });
            return int(rows.size()); // the count the label shows
        },
        [&] { std::vector<PlainRow>().swap(rows); });
}

void BM_LeanRows(benchmark::State &state)
{
    std::vector<LeanRow> rows;
    std::vector<char> arena;
    double held = 0;
    baselineLarge(
        state,
        [&](Setup &s) {
            selectRows(s, [&](const QSqlQuery &q) {
                LeanRow &row = rows.emplace_back();
                row.codEmpl = q.value(0).toDouble();
                for (int i = 0; i < 3; ++i) {
                    row.text[i] = uint32_t(arena.size());
                    const QByteArray utf8 = q.value(1 + i).toString().toUtf8();
                    arena.insert(arena.end(), utf8.begin(), utf8.end());
                }
                row.fecIenc = sqlDate(q.value(4));
                row.fecFenc = sqlDate(q.value(5));
            });
            rows.shrink_to_fit(); // what it keeps, without the vector's growth
            arena.shrink_to_fit();
            held = double(rows.capacity() * sizeof(LeanRow) + arena.capacity());
            return int(rows.size());
        },
        [&] {
            std::vector<LeanRow>().swap(rows);
            std::vector<char>().swap(arena);
        });
    // The bytes it holds per row, exactly (the peak also has the statement's and the vector's growth).
    if (state.range(0) > 0)
        state.counters["held_bytes_per_row"] = held / double(setupFor(int(state.range(0))).report.selected);
}

void BM_FetchStages(benchmark::State &state)
{
    int records = 0;
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        TimedSelection &ds = s.timedSelection;
        ds.fetchMs = ds.readMs = 0;
        double openMs = 0, scanMs = 0;
        for (auto _ : state) {
            ds.Close();
            const Clock::time_point open = Clock::now();
            ds.Open();
            openMs += msSince(open);
            const Clock::time_point reading = Clock::now();
            records = scan(ds);
            scanMs += msSince(reading);
        }
        const double n = double(state.iterations());
        state.counters["fetch_ms"] = ds.fetchMs / n;
        state.counters["read_ms"] = ds.readMs / n;
        state.counters["load_ms"] = (openMs - ds.fetchMs - ds.readMs) / n;
        state.counters["scan_ms"] = scanMs / n;
        checkCount(state, records, s);
    });
}

void BM_Direct(benchmark::State &state)
{
    int records = 0;
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        QSqlDatabase db = s.database->connection();
        const QString sql = server::selectionQuery();
        for (auto _ : state) {
            QSqlQuery query = server::execute(db, sql, s.values, "bench");
            const int columns = 6;
            records = 0;
            while (query.next()) {
                for (int i = 0; i < columns; ++i)
                    benchmark::DoNotOptimize(query.value(i));
                ++records;
            }
        }
        checkCount(state, records, s);
    });
}

// The provider in this program, on this thread's connection, logged in as the demo user.
struct InProcess {
    explicit InProcess(Setup &s) : service(*s.database)
    {
        session.peer = "127.0.0.1:0";
        session.classId = server::ClassicClassId;
        session.programId = server::ClassicProgramId;
        QVector<rtl::Variant> args = loginArgs(s.login);
        if (service.call(session, "ProgramLogin", args).toInt() != 0)
            throw std::runtime_error("login: " + rtl::VarToStr(args[2]).toStdString());
        params = {{"FEC_PAGD", int(db::TFieldType::ftDateTime), s.selection.Params().ParamByName("FEC_PAGD")->Value()},
                  {"FEC_PAGH", int(db::TFieldType::ftDateTime), s.selection.Params().ParamByName("FEC_PAGH")->Value()},
                  {"FEC_IPER", int(db::TFieldType::ftDateTime), s.selection.Params().ParamByName("FEC_IPER")->Value()}};
    }
    ~InProcess() { service.closed(session); }
    db::PacketData packet() { return service.fetchPacket(session, "DtsPNmActva", server::selectionCommandText(), params); }

    server::QNmActvaService service;
    remote::Session session;
    QVector<remote::ParamValue> params;
};

void BM_ServerSelect(benchmark::State &state)
{
    int records = 0;
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        InProcess provider(s);
        for (auto _ : state)
            records = int(provider.packet().rows.size());
        checkCount(state, records, s);
    });
}

void BM_ServerWrite(benchmark::State &state)
{
    int records = 0;
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        InProcess provider(s);
        const db::PacketData packet = provider.packet();
        qsizetype bytes = 0;
        for (auto _ : state)
            bytes = db::writeDataPacket(packet).size();
        records = int(packet.rows.size());
        state.counters["packet_MB"] = double(bytes) / 1e6;
        checkCount(state, records, s);
    });
}

// Takes the pieces of a fetch and drops them, counting their bytes.
class DroppedPieces : public remote::FetchWriter {
public:
    qint64 pieceBytes() const override { return 1 << 20; }
    bool pieces() const override { return true; }
    void write(QByteArray piece) override { bytes += piece.size(); }
    qint64 bytes = 0;
};

void BM_ServerPieces(benchmark::State &state)
{
    int records = 0;
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        InProcess provider(s);
        qint64 bytes = 0;
        for (auto _ : state) {
            DroppedPieces out;
            provider.service.fetchInPieces(provider.session, "DtsPNmActva", server::selectionCommandText(),
                                           provider.params, out);
            bytes = out.bytes;
        }
        records = s.report.selected;
        state.counters["packet_MB"] = double(bytes) / 1e6;
        checkCount(state, records, s);
    });
}

// The driver runs the statement (its first row is read then); the rows are stepped from there on
// SQLite's own statement, as the server's provider reads them.
void BM_SqliteStatement(benchmark::State &state)
{
    int records = 0;
    guarded(state, [&] {
        Setup &s = setupFor(int(state.range(0)));
        QSqlDatabase db = s.database->connection();
        for (auto _ : state) {
            QSqlQuery query = server::execute(db, server::selectionQuery(), s.values, "bench");
            records = 0;
            if (!query.next())
                continue;
            ++records;
            sqlite3_stmt *statement = *static_cast<sqlite3_stmt *const *>(query.result()->handle().constData());
            while (sqlite3_step(statement) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_double(statement, 0));
                for (int i = 1; i < 6; ++i) {
                    benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
                    benchmark::DoNotOptimize(sqlite3_column_bytes(statement, i));
                }
                ++records;
            }
        }
        checkCount(state, records, s);
    });
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// BuscarFechaServidor through the module's connection to the real server process, beside a raw TCP
// echo of a message as long as its request frame on the same loopback.
void BM_BuscarFechaServidor(benchmark::State &state)
{
    guarded(state, [&] {
        Setup &s = setupFor(10'000);
        const QString method = QStringLiteral("BuscarFechaServidor");
        for (auto _ : state) {
            QVector<rtl::Variant> args;
            benchmark::DoNotOptimize(s.connection.AppServer().Invoke(method, args));
        }
    });
}

void BM_TcpEcho(benchmark::State &state)
{
    static bench::TcpEcho echo;
    remote::Request request;
    request.id = 100;
    request.method = QStringLiteral("BuscarFechaServidor");
    echo.roundTrips(state, size_t(remote::makeFrame(remote::encodeRequest(request)).size()));
}

BENCHMARK(BM_BuscarFechaServidor)->UseRealTime();
BENCHMARK(BM_TcpEcho)->UseRealTime();
BENCHMARK(BM_Fetch)->Apply(sizes);
BENCHMARK(BM_FetchOpen)->Apply(sizes);
BENCHMARK(BM_Direct)->Apply(sizes);
BENCHMARK(BM_FetchStages)->Apply(sizes);
BENCHMARK(BM_ServerSelect)->Apply(sizes);
BENCHMARK(BM_ServerWrite)->Apply(sizes);
BENCHMARK(BM_ServerPieces)->Apply(sizes);
BENCHMARK(BM_SqliteStatement)->Apply(sizes);
void largeSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(100'000)->Arg(400'000)->Arg(2'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FetchLarge)->Apply(largeSizes);
BENCHMARK(BM_PlainStructs)->Apply(largeSizes);
BENCHMARK(BM_LeanRows)->Apply(largeSizes);
BENCHMARK(BM_FetchLargeWhole)->Arg(400'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchConcurrent)
    ->ArgNames({"", "pieces"})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv); // QProcess and QtSql want one
    // The in-process service logs every session it opens; the tables are easier to read without.
    QLoggingCategory::setFilterRules(QStringLiteral("qnmactva.*.info=false"));
    rtl::CoInitialize();
    benchmark::RunSpecifiedBenchmarks();
    setups().clear(); // servers stopped while the application object and the apartment still exist
    benchmark::Shutdown();
    rtl::CoUninitialize();
    return 0;
}
