// Logins of a legitimate user on the real qnmactva-server program, on an idle server beside the same
// logins while other connections guess passwords as fast as the server answers them.
//
//   BM_Login/attack:0     ProgramLogin of user LEGITIMO (right password) on one open connection
//                         from 127.0.0.1, where it has logged in before
//   BM_Login/attack:1     the same while 100 raw connections from 127.0.0.2 send ProgramLogin with
//                         wrong passwords (for DEMO and for made-up names) in a loop, each waiting
//                         for its answer
//   BM_Login/attack:2     the same while 100 connections from the user's own address, 127.0.0.1,
//                         fail LEGITIMO's name (the server admits 16 of them at a time)
//   BM_Login/attack:3     the same while one connection from each of 253 addresses, 127.0.0.2 to
//                         127.0.0.254, fails LEGITIMO's name
//   BM_Login/attack:4     the same while 32 threads guess made-up names, each guess a new name on a
//                         new connection from a new address (127.1.T.1 to 127.1.T.250 in turn)
//   BM_LoginConnecting/flood:0  a new connection from 127.0.0.1 each time: open, ProgramLogin of
//                         LEGITIMO, close
//   BM_LoginConnecting/flood:1  the same while 64 connections from 127.0.0.2 hold as many of the
//                         server's connections as they can: half send hello, none logs in, each
//                         connects again as soon as the server closes or refuses it
//   BM_LoginConnecting/flood:2  the same while attack:2's 100 connections from the user's own
//                         address fail its name (a refused connection or login waits and tries again)
//   BM_LoginConnecting/flood:3  flood:0 on a second server that speaks TLS only (a self-signed
//                         certificate the client trusts through the registry's CaFile)
//   BM_LoginConnecting/flood:4  flood:1 on that server, the 64 connections holding slots over TLS
//                         (each finishes its handshake, then waits as before)
// Attackers whose connection is refused or closed connect again. A refused legitimate login waits
// as it is told and tries again, for 90 s at most (given_up counts the logins it gave up); the time
// per login includes those waits, min_ms, median_ms and max_ms are the single logins'. Counters:
// guesses_per_s (answers the attackers got), checked_per_s (those whose password was checked, not
// refused unchecked) and refused_per_login (refusals the legitimate user got per login).
//
// The goal: every attacked case within 2x of idle. The server is started once over a fresh seeded
// SQLite file.
//
//   login_bench --benchmark_repetitions=3 --benchmark_counters_tabular=true

#include "server/accounts.h"
#include "server/database.h"
#include "server/demoseed.h"
#include "server/identity.h"
#include "server/schema.h"

#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "platform/remote/registry.h"
#include "platform/rtl/apartment.h"
#include "platform/rtl/exception.h"

#include "tests/support/certificate.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString LegitUser = "LEGITIMO";
const QString LegitPassword = "Clave-del-legitimo-2024";

// Who attacks: connections, the address of each (for its n-th connection) and the name each guess
// tries; with `reconnect`, each guess on a connection of its own.
struct AttackPlan {
    int connections = 0;
    std::function<QString(int connection, quint64 opened)> from;
    std::function<QString(int connection, quint64 guess)> user;
    bool reconnect = false;
};

AttackPlan attackPlan(int kind)
{
    switch (kind) {
    case 1:
        return {100, [](int, quint64) { return QString("127.0.0.2"); },
                [](int n, quint64 id) {
                    return id % 2 ? QString("DEMO") : QString("USUARIO%1").arg(n * 1000 + int(id % 1000));
                }};
    case 2: return {100, [](int, quint64) { return QString("127.0.0.1"); }, [](int, quint64) { return LegitUser; }};
    case 3:
        return {253, [](int n, quint64) { return QString("127.0.0.%1").arg(n + 2); },
                [](int, quint64) { return LegitUser; }};
    case 4:
        return {32, [](int n, quint64 k) { return QString("127.1.%1.%2").arg(n).arg(k % 250 + 1); },
                [](int n, quint64 id) { return QString("NOMBRE%1_%2").arg(n).arg(id); }, true};
    default: return {};
    }
}

// Builds the three arguments of ProgramLogin: the input array, an empty array and an empty string,
// in which BM_Login finds the refusal text after a call. Legitimate logins and guesses share it,
// so they differ in user and password alone.
QVector<rtl::Variant> loginArgs(const QString &user, const QString &password)
{
    return {rtl::Variant::array({rtl::Variant("QANTOR"), rtl::Variant(user), rtl::Variant(password), rtl::Variant("U"),
                                 rtl::Variant(int32_t(1)), rtl::Variant("QNmActva"), rtl::Variant("127.0.0.1"),
                                 rtl::Variant("DCOM"), rtl::Variant("N")}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

// The hello that activates the classic server's class on a raw connection.
QByteArray helloFrame()
{
    remote::Request hello;
    hello.op = remote::Op::Hello;
    hello.id = 1;
    hello.classId = QLatin1String(server::ClassicClassId);
    hello.version = remote::kProtocolVersion;
    return remote::encodeRequestFrame(hello);
}

struct Server {
    explicit Server(bool tls = false)
    {
        const QString path = dir.filePath("login.db");
        {
            server::Database database(server::DatabaseConfig::sqlite(path));
            QSqlDatabase db = database.connection();
            server::createSchema(db, database.dialect());
            server::seedDemoData(db, database.dialect());
            server::Accounts accounts(db);
            accounts.addUser(LegitUser, "Usuario de la medida", "U", LegitPassword);
            accounts.grant(LegitUser, 1, "QNmActva");
            database.releaseConnection();
        }
        registry = dir.filePath("registry.ini");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QANTOR_REGISTRY", registry);
        process.setProcessEnvironment(env);
        process.setStandardErrorFile(dir.filePath("server.log"));
        QStringList args{"--listen", "127.0.0.1:0", "--db", path, "--register"};
        QString cert, key;
        if (tls) {
            if (!testsupport::makeSelfSignedCertificate(dir.path(), cert, key))
                throw std::runtime_error("openssl could not make a certificate");
            args << "--tls-cert" << cert << "--tls-key" << key;
        }
        process.start(QNMACTVA_SERVER_PATH, args);
        if (!process.waitForStarted(10'000))
            throw std::runtime_error("qnmactva-server: " + process.errorString().toStdString());
        QByteArray line;
        while (!line.endsWith('\n') && process.waitForReadyRead(60'000))
            line += process.readAllStandardOutput();
        const QRegularExpressionMatch m =
            QRegularExpression("^listening 127\\.0\\.0\\.1:(\\d+)\n$").match(QString::fromUtf8(line));
        if (!m.hasMatch())
            throw std::runtime_error("qnmactva-server did not listen: " + line.toStdString());
        port = m.captured(1).toUShort();
        if (tls) {
            // The server registers itself as speaking TLS; the client is told which certificate to trust.
            remote::ObjectRegistry objects(registry);
            remote::Registration r = objects.findByClassId(QLatin1String(server::ClassicClassId));
            r.endpoint.caFile = cert;
            objects.registerServer(r);
        }
    }
    ~Server()
    {
        process.terminate();
        if (!process.waitForFinished(20'000))
            process.kill();
    }
    QTemporaryDir dir;
    QString registry;
    QProcess process;
    quint16 port = 0;
};

// Started on first use, stopped before main ends (while the application object still exists).
std::unique_ptr<Server> &serverHolder(bool tls = false)
{
    static std::unique_ptr<Server> plain, overTls;
    return tls ? overTls : plain;
}

Server &server(bool tls = false)
{
    if (!serverHolder(tls))
        serverHolder(tls) = std::make_unique<Server>(tls);
    return *serverHolder(tls);
}

// The plan's connections guessing, each on a thread of its own with blocking sockets.
class Attack {
public:
    Attack(quint16 port, AttackPlan plan) : m_plan(std::move(plan))
    {
        for (int i = 0; i < m_plan.connections; ++i)
            m_threads.emplace_back([this, port, i] {
                for (quint64 opened = 0; !m_stop; ++opened) {
                    guess(port, i, opened);
                    if (!m_stop && !m_plan.reconnect)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // refused or closed: again
                }
            });
    }
    ~Attack()
    {
        m_stop = true;
        for (auto &t : m_threads)
            t.join();
    }
    std::atomic<qint64> answers{0}, checked{0};

private:
    void guess(quint16 port, int n, quint64 opened)
    {
        QTcpSocket socket;
        socket.bind(QHostAddress(m_plan.from(n, opened)), 0);
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5'000))
            return;
        socket.write(helloFrame());
        remote::FrameBuffer buffer;
        const auto next = [&]() -> std::optional<QByteArray> {
            const QDeadlineTimer deadline(60'000);
            while (!m_stop && !deadline.hasExpired()) {
                if (auto body = buffer.takeFrame())
                    return body;
                if (socket.waitForReadyRead(200))
                    buffer.append(socket.readAll());
                else if (socket.state() != QAbstractSocket::ConnectedState)
                    return std::nullopt;
            }
            return std::nullopt;
        };
        const auto activated = next();
        if (!activated || remote::decodeReply(remote::Op::Hello, *activated).failed)
            return;
        for (quint64 id = 2; !m_stop; ++id) {
            if (m_plan.reconnect && id > 2)
                return;
            const quint64 guess = m_plan.reconnect ? opened : id;
            remote::Request call;
            call.op = remote::Op::Call;
            call.id = id;
            call.method = "ProgramLogin";
            call.args = loginArgs(m_plan.user(n, guess), QString("adivina-%1-%2").arg(n).arg(guess));
            socket.write(remote::encodeRequestFrame(call));
            const auto body = next();
            if (!body)
                return;
            const remote::Reply reply = remote::decodeReply(remote::Op::Call, *body);
            if (reply.failed)
                return; // closed at the login deadline, say
            ++answers;
            if (!reply.failed && reply.result.toInt() == server::LoginBadCredentials)
                ++checked;
        }
    }
    AttackPlan m_plan;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// How long a legitimate login waits as it is told before it gives up (given_up counts those).
constexpr int kPatienceMs = 90'000;

// Seconds a refusal tells to wait ("espere N segundos"), 1 when it does not say.
int toldToWait(const QString &text)
{
    const QRegularExpressionMatch m = QRegularExpression("espere (\\d+) segundos").match(text);
    return m.hasMatch() ? std::max(1, m.captured(1).toInt()) : 1;
}

// min_ms, median_ms and max_ms of the single logins.
void reportTimes(benchmark::State &state, std::vector<double> times)
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    state.counters["min_ms"] = times.front();
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
}

void BM_Login(benchmark::State &state)
{
    const int kind = int(state.range(0));
    try {
        Server &s = server();
        remote::TRemoteConnection c;
        c.setRegistryPath(s.registry);
        c.setServerGUID(QLatin1String(server::ClassicClassId));
        c.setServerName(QLatin1String(server::ClassicProgramId));
        // The connections of an earlier run's attackers end only once their delayed answers are out.
        for (int tries = 0;; ++tries) {
            try {
                c.Open();
                break;
            } catch (const remote::ERemoteError &) {
                if (tries == 60)
                    throw;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        const auto login = [&] {
            QVector<rtl::Variant> args = loginArgs(LegitUser, LegitPassword);
            const int code = c.call("ProgramLogin", args).toInt();
            return std::pair{code, rtl::VarToStr(args[2])};
        };
        // The user's address is one it logged in from; an earlier case's guesses may still delay it.
        for (const QDeadlineTimer patience(kPatienceMs);;) {
            const auto [code, text] = login();
            if (code == 0)
                break;
            if (code != server::LoginThrottled || patience.remainingTime() < toldToWait(text) * 1000)
                throw std::runtime_error("the first login was refused: " + text.toStdString());
            std::this_thread::sleep_for(std::chrono::seconds(toldToWait(text)));
        }
        std::unique_ptr<Attack> attack;
        if (kind != 0) {
            attack = std::make_unique<Attack>(s.port, attackPlan(kind));
            std::this_thread::sleep_for(std::chrono::seconds(2)); // past the first burst of guesses
        }
        const qint64 answers0 = attack ? attack->answers.load() : 0, checked0 = attack ? attack->checked.load() : 0;
        qint64 refused = 0, givenUp = 0;
        std::vector<double> times;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            const auto begun = std::chrono::steady_clock::now();
            const QDeadlineTimer patience(kPatienceMs);
            for (;;) {
                const auto [code, text] = login();
                if (code == 0)
                    break;
                if (code != server::LoginThrottled) {
                    state.SkipWithError(("login refused: " + text.toStdString()).c_str());
                    break;
                }
                ++refused;
                if (patience.remainingTime() < toldToWait(text) * 1000) {
                    ++givenUp;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::seconds(toldToWait(text)));
            }
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetItemsProcessed(state.iterations());
        const double logins = double(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["refused_per_login"] = double(refused) / logins;
        state.counters["given_up"] = double(givenUp);
        reportTimes(state, times);
        if (attack) {
            state.counters["guesses_per_s"] = double(attack->answers - answers0) / seconds;
            state.counters["checked_per_s"] = double(attack->checked - checked0) / seconds;
        }
    } catch (const rtl::Exception &e) {
        state.SkipWithError(e.message().toStdString().c_str());
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
// Connections from 127.0.0.2 that never log in, each opened again as soon as it is closed; over TLS
// each finishes its handshake first (not caring whose certificate it is).
class SlotFlood {
public:
    SlotFlood(quint16 port, bool tls)
    {
        for (int i = 0; i < 64; ++i)
            m_threads.emplace_back([this, port, i, tls] {
                while (!m_stop) {
                    QSslSocket socket;
                    socket.bind(QHostAddress("127.0.0.2"), 0);
                    if (tls) {
                        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
                        socket.connectToHostEncrypted("127.0.0.1", port);
                        if (!socket.waitForEncrypted(2'000))
                            continue;
                    } else {
                        socket.connectToHost(QHostAddress::LocalHost, port);
                        if (!socket.waitForConnected(2'000))
                            continue;
                    }
                    ++opened;
                    if (i % 2) {
                        socket.write(helloFrame());
                        socket.waitForBytesWritten(1'000);
                    }
                    while (!m_stop && socket.state() == QAbstractSocket::ConnectedState)
                        if (socket.waitForReadyRead(200))
                            socket.readAll();
                }
            });
    }
    ~SlotFlood()
    {
        m_stop = true;
        for (auto &t : m_threads)
            t.join();
    }
    std::atomic<qint64> opened{0};

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

void BM_LoginConnecting(benchmark::State &state)
{
    try {
        const bool tls = state.range(0) >= 3;
        Server &s = server(tls);
        std::unique_ptr<SlotFlood> flood;
        std::unique_ptr<Attack> attack;
        if (state.range(0) == 1 || state.range(0) == 4)
            flood = std::make_unique<SlotFlood>(s.port, tls);
        else if (state.range(0) == 2)
            attack = std::make_unique<Attack>(s.port, attackPlan(2));
        if (flood || attack)
            std::this_thread::sleep_for(std::chrono::seconds(2));
        qint64 refused = 0, givenUp = 0;
        std::vector<double> times;
        for (auto _ : state) {
            const auto begun = std::chrono::steady_clock::now();
            // Refused connections and logins wait as told (a second when the refusal does not say).
            for (const QDeadlineTimer patience(kPatienceMs);;) {
                int wait = 1;
                try {
                    remote::TRemoteConnection c;
                    c.setRegistryPath(s.registry);
                    c.setServerGUID(QLatin1String(server::ClassicClassId));
                    c.setServerName(QLatin1String(server::ClassicProgramId));
                    c.Open();
                    QVector<rtl::Variant> args = loginArgs(LegitUser, LegitPassword);
                    const int code = c.call("ProgramLogin", args).toInt();
                    c.Close();
                    if (code == 0)
                        break;
                    if (code != server::LoginThrottled) {
                        state.SkipWithError(("login refused: " + rtl::VarToStr(args[2]).toStdString()).c_str());
                        break;
                    }
                    wait = toldToWait(rtl::VarToStr(args[2]));
                } catch (const remote::ERemoteError &) {
                }
                ++refused;
                if (patience.remainingTime() < wait * 1000) {
                    ++givenUp;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::seconds(wait));
            }
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
        }
        state.counters["refused_per_login"] =
            double(refused) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["given_up"] = double(givenUp);
        reportTimes(state, times);
        if (flood)
            state.counters["flood_connections"] = double(flood->opened);
    } catch (const rtl::Exception &e) {
        state.SkipWithError(e.message().toStdString().c_str());
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_LoginConnecting)->ArgName("flood")->DenseRange(0, 4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK(BM_Login)->ArgName("attack")->DenseRange(0, 4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    rtl::CoInitialize();
    benchmark::RunSpecifiedBenchmarks();
    serverHolder().reset();
    serverHolder(true).reset();
    benchmark::Shutdown();
    rtl::CoUninitialize();
    return 0;
}
