// A client connection against a real server on the loopback: late-bound calls with by-reference
// arguments, fetches, error replies, activation, timeouts, threads and many clients at once.

#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "testservice.h"

#include <QThread>

#include <atomic>
#include <limits>

using namespace remote;
using namespace remotetest;
using rtl::Variant;

namespace {

using ConnectionTest = ServerFixture;

TEST_F(ConnectionTest, ByReferenceArgumentsComeBackAsTheServerLeftThem)
{
    auto c = open();
    struct Row {
        const char *name;
        QString method;
        QVector<Variant> args;
        Variant result;
        QVector<Variant> argsAfter;
    };
    const Variant login = Variant::arrayOf({"ADMIN", "secreto", int32_t(3)});
    const Variant wrongLogin = Variant::arrayOf({"ADMIN", "otra", int32_t(3)});
    const Row rows[] = {
        {"no arguments", "Echo", {}, Variant(), {}},
        {"unchanged", "Echo", {Variant(int16_t(5)), "x"}, Variant(int16_t(5)), {Variant(int16_t(5)), "x"}},
        {"reordered",
         "Reverse",
         {int32_t(1), Variant::Null(), Variant::date(2.5)},
         int32_t(3),
         {Variant::date(2.5), Variant::Null(), int32_t(1)}},
        {"out array filled",
         "Login",
         {login, Variant::array({}), Variant::oleStr(QString())},
         int32_t(0),
         {login, Variant::arrayOf({"ADMIN", int32_t(3)}), Variant::oleStr(QString())}},
        {"error text filled",
         "Login",
         {wrongLogin, Variant::array({}), Variant::oleStr(QString())},
         int32_t(1),
         {wrongLogin, Variant::array({}), Variant::oleStr(QStringLiteral("Clave errada para ADMIN"))}},
        {"product by reference",
         "Add",
         {int32_t(6), int32_t(7), Variant()},
         int32_t(13),
         {int32_t(6), int32_t(7), int64_t(42)}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QVector<Variant> args = row.args;
        EXPECT_TRUE(sameVariant(c->call(row.method, args), row.result));
        ASSERT_EQ(args.size(), row.argsAfter.size());
        for (qsizetype i = 0; i < args.size(); ++i)
            EXPECT_TRUE(sameVariant(args[i], row.argsAfter[i])) << i << ": " << describe(args[i]);
    }
}

TEST_F(ConnectionTest, EveryVariantTypeCrossesTheWireUnchanged)
{
    auto c = open();
    const QVector<Variant> values = {Variant(),
                                     Variant::Null(),
                                     int16_t(-2),
                                     int32_t(-3),
                                     0.25f,
                                     1e300,
                                     rtl::Currency{-15},
                                     Variant::date(-1.25),
                                     Variant::oleStr(QStringLiteral("ñandú")),
                                     true,
                                     int8_t(-8),
                                     uint8_t(8),
                                     uint16_t(16),
                                     uint32_t(32),
                                     std::numeric_limits<int64_t>::max(),
                                     std::numeric_limits<uint64_t>::max(),
                                     QStringLiteral("texto"),
                                     Variant::arrayOf({Variant::arrayOf({int16_t(1)}), Variant::array({})})};
    for (const Variant &value : values) {
        SCOPED_TRACE(describe(value));
        QVector<Variant> args{value};
        EXPECT_TRUE(sameVariant(c->call(QStringLiteral("Echo"), args), value));
        EXPECT_TRUE(sameVariant(args[0], value));
    }
}

TEST_F(ConnectionTest, ServerErrorsRaiseWithTheServersOwnTextAndKeepTheConnection)
{
    auto c = open();
    // The text must arrive without a "Servidor ..." prefix, unlike the errors the connection
    // raises itself. FailOther gets a general text.
    const struct {
        const char *method;
        const char *error;
    } rows[] = {
        {"Fail", "Error al procesar: clave duplicada en NM_ENCAR"},
        {"FailRtl", "Campo 'COD_EMPL' no encontrado"},
        {"FailStd", "división por cero"},
        {"FailOther", "Error interno del servidor"},
        {"NoExiste", "Método desconocido: NoExiste"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.method);
        QVector<Variant> args{int32_t(1)};
        // The flag is needed because a call that does not throw would skip the check in the
        // handler. An exception of another type is not caught here and fails the test.
        bool serverError = false;
        try {
            c->call(QString::fromUtf8(row.method), args);
        } catch (const EServerError &e) {
            serverError = true;
            EXPECT_EQ(e.message(), QString::fromUtf8(row.error));
        }
        EXPECT_TRUE(serverError);
        // A failed call must leave the caller's arguments as they were.
        EXPECT_TRUE(sameVariant(args[0], int32_t(1)));
        EXPECT_TRUE(c->Connected());
        // Connected() tells only what the client believes. A further call that gets its own answer
        // shows that requests and replies are still in step.
        QVector<Variant> echo{"sigue"};
        EXPECT_TRUE(sameVariant(c->call(QStringLiteral("Echo"), echo), "sigue"));
    }
}

TEST_F(ConnectionTest, FetchSendsTypedParametersAndAnswersTheProvidersBytes)
{
    auto c = open();
    const QVector<ParamValue> params = {{QStringLiteral("PSM_COD_EMPR"), 3, Variant(int16_t(2))},
                                        {QStringLiteral("PIN_RMT_IPRO"), 4, Variant(int32_t(77))},
                                        {QStringLiteral("PST_COD_PROG"), 1, Variant::Null()}};
    EXPECT_EQ(c->fetch(QStringLiteral("DtsPEspejo"), QStringLiteral("SELECT *"), params),
              QByteArray("SELECT *|PSM_COD_EMPR:3:2:2;PIN_RMT_IPRO:4:3:77;PST_COD_PROG:1:Null;"));
    EXPECT_EQ(errorOf([&] { c->fetch(QStringLiteral("DtsPNada"), QString(), {}); }),
              QStringLiteral("Proveedor desconocido: DtsPNada"));
    EXPECT_TRUE(c->Connected());
}

TEST_F(ConnectionTest, ActivationPicksTheServedClass)
{
    struct Row {
        const char *name;
        QString guid, programId, token, computer;
        QString activated; // "classId|programId", or the error text
    };
    const QString at = QStringLiteral("(127.0.0.1:%1)").arg(port());
    const Row rows[] = {
        {"classic by class id", kClassicGuid, kClassicName, QString(), QString(), kClassicGuid + "|" + kClassicName},
        {"class id in other case", kNetGuid.toLower(), kNetName, kNetToken, QString(), kNetGuid + "|" + kNetName},
        {"program id alone", QString(), kNetName, QString(), QString(), kNetGuid + "|" + kNetName},
        {"wrong token", kNetGuid, kNetName, QStringLiteral("0000000000000000"), QString(),
         QStringLiteral("Servidor %1 %2: Token de clave pública no válido para %1: 0000000000000000").arg(kNetName, at)},
        {"class the server does not serve", kOrphanGuid, QStringLiteral("Huerfano.Clase"), QString(), QString(),
         QStringLiteral("Servidor Huerfano.Clase %1: Clase no servida por este servidor: %2").arg(at, kOrphanGuid)},
        {"class nobody registered", QStringLiteral("{12345678-0000-0000-0000-000000000000}"),
         QStringLiteral("QNmOtro.Modulo"), QString(), QString(),
         QStringLiteral("Servidor QNmOtro.Modulo: el servidor de aplicaciones no está inscrito en este equipo; pida al "
                        "administrador que lo instale o lo inscriba (clase {12345678-0000-0000-0000-000000000000})")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TRemoteConnection c;
        c.setRegistryPath(registryPath());
        c.setServerGUID(row.guid);
        c.setServerName(row.programId);
        c.setPublicKeyToken(row.token);
        c.setComputerName(row.computer);
        QString got = errorOf([&] { c.Open(); });
        if (got.isEmpty()) {
            QVector<Variant> none;
            got = c.call(QStringLiteral("Activated"), none).toString();
        } else {
            EXPECT_FALSE(c.Connected());
        }
        EXPECT_EQ(got, row.activated);
    }
}

TEST_F(ConnectionTest, ComputerNameReplacesTheRegisteredHost)
{
    ObjectRegistry(registryPath())
        .registerServer(
            {kClassicGuid, kClassicName, {QStringLiteral("equipo-inexistente.invalid"), port(), false, QString()}});
    TRemoteConnection c;
    c.setRegistryPath(registryPath());
    c.setServerGUID(kClassicGuid);
    c.setServerName(kClassicName);
    EXPECT_EQ(errorOf([&] { c.Open(); }),
              QStringLiteral("Servidor %1 (equipo-inexistente.invalid:%2): no se pudo conectar: equipo no encontrado")
                  .arg(kClassicName)
                  .arg(port()));
    c.setComputerName(QStringLiteral("127.0.0.1"));
    c.Open();
    QVector<Variant> args{int32_t(4)};
    EXPECT_TRUE(sameVariant(c.call(QStringLiteral("Echo"), args), int32_t(4)));
    EXPECT_EQ(c.endpoint().toString(), QStringLiteral("127.0.0.1:%1").arg(port()));
}

TEST_F(ConnectionTest, ChangingTheIdentityClosesTheConnection)
{
    auto c = open();
    // An open session belongs to the class it was activated for, so changing the identity closes
    // it at once instead of leaving it until the next call.
    c->setServerName(kNetName);
    EXPECT_FALSE(c->Connected());
    QVector<Variant> none;
    // The error already uses the new name, and no address follows because there is no connection.
    EXPECT_EQ(errorOf([&] { c->call(QStringLiteral("Echo"), none); }),
              QStringLiteral("Servidor %1: la conexión no está abierta (llamada Echo)").arg(kNetName));
    c->setConnected(true); // class id still the classic one, which wins
    EXPECT_EQ(c->call(QStringLiteral("Activated"), none).toString(), kClassicGuid + "|" + kClassicName);
}

TEST_F(ConnectionTest, ConnectionRefusedNamesTheServer)
{
    server().stop();
    TRemoteConnection c;
    c.setRegistryPath(registryPath());
    c.setServerGUID(kClassicGuid);
    c.setServerName(kClassicName);
    EXPECT_EQ(errorOf([&] { c.Open(); }),
              QStringLiteral("Servidor %1: no se pudo conectar: conexión rechazada").arg(classicDescription()));
}

TEST_F(ConnectionTest, CallThatOutlastsItsTimeoutFailsWhileOthersAreServed)
{
    auto slow = open();
    ClientTimeouts t = slow->timeouts();
    t.callMs = 200;
    slow->setTimeouts(t);
    QVector<Variant> args{int32_t(60'000)};
    bool timedOut = false;
    try {
        slow->call(QStringLiteral("Sleep"), args);
    } catch (const ETimeoutError &e) {
        timedOut = true;
        EXPECT_EQ(e.message(),
                  QStringLiteral("Servidor %1: tiempo de espera agotado en la llamada Sleep").arg(classicDescription()));
    }
    EXPECT_TRUE(timedOut);
    EXPECT_FALSE(slow->Connected());
    auto other = open();
    QVector<Variant> echo{int32_t(9)};
    EXPECT_TRUE(sameVariant(other->call(QStringLiteral("Echo"), echo), int32_t(9)));
}

// No server is needed, because the limits are settled when the object is created.
TEST(ConnectionTimeouts, EnvironmentReplacesConnectAndCallLimits)
{
    qputenv("QANTOR_REMOTE_CONNECT_TIMEOUT_MS", "1500");
    qputenv("QANTOR_REMOTE_CALL_TIMEOUT_MS", "no es un número");
    // The variables are removed right after construction, which shows that they are read there and
    // not at each call, and keeps them from reaching other tests.
    const TRemoteConnection c;
    qunsetenv("QANTOR_REMOTE_CONNECT_TIMEOUT_MS");
    qunsetenv("QANTOR_REMOTE_CALL_TIMEOUT_MS");
    EXPECT_EQ(c.timeouts().connectMs, 1500);
    // A value that is not a number is ignored in favour of the default.
    EXPECT_EQ(c.timeouts().callMs, kDefaultCallTimeoutMs);
    EXPECT_EQ(c.timeouts().writeMs, kDefaultWriteTimeoutMs);
}

TEST_F(ConnectionTest, FrameLimitsHoldOnTheClientSide)
{
    auto c = open(); // request 1 was the hello
    c->setMaxFrameSize(1024);
    Request request;
    request.id = 2;
    request.method = QStringLiteral("Echo");
    request.args = {QString(2000, QLatin1Char('a'))};
    QVector<Variant> big = request.args;
    EXPECT_EQ(
        errorOf([&] { c->call(QStringLiteral("Echo"), big); }),
        QStringLiteral(
            "Servidor %1: petición demasiado grande en la llamada Echo: Trama de %2 bytes: supera el límite de 1024 bytes")
            .arg(classicDescription())
            .arg(encodeRequest(request).size()));
    EXPECT_TRUE(c->Connected()); // nothing was sent

    m_service.bigSize = 4096;
    Reply reply;
    reply.id = 3; // the refused call above still used up number 2
    reply.data = QByteArray(m_service.bigSize, 'x');
    EXPECT_EQ(errorOf([&] { c->fetch(QStringLiteral("DtsPBig"), QString(), {}); }),
              QStringLiteral("Servidor %1: respuesta demasiado grande en la consulta al proveedor DtsPBig: Trama de %2 "
                             "bytes: supera el límite de 1024 bytes")
                  .arg(classicDescription())
                  .arg(encodeReply(Op::Fetch, reply).size()));
    EXPECT_FALSE(c->Connected());
}

TEST_F(ConnectionTest, StoppedServerEndsOpenConnectionsWithAClearError)
{
    auto c = open();
    server().stop();
    EXPECT_FALSE(server().isRunning());
    QVector<Variant> args{int32_t(1)};
    EXPECT_EQ(errorOf([&] { c->call(QStringLiteral("Echo"), args); }),
              QStringLiteral("Servidor %1: el servidor cerró la conexión en la llamada Echo").arg(classicDescription()));
    EXPECT_FALSE(c->Connected());
    EXPECT_EQ(m_service.waitClosed(1), 1);
}

TEST_F(ConnectionTest, ACallUnderWayWhenTheServerStopsStillGetsItsAnswer)
{
    // On a thread of its own, as a worker makes its long call.
    QString outcome;
    std::thread caller([&] {
        rtl::CoInitialize();
        try {
            TRemoteConnection c;
            c.setRegistryPath(registryPath());
            c.setServerGUID(kClassicGuid);
            c.setServerName(kClassicName);
            c.setConnected(true);
            QVector<Variant> args{int32_t(1000)};
            outcome = c.call(QStringLiteral("Sleep"), args).toString();
        } catch (const rtl::Exception &e) {
            outcome = e.message();
        }
        rtl::CoUninitialize();
    });
    const int sleeping = m_service.waitSleeping(1);
    // Stopping waits for the call, whose answer still reaches the caller; then the connection goes.
    server().stop();
    caller.join();
    ASSERT_EQ(sleeping, 1) << outcome.toStdString();
    EXPECT_EQ(outcome, QStringLiteral("despierto"));
    EXPECT_FALSE(server().isRunning());
    EXPECT_EQ(m_service.waitClosed(1), 1);
}

// What a worker thread does: initialise its apartment, open its own connection, log in, call, close.
QString workerRun(const QString &registry)
{
    rtl::CoInitialize();
    QString outcome;
    try {
        TRemoteConnection c;
        c.setRegistryPath(registry);
        c.setServerGUID(kClassicGuid);
        c.setServerName(kClassicName);
        c.setConnected(true);
        QVector<Variant> args{Variant::arrayOf({"ADMIN", "secreto", int32_t(3)}), Variant::array({}),
                              Variant::oleStr(QString())};
        const int result = c.call(QStringLiteral("Login"), args).toInt();
        outcome = QStringLiteral("%1 %2").arg(result).arg(args[1][0].toString());
        c.setConnected(false);
    } catch (const rtl::Exception &e) {
        outcome = e.message();
    }
    rtl::CoUninitialize();
    return outcome;
}

class WorkerQThread : public QThread {
public:
    explicit WorkerQThread(QString registry) : m_registry(std::move(registry)) {}
    // Written by the thread itself, so it may be read only after wait() has returned.
    QString outcome;

protected:
    void run() override { outcome = workerRun(m_registry); } // no exec(): no event loop
private:
    QString m_registry;
};

TEST_F(ConnectionTest, WorkerThreadsWithoutEventLoopCallTheServer)
{
    QString fromStdThread;
    // Created and joined in one statement, so the reference to the local string stays valid and
    // the result is complete on the next line.
    std::thread([&] { fromStdThread = workerRun(registryPath()); }).join();
    EXPECT_EQ(fromStdThread, QStringLiteral("0 ADMIN"));

    WorkerQThread worker(registryPath());
    worker.start();
    ASSERT_TRUE(worker.wait(QDeadlineTimer(30'000)));
    EXPECT_EQ(worker.outcome, QStringLiteral("0 ADMIN"));
}

TEST_F(ConnectionTest, ThreadWithoutApartmentIsRefused)
{
    QString error;
    std::thread([&] {
        TRemoteConnection c;
        c.setRegistryPath(registryPath());
        c.setServerGUID(kClassicGuid);
        c.setServerName(kClassicName);
        error = errorOf([&] { c.Open(); });
    }).join();
    EXPECT_EQ(error,
              QStringLiteral("Servidor %1: no se ha llamado a CoInitialize en este hilo (conexión)").arg(kClassicName));

    auto c = open();
    rtl::CoUninitialize();
    QVector<Variant> args;
    EXPECT_EQ(errorOf([&] { c->call(QStringLiteral("Echo"), args); }),
              QStringLiteral("Servidor %1: no se ha llamado a CoInitialize en este hilo (llamada Echo)")
                  .arg(classicDescription()));
    rtl::CoInitialize();
    EXPECT_TRUE(sameVariant(c->call(QStringLiteral("Echo"), args), Variant()));
}

TEST_F(ConnectionTest, ConnectionRefusesAThreadOtherThanItsOwn)
{
    auto c = open();
    QString callError, fetchError, closeError;
    std::thread([&] {
        rtl::CoInitialize();
        QVector<Variant> args{int32_t(1)};
        callError = errorOf([&] { c->call(QStringLiteral("Procesar"), args); });
        fetchError = errorOf([&] { c->fetch(QStringLiteral("DtsPEspejo"), QString(), {}); });
        closeError = errorOf([&] { c->setConnected(false); });
        rtl::CoUninitialize();
    }).join();
    EXPECT_EQ(
        callError,
        QStringLiteral("Servidor %1: la conexión se abrió en otro hilo y no puede usarse desde este (llamada Procesar)")
            .arg(classicDescription()));
    EXPECT_EQ(
        fetchError,
        QStringLiteral("Servidor %1: la conexión se abrió en otro hilo y no puede usarse desde este (proveedor DtsPEspejo)")
            .arg(classicDescription()));
    EXPECT_EQ(closeError, QStringLiteral("Servidor %1: la conexión se abrió en otro hilo y no puede cerrarse desde este")
                              .arg(classicDescription()));
    QVector<Variant> args{"propio"};
    EXPECT_TRUE(sameVariant(c->call(QStringLiteral("Echo"), args), "propio"));
}

TEST_F(ConnectionTest, EachConnectionKeepsOneServerThread)
{
    auto a = open();
    auto b = open();
    QVector<Variant> none;
    // Each connection is asked twice, with the other one's call in between, so a server that
    // handed calls to whichever thread was free would be likely to show up.
    const QString a1 = a->call(QStringLiteral("ThreadId"), none).toString();
    const QString b1 = b->call(QStringLiteral("ThreadId"), none).toString();
    EXPECT_EQ(a->call(QStringLiteral("ThreadId"), none).toString(), a1);
    EXPECT_EQ(b->call(QStringLiteral("ThreadId"), none).toString(), b1);
    EXPECT_NE(a1, b1);
}

TEST_F(ConnectionTest, FiftyClientsMakingTwoHundredCallsEachAreAllAnsweredCorrectly)
{
    constexpr int kClients = 50;
    constexpr int kCalls = 200;
    std::atomic<int> correct{0};
    // Sized beforehand so that each thread writes to its own element and no lock is needed. The
    // main thread reads them after joining all.
    std::vector<QString> failures(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // `i` is captured by value, because the loop goes on changing it while the threads run.
        clients.emplace_back([&, i] {
            rtl::CoInitialize();
            try {
                TRemoteConnection c;
                c.setRegistryPath(registryPath());
                c.setServerGUID(kClassicGuid);
                c.Open();
                for (int j = 0; j < kCalls; ++j) {
                    // Sum and product depend on both client and call number, so an answer
                    // delivered to the wrong client is very likely to be noticed. The largest
                    // product is 49 * 199 = 9751, well within an int.
                    QVector<Variant> args{int32_t(i), int32_t(j), Variant()};
                    const Variant sum = c.call(QStringLiteral("Add"), args);
                    if (sameVariant(sum, int32_t(i + j)) && sameVariant(args[2], int64_t(i * j)))
                        ++correct;
                }
            } catch (const rtl::Exception &e) {
                // A client that fails makes no further calls, so the total below falls short too;
                // the text says why.
                failures[i] = e.message();
            }
            rtl::CoUninitialize();
        });
    }
    for (std::thread &t : clients)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(failures[i], QString()) << "client " << i;
    EXPECT_EQ(correct.load(), kClients * kCalls);
    // Exactly one session for each client: a connection that was lost and opened again would raise
    // the count.
    EXPECT_EQ(m_service.openedCount(), kClients);
    // The server notices a closed connection a little later than the client closes it, so this
    // waits instead of reading a counter.
    EXPECT_EQ(m_service.waitClosed(kClients), kClients);
}

} // namespace
