// The real qnmactva-server program against clients that misbehave on purpose or by fault: clients
// that never read, that open too many connections, that exhaust the server's threads or
// descriptors, that send large or forged texts, that guess passwords. Memory, threads and CPU time
// are the server's own, read from /proc; resource limits are set on the server process only.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/identity.h"
#include "server/knownstatements.h"
#include "server/settingsfile.h"
#include "server/sqlvalues.h"

#include "platform/db/datapacket.h"
#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"

#include "tests/support/certificate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <mutex>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

// A field of /proc/PID/status ("VmRSS", "Threads", "VmSize"), as a number (kB for sizes).
qint64 procStatus(qint64 pid, const char *field)
{
    QFile file(QString("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// User plus system CPU time of the process, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile file(QString("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
}

int openDescriptors(qint64 pid)
{
    return int(
        QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Sets the soft limit of `resource` of process `pid`, keeping its hard limit.
bool setLimit(qint64 pid, int resource, rlim_t value)
{
    rlimit limit{};
    if (::prlimit(pid_t(pid), __rlimit_resource(resource), nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = std::min(value, limit.rlim_max);
    return ::prlimit(pid_t(pid), __rlimit_resource(resource), &limit, nullptr) == 0;
}

QByteArray helloFrame()
{
    remote::Request hello;
    hello.op = remote::Op::Hello;
    hello.id = 1;
    hello.classId = QLatin1String(server::ClassicClassId);
    hello.programId = QLatin1String(server::ClassicProgramId);
    hello.version = remote::kProtocolVersion;
    return remote::encodeRequestFrame(hello);
}

QByteArray callFrame(quint64 id, const QString &method, const QVector<rtl::Variant> &args = {})
{
    remote::Request call;
    call.op = remote::Op::Call;
    call.id = id;
    call.method = method;
    call.args = args;
    return remote::encodeRequestFrame(call);
}

QVector<rtl::Variant> loginValues(const QString &user, const QString &password, int company = 1)
{
    return {rtl::Variant::array({rtl::Variant("QANTOR"), rtl::Variant(user), rtl::Variant(password), rtl::Variant("U"),
                                 rtl::Variant(int32_t(company)), rtl::Variant("QNmActva"), rtl::Variant("127.0.0.1"),
                                 rtl::Variant("DCOM"), rtl::Variant("N")}),
            rtl::Variant::array({}), rtl::Variant(QString())};
}

// A client of our own making on a plain socket (or over TLS, trusting any certificate),
// optionally from another loopback address (127.0.0.2...), that writes frames and reads replies
// when told to.
class RawClient {
public:
    explicit RawClient(quint16 port, const QString &from = QString(), bool tls = false)
        : m_socket(tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>())
    {
        if (!from.isEmpty())
            m_socket->bind(QHostAddress(from), 0);
        if (tls) {
            auto &ssl = static_cast<QSslSocket &>(*m_socket);
            ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl.connectToHostEncrypted("127.0.0.1", port);
            m_connected = ssl.waitForEncrypted(5'000);
        } else {
            m_socket->connectToHost(QHostAddress::LocalHost, port);
            m_connected = m_socket->waitForConnected(5'000);
        }
    }
    bool connected() const { return m_connected; }
    void send(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->waitForBytesWritten(5'000);
    }
    // The next reply (of an operation `op`), or nothing when the server closed or `ms` passed.
    std::optional<remote::Reply> reply(remote::Op op = remote::Op::Call, int ms = 5'000)
    {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            if (auto body = m_buffer.takeFrame())
                return remote::decodeReply(op, *body);
            if (m_socket->bytesAvailable() == 0
                && !m_socket->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                return std::nullopt;
            m_buffer.append(m_socket->readAll());
            if (deadline.hasExpired() && m_buffer.pendingBytes() == 0)
                return std::nullopt;
        }
    }
    // True when the server hangs up within `ms` (after whatever replies it still sends).
    bool closedWithin(int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return true;
            if (m_socket->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                m_buffer.append(m_socket->readAll());
        }
        return m_socket->state() != QAbstractSocket::ConnectedState;
    }
    // A call and its reply, as the remote client would make it.
    remote::Reply call(const QString &method, const QVector<rtl::Variant> &args, int ms = 10'000)
    {
        send(callFrame(++m_id, method, args));
        return reply(remote::Op::Call, ms).value_or(remote::Reply::failure(0, "(sin respuesta)"));
    }
    bool hello()
    {
        send(helloFrame());
        const auto r = reply(remote::Op::Hello);
        return r && !r->failed;
    }
    // ProgramLogin's result code (-1 without an answer) and the text of its third argument.
    int login(const QString &user, const QString &password, QString *text = nullptr, int ms = 20'000)
    {
        const remote::Reply r = call("ProgramLogin", loginValues(user, password), ms);
        if (text)
            *text = r.failed ? r.error : rtl::VarToStr(r.args.value(2));
        return r.failed ? -1 : r.result.toInt();
    }

private:
    std::unique_ptr<QTcpSocket> m_socket;
    remote::FrameBuffer m_buffer{remote::kMaxFrameSizeCeiling};
    bool m_connected = false;
    quint64 m_id = 1;
};

// The seconds a throttled login is told to wait ("espere N segundos"), -1 when it does not say.
int toldToWait(const QString &text)
{
    const QRegularExpressionMatch m = QRegularExpression("espere (\\d+) segundos").match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

class HostileClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh = std::make_unique<FreshDatabase>(Backend::Sqlite);
        registry = dir.filePath("registry.ini");
        password = demoPassword(Backend::Sqlite);
    }
    void TearDown() override { server.kill(); }

    void start(const QStringList &extra = {}, const QStringList &environment = {})
    {
        const QString failure = server.start(QStringList{"--register"} + databaseArgs(fresh->config) + extra, registry,
                                             environment);
        ASSERT_EQ(failure, "");
        pid = server.process().processId();
        port = server.port();
    }
    // For a test that measures the server's resident memory: under AddressSanitizer freed blocks
    // stay resident in its quarantine (up to 256 MB), so the quarantine is turned off there.
    void startMeasuringMemory(const QStringList &extra = {})
    {
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        start(extra, {"ASAN_OPTIONS=" + asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=0"});
    }
    // What the server wrote to stderr so far.
    QString log()
    {
        server.process().waitForReadyRead(50);
        stderrText += QString::fromUtf8(server.process().readAllStandardError());
        return stderrText;
    }
    void open(remote::TRemoteConnection &c)
    {
        c.setRegistryPath(registry);
        c.setServerGUID(QLatin1String(server::ClassicClassId));
        c.setServerName(QLatin1String(server::ClassicProgramId));
        c.Open();
    }
    // A login of the demo user through the remote client: the result code.
    int demoLogin()
    {
        Apartment apartment;
        remote::TRemoteConnection c;
        open(c);
        QVector<rtl::Variant> args = loginValues("DEMO", password);
        return c.call("ProgramLogin", args).toInt();
    }
    // The demo login tried again every 50 ms until it succeeds or the time is up: the last result code
    // (-1 when every try failed to connect).
    int demoLoginWithin(int ms)
    {
        int code = -1;
        for (QDeadlineTimer deadline(ms); !deadline.hasExpired() && code != 0; std::this_thread::sleep_for(50ms)) {
            try {
                code = demoLogin();
            } catch (const remote::ERemoteError &) {
            }
        }
        return code;
    }
    bool alive() { return server.process().state() == QProcess::Running; }

    QTemporaryDir dir;
    std::unique_ptr<FreshDatabase> fresh;
    QString registry, password, stderrText;
    ServerProcess server;
    qint64 pid = 0;
    quint16 port = 0;
};

} // namespace

TEST_F(HostileClientTest, AClientThatNeverReadsIsDroppedWithALogLineAndMemoryStaysBounded)
{
    // Without the pace of requests before login, which would answer this client ten times a second.
    startMeasuringMemory({"--write-timeout", "1", "--prelogin-rate", "0"});
    const qint64 rssBefore = procStatus(pid, "VmRSS");

    // A plain socket that sends requests as fast as the server takes them and reads nothing.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size);
    const QByteArray hello = helloFrame();
    ASSERT_EQ(::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL), hello.size());
    QByteArray burst;
    for (int i = 0; i < 2000; ++i)
        burst += callFrame(quint64(i + 2), "BuscarFechaServidor");

    qint64 rssPeak = rssBefore, sent = 0;
    bool dropped = false;
    const QDeadlineTimer deadline(8'000);
    while (!deadline.hasExpired() && !dropped) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) > 0) {
            if (p.revents & (POLLERR | POLLHUP)) {
                dropped = true;
                break;
            }
            const ssize_t n = ::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN)
                dropped = true;
            else if (n > 0)
                sent += n;
        }
        rssPeak = std::max(rssPeak, procStatus(pid, "VmRSS"));
    }
    ::close(fd);
    EXPECT_TRUE(dropped) << sent << " bytes enviados";
    EXPECT_GT(sent, 1'000'000); // it did pipeline a lot before the server stopped taking more
    // The server kept a bounded buffer, not everything the client sent.
    EXPECT_LT(rssPeak - rssBefore, 48 * 1024) << "kB de más; enviados " << sent << " bytes";
    const QString port = QString::number(ntohs(local.sin_port));
    QDeadlineTimer logged(3'000);
    while (!log().contains("no lee sus respuestas") && !logged.hasExpired())
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(log().contains(QString("(127.0.0.1:%1) cerrada: el cliente no lee sus respuestas").arg(port)))
        << log().toStdString();
    EXPECT_EQ(demoLogin(), 0);
}

TEST_F(HostileClientTest, PastTheCapANewConnectionGetsAClearRefusalAndTheOthersGoOn)
{
    start({"--max-connections", "3"});
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(held.back()->hello());
    }
    {
        Apartment apartment;
        remote::TRemoteConnection c;
        try {
            open(c);
            ADD_FAILURE() << "la cuarta conexión se abrió";
        } catch (const remote::ERemoteError &e) {
            EXPECT_TRUE(e.message().contains("El servidor ya atiende el máximo de 3 conexiones; intente de nuevo en unos "
                                             "minutos"))
                << e.message().toStdString();
        }
    }
    // The connections within the cap are still served.
    EXPECT_EQ(held[0]->call("BuscarFechaServidor", {}).error,
              "Sesión no iniciada: inicie sesión con ProgramLogin antes de llamar a BuscarFechaServidor.");
    // One leaves: a new client gets its place.
    held.pop_back();
    EXPECT_EQ(demoLoginWithin(3'000), 0);
    EXPECT_TRUE(log().contains("rechazada: límite de 3 conexiones alcanzado")) << log().toStdString();
}

TEST_F(HostileClientTest, AThreadThatCannotBeCreatedRefusesThatConnectionOnly)
{
    start();
    // Room for a few more thread stacks only, on the server process alone.
    const qint64 vmKb = procStatus(pid, "VmSize");
    ASSERT_GT(vmKb, 0);
    ASSERT_TRUE(setLimit(pid, RLIMIT_AS, rlim_t(vmKb + 40 * 1024) * 1024));
    std::vector<std::unique_ptr<RawClient>> clients;
    int served = 0, refused = 0;
    for (int i = 0; i < 30; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send(helloFrame());
        const auto r = clients.back()->reply(remote::Op::Hello, 3'000);
        if (r && !r->failed)
            ++served;
        else if (r && r->error.startsWith("El servidor no tiene recursos para atender otra conexión"))
            ++refused;
    }
    EXPECT_TRUE(alive());
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(served + refused, 30);
    EXPECT_LT(procStatus(pid, "Threads"), 30);
    // The refused ones were refused, nothing else: when the others leave, clients are served again.
    clients.clear();
    bool again = false;
    for (QDeadlineTimer deadline(3'000); !deadline.hasExpired() && !again; std::this_thread::sleep_for(50ms)) {
        RawClient c(port);
        again = c.hello();
    }
    EXPECT_TRUE(again);
    EXPECT_TRUE(alive());
    EXPECT_TRUE(log().contains("no se pudo crear un hilo para la conexión")) << log().toStdString();
}

TEST_F(HostileClientTest, OutOfDescriptorsTheListenerNeitherSpinsNorKeepsOthersOutOnceFreed)
{
#ifdef QANTOR_SANITIZE
    // UndefinedBehaviorSanitizer opens a pipe to read an object's vtable when it checks a member
    // call on a type it has not seen there yet; with no descriptor left the check fails and stops
    // the server. The normal build runs this test.
    GTEST_SKIP() << "sin descriptores libres, el propio sanitizador detiene el servidor";
#endif
    start();
    ASSERT_TRUE(setLimit(pid, RLIMIT_NOFILE, rlim_t(openDescriptors(pid) + 4)));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 12; ++i)
        clients.push_back(std::make_unique<RawClient>(port));
    std::this_thread::sleep_for(200ms);
    const qint64 before = cpuTicks(pid);
    std::this_thread::sleep_for(1s);
    const qint64 used = cpuTicks(pid) - before;
    // A spinning listener burns a whole core: sysconf(_SC_CLK_TCK) ticks in the second.
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 5) << used << " ticks";
    int refused = 0;
    for (auto &c : clients) {
        const auto r = c->reply(remote::Op::Hello, 200);
        refused += r && r->error.startsWith("El servidor no tiene recursos para más conexiones") ? 1 : 0;
    }
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(alive());
    clients.clear();
    ASSERT_TRUE(setLimit(pid, RLIMIT_NOFILE, 1024));
    EXPECT_EQ(demoLoginWithin(3'000), 0);
    EXPECT_TRUE(log().contains("rechazada: sin descriptores de archivo libres")) << log().toStdString();
}

TEST_F(HostileClientTest, BeforeLoginFramesAreSmallAndRepliesEchoOnlyAShortPrefix)
{
    startMeasuringMemory({"--prelogin-per-address", "20", "--refusal-log-interval", "1"});
    const qint64 rssBefore = procStatus(pid, "VmRSS");
    // Twenty anonymous clients announcing 59 MB frames and sending 1 MB of them.
    std::vector<std::unique_ptr<RawClient>> clients;
    const QByteArray header = QByteArray::fromHex("03b0a000"); // 61,906,944 bytes
    const QByteArray part(1024 * 1024, 'x');
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send(helloFrame() + header + part);
    }
    int refusedLarge = 0;
    for (auto &c : clients) {
        c->reply(remote::Op::Hello);
        const auto r = c->reply(remote::Op::Call);
        refusedLarge += r && r->error == "Trama de 61906944 bytes: supera el límite de 65536 bytes antes de iniciar sesión";
        EXPECT_TRUE(c->closedWithin(3'000));
    }
    EXPECT_EQ(refusedLarge, 20);
    // One line for the first, one with the count for them all.
    const QString line = "cerrada: Trama de 61906944 bytes: supera el límite de 65536 bytes antes de iniciar sesión";
    const QString summary = "20 tramas demasiado grandes rechazadas desde 127.0.0.1 en los últimos 1 s";
    for (QDeadlineTimer logged(3'000); !log().contains(summary) && !logged.hasExpired();)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log().count(line), 1);
    EXPECT_EQ(log().count(summary), 1) << log().toStdString();
    EXPECT_LT(procStatus(pid, "VmRSS") - rssBefore, 32 * 1024);

    // A long class id is quoted by its beginning only.
    RawClient c(port);
    remote::Request hello;
    hello.op = remote::Op::Hello;
    hello.id = 1;
    hello.classId = "{" + QString(30'000, 'A') + "}";
    hello.version = remote::kProtocolVersion;
    c.send(remote::encodeRequestFrame(hello));
    const auto r = c.reply(remote::Op::Hello);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->error.startsWith("Clase no servida por este servidor: {AAAA")) << r->error.toStdString();
    EXPECT_TRUE(r->error.endsWith("… (30002 caracteres)")) << r->error.toStdString();
    EXPECT_LT(r->error.size(), 160);

    // After the login the full limit holds: a 1 MiB argument is read and answered.
    Apartment apartment;
    remote::TRemoteConnection logged;
    open(logged);
    QVector<rtl::Variant> args = loginValues("DEMO", password);
    ASSERT_EQ(logged.call("ProgramLogin", args).toInt(), 0);
    QVector<rtl::Variant> big{rtl::Variant(QString(1024 * 1024, 'x'))};
    try {
        logged.call("BuscarFechaServidor", big);
        ADD_FAILURE() << "sin error";
    } catch (const remote::EServerError &e) {
        EXPECT_EQ(e.message(), "El método BuscarFechaServidor espera 0 argumentos y recibió 1.");
    }
    EXPECT_TRUE(logged.Connected());
}

TEST_F(HostileClientTest, ClientTextsInTheLogAreEscapedAndCutOneLinePerEvent)
{
    start();
    RawClient c(port);
    ASSERT_TRUE(c.hello());
    // As long as a frame before the login may be.
    const QString forged = "NADIE\nqnmactva.server: Sesión 99 abierta: usuario DEMO, empresa 1" + QString(60'000, 'z');
    EXPECT_EQ(c.call("ProgramLogin", loginValues(forged, "x"), 20'000).result.toInt(), 1);
    const qint64 logSize = log().size();
    const QStringList lines = log().split('\n');
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith("qnmactva.server: Sesión 99")) << line.left(200).toStdString();
    bool found = false;
    for (const QString &line : lines) {
        if (line.contains("Inicio de sesión rechazado para NADIE\\nqnmactva.server: Sesión 99")) {
            found = true;
            EXPECT_LT(line.size(), 400);
            EXPECT_TRUE(line.contains("caracteres)")) << line.toStdString();
        }
    }
    EXPECT_TRUE(found) << log().toStdString();
    EXPECT_LT(logSize, 4'000);
}

TEST_F(HostileClientTest, WrongPasswordsDelayTheNextAttemptsOfThatUserFromThatAddressOnly)
{
    start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const char *from : {"127.0.0.2", "127.0.0.2", "127.0.0.5", "127.0.0.2"}) {
        clients.push_back(std::make_unique<RawClient>(port, from));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->hello());
    }
    RawClient &attacker = *clients[0], &samePair = *clients[1], &sameUser = *clients[2], &sameAddress = *clients[3];
    QElapsedTimer timer;
    timer.start();
    remote::Reply r = attacker.call("ProgramLogin", loginValues("DEMO", "adivina"));
    EXPECT_EQ(r.result.toInt(), 1);
    EXPECT_GE(timer.elapsed(), 450); // the answer itself waits
    // The next guess takes the pair's lock as soon as its check begins.
    timer.restart();
    attacker.send(callFrame(20, "ProgramLogin", loginValues("DEMO", "adivina-otra")));
    std::this_thread::sleep_for(100ms);
    // While it is checked and its answer waits, that user from that address is refused without
    // checking even the right password.
    r = samePair.call("ProgramLogin", loginValues("DEMO", password));
    EXPECT_EQ(r.result.toInt(), 6);
    EXPECT_TRUE(rtl::VarToStr(r.args.value(2)).startsWith("Demasiados intentos fallidos de inicio de sesión: espere"))
        << rtl::VarToStr(r.args.value(2)).toStdString();
    // The same user from elsewhere and another user from the same address are not held back.
    r = sameUser.call("ProgramLogin", loginValues("DEMO", password));
    EXPECT_EQ(r.result.toInt(), 0) << rtl::VarToStr(r.args.value(2)).toStdString();
    r = sameAddress.call("ProgramLogin", loginValues(AnaUser, AnaPassword, 2));
    EXPECT_EQ(r.result.toInt(), 0) << rtl::VarToStr(r.args.value(2)).toStdString();
    // The second failure's answer waits twice as long.
    r = attacker.reply().value_or(remote::Reply::failure(0, "(sin respuesta)"));
    EXPECT_EQ(r.result.toInt(), 1);
    EXPECT_GE(timer.elapsed(), 950);
    // The locks last their delay only.
    RawClient later(port, "127.0.0.2");
    ASSERT_TRUE(later.hello());
    EXPECT_EQ(later.call("ProgramLogin", loginValues("DEMO", password)).result.toInt(), 0);
}

TEST_F(HostileClientTest, AFirstRequestThatIsNotHelloLeavesTheHelloTimeoutRunning)
{
    start({"--hello-timeout", "1"});
    RawClient c(port);
    c.send(callFrame(1, "BuscarFechaServidor"));
    const auto r = c.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, "Conexión sin activar: la primera petición debe ser hello");
    EXPECT_TRUE(c.closedWithin(3'000));
}

TEST_F(HostileClientTest, AnIdleSessionIsClosedAfterTheIdleTimeout)
{
    start({"--idle-timeout", "1"});
    RawClient c(port);
    ASSERT_TRUE(c.hello());
    EXPECT_EQ(c.call("ProgramLogin", loginValues("DEMO", password)).result.toInt(), 0);
    EXPECT_TRUE(c.closedWithin(3'000));
    EXPECT_TRUE(log().contains("cerrada tras 1 s sin peticiones")) << log().toStdString();
}

TEST_F(HostileClientTest, ProgramLoginNeverSendsThePasswordBack)
{
    start();
    RawClient c(port);
    ASSERT_TRUE(c.hello());
    for (const QString &pass : {password, QString("equivocada")}) {
        const remote::Reply r = c.call("ProgramLogin", loginValues("DEMO", pass));
        ASSERT_FALSE(r.failed);
        ASSERT_EQ(r.args.size(), 3);
        ASSERT_TRUE(r.args[0].isArray());
        EXPECT_EQ(rtl::VarToStr(r.args[0][1]), "DEMO");
        EXPECT_EQ(rtl::VarToStr(r.args[0][2]), "");
        for (const rtl::Variant &value : r.args[0].arrayItems())
            EXPECT_NE(rtl::VarToStr(value), pass);
        std::this_thread::sleep_for(600ms); // past the delay of the wrong one
    }
}

TEST_F(HostileClientTest, EjecutarSqlDeletesOnlyRowsOfAProgramTheUserMayRunInThatCompany)
{
    // DEMO may run QNmActva in companies 1 and 2, QNmLiqui in company 1 only.
    const QString stamp = server::sqlDateText(server::daySerial(2024, 5, 31));
    {
        QSqlDatabase db = fresh->database->connection();
        for (const int company : {1, 2})
            server::execute(db, "INSERT INTO GN_DLOGE VALUES ('DEMO', ?, 'A', ?, 77, 'DEMO', 'QNmLiqui', ?, 0, 1, 'error')",
                            {stamp, company, stamp}, "prueba");
    }
    start();
    Apartment apartment;
    remote::TRemoteConnection c;
    open(c);
    QVector<rtl::Variant> args = loginValues("DEMO", password);
    ASSERT_EQ(c.call("ProgramLogin", args).toInt(), 0);
    const auto clean = [&](int company, QString &text) {
        QVector<rtl::Variant> a{
            rtl::Variant::array({rtl::Variant(server::deleteLogDetailText()), rtl::Variant(int16_t(company)),
                                 rtl::Variant(int32_t(77)), rtl::Variant("DEMO"), rtl::Variant("QNmLiqui")}),
            rtl::Variant::array({}), rtl::Variant(QString())};
        const int code = c.call("EjecutarSQL", a).toInt();
        text = rtl::VarToStr(a[2]);
        return code;
    };
    const auto rows = [&](int company) {
        QSqlDatabase db = fresh->database->connection();
        QSqlQuery q = server::execute(db, "SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = 77", {company},
                                      "prueba");
        return q.next() ? q.value(0).toInt() : -1;
    };
    QString text;
    EXPECT_EQ(clean(2, text), 1);
    EXPECT_EQ(text, "El usuario DEMO no tiene derecho al programa QNmLiqui en la empresa 2.");
    EXPECT_EQ(rows(2), 1);
    EXPECT_EQ(clean(1, text), 0) << text.toStdString();
    EXPECT_EQ(rows(1), 0);
}

TEST_F(HostileClientTest, ADatabaseTheServerCreatesIsOwnerOnly)
{
    const QString path = dir.filePath("nuevo/datos/qnmactva.db");
    const mode_t old = ::umask(022);
    const QString failure = server.start({"--seed-demo", "--settings", dir.filePath("s.ini"), "--db", path}, registry);
    ::umask(old);
    ASSERT_EQ(failure, "");
    const auto mode = [](const QString &p) {
        struct stat st {};
        return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(mode(path), 0600);
    EXPECT_EQ(mode(path + "-wal"), 0600);
    EXPECT_EQ(mode(dir.filePath("nuevo")), 0700);
    EXPECT_EQ(mode(dir.filePath("nuevo/datos")), 0700);
    EXPECT_EQ(mode(dir.path()), mode(dir.path())); // an existing folder keeps its mode
}

TEST_F(HostileClientTest, TlsOffersOnlyForwardSecretAeadSuitesFromTls12On)
{
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                              "-subj", "/CN=127.0.0.1"});
    ASSERT_TRUE(openssl.waitForFinished(30'000));
    ASSERT_EQ(openssl.exitCode(), 0);
    start({"--tls-cert", cert, "--tls-key", key});
    // Whether a handshake offering only these succeeds.
    const auto handshake = [&](const QStringList &offer) {
        QProcess client;
        client.start("openssl", QStringList{"s_client", "-connect", QString("127.0.0.1:%1").arg(port)} + offer);
        client.closeWriteChannel();
        client.waitForFinished(10'000);
        const QString out = QString::fromUtf8(client.readAllStandardOutput());
        return client.exitCode() == 0 && out.contains("Cipher is") && !out.contains("Cipher is (NONE)");
    };
    struct Row {
        const char *name;
        QStringList offer;
        bool accepted;
    };
    const Row rows[] = {
        {"TLS 1.3", {"-tls1_3"}, true},
        {"TLS 1.2 ECDHE with AES-GCM", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        {"TLS 1.2 ECDHE with ChaCha20-Poly1305", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
        {"TLS 1.2 RSA key exchange (no forward secrecy)", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
        {"TLS 1.2 ECDHE with CBC and SHA-1", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
        {"TLS 1.2 ECDHE with CBC and SHA-256", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA256"}, false},
        {"TLS 1.1", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(handshake(row.offer), row.accepted);
    }
}

TEST_F(HostileClientTest, HelpIsSpanishAndTheProgramTellsItsVersion)
{
    QProcess p;
    p.start(QNMACTVA_SERVER, {"--help"});
    ASSERT_TRUE(p.waitForFinished(10'000));
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(help.startsWith("Uso: ")) << help.toStdString();
    EXPECT_TRUE(help.contains("Opciones:"));
    EXPECT_TRUE(help.contains("--max-connections <N>"));
    for (const char *english : {"Usage", "Options:", "Displays", "help on commandline"})
        EXPECT_FALSE(help.contains(english)) << english;
    p.start(QNMACTVA_SERVER, {"--version"});
    ASSERT_TRUE(p.waitForFinished(10'000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), "qnmactva-server 1.0.0\n");
}

TEST_F(HostileClientTest, ABusyAddressIsReportedInSpanish)
{
    start();
    QProcess second;
    second.start(QNMACTVA_SERVER, QStringList{"--listen", QString("127.0.0.1:%1").arg(port)} + databaseArgs(fresh->config));
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitCode(), 1);
    const QString text = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(text.contains(QString("No se pudo escuchar en 127.0.0.1:%1: la dirección ya está en uso").arg(port)))
        << text.toStdString();
    EXPECT_FALSE(text.contains("The bound address"));
}

namespace {

// Loopback address 127.0.0.n.
QString loopback(int n)
{
    return QString("127.0.0.%1").arg(n);
}

// Threads that fail logins until told to stop, each from an address of its own making on a
// connection of its own; counts the answers whose password was checked (code 1) and the others.
class Guessers {
public:
    // `user(thread, n)` and `from(thread)` give each guess's name and each thread's address.
    Guessers(quint16 port, int threads, std::function<QString(int, int)> user, std::function<QString(int)> from)
    {
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([=, this] {
                RawClient c(port, from(t));
                if (!c.connected() || !c.hello())
                    return;
                for (int n = 0; !m_stop; ++n) {
                    const int code = c.login(user(t, n), QString("adivina-%1-%2").arg(t).arg(n));
                    (code == 1 ? checked : code == 6 ? refused : other)++;
                    if (code < 0)
                        return;
                }
            });
    }
    ~Guessers() { stop(); }
    void stop()
    {
        m_stop = true;
        for (auto &t : m_threads)
            if (t.joinable())
                t.join();
    }
    std::atomic<int> checked{0}, refused{0}, other{0};

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace

TEST_F(HostileClientTest, AConnectionIsClosedAtItsHelloAndLoginDeadlinesWhateverItSends)
{
    start({"--hello-timeout", "1", "--login-timeout", "2"});
    RawClient loggedIn(port);
    ASSERT_TRUE(loggedIn.hello());
    ASSERT_EQ(loggedIn.login("DEMO", password), 0);
    // Requests every 200 ms never move either deadline: both run from the connection.
    QElapsedTimer timer;
    timer.start();
    RawClient beforeHello(port), afterHello(port);
    ASSERT_TRUE(afterHello.hello());
    qint64 helloClosed = -1, loginClosed = -1;
    while (timer.elapsed() < 4'000 && (helloClosed < 0 || loginClosed < 0)) {
        if (helloClosed < 0) {
            beforeHello.send(callFrame(7, "BuscarFechaServidor"));
            if (beforeHello.closedWithin(100))
                helloClosed = timer.elapsed();
        }
        if (loginClosed < 0) {
            afterHello.send(callFrame(7, "BuscarFechaServidor"));
            if (afterHello.closedWithin(100))
                loginClosed = timer.elapsed();
        }
    }
    EXPECT_GE(helloClosed, 800);
    EXPECT_LE(helloClosed, 1'700);
    EXPECT_GE(loginClosed, 1'800);
    EXPECT_LE(loginClosed, 2'700);
    // A session that logged in is held to the idle timeout only.
    EXPECT_FALSE(loggedIn.call("BuscarFechaServidor", {}).failed);
}

TEST_F(HostileClientTest, OneAddressHoldingEveryConnectionItCanKeepsNoLoginFromElsewhereOut)
{
    QString cert, key;
    ASSERT_TRUE(testsupport::makeSelfSignedCertificate(dir.path(), cert, key));
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        server.kill();
        start(QStringList{"--max-connections", "24", "--prelogin-per-address", "4", "--session-slots", "6"}
              + (tls ? QStringList{"--tls-cert", cert, "--tls-key", key} : QStringList{}));
        // One address opens as many as it can, half of them activated; six more addresses open theirs.
        std::vector<std::unique_ptr<RawClient>> held;
        int refusedShare = 0;
        for (int i = 0; i < 40; ++i) {
            held.push_back(std::make_unique<RawClient>(port, loopback(2), tls));
            if (!held.back()->connected())
                continue;
            held.back()->send(i % 2 ? helloFrame() : QByteArray());
            if (const auto r = held.back()->reply(remote::Op::Hello, i % 2 ? 2'000 : 50))
                refusedShare += r->error.startsWith("Demasiadas conexiones sin sesión iniciada desde 127.0.0.2") ? 1 : 0;
        }
        for (int a = 3; a < 9; ++a)
            for (int i = 0; i < 4; ++i)
                held.push_back(std::make_unique<RawClient>(port, loopback(a), tls));
        if (!tls) {
            EXPECT_GT(refusedShare, 0);
        }
        // Every login from yet another address gets in.
        int served = 0;
        QString text;
        QStringList failures;
        for (int i = 0; i < 10; ++i) {
            RawClient c(port, loopback(50), tls);
            const bool ok = c.connected() && c.hello() && c.login("DEMO", password, &text) == 0;
            served += ok ? 1 : 0;
            if (!ok)
                failures << QString("%1: %2").arg(i).arg(!c.connected() ? "sin conexión" : text.isEmpty() ? "sin activación" : text);
        }
        EXPECT_EQ(served, 10) << failures.join("; ").toStdString();
        EXPECT_TRUE(alive());
    }
}

TEST_F(HostileClientTest, EveryKindOfRefusalIsLoggedOncePerIntervalAndAddressWithItsCount)
{
    // An interval long enough for a password check on a loaded machine, so that each kind's refusals
    // fall in one.
    start(
        {"--refusal-log-interval", "5", "--max-connections", "40", "--prelogin-per-address", "30", "--login-delay", "100"});
    const auto times = [&](int n, const std::function<void(RawClient &)> &refusal) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<RawClient>(port, loopback(2)));
            refusal(*clients.back());
        }
        for (auto &c : clients)
            c->reply(remote::Op::Call, 2'000);
    };
    struct Row {
        const char *detail;  // the first one's own line
        const char *summary; // then "N <summary> desde 127.0.0.2 en los últimos 5 s"
        std::function<void(RawClient &)> refusal;
    };
    const Row rows[] = {
        {"Inicio de sesión rechazado para DEMO desde 127.0.0.2", "inicios de sesión rechazados",
         [](RawClient &c) { c.hello(), c.send(callFrame(2, "ProgramLogin", loginValues("DEMO", "mal"))); }},
        {"Conexión sin activar", "peticiones antes de la activación rechazadas",
         [](RawClient &c) { c.send(callFrame(2, "BuscarFechaServidor")); }},
        {"Clase no servida por este servidor", "activaciones de clases no servidas rechazadas",
         [](RawClient &c) {
             remote::Request hello;
             hello.op = remote::Op::Hello;
             hello.id = 1;
             hello.classId = "{00000000-0000-0000-0000-000000000000}";
             hello.version = remote::kProtocolVersion;
             c.send(remote::encodeRequestFrame(hello));
         }},
        {"Sesión no iniciada", "llamadas sin sesión iniciada rechazadas",
         [](RawClient &c) { c.hello(), c.send(callFrame(2, "BuscarFechaServidor")); }},
        {"Petición no válida", "peticiones no válidas rechazadas",
         [](RawClient &c) { c.send(remote::makeFrame(QByteArray::fromHex("ff00ff00"))); }},
        {"supera el límite de 65536 bytes antes de iniciar sesión", "tramas demasiado grandes rechazadas",
         [](RawClient &c) { c.send(QByteArray::fromHex("03b0a000")); }},
    };
    for (const Row &row : rows)
        times(6, row.refusal);
    std::this_thread::sleep_for(5'500ms);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.detail);
        EXPECT_EQ(log().count(row.detail), 1) << log().toStdString();
        EXPECT_EQ(log().count(QString("6 %1 desde 127.0.0.2 en los últimos 5 s").arg(row.summary)), 1);
    }

    // Any flood from clients that did not log in grows the log by little.
    const qint64 before = log().toUtf8().size();
    {
        Guessers flood(
            port, 20, [](int t, int n) { return n % 2 ? QString("DEMO") : QString("U%1_%2").arg(t).arg(n); },
            [](int t) { return loopback(10 + t); });
        std::this_thread::sleep_for(2s);
        flood.stop();
        EXPECT_GT(flood.checked + flood.refused, 20);
    }
    std::this_thread::sleep_for(5'500ms);
    EXPECT_LT(log().toUtf8().size() - before, 10 * 1024 * 8) << log().toStdString();
}

TEST_F(HostileClientTest, TheLogFileIsCutAtItsSizeKeepingItsNumberOfOldFiles)
{
    const QString path = dir.filePath("registro/servidor.log");
    start({"--log-file", path, "--log-max-size", "1024", "--log-files", "2"});
    // Refused connections from 32 addresses, each a line of its own.
    for (int a = 2; a < 34; ++a) {
        RawClient c(port, loopback(a));
        c.send(callFrame(1, "BuscarFechaServidor"));
        ASSERT_TRUE(c.reply());
    }
    const auto size = [](const QString &p) { return QFileInfo(p).size(); };
    for (QDeadlineTimer written(3'000); !QFileInfo::exists(path + ".2") && !written.hasExpired();)
        std::this_thread::sleep_for(50ms);
    for (const QString &p : {path, path + ".1", path + ".2"}) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_TRUE(QFileInfo::exists(p));
        EXPECT_LE(size(p), 1024 + 400);
    }
    EXPECT_FALSE(QFileInfo::exists(path + ".3"));
    QFile current(path + ".1");
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    EXPECT_TRUE(current.readAll().contains("Conexión sin activar"));
    EXPECT_FALSE(log().contains("Conexión sin activar")); // the file only, not the standard error
}

TEST_F(HostileClientTest, FailingAUsersNameFromOtherAddressesNeverLocksItOutOfItsUsualAddress)
{
    start({"--login-name-threshold", "4"});
    ASSERT_EQ(demoLogin(), 0); // 127.0.0.1 is where DEMO logs in from
    Guessers attack(
        port, 20, [](int, int) { return QString("DEMO"); }, [](int t) { return loopback(2 + t); });
    // Past the name's threshold (a new address checked before it would log in, and be known from then
    // on): the name itself is delayed from a new address...
    for (QDeadlineTimer past(8'000); attack.checked < 6 && !past.hasExpired();)
        std::this_thread::sleep_for(50ms);
    QString text;
    int elsewhere = -1;
    const QString delayed = "Demasiados intentos fallidos de inicio de sesión";
    for (QDeadlineTimer deadline(8'000); !(elsewhere == 6 && text.startsWith(delayed)) && !deadline.hasExpired();) {
        std::this_thread::sleep_for(300ms);
        RawClient c(port, loopback(60));
        elsewhere = c.hello() ? c.login("DEMO", password, &text) : -1;
    }
    EXPECT_EQ(elsewhere, 6) << text.toStdString();
    EXPECT_TRUE(text.startsWith(delayed)) << text.toStdString();
    // ...and never from the one DEMO logs in from.
    int served = 0;
    for (int i = 0; i < 10; ++i) {
        RawClient c(port);
        served += c.hello() && c.login(" demo ", password, &text) == 0 ? 1 : 0;
    }
    EXPECT_EQ(served, 10) << text.toStdString();
    EXPECT_GE(attack.checked, 4); // answered after their delays
}

TEST_F(HostileClientTest, AUserWhoWaitsAsToldIsNotRefusedForTheSameReasonAgain)
{
    start({"--login-delay", "300", "--login-max-delay", "1200"});
    ASSERT_EQ(demoLogin(), 0);
    // Someone at the user's own address keeps failing the user's name.
    Guessers attack(
        port, 1, [](int, int) { return QString("DEMO"); }, [](int) { return loopback(1); });
    std::this_thread::sleep_for(500ms);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RawClient c(port);
        ASSERT_TRUE(c.hello());
        QString text;
        int code = c.login("DEMO", password, &text);
        if (code == 6) {
            const int wait = toldToWait(text);
            ASSERT_GT(wait, 0) << text.toStdString();
            std::this_thread::sleep_for(std::chrono::seconds(wait));
            code = c.login("DEMO", password, &text);
        }
        EXPECT_EQ(code, 0) << text.toStdString();
    }
}

TEST_F(HostileClientTest, RotatingNamesAndAddressesGetsAtMostTwoPasswordChecksASecond)
{
    start();
    ASSERT_EQ(demoLogin(), 0);
    QElapsedTimer timer;
    timer.start();
    Guessers attack(
        port, 24, [](int t, int n) { return QString("NOMBRE%1_%2").arg(t).arg(n); }, [](int t) { return loopback(10 + t); });
    int served = 0;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(500ms);
        RawClient c(port);
        served += c.hello() && c.login("DEMO", password) == 0 ? 1 : 0;
    }
    attack.stop();
    const double seconds = timer.elapsed() / 1000.0;
    EXPECT_EQ(served, 5);
    // The budget's first burst and two a second after it.
    EXPECT_LE(attack.checked, 4 + 2 * seconds) << seconds << " s";
    EXPECT_GT(attack.checked + attack.refused, 24);
}

TEST_F(HostileClientTest, BeforeLoginAConnectionAskingAgainAtOnceIsAnsweredTenTimesASecond)
{
    start();
    RawClient early(port, loopback(2)), loggedIn(port);
    ASSERT_TRUE(early.hello());
    ASSERT_TRUE(loggedIn.hello());
    ASSERT_EQ(loggedIn.login("DEMO", password), 0);
    // 23 calls sent at once: before the login, 3 more of the first 4 at once and 20 at ten a second.
    const auto answered = [](RawClient &c, int *replies) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 23; ++i)
            c.send(callFrame(10 + i, "BuscarFechaServidor"));
        while (*replies < 23 && c.reply(remote::Op::Call, 5'000))
            ++*replies;
        return timer.elapsed();
    };
    int replies = 0;
    EXPECT_GE(answered(early, &replies), 1'900);
    EXPECT_EQ(replies, 23);
    // A connection that logged in is not held back.
    replies = 0;
    EXPECT_LT(answered(loggedIn, &replies), 1'500);
    EXPECT_EQ(replies, 23);
}

TEST_F(HostileClientTest, ALoggedInConnectionLogsInAgainWhileOthersAtItsAddressFailTheName)
{
    start({"--login-delay", "300"});
    RawClient user(port);
    ASSERT_TRUE(user.hello());
    ASSERT_EQ(user.login("DEMO", password), 0);
    QElapsedTimer timer;
    timer.start();
    Guessers attack(
        port, 4, [](int, int) { return QString("DEMO"); }, [](int) { return loopback(1); });
    std::this_thread::sleep_for(700ms);
    // Its logins as the same user are checked at once...
    int served = 0;
    QString text;
    for (int i = 0; i < 5; ++i) {
        served += user.login(" demo ", password, &text) == 0 ? 1 : 0;
        std::this_thread::sleep_for(200ms);
    }
    // ...and forget nothing of the others' failures: about four at once, then one after 2.4 s (ten or
    // more if each of its successes forgot them).
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(0, 4'500 - timer.elapsed())));
    attack.stop();
    EXPECT_EQ(served, 5) << text.toStdString();
    EXPECT_GT(attack.refused, 0);
    EXPECT_LE(attack.checked, 7) << attack.checked << " checked, " << attack.refused << " refused";
}

TEST_F(HostileClientTest, TheDelayAfterWrongPasswordsDoublesUpToItsCap)
{
    // The answers wait for their delays and a password check: the user's stored hash is made one of
    // the cheapest argon2 allows, so that its check takes next to nothing even on a loaded machine.
    QSqlQuery cheap(fresh->database->connection());
    ASSERT_TRUE(cheap.prepare("UPDATE GN_USUAR SET CLA_USUA = ? WHERE UPPER(COD_USUA) = 'DEMO'"));
    cheap.addBindValue(
        QString("$argon2id$v=19$m=8,t=1,p=1$cRNTtEsbX2lOAZerTdblEA$Te+VAQ/0t9G1DEx9L+/J8Si9zxtLkpT4g8r9rUOu6ao"));
    ASSERT_TRUE(cheap.exec()) << cheap.lastError().text().toStdString();
    ASSERT_EQ(cheap.numRowsAffected(), 1);
    // The cap's next doubling is twice past what the slack allows.
    start({"--login-delay", "200", "--login-max-delay", "1600"});
    RawClient c(port, loopback(2));
    ASSERT_TRUE(c.hello());
    for (const int expected : {200, 400, 800, 1600, 1600, 1600}) {
        SCOPED_TRACE(expected);
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(c.login("DEMO", "mal"), 1);
        EXPECT_GE(timer.elapsed(), expected - 5);
        EXPECT_LT(timer.elapsed(), expected + 350);
    }
}

TEST_F(HostileClientTest, WrongPasswordsAtOnceForANameThatFailedBeforeGetOneCheck)
{
    start({"--login-delay", "200"});
    RawClient first(port, loopback(2));
    ASSERT_TRUE(first.hello());
    ASSERT_EQ(first.login("DEMO", "mal"), 1);
    std::this_thread::sleep_for(300ms); // past its delay
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<RawClient>(port, loopback(2)));
        ASSERT_TRUE(clients.back()->hello());
    }
    for (auto &c : clients)
        c->send(callFrame(5, "ProgramLogin", loginValues("DEMO", "otra-mal")));
    QList<int> codes;
    for (auto &c : clients) {
        const auto r = c->reply(remote::Op::Call, 10'000);
        codes.append(r ? r->result.toInt() : -1);
    }
    EXPECT_EQ(codes.count(1), 1) << QStringList([&] {
                                        QStringList t;
                                        for (int code : codes)
                                            t << QString::number(code);
                                        return t;
                                    }())
                                        .join(' ')
                                        .toStdString();
    EXPECT_EQ(codes.count(6), 5);
}

TEST_F(HostileClientTest, OneNameSpelledWithOtherCaseOrBlanksSharesItsThrottle)
{
    start({"--login-delay", "800", "--login-max-delay", "800"});
    RawClient failing(port, loopback(2)), c(port, loopback(2));
    ASSERT_TRUE(failing.hello());
    ASSERT_TRUE(c.hello());
    ASSERT_EQ(failing.login("DEMO", "mal"), 1);
    // While another wrong password for the name is checked and its answer waits, every spelling of
    // the name from that address is refused unchecked.
    failing.send(callFrame(5, "ProgramLogin", loginValues("DEMO", "mal")));
    std::this_thread::sleep_for(100ms);
    for (const QString spelled : {"demo", " DEMO", "Demo\t", "  dEmO  "}) {
        SCOPED_TRACE(spelled.toStdString());
        EXPECT_EQ(c.login(spelled, "mal"), 6);
    }
    EXPECT_EQ(c.login(" demo ", password), 6); // the right password too, until the delay is over
    const auto r = failing.reply(remote::Op::Call, 5'000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result.toInt(), 1);
}

TEST_F(HostileClientTest, SilentSessionsAnnouncingLargeFramesCostLittleMemory)
{
    startMeasuringMemory();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->hello());
        ASSERT_EQ(clients.back()->login("DEMO", password), 0);
    }
    std::this_thread::sleep_for(200ms);
    const qint64 rssBefore = procStatus(pid, "VmRSS");
    for (auto &c : clients)
        c->send(QByteArray::fromHex("03c00000") + QByteArray(1024, 'x')); // 62,914,560 bytes announced
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(procStatus(pid, "VmRSS") - rssBefore, 8 * 1024) << "kB";
    EXPECT_TRUE(alive());
}

TEST_F(HostileClientTest, RepliesPastTheReplyBudgetWaitOrAreRefusedWithWhatToDo)
{
    const QString path = dir.filePath("grande.db");
    ASSERT_EQ(server.start({"--register", "--seed-demo", "--assignments", "3000", "--demo-month",
                            demoMonth().toString("yyyy-MM"), "--settings", dir.filePath("s.ini"), "--db", path,
                            "--reply-budget", "262144", "--max-frame", "1048576"},
                           registry),
              "");
    port = server.port();
    pid = server.process().processId();
    const QString demo = server::readDemoLogin(dir.filePath("s.ini")).password;
    ASSERT_FALSE(demo.isEmpty());
    const RunPeriod may = mayRun();
    const QVector<remote::ParamValue> params{
        {"FEC_PAGD", int(db::TFieldType::ftDateTime), rtl::Variant::date(serialOf(may.from))},
        {"FEC_PAGH", int(db::TFieldType::ftDateTime), rtl::Variant::date(serialOf(may.to))},
        {"FEC_IPER", int(db::TFieldType::ftDateTime), rtl::Variant::date(serialOf(may.from) - 1)}};
    std::atomic<int> served{0}, told{0};
    QString lastText;
    std::mutex textMutex;
    std::vector<std::thread> clients;
    for (int i = 0; i < 12; ++i)
        clients.emplace_back([&, i] {
            Apartment apartment;
            remote::TRemoteConnection c;
            try {
                open(c);
                QVector<rtl::Variant> args = loginValues("DEMO", demo);
                if (c.call("ProgramLogin", args).toInt() != 0) {
                    ADD_FAILURE() << rtl::VarToStr(args[2]).toStdString();
                    return;
                }
                if (i % 2) {
                    qint64 rows = 0;
                    c.fetchPieces("DtsPNmActva", server::selectionCommandText(), params,
                                  [&](QByteArray &&piece) { rows += db::readDataPacket(piece).rows.size(); });
                    served += rows == 3000 ? 1 : 0;
                } else {
                    const QByteArray packet = c.fetch("DtsPNmActva", server::selectionCommandText(), params);
                    ADD_FAILURE() << "una respuesta mayor que el límite de memoria de respuestas: " << packet.size()
                                  << " bytes";
                }
            } catch (const remote::EServerError &e) {
                std::lock_guard lock(textMutex);
                lastText = e.message();
                told += e.message().contains("pida los datos por partes") ? 1 : 0;
            } catch (const rtl::Exception &e) {
                // A connection or login that fails is this client's failure, not the whole program's.
                ADD_FAILURE() << "cliente " << i << ": " << e.what();
            }
        });
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(served, 6);
    EXPECT_EQ(told, 6) << lastText.toStdString();
    EXPECT_TRUE(alive());
}

// Twenty clients fetching at once a selection several frames long, half in pieces and half in one
// frame, against a reply budget of four frames: each is served or told why, and the server's peak
// memory stays within that budget and what its twenty sessions need besides (their threads,
// sockets and database connections), its memory going back once they are done.
TEST_F(HostileClientTest, ConcurrentLargeFetchesAreServedOrToldWhyWithinTheReplyBudget)
{
    constexpr int Clients = 20, Assignments = 40'000;
    constexpr qint64 FrameKb = 2 * 1024, BudgetKb = 4 * FrameKb;
    // What one logged-in session fetching may hold besides its replies, over an idle server.
    constexpr qint64 SessionKb = 2 * 1024;
    const QString path = dir.filePath("grande.db");
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    ASSERT_EQ(server.start({"--register", "--seed-demo", "--assignments", QString::number(Assignments), "--demo-month",
                            demoMonth().toString("yyyy-MM"), "--settings", dir.filePath("s.ini"), "--db", path,
                            "--reply-budget", QString::number(BudgetKb * 1024), "--max-frame",
                            QString::number(FrameKb * 1024)},
                           registry, {"ASAN_OPTIONS=" + asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=0"}),
              "");
    pid = server.process().processId();
    const QString demo = server::readDemoLogin(dir.filePath("s.ini")).password;
    const RunPeriod may = mayRun();
    const QVector<remote::ParamValue> params{
        {"FEC_PAGD", int(db::TFieldType::ftDateTime), rtl::Variant::date(serialOf(may.from))},
        {"FEC_PAGH", int(db::TFieldType::ftDateTime), rtl::Variant::date(serialOf(may.to))},
        {"FEC_IPER", int(db::TFieldType::ftDateTime), rtl::Variant::date(serialOf(may.from) - 1)}};
    qint64 idleKb = 0;
    bool peakReset = false;
    // Logged in one after the other (one address has a share of the connections without a
    // session), then every fetch at once, the server's peak counted from there.
    std::mutex loginMutex;
    std::barrier loggedIn(Clients, [&]() noexcept {
        idleKb = procStatus(pid, "VmRSS");
        QFile refs(QString("/proc/%1/clear_refs").arg(pid));
        peakReset = refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    });
    std::atomic<int> served{0}, told{0};
    QStringList unexplained;
    std::mutex textMutex;
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&, i] {
            Apartment apartment;
            remote::TRemoteConnection c;
            bool in = false;
            try {
                std::lock_guard lock(loginMutex);
                open(c);
                QVector<rtl::Variant> args = loginValues("DEMO", demo);
                in = c.call("ProgramLogin", args).toInt() == 0;
                if (!in)
                    ADD_FAILURE() << rtl::VarToStr(args[2]).toStdString();
            } catch (const rtl::Exception &e) {
                ADD_FAILURE() << "cliente " << i << ": " << e.what();
            }
            // Every client reaches the barrier, logged in or not, so that none waits for ever.
            loggedIn.arrive_and_wait();
            if (!in)
                return;
            try {
                qint64 rows = 0;
                if (i % 2)
                    c.fetchPieces("DtsPNmActva", server::selectionCommandText(), params,
                                  [&](QByteArray &&piece) { rows += db::readDataPacket(piece).rows.size(); });
                else
                    rows = db::readDataPacket(c.fetch("DtsPNmActva", server::selectionCommandText(), params)).rows.size();
                served += rows == Assignments ? 1 : 0;
            } catch (const remote::EServerError &e) {
                const bool why = e.message().contains("Respuesta demasiado grande: no cabe en una trama")
                                 || e.message().contains("pida los datos por partes");
                told += why ? 1 : 0;
                std::lock_guard lock(textMutex);
                if (!why)
                    unexplained << e.message();
            } catch (const rtl::Exception &e) {
                ADD_FAILURE() << "cliente " << i << ": " << e.what();
            }
        });
    for (auto &t : clients)
        t.join();
    const qint64 peakKb = procStatus(pid, "VmHWM");
    EXPECT_EQ(served, Clients / 2); // every fetch in pieces, each in its turn
    EXPECT_EQ(told, Clients / 2) << unexplained.join('\n').toStdString();
    if (!peakReset || peakKb < 0)
        GTEST_SKIP() << "/proc/<pid>/clear_refs o VmHWM no disponibles";
    EXPECT_LT(peakKb - idleKb, BudgetKb + Clients * SessionKb) << "kB";
    // Once the clients are gone, so is what their replies took.
    QDeadlineTimer settled(3'000);
    while (procStatus(pid, "VmRSS") - idleKb > BudgetKb && !settled.hasExpired())
        std::this_thread::sleep_for(50ms);
    EXPECT_LT(procStatus(pid, "VmRSS") - idleKb, BudgetKb) << "kB";
    EXPECT_TRUE(alive());
}
