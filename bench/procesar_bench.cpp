// Procesar on the real server program over N demo assignments, on SQLite and on PostgreSQL, beside a
// baseline that does the same work directly on the database.
//
//   BM_Procesar/N/db           a client calls Procesar through the remote layer on the real
//                              qnmactva-server program (its own process, over a database seeded by
//                              `qnmactva-server --seed-demo --assignments N`). Nobody polls the
//                              progress: the form refreshes it every 20 seconds. Counters:
//                              us_per_assignment; server_anon_mb, the program's own resident memory
//                              (RssAnon) sampled every 20 ms during the timed runs, and server_hwm_mb,
//                              its VmHWM, which also counts the database file's pages SQLite maps
//                              (seeding excluded: the program that seeded has ended); vouchers;
//                              server_read_mb and server_majflt, what the server read from storage
//                              and its major page faults during a timed run (not zero: it found
//                              the database file, or part of it, out of the system's cache).
//   BM_Procesar_Watched/N/db   the same while a second connection polls Progreso every 10 ms; the
//                              longest wait between two counts it sees is max_gap_ms (goal: under a
//                              second). Not a ratio: the polling costs the run something.
//   BM_Procesar_Baseline/N/db  the same reads, computation and writes on one QtSql connection of this
//                              program, nothing sent: the selection streamed on a second connection
//                              in one read transaction, the 30/360 days and rounding of the library's
//                              calendar, per contract the voucher deleted, the allowances released and
//                              collected and the voucher inserted with statements prepared once
//                              (one row each, values by position), the error entries, the process
//                              record raised at every commit, a commit every 250 ms. Its vouchers are
//                              checked against the server's.
//   BM_Procesar_Limit/N/db     the database's own cost of what the run leaves, everything else taken
//                              away: the vouchers the server wrote (read back, values and all) and
//                              the allowances they collected are removed and released before the
//                              clock starts; timed, one transaction of this program inserts the
//                              vouchers again (SQLite: a prepared insert of 100 rows, run for every
//                              100 vouchers; PostgreSQL: one COPY) and collects the overdue
//                              allowances of the contracts with a voucher in one set-based update.
//                              Nothing read, computed, logged, counted or replaced; its vouchers are
//                              checked against the server's, bit for bit. read_mb and majflt: the
//                              same storage figures for this program's timed part.
//
// db is 0 for SQLite, 1 for PostgreSQL (QANTOR_BENCH_PG_URL names a server where databases may be
// created; without it those runs are skipped). Every timed run is a re-run of the same payment date
// (a warm-up run comes first), so all delete and rewrite the same rows.
//
//   bench/procesar_ratio.sh BUILD [N...]    (runs against an existing build, prints the ratios)

#include "server/database.h"
#include "server/knownstatements.h"
#include "server/liquidation.h"
#include "server/settingsfile.h"
#include "server/sqlvalues.h"

#include "UGnLibre/calendar/gnlibrecalendario.h"

#include "platform/remote/connection.h"
#include "platform/remote/registry.h"
#include "platform/rtl/apartment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QSqlRecord>
#include <QTextStream>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr int Process = 4711;
const QDate Month(2024, 5, 1);
const char *const ClassId = "{61C78352-B54E-4765-9554-FD05FF88E4AC}";

double serial(const QDate &d)
{
    return double(server::daySerial(d.year(), d.month(), d.day()));
}

const double From = serial(Month), To = serial(Month.addMonths(1).addDays(-1)), Payment = To;

QVector<rtl::Variant> loginArgs(const QString &password)
{
    return {rtl::Variant::array({rtl::Variant("QANTOR"), rtl::Variant("DEMO"), rtl::Variant(password), rtl::Variant("U"),
                                 rtl::Variant(int32_t(1)), rtl::Variant("QNmActva"), rtl::Variant("127.0.0.1"),
                                 rtl::Variant("DCOM"), rtl::Variant("N")}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

QVector<rtl::Variant> procesarArgs()
{
    return {rtl::Variant::arrayOf({rtl::Variant(server::selectionCommandText()), rtl::Variant::date(From),
                                   rtl::Variant::date(To), rtl::Variant(int32_t(Process)), rtl::Variant::date(Payment),
                                   rtl::Variant(int32_t(1))}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

struct Apartment {
    Apartment() { rtl::CoInitialize(); }
    ~Apartment() { rtl::CoUninitialize(); }
};

// The server program run: this build's, or QANTOR_BENCH_SERVER (another build's, to compare).
QString serverPath()
{
    const QString other = qEnvironmentVariable("QANTOR_BENCH_SERVER");
    return other.isEmpty() ? QString(QNMACTVA_SERVER_PATH) : other;
}

QString pgUrl()
{
    return qEnvironmentVariable("QANTOR_BENCH_PG_URL");
}

// Runs a program to its end; its stderr on failure.
void runToEnd(const QStringList &args)
{
    QProcess p;
    p.start(serverPath(), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("qnmactva-server " + args.join(' ').toStdString() + ": "
                                 + p.readAllStandardError().toStdString());
}

// A figure of /proc/PID/status in MB (VmHWM: peak resident; RssAnon: resident memory of its own,
// not the pages of the database file it maps).
double statusMb(qint64 pid, const char *field)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m = QRegularExpression(QString("%1:\\s+(\\d+) kB").arg(QLatin1String(field)))
                                          .match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024 : -1;
}

// What PID has read from storage so far (its page cache misses, the pages of a mapped file included),
// in MB, and its major page faults: a run that finds the database file cold pays for it here.
std::pair<double, double> storageReads(qint64 pid)
{
    QFile io(QString("/proc/%1/io").arg(pid));
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!io.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
        return {-1, -1};
    const QRegularExpressionMatch m = QRegularExpression("read_bytes:\\s+(\\d+)").match(QString::fromLatin1(io.readAll()));
    // Fields after the command's closing parenthesis; majflt is the tenth of them.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return {m.hasMatch() ? m.captured(1).toDouble() / (1024 * 1024) : -1, fields.size() > 9 ? fields[9].toDouble() : -1};
}

// A database seeded with N selected assignments, the real server program on it and a logged-in
// client connection.
struct Setup {
    Setup(int assignments, bool postgres)
    {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString settings = dir.filePath("server.ini");
        QStringList db;
        if (postgres) {
            server::DatabaseConfig admin = server::DatabaseConfig::fromUrl(pgUrl());
            pgName = QString("qnm_bench_%1_%2").arg(assignments).arg(QCoreApplication::applicationPid());
            adminExec(admin, "CREATE DATABASE " + pgName);
            config = admin;
            config.databaseName = pgName;
            QString url = pgUrl();
            url = url.left(url.lastIndexOf('/') + 1) + pgName;
            db = {"--db-url", url};
        } else {
            config = server::DatabaseConfig::sqlite(dir.filePath("bench.db"));
            db = {"--db", config.path};
        }
        runToEnd(QStringList{"--seed-demo", "--assignments", QString::number(assignments), "--demo-month",
                             Month.toString("yyyy-MM"), "--settings", settings}
                 + db);
        password = server::readDemoLogin(settings).password;
        selected = assignments;

        registry = dir.filePath("registry.ini");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QANTOR_REGISTRY", registry);
        env.insert("QT_LOGGING_RULES", "qnmactva.server.info=false");
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.setProcessEnvironment(env);
        server.start(serverPath(),
                     QStringList{"--listen", "127.0.0.1:0", "--register", "--settings", settings} + db);
        QByteArray line;
        while (!line.endsWith('\n') && server.waitForReadyRead(60'000))
            line += server.readAllStandardOutput();
        if (!line.startsWith("listening "))
            throw std::runtime_error("qnmactva-server did not listen: " + server.readAllStandardError().toStdString());
    }
    ~Setup()
    {
        server.terminate();
        server.waitForFinished(30'000);
        if (!pgName.isEmpty()) {
            try {
                adminExec(server::DatabaseConfig::fromUrl(pgUrl()), "DROP DATABASE IF EXISTS " + pgName + " WITH (FORCE)");
            } catch (const std::exception &) {
            }
        }
    }

    static void adminExec(const server::DatabaseConfig &admin, const QString &sql)
    {
        server::Database database(admin);
        QSqlDatabase d = database.connection();
        QSqlQuery q(d);
        if (!q.exec(sql))
            throw std::runtime_error(sql.toStdString() + ": " + q.lastError().text().toStdString());
    }

    void open(remote::TRemoteConnection &c) const
    {
        c.setRegistryPath(registry);
        c.setServerGUID(ClassId);
        c.Open();
        QVector<rtl::Variant> args = loginArgs(password);
        if (c.call("ProgramLogin", args).toInt() != 0)
            throw std::runtime_error(rtl::VarToStr(args[2]).toStdString());
    }

    // PostgreSQL: statistics and dead rows as autovacuum leaves them on a database in use, rather
    // than those of the tables' first fill (a run replaces every voucher of the payment date).
    void maintain() const
    {
        if (!pgName.isEmpty())
            adminExec(config, "VACUUM ANALYZE");
    }

    // One Procesar; the out array.
    rtl::Variant procesar(remote::TRemoteConnection &c) const
    {
        QVector<rtl::Variant> args = procesarArgs();
        c.call("Procesar", args);
        return args[1];
    }

    QTemporaryDir dir;
    server::DatabaseConfig config;
    QString pgName, registry, password;
    QProcess server;
    int selected = 0;
};

// Kept for the whole run (seeding takes a while), dropped before main ends.
std::map<std::pair<int, int>, std::unique_ptr<Setup>> setups;

Setup *setupFor(benchmark::State &state)
{
    const int n = int(state.range(0));
    const bool postgres = state.range(1) != 0;
    if (postgres && pgUrl().isEmpty()) {
        state.SkipWithError("QANTOR_BENCH_PG_URL is not set");
        return nullptr;
    }
    auto &s = setups[{n, int(postgres)}];
    try {
        if (!s)
            s = std::make_unique<Setup>(n, postgres);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
    return s.get();
}

void procesar(benchmark::State &state, bool watched)
{
    Setup *s = setupFor(state);
    if (!s)
        return;
    Apartment apartment;
    remote::TRemoteConnection worker;
    s->open(worker);
    rtl::Variant out = s->procesar(worker); // warm-up: the timed runs rewrite what it wrote
    s->maintain();
    double maxGapMs = 0, anonPeakMb = 0;
    const auto readsBefore = storageReads(s->server.processId());
    for (auto _ : state) {
        std::atomic<bool> done{false};
        // The server's own memory, sampled while it runs.
        std::thread sampler([&] {
            while (!done) {
                anonPeakMb = std::max(anonPeakMb, statusMb(s->server.processId(), "RssAnon"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::thread monitor;
        if (watched)
            monitor = std::thread([&] {
                Apartment monitorApartment;
                remote::TRemoteConnection c;
                s->open(c);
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
        out = s->procesar(worker);
        done = true;
        if (monitor.joinable())
            monitor.join();
        sampler.join();
    }
    state.SetItemsProcessed(state.iterations() * s->selected);
    state.counters["us_per_assignment"] = benchmark::Counter(
        double(s->selected) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["vouchers"] = out[1].toInt();
    state.counters["server_hwm_mb"] = statusMb(s->server.processId(), "VmHWM");
    state.counters["server_anon_mb"] = anonPeakMb;
    const auto readsAfter = storageReads(s->server.processId());
    // Storage reads and major faults of the server during the timed runs, per run.
    state.counters["server_read_mb"] = (readsAfter.first - readsBefore.first) / double(state.iterations());
    state.counters["server_majflt"] = (readsAfter.second - readsBefore.second) / double(state.iterations());
    if (watched)
        state.counters["max_gap_ms"] = maxGapMs;
}

void BM_Procesar(benchmark::State &state)
{
    procesar(state, false);
}

void BM_Procesar_Watched(benchmark::State &state)
{
    procesar(state, true);
}

// The baseline's own liquidation of one run, written the plain way.
class Baseline {
public:
    Baseline(server::Database &database)
        : m_database(database), m_db(database.connection()), m_payment(server::sqlDateText(Payment)),
          m_cutoff(server::sqlDateText(server::cutoffOf(Payment))), m_now(server::sqlDateText(rtl::Now()))
    {
    }

    // Answers the vouchers written.
    int run()
    {
        QSqlDatabase reader = m_database.readerConnection();
        exec(reader, m_database.dialect() == server::Dialect::Sqlite
                         ? "BEGIN"
                         : "START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
        const QVariantList values = server::selectionValues(From, To, server::cutoffOf(Payment), 1);
        int total = 0;
        {
            QSqlQuery count = prepare(reader, server::selectionCountQuery(), false);
            bind(count, values);
            count.next();
            total = count.value(0).toInt();
        }
        QSqlQuery rows = prepare(reader, server::liquidationQuery(), true);
        bind(rows, values);

        exec(m_db, "BEGIN");
        QSqlQuery reset = prepare(m_db, "UPDATE GN_RGPRO SET NRO_REGI = 0, TOT_REGI = ?, IND_ESTA = 'P' WHERE COD_EMPR = 1"
                                        " AND RMT_IPRO = ?");
        bind(reset, {total, Process});
        QSqlQuery clearLog = prepare(m_db, "DELETE FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ?");
        bind(clearLog, {Process});
        exec(m_db, "COMMIT");

        QSqlQuery deleteVoucher = prepare(m_db, "DELETE FROM NM_TIQUE WHERE COD_EMPR = 1 AND COD_EMPL = ? AND"
                                                " NRO_CONT = ? AND FEC_PAGO = ?");
        QSqlQuery release = prepare(m_db, "UPDATE NM_VIATI SET FEC_PAGV = NULL, ACT_USUA = 'DEMO', ACT_HORA = ? WHERE"
                                          " COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV = ?");
        QSqlQuery collect = prepare(m_db, "UPDATE NM_VIATI SET FEC_PAGV = ?, ACT_USUA = 'DEMO', ACT_HORA = ? WHERE"
                                          " COD_EMPR = 1 AND COD_EMPL = ? AND NRO_CONT = ? AND FEC_PAGV IS NULL AND"
                                          " FEC_VIAT <= ? RETURNING VAL_VIAT");
        QSqlQuery insertVoucher = prepare(m_db, "INSERT INTO NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC,"
                                                " FEC_FINA, DIA_COME, VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA,"
                                                " ACT_HORA, ACT_ESTA) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'DEMO', ?,"
                                                " 'A')");
        QSqlQuery insertError = prepare(m_db, "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP,"
                                              " COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES"
                                              " ('DEMO', ?, 'A', 1, ?, 'DEMO', 'QNmActva', ?, ?, 1, ?)");
        QSqlQuery progress = prepare(m_db, "UPDATE GN_RGPRO SET NRO_REGI = ?, COD_EMPL = ?, ACT_HORA = ? WHERE"
                                           " COD_EMPR = 1 AND RMT_IPRO = ?");

        using clock = std::chrono::steady_clock;
        auto lastCommit = clock::now();
        int processed = 0, errors = 0, vouchers = 0;
        bool open = false, pending = rows.next();
        while (pending) {
            if (!open) {
                exec(m_db, "BEGIN");
                open = true;
            }
            const qint64 employee = rows.value(0).toLongLong();
            const QString contract = rows.value(3).toString();
            bool any = false;
            int days = 0;
            double commissary = 0, start = 0, finish = 0;
            do {
                ++processed;
                QString reason;
                const Earned e = evaluate(rows, reason);
                if (!reason.isEmpty()) {
                    bind(insertError, {m_now, Process, m_payment, ++errors,
                                       QString("<b>%1</b>  Contrato %2, encargo %3: %4")
                                           .arg(employee)
                                           .arg(contract.trimmed())
                                           .arg(rows.value(4).toInt())
                                           .arg(reason)});
                } else {
                    start = any ? std::min(start, e.start) : e.start;
                    finish = any ? std::max(finish, e.finish) : e.finish;
                    days += e.days;
                    commissary += e.value;
                    any = true;
                }
                pending = rows.next();
            } while (pending && rows.value(0).toLongLong() == employee && rows.value(3).toString() == contract);

            bind(deleteVoucher, {employee, contract, m_payment});
            bind(release, {m_now, employee, contract, m_payment});
            if (any) {
                bind(collect, {m_payment, m_now, employee, contract, m_cutoff});
                double allowances = 0;
                while (collect.next())
                    allowances += collect.value(0).toDouble();
                bind(insertVoucher, {employee, contract, m_payment, server::sqlDateText(start), server::sqlDateText(finish),
                                     days, commissary, allowances, commissary + allowances, Process, m_now});
                ++vouchers;
            }
            if (!pending || clock::now() - lastCommit >= std::chrono::milliseconds(250)) {
                bind(progress, {processed, employee, m_now, Process});
                exec(m_db, "COMMIT");
                open = false;
                lastCommit = clock::now();
            }
        }
        rows.finish();
        exec(reader, "ROLLBACK");
        return vouchers;
    }

private:
    struct Earned {
        double start = 0, finish = 0;
        int days = 0;
        double value = 0;
    };

    static double date(const QVariant &v)
    {
        rtl::TDateTime d = 0;
        server::readSqlDate(v, d);
        return std::floor(d);
    }

    Earned evaluate(const QSqlQuery &r, QString &reason) const
    {
        Earned e;
        if (r.value(8).isNull()) {
            reason = "el contrato no existe en la empresa.";
            return e;
        }
        bool ok = false;
        const double monthly = r.value(7).toDouble(&ok);
        const double begin = date(r.value(5)), end = date(r.value(6)), hired = date(r.value(9));
        const bool retired = !r.value(10).isNull();
        const double retiredOn = retired ? date(r.value(10)) : 0;
        if (r.value(7).isNull() || !ok || !std::isfinite(monthly) || monthly < 0 || end < begin
            || (retired && retiredOn < From)) {
            reason = "no se puede liquidar.";
            return e;
        }
        e.start = std::max({begin, From, hired});
        e.finish = std::min(end, To);
        if (retired)
            e.finish = std::min(e.finish, retiredOn);
        if (e.finish < e.start) {
            reason = "sin días.";
            return e;
        }
        e.days = m_calendar.DiasEntre(e.start, e.finish, "C");
        e.value = double(m_calendar.RedondearValor(static_cast<long double>(monthly) * e.days / 30, 1, trNormal));
        return e;
    }

    static QSqlQuery prepare(QSqlDatabase db, const QString &sql, bool forwardOnly = true)
    {
        QSqlQuery q(db);
        q.setForwardOnly(forwardOnly);
        if (!q.prepare(sql))
            throw std::runtime_error("baseline: " + q.lastError().text().toStdString());
        return q;
    }
    static void bind(QSqlQuery &q, const QVariantList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec())
            throw std::runtime_error("baseline: " + q.lastError().text().toStdString());
    }
    static void exec(QSqlDatabase db, const char *sql)
    {
        QSqlQuery q(db);
        if (!q.exec(QLatin1String(sql)))
            throw std::runtime_error(std::string("baseline: ") + sql + ": " + q.lastError().text().toStdString());
    }

    server::Database &m_database;
    QSqlDatabase m_db;
    const QString m_payment, m_cutoff, m_now;
    TGnLibreCalendario m_calendar;
};

void BM_Procesar_Baseline(benchmark::State &state)
{
    Setup *s = setupFor(state);
    if (!s)
        return;
    int serverVouchers = 0;
    {
        Apartment apartment;
        remote::TRemoteConnection worker;
        s->open(worker);
        serverVouchers = s->procesar(worker)[1].toInt(); // the state every timed run rewrites
    }
    s->maintain();
    server::Database database(s->config);
    int vouchers = 0;
    try {
        for (auto _ : state)
            vouchers = Baseline(database).run();
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    if (vouchers != serverVouchers)
        state.SkipWithError("the baseline wrote other vouchers than the server");
    state.SetItemsProcessed(state.iterations() * s->selected);
    state.counters["us_per_assignment"] = benchmark::Counter(
        double(s->selected) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["vouchers"] = vouchers;
}

// A voucher as the server stored it, every column the limit writes again.
struct StoredVoucher {
    qint64 employee = 0;
    QString contract, start, finish;
    int days = 0;
    double commissary = 0, allowances = 0, total = 0;
    friend bool operator==(const StoredVoucher &, const StoredVoucher &) = default;
};

std::vector<StoredVoucher> storedVouchers(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare("SELECT COD_EMPL, NRO_CONT, FEC_INIC, FEC_FINA, DIA_COME, VAL_COMI, VAL_VIAT, VAL_TOTA FROM NM_TIQUE"
                   " WHERE COD_EMPR = 1 AND FEC_PAGO = ? ORDER BY COD_EMPL, NRO_CONT"))
        throw std::runtime_error("limit: " + q.lastError().text().toStdString());
    q.bindValue(0, server::sqlDateText(Payment));
    if (!q.exec())
        throw std::runtime_error("limit: " + q.lastError().text().toStdString());
    const auto date = [](const QVariant &v) {
        rtl::TDateTime d = 0;
        server::readSqlDate(v, d);
        return server::sqlDateText(d);
    };
    std::vector<StoredVoucher> all;
    while (q.next())
        all.push_back({q.value(0).toLongLong(), q.value(1).toString(), date(q.value(2)), date(q.value(3)),
                       q.value(4).toInt(), q.value(5).toDouble(), q.value(6).toDouble(), q.value(7).toDouble()});
    return all;
}

// The limit's writes of `vouchers` on `database`, in one transaction.
class Limit {
public:
    Limit(server::Database &database, const std::vector<StoredVoucher> &vouchers)
        : m_database(database), m_db(database.connection()), m_vouchers(vouchers), m_payment(server::sqlDateText(Payment)),
          m_cutoff(server::sqlDateText(server::cutoffOf(Payment))), m_now(server::sqlDateText(rtl::Now()))
    {
        // The values in the form each database takes them, ready before the clock: SQLite's texts as
        // UTF-8, PostgreSQL's rows as COPY's text.
        if (database.dialect() == server::Dialect::Postgres) {
            copyText();
            return;
        }
        m_texts.reserve(m_vouchers.size() * 3);
        for (const StoredVoucher &v : m_vouchers)
            m_texts.push_back(v.contract.toUtf8()), m_texts.push_back(v.start.toUtf8()), m_texts.push_back(v.finish.toUtf8());
    }

    // Before the clock: the vouchers go and the allowances they had collected are overdue again, the
    // state before the server's first run.
    void clear()
    {
        if (!m_db.transaction())
            throw std::runtime_error("limit: " + m_db.lastError().text().toStdString());
        exec("DELETE FROM NM_TIQUE WHERE COD_EMPR = 1 AND FEC_PAGO = ?", {m_payment});
        exec("UPDATE NM_VIATI SET FEC_PAGV = NULL WHERE COD_EMPR = 1 AND FEC_PAGV = ?", {m_payment});
        if (!m_db.commit())
            throw std::runtime_error("limit: " + m_db.lastError().text().toStdString());
        // PostgreSQL: the rows just deleted and the old versions of those released are dead; the
        // limit writes into tables cleaned of them, where no insert meets an older key of its own.
        if (m_database.dialect() == server::Dialect::Postgres) {
            QSqlQuery vacuum(m_db);
            if (!vacuum.exec("VACUUM NM_TIQUE, NM_VIATI"))
                throw std::runtime_error("limit: " + vacuum.lastError().text().toStdString());
        }
    }

    void run()
    {
        const bool postgres = m_database.dialect() == server::Dialect::Postgres;
        if (!m_db.transaction())
            throw std::runtime_error("limit: " + m_db.lastError().text().toStdString());
        QElapsedTimer timer;
        timer.start();
        if (postgres)
            copyVouchers();
        else
            insertVouchers();
        insertMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        exec("UPDATE NM_VIATI SET FEC_PAGV = ?, ACT_USUA = 'DEMO', ACT_HORA = ? WHERE COD_EMPR = 1 AND FEC_VIAT <= ?"
             " AND FEC_PAGV IS NULL AND EXISTS (SELECT 1 FROM NM_TIQUE T WHERE T.COD_EMPR = 1 AND"
             " T.COD_EMPL = NM_VIATI.COD_EMPL AND T.NRO_CONT = NM_VIATI.NRO_CONT AND T.FEC_PAGO = ?)",
             {m_payment, m_now, m_cutoff, m_payment});
        updateMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        if (!m_db.commit())
            throw std::runtime_error("limit: " + m_db.lastError().text().toStdString());
        commitMs = double(timer.nsecsElapsed()) / 1e6;
    }

    // The parts of the last run(), in milliseconds.
    double insertMs = 0, updateMs = 0, commitMs = 0;

private:
    static constexpr int RowsPerInsert = 100;

    // SQLite: eight values bound for each row; company, payment date, run, user and time written
    // into the statement.
    QString insertText(int rows) const
    {
        QString sql = "INSERT INTO NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA, DIA_COME,"
                      " VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES ";
        const QString row =
            QString("(1, ?, ?, '%1', ?, ?, ?, ?, ?, ?, %2, 'DEMO', '%3', 'A')").arg(m_payment).arg(Process).arg(m_now);
        for (int r = 0; r < rows; ++r)
            sql += (r ? ", " : "") + row;
        return sql;
    }

    // The SQLite library's own calls on the connection's handle, as a program that writes these rows
    // and nothing else would make them: each value bound in its stored form (texts as UTF-8, which
    // the database keeps), no QVariant, no placeholder names.
    void insertVouchers()
    {
        const QVariant handle = m_db.driver()->handle();
        if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
            throw std::runtime_error(std::string("limit: no SQLite connection but ") + handle.typeName());
        sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData());
        const auto prepared = [this, db](int rows) {
            sqlite3_stmt *statement = nullptr;
            const QByteArray sql = insertText(rows).toUtf8();
            if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
                != SQLITE_OK)
                throw std::runtime_error(std::string("limit: ") + sqlite3_errmsg(db));
            return std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>(statement, sqlite3_finalize);
        };
        auto full = prepared(RowsPerInsert);
        const size_t count = m_vouchers.size();
        for (size_t done = 0; done < count;) {
            const int rows = int(std::min<size_t>(RowsPerInsert, count - done));
            auto rest = rows < RowsPerInsert ? prepared(rows) : decltype(full)(nullptr, sqlite3_finalize);
            sqlite3_stmt *q = rest ? rest.get() : full.get();
            for (int r = 0; r < rows; ++r) {
                const StoredVoucher &v = m_vouchers[done + r];
                const QByteArray *text = &m_texts[(done + r) * 3];
                const int b = r * 8 + 1;
                sqlite3_bind_int64(q, b, v.employee);
                sqlite3_bind_text(q, b + 1, text[0].constData(), int(text[0].size()), SQLITE_STATIC);
                sqlite3_bind_text(q, b + 2, text[1].constData(), int(text[1].size()), SQLITE_STATIC);
                sqlite3_bind_text(q, b + 3, text[2].constData(), int(text[2].size()), SQLITE_STATIC);
                sqlite3_bind_int(q, b + 4, v.days);
                sqlite3_bind_double(q, b + 5, v.commissary);
                sqlite3_bind_double(q, b + 6, v.allowances);
                sqlite3_bind_double(q, b + 7, v.total);
            }
            if (sqlite3_step(q) != SQLITE_DONE)
                throw std::runtime_error(std::string("limit: ") + sqlite3_errmsg(db));
            sqlite3_reset(q);
            done += rows;
        }
    }

    // A text of COPY's text format: backslash, tab and line ends escaped.
    static void field(QByteArray &line, const QString &text)
    {
        for (const char c : text.toUtf8()) {
            if (c == '\\' || c == '\t' || c == '\n' || c == '\r')
                line += '\\', line += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
            else
                line += c;
        }
    }

    // COPY's text of every voucher, in pieces of about 1 MB.
    void copyText()
    {
        const QByteArray tail = "\t" + QByteArray::number(Process) + "\tDEMO\t" + m_now.toUtf8() + "\tA\n";
        const QByteArray payment = m_payment.toUtf8();
        QByteArray chunk;
        for (const StoredVoucher &v : m_vouchers) {
            chunk += "1\t" + QByteArray::number(v.employee) + '\t';
            field(chunk, v.contract);
            chunk += '\t' + payment + '\t' + v.start.toUtf8() + '\t' + v.finish.toUtf8() + '\t' + QByteArray::number(v.days)
                     + '\t' + QByteArray::number(v.commissary, 'g', 17) + '\t' + QByteArray::number(v.allowances, 'g', 17)
                     + '\t' + QByteArray::number(v.total, 'g', 17) + tail;
            if (chunk.size() >= 1 << 20)
                m_copyText.push_back(std::move(chunk)), chunk.clear();
        }
        m_copyText.push_back(chunk);
    }

    void copyVouchers()
    {
        const QVariant handle = m_db.driver()->handle();
        if (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0)
            throw std::runtime_error(std::string("limit: no libpq connection but ") + handle.typeName());
        PGconn *conn = *static_cast<PGconn *const *>(handle.constData());
        PGresult *started = PQexec(conn, "COPY NM_TIQUE (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA,"
                                         " DIA_COME, VAL_COMI, VAL_VIAT, VAL_TOTA, RMT_IPRO, ACT_USUA, ACT_HORA, ACT_ESTA)"
                                         " FROM STDIN");
        const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
        PQclear(started);
        if (!copying)
            throw std::runtime_error(std::string("limit: COPY: ") + PQerrorMessage(conn));
        for (const QByteArray &chunk : m_copyText)
            if (PQputCopyData(conn, chunk.constData(), int(chunk.size())) != 1)
                throw std::runtime_error(std::string("limit: COPY: ") + PQerrorMessage(conn));
        if (PQputCopyEnd(conn, nullptr) != 1)
            throw std::runtime_error(std::string("limit: COPY: ") + PQerrorMessage(conn));
        PGresult *ended = PQgetResult(conn);
        const bool ok = PQresultStatus(ended) == PGRES_COMMAND_OK;
        PQclear(ended);
        while (PGresult *more = PQgetResult(conn))
            PQclear(more);
        if (!ok)
            throw std::runtime_error(std::string("limit: COPY: ") + PQerrorMessage(conn));
    }

    void exec(const QString &sql, const QVariantList &values)
    {
        QSqlQuery q(m_db);
        if (!q.prepare(sql))
            throw std::runtime_error("limit: " + q.lastError().text().toStdString());
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec())
            throw std::runtime_error("limit: " + sql.toStdString() + ": " + q.lastError().text().toStdString());
    }

    server::Database &m_database;
    QSqlDatabase m_db;
    const std::vector<StoredVoucher> &m_vouchers;
    std::vector<QByteArray> m_texts;    // contract, start and finish of each voucher, UTF-8 (SQLite)
    std::vector<QByteArray> m_copyText; // the vouchers as COPY's text (PostgreSQL)
    const QString m_payment, m_cutoff, m_now;
};

void BM_Procesar_Limit(benchmark::State &state)
{
    Setup *s = setupFor(state);
    if (!s)
        return;
    {
        Apartment apartment;
        remote::TRemoteConnection worker;
        s->open(worker);
        s->procesar(worker); // the state every timed run rewrites
    }
    s->maintain();
    server::Database database(s->config);
    std::vector<StoredVoucher> vouchers;
    double insertMs = 0, updateMs = 0, commitMs = 0, readMb = 0, majflt = 0;
    try {
        vouchers = storedVouchers(database.connection());
        for (auto _ : state) {
            state.PauseTiming();
            Limit limit(database, vouchers);
            limit.clear();
            const auto before = storageReads(QCoreApplication::applicationPid());
            state.ResumeTiming();
            limit.run();
            state.PauseTiming();
            const auto after = storageReads(QCoreApplication::applicationPid());
            readMb += after.first - before.first, majflt += after.second - before.second;
            state.ResumeTiming();
            insertMs = limit.insertMs, updateMs = limit.updateMs, commitMs = limit.commitMs;
        }
        if (storedVouchers(database.connection()) != vouchers)
            state.SkipWithError("the limit stored other vouchers than the server");
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetItemsProcessed(state.iterations() * s->selected);
    state.counters["us_per_assignment"] = benchmark::Counter(
        double(s->selected) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["vouchers"] = double(vouchers.size());
    state.counters["insert_ms"] = insertMs; // of the last run: the vouchers' inserts or COPY
    state.counters["update_ms"] = updateMs; // the allowances' update
    state.counters["commit_ms"] = commitMs;
    state.counters["read_mb"] = readMb / double(state.iterations()); // storage reads of the timed part, per run
    state.counters["majflt"] = majflt / double(state.iterations());
}

// QANTOR_BENCH_SIZES="10000,100000,1000000" chooses the sizes; default 10,000 and 100,000.
void sizes(benchmark::internal::Benchmark *b)
{
    QList<int> ns;
    for (const QString &n : qEnvironmentVariable("QANTOR_BENCH_SIZES").split(',', Qt::SkipEmptyParts))
        if (n.toInt() > 0)
            ns << n.toInt();
    if (ns.isEmpty())
        ns = {10'000, 100'000};
    for (const int db : {0, 1})
        for (const int n : ns)
            b->Args({n, db});
    b->ArgNames({"n", "db"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

// Every stored field a run leaves, at full precision: the vouchers, the allowances and the log's
// entries, each value with its kind (integer, real, text, null), ordered by key. Left out: the time
// of each write (ACT_HORA) and the numbers of the run's process record, which say when, not what.
void dumpRun(QTextStream &out, QSqlDatabase db, const QString &title)
{
    out << "# " << title << '\n';
    static const char *const tables[] = {
        "SELECT COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO, FEC_INIC, FEC_FINA, DIA_COME, VAL_COMI, VAL_VIAT, VAL_TOTA,"
        " RMT_IPRO, ACT_USUA, ACT_ESTA FROM NM_TIQUE ORDER BY COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO",
        "SELECT COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT, FEC_VIAT, TXT_VIAT, VAL_VIAT, FEC_PAGV, ACT_USUA, ACT_ESTA"
        " FROM NM_VIATI ORDER BY COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT",
        "SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO, ACT_USUA, ACT_ESTA"
        " FROM GN_DLOGE ORDER BY COD_EMPR, RMT_LOGP, RMT_ERRO",
    };
    for (const char *sql : tables) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QLatin1String(sql)))
            throw std::runtime_error("dump: " + q.lastError().text().toStdString());
        out << sql << '\n';
        qint64 rows = 0;
        while (q.next()) {
            for (int c = 0; c < q.record().count(); ++c) {
                const QVariant v = q.value(c);
                out << (c ? "\t" : "");
                if (v.isNull())
                    out << "null";
                else if (v.typeId() == QMetaType::Double)
                    out << "r:" << QString::number(v.toDouble(), 'g', 17);
                else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
                    out << "i:" << v.toLongLong();
                else
                    out << "t:" << v.toString();
            }
            out << '\n';
            ++rows;
        }
        out << "(" << rows << " rows)\n";
    }
}

// `procesar_bench --dump FILE N`: on a database seeded with N assignments (SQLite, and PostgreSQL
// with QANTOR_BENCH_PG_URL), what a first run leaves, then what a re-run leaves after monthly
// values were raised or removed and allowances moved past the cut-off; written to FILE for
// bench/liquidation_identity.sh to compare between two server programs.
int dump(const QString &file, int assignments)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    QTextStream out(&f);
    for (const bool postgres : {false, true}) {
        if (postgres && pgUrl().isEmpty())
            continue;
        Setup s(assignments, postgres);
        Apartment apartment;
        remote::TRemoteConnection worker;
        s.open(worker);
        server::Database database(s.config);
        s.procesar(worker);
        dumpRun(out, database.connection(), QString("%1, first run").arg(postgres ? "PostgreSQL" : "SQLite"));
        QSqlDatabase db = database.connection();
        for (const char *change :
             {"UPDATE NM_ENCAR SET VAL_ENCA = VAL_ENCA * 1.37 + 0.005 WHERE COD_EMPR = 1 AND COD_EMPL % 7 = 0",
              "UPDATE NM_ENCAR SET VAL_ENCA = NULL WHERE COD_EMPR = 1 AND COD_EMPL % 13 = 0",
              "UPDATE NM_VIATI SET FEC_VIAT = '2024-05-15 00:00:00' WHERE COD_EMPR = 1 AND COD_EMPL % 11 = 0"}) {
            QSqlQuery q(db);
            if (!q.exec(QLatin1String(change)))
                throw std::runtime_error(std::string("dump: ") + change + ": " + q.lastError().text().toStdString());
        }
        s.procesar(worker);
        dumpRun(out, database.connection(), QString("%1, re-run after changes").arg(postgres ? "PostgreSQL" : "SQLite"));
    }
    return 0;
}

BENCHMARK(BM_Procesar)->Apply(sizes);
BENCHMARK(BM_Procesar_Watched)->Apply(sizes);
BENCHMARK(BM_Procesar_Baseline)->Apply(sizes);
BENCHMARK(BM_Procesar_Limit)->Apply(sizes);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the QtSql drivers are plug-ins, found through the application
    if (argc == 4 && qstrcmp(argv[1], "--dump") == 0) {
        try {
            return dump(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
        } catch (const std::exception &e) {
            qCritical("%s", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setups.clear();
    return 0;
}
