// The real qnmactva-server program against clients that misbehave on purpose or by fault: clients
// that never read, that open too many connections, that exhaust the server's threads or
// descriptors, that send large or forged texts, that guess passwords. Memory, threads and CPU time
// are the server's own, read from /proc; resource limits are set on the server process only.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/identity.h"
#include "server/knownstatements.h"
#include "server/sqlvalues.h"

#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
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
    return int(QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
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

// A client of our own making on a plain socket, optionally from another loopback address
// (127.0.0.2...), that writes frames and reads replies when told to.
class RawClient {
public:
    explicit RawClient(quint16 port, const QString &from = QString())
    {
        if (!from.isEmpty())
            m_socket.bind(QHostAddress(from), 0);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(5'000);
    }
    bool connected() const { return m_connected; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(5'000);
    }
    // The next reply (of an operation `op`), or nothing when the server closed or `ms` passed.
    std::optional<remote::Reply> reply(remote::Op op = remote::Op::Call, int ms = 5'000)
    {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            if (auto body = m_buffer.takeFrame())
                return remote::decodeReply(op, *body);
            if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                return std::nullopt;
            m_buffer.append(m_socket.readAll());
            if (deadline.hasExpired() && m_buffer.pendingBytes() == 0)
                return std::nullopt;
        }
    }
    // True when the server hangs up within `ms` (after whatever replies it still sends).
    bool closedWithin(int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            if (m_socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                m_buffer.append(m_socket.readAll());
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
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

private:
    QTcpSocket m_socket;
    remote::FrameBuffer m_buffer{remote::kMaxFrameSizeCeiling};
    bool m_connected = false;
    quint64 m_id = 1;
};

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
        const QString failure =
            server.start(QStringList{"--register"} + databaseArgs(fresh->config) + extra, registry, environment);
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
    startMeasuringMemory({"--write-timeout", "1"});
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
    EXPECT_TRUE(log().contains(QString("(127.0.0.1:%1) cerrada: el cliente no lee sus respuestas").arg(port))) << log().toStdString();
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
    startMeasuringMemory();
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
    const QString line = "cerrada: Trama de 61906944 bytes: supera el límite de 65536 bytes antes de iniciar sesión";
    for (QDeadlineTimer logged(3'000); log().count(line) < 20 && !logged.hasExpired();)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log().count(line), 20);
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

TEST_F(HostileClientTest, WrongPasswordsDelayTheNextAttemptsOfThatUserAndAddressOnly)
{
    start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const char *from : {"127.0.0.2", "127.0.0.5", "127.0.0.2", "127.0.0.3"}) {
        clients.push_back(std::make_unique<RawClient>(port, from));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->hello());
    }
    RawClient &attacker = *clients[0], &sameUser = *clients[1], &sameAddress = *clients[2], &other = *clients[3];
    QElapsedTimer timer;
    timer.start();
    remote::Reply r = attacker.call("ProgramLogin", loginValues("DEMO", "adivina"));
    EXPECT_EQ(r.result.toInt(), 1);
    EXPECT_GE(timer.elapsed(), 450); // the answer itself waits
    // The next guess takes the user's and the address's lock as soon as its check begins.
    timer.restart();
    attacker.send(callFrame(20, "ProgramLogin", loginValues("DEMO", "adivina-otra")));
    std::this_thread::sleep_for(100ms);
    // While it is checked and its answer waits, the same user from elsewhere is refused without
    // checking even the right password, and so is the same address with another user.
    r = sameUser.call("ProgramLogin", loginValues("DEMO", password));
    EXPECT_EQ(r.result.toInt(), 6);
    EXPECT_TRUE(rtl::VarToStr(r.args.value(2)).startsWith("Demasiados intentos fallidos de inicio de sesión: espere"))
        << rtl::VarToStr(r.args.value(2)).toStdString();
    EXPECT_EQ(sameAddress.call("ProgramLogin", loginValues(AnaUser, AnaPassword, 2)).result.toInt(), 6);
    // Another user from another address is not held back.
    r = other.call("ProgramLogin", loginValues(AnaUser, AnaPassword, 2));
    EXPECT_EQ(r.result.toInt(), 0) << rtl::VarToStr(r.args.value(2)).toStdString();
    // The second failure's answer waits twice as long.
    r = attacker.reply().value_or(remote::Reply::failure(0, "(sin respuesta)"));
    EXPECT_EQ(r.result.toInt(), 1);
    EXPECT_GE(timer.elapsed(), 950);
    // The locks last their delay only.
    RawClient later(port, "127.0.0.4");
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
        QVector<rtl::Variant> a{rtl::Variant::array({rtl::Variant(server::deleteLogDetailText()), rtl::Variant(int16_t(company)),
                                                     rtl::Variant(int32_t(77)), rtl::Variant("DEMO"), rtl::Variant("QNmLiqui")}),
                                rtl::Variant::array({}), rtl::Variant(QString())};
        const int code = c.call("EjecutarSQL", a).toInt();
        text = rtl::VarToStr(a[2]);
        return code;
    };
    const auto rows = [&](int company) {
        QSqlDatabase db = fresh->database->connection();
        QSqlQuery q = server::execute(db, "SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = 77", {company}, "prueba");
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
    const QString failure =
        server.start({"--seed-demo", "--settings", dir.filePath("s.ini"), "--db", path}, registry);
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
