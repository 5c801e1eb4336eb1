// TThLiquidador against servers on real sockets: the real qnmactva-server for the login and the
// protocol's choice of edition, and a stub server (both editions, recording every call) for what
// the real server cannot show yet or at will: the arguments exactly as they arrive, Procesar's
// result, a company code that never leaves the client, a connection cut in the middle of a call.
//
// Layout of every test: the classic edition is registered on an unreachable host, so it is reached
// only when the computer name gStParSrv ("127.0.0.1") replaces that host; the .NET edition is
// registered on 127.0.0.2, where nothing listens on 127.0.0.1's ports, so it is reached only when
// the computer name is left empty.

#include "UNmActva/thliquidador.h"
#include "thliquidador_servers.h"
#include "../e2e/serverprocess.h"

#include "host/session.h"
#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/rtl/apartment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>

using namespace thliqtest;
using rtl::Variant;

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString kPrefijoHilo = QString::fromUtf8("Error en la ejecución del hilo de Liquidación: ");
const QString kPrefijoLogin = QString::fromUtf8("Error al iniciar sesión: ");
const QString kServidor = QStringLiteral("127.0.0.1");      // gStParSrv in every test
const QString kEquipoRegistrado = QStringLiteral("equipo-registrado.invalid");
const QString kEquipoNet = QStringLiteral("127.0.0.2");

std::string describe(const Variant &v)
{
    if (v.isArray()) {
        std::string s = "[";
        for (const Variant &item : v.arrayItems())
            s += describe(item) + ",";
        return s + "]";
    }
    if (v.isEmpty() || v.isNull())
        return v.isNull() ? "Null" : "Empty";
    return std::to_string(v.type()) + ":" + v.toString().toStdString();
}

// Same type and value, arrays item by item (a 16-bit 1 is not a 32-bit 1 here).
::testing::AssertionResult identical(const Variant &actual, const Variant &expected)
{
    if (actual.isIdentical(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(actual) << " instead of " << describe(expected);
}

// The worker as its owner drives it, plus what only a look from inside the thread shows: whether
// the apartment was left at the end of Execute.
class ProbeWorker : public TThLiquidador {
public:
    ProbeWorker() : TThLiquidador(true) {}
    ~ProbeWorker() override { WaitBeforeDestroy(); }
    std::atomic<bool> apartmentAfter{true};

protected:
    void Execute() override
    {
        struct After {
            ProbeWorker *self;
            ~After() { self->apartmentAfter = rtl::IsCoInitialized(); }
        } after{this};
        TThLiquidador::Execute();
    }
};

struct Outcome {
    bool finished = false;
    bool failed = false;
    QString message;
    int32_t result = -1;
    bool apartmentAfter = true;
    bool terminated = false;
};

// The six run values as the run controller builds them.
Variant runValues()
{
    return Variant::arrayOf({QStringLiteral("SELECT de la selección"), int16_t(1), int32_t(4711), QStringLiteral("DEMO"),
                             QStringLiteral("QNmActva"), Variant::date(45000.0)});
}

// Session globals as the load and the base form leave them, registry file of the test's own.
class WorkerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_hadRegistry = qEnvironmentVariableIsSet("QANTOR_REGISTRY");
        m_savedRegistry = qgetenv("QANTOR_REGISTRY");
        qputenv("QANTOR_REGISTRY", registryPath().toLocal8Bit());

        resetSessionGlobals();
        gStServerGUID = kClassicGuid;
        gStServerName = kClassicName;
        gStServerGUIDNet = kNetGuid;
        gStServerNameNet = kNetName;
        gStPublicKeyToken = kNetToken;
        gStProtocolo = QStringLiteral("DCOM");
        gStParSrv = kServidor;
        gStAliasCnx = QStringLiteral("QANTOR");
        gStCodiUsua = QStringLiteral("DEMO");
        gStPassUsua = QStringLiteral("clave");
        gStTipoUsuario = QStringLiteral("U");
        gStCodiEmpr = QStringLiteral("1");
        gStNombProg = QStringLiteral("QNmActva");
        gStDirIP = QStringLiteral("10.1.2.3");
    }

    void TearDown() override
    {
        resetSessionGlobals();
        if (m_hadRegistry)
            qputenv("QANTOR_REGISTRY", m_savedRegistry);
        else
            qunsetenv("QANTOR_REGISTRY");
    }

    QString registryPath() const { return m_dir.filePath(QStringLiteral("registry.ini")); }

    void registerEditions(quint16 classicPort, quint16 netPort)
    {
        remote::ObjectRegistry registry(registryPath());
        registry.registerServer({kClassicGuid, kClassicName, {kEquipoRegistrado, classicPort, false, QString()}});
        registry.registerServer({kNetGuid, kNetName, {kEquipoNet, netPort, false, QString()}});
    }

    // Assigns, raises the priority, starts, waits (bounded) and reads back, as the run controller
    // does. `whileRunning` runs on this thread once the worker has started.
    static Outcome run(const Variant &datos, const std::function<void()> &whileRunning = {})
    {
        Outcome outcome;
        ProbeWorker worker;
        worker.AsignarDatos(datos);
        worker.setPriority(rtl::tpHigher);
        worker.Start();
        if (whileRunning)
            whileRunning();
        outcome.finished = worker.WaitFor(kHangGuard);
        if (!outcome.finished)
            return outcome; // the destructor still waits; the failure is already reported
        outcome.failed = worker.Failed();
        outcome.message = worker.FailureMessage();
        outcome.result = worker.Resultado();
        outcome.apartmentAfter = worker.apartmentAfter;
        outcome.terminated = worker.Terminated();
        return outcome;
    }

    QTemporaryDir m_dir;

private:
    bool m_hadRegistry = false;
    QByteArray m_savedRegistry;
};

// ---------------------------------------------------------------------------------------------
// Against the stub: one service, listening on 127.0.0.1 (reached as the classic edition) and on
// 127.0.0.2 (reached as the .NET edition).

class ThLiquidadorTest : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        for (const QString &host : {kServidor, kEquipoNet}) {
            remote::ServerOptions options;
            options.host = host;
            options.classes = bothEditions();
            auto server = std::make_unique<remote::Server>(stub, options);
            server->start();
            m_servers.push_back(std::move(server));
        }
        registerEditions(m_servers[0]->port(), m_servers[1]->port());
    }
    void TearDown() override
    {
        stub.release();
        for (auto &server : m_servers)
            server->stop();
        WorkerFixture::TearDown();
    }

    quint16 classicPort() const { return m_servers[0]->port(); }

    StubAppServer stub;

private:
    std::vector<std::unique_ptr<remote::Server>> m_servers;
};

TEST_F(ThLiquidadorTest, TheProtocolChoosesTheEditionByAnExactComparisonWithDCOM)
{
    struct Row {
        const char *name;
        QString protocol;
        bool classic;
    };
    const Row rows[] = {
        {"DCOM: the classic server on gStParSrv", QStringLiteral("DCOM"), true},
        {"lower case is another protocol", QStringLiteral("dcom"), false},
        {"mixed case", QStringLiteral("Dcom"), false},
        {"a trailing blank", QStringLiteral("DCOM "), false},
        {"any other text", QStringLiteral("SOCKET"), false},
        {"no protocol at all", QString(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        stub.forget();
        gStProtocolo = row.protocol;

        // The caller's variant changes after the hand-over; the run must not see it.
        Variant datos = runValues();
        const Outcome outcome = run(datos, [&] { datos[0] = QStringLiteral("otra cosa"); });

        ASSERT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.failed) << outcome.message.toStdString();
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(stub.activated(), QStringList{row.classic ? kClassicGuid : kNetGuid});
        const QStringList expectedCalls = row.classic ? QStringList{"ProgramLogin", "Procesar"}
                                                      : QStringList{"Set_Appserver", "ProgramLogin", "Procesar"};
        EXPECT_EQ(stub.methods(), expectedCalls);
        if (!row.classic) {
            const QVector<Variant> appserver = stub.argsOf(QStringLiteral("Set_Appserver"));
            ASSERT_EQ(appserver.size(), 2);
            EXPECT_TRUE(identical(appserver[0], Variant::oleStr(row.protocol)));
            EXPECT_TRUE(identical(appserver[1], Variant::oleStr(kServidor)));
        }

        const QVector<Variant> login = stub.argsOf(QStringLiteral("ProgramLogin"));
        ASSERT_EQ(login.size(), 3);
        EXPECT_TRUE(identical(login[0], Variant::arrayOf({
            Variant::oleStr("QANTOR"), Variant::oleStr("DEMO"), Variant::oleStr("clave"), Variant::oleStr("U"),
            Variant(int32_t(1)), Variant::oleStr("QNmActva"), Variant::oleStr("10.1.2.3"), Variant::oleStr(row.protocol),
            Variant::oleStr("N")})));
        EXPECT_TRUE(identical(login[1], Variant::array({})));
        EXPECT_TRUE(identical(login[2], Variant::oleStr(QString())));

        // A copy of what was assigned, texts as COM strings, and a new empty output.
        const QVector<Variant> procesar = stub.argsOf(QStringLiteral("Procesar"));
        ASSERT_EQ(procesar.size(), 3);
        EXPECT_TRUE(identical(procesar[0], Variant::arrayOf({
            Variant::oleStr(QStringLiteral("SELECT de la selección")), int16_t(1), int32_t(4711), Variant::oleStr("DEMO"),
            Variant::oleStr("QNmActva"), Variant::date(45000.0)})));
        EXPECT_TRUE(identical(procesar[1], Variant::array({})));

        EXPECT_EQ(stub.waitAllClosed(), 0);
        EXPECT_FALSE(outcome.apartmentAfter);
        EXPECT_TRUE(outcome.terminated);
    }
}

TEST_F(ThLiquidadorTest, ProcesarsResultIsKeptUnchangedAsA32BitInteger)
{
    struct Row {
        const char *name;
        Variant answer;
        int32_t kept;
    };
    const Row rows[] = {
        {"no errors", int32_t(0), 0},
        {"ended with errors", int32_t(1), 1},
        {"a negative code", int32_t(-17), -17},
        {"the largest", std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
        {"a 16-bit answer", int16_t(3), 3},
        {"a floating answer rounds half to even", 2.5, 2},
    };
    for (const QString &protocol : {QStringLiteral("DCOM"), QStringLiteral("dcom")}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(protocol.toStdString() + ": " + row.name);
            gStProtocolo = protocol;
            stub.procesarResult = row.answer;
            const Outcome outcome = run(runValues());
            ASSERT_TRUE(outcome.finished);
            EXPECT_FALSE(outcome.failed) << outcome.message.toStdString();
            EXPECT_EQ(outcome.result, row.kept);
        }
    }
}

TEST_F(ThLiquidadorTest, ARefusedLoginIsRecordedWithTheServersTextAndProcesarIsNotCalled)
{
    gStPassUsua = QStringLiteral("no-es-la-clave");
    for (const QString &protocol : {QStringLiteral("DCOM"), QStringLiteral("dcom")}) {
        SCOPED_TRACE(protocol.toStdString());
        gStProtocolo = protocol;
        stub.procesarResult = int32_t(5);
        const int before = int(stub.received().size());
        const Outcome outcome = run(runValues());
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.message, kPrefijoHilo + kPrefijoLogin + stub.refusal);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(stub.methods().mid(before).filter(QStringLiteral("Procesar")), QStringList());
        EXPECT_EQ(stub.waitAllClosed(), 0);
        EXPECT_FALSE(outcome.apartmentAfter);
    }
}

TEST_F(ThLiquidadorTest, ACompanyCodeThatIsNotADecimalNumberFailsBeforeAnyConnection)
{
    const QString rows[] = {
        QString(), QStringLiteral("1a"), QStringLiteral("$1A"), QStringLiteral("0x1A"), QStringLiteral(" 1"),
        QStringLiteral("1 "), QStringLiteral("-"), QStringLiteral("1.0"), QStringLiteral("99999999999"),
    };
    for (const QString &code : rows) {
        SCOPED_TRACE(code.toStdString());
        gStCodiEmpr = code;
        const Outcome outcome = run(runValues());
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.message, kPrefijoHilo + QStringLiteral("\"%1\" is an invalid integer").arg(code));
        EXPECT_EQ(outcome.result, 0);
        EXPECT_FALSE(outcome.apartmentAfter);
    }
    EXPECT_EQ(stub.activated(), QStringList());
    EXPECT_TRUE(stub.received().isEmpty());

    // Signed decimal text is a company code.
    gStCodiEmpr = QStringLiteral("+2");
    ASSERT_FALSE(run(runValues()).failed);
    EXPECT_TRUE(identical(stub.argsOf(QStringLiteral("ProgramLogin")).value(0)[4], int32_t(2)));
}

TEST_F(ThLiquidadorTest, TheServerClosingTheConnectionInTheMiddleOfProcesarIsARecordedFailure)
{
    Relay relay(classicPort());
    ASSERT_NE(relay.port(), 0);
    registerEditions(relay.port(), 1);
    stub.holdProcesar = true;
    bool cut = false;
    const Outcome outcome = run(runValues(), [&] {
        cut = stub.waitInProcesar();
        relay.cutAll();
    });
    ASSERT_TRUE(cut);
    ASSERT_TRUE(outcome.finished) << "the worker hangs on a closed connection";
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, kPrefijoHilo
                                   + QString::fromUtf8("Servidor %1 (127.0.0.1:%2): el servidor cerró la conexión en la llamada Procesar")
                                         .arg(kClassicName)
                                         .arg(relay.port()));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.apartmentAfter);
}

// ---------------------------------------------------------------------------------------------
// Against the real server program. The classic edition is the program itself; the .NET edition is
// a stub bridge on 127.0.0.2 that forwards ProgramLogin to the classic server Set_Appserver names,
// and answers Procesar itself (the program does not liquidate yet).

class ThLiquidadorServidorRealTest : public WorkerFixture {
protected:
    void SetUp() override
    {
        // Started (once per program) before the fixture keeps the registry variable it sets.
        server = &ServerProcess::shared();
        ASSERT_TRUE(server->ready()) << server->error().toStdString();
        WorkerFixture::SetUp();
        gStCodiUsua = server->user();
        gStCodiEmpr = QString::number(server->company());
        bridge.bridge = true;
        remote::ServerOptions options;
        options.host = kEquipoNet;
        options.classes = {{kNetGuid, kNetName, kNetToken}};
        m_bridge = std::make_unique<remote::Server>(bridge, options);
        m_bridge->start();
        registerEditions(server->port(), m_bridge->port());
    }
    void TearDown() override
    {
        if (m_bridge)
            m_bridge->stop();
        WorkerFixture::TearDown();
    }

    ServerProcess *server = nullptr;
    StubAppServer bridge;

private:
    std::unique_ptr<remote::Server> m_bridge;
};

TEST_F(ThLiquidadorServidorRealTest, ARefusedLoginCarriesTheServersTextWhicheverEditionLeadsThere)
{
    struct Row {
        const char *name;
        QString protocol;
        bool viaBridge;
        QString company;
        bool rightPassword;
        QString serverText;
    };
    const QString wrongPassword = QStringLiteral("Usuario o clave incorrectos.");
    const QString home = QString::number(server->company());
    const Row rows[] = {
        {"DCOM: straight to the classic server", QStringLiteral("DCOM"), false, home, false, wrongPassword},
        {"dcom: through the .NET edition", QStringLiteral("dcom"), true, home, false, wrongPassword},
        {"any other text: through the .NET edition", QStringLiteral("SOCKET"), true, home, false, wrongPassword},
        // The company travels as the fifth value: the demo user may not run the program in company 3.
        {"a company without the right", QStringLiteral("DCOM"), false, QStringLiteral("3"), true,
         QStringLiteral("El usuario %1 no tiene derecho al programa QNmActva en la empresa 3.").arg(server->user())},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        gStProtocolo = row.protocol;
        gStCodiEmpr = row.company;
        gStPassUsua = row.rightPassword ? server->password() : QStringLiteral("no-es-la-clave");
        const int before = int(bridge.received().size());
        const Outcome outcome = run(runValues());
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.message, kPrefijoHilo + kPrefijoLogin + row.serverText);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_FALSE(outcome.apartmentAfter);
        const QStringList bridged = bridge.methods().mid(before);
        if (row.viaBridge) {
            EXPECT_EQ(bridged, (QStringList{"Set_Appserver", "ProgramLogin"}));
            const QVector<Variant> appserver = bridge.received().value(before).args;
            ASSERT_EQ(appserver.size(), 2);
            EXPECT_TRUE(identical(appserver[0], Variant::oleStr(row.protocol)));
            EXPECT_TRUE(identical(appserver[1], Variant::oleStr(kServidor)));
        } else {
            EXPECT_EQ(bridged, QStringList());
        }
    }
    EXPECT_EQ(bridge.activated(), (QStringList{kNetGuid, kNetGuid}));
}

TEST_F(ThLiquidadorServidorRealTest, TheRealServerAcceptsTheNineLoginValuesAndProcesarsResultIsKept)
{
    gStProtocolo = QStringLiteral("dcom");
    gStPassUsua = server->password();
    bridge.procesarResult = int32_t(3);
    const Outcome outcome = run(runValues());
    ASSERT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.failed) << outcome.message.toStdString();
    EXPECT_EQ(outcome.result, 3);
    EXPECT_EQ(bridge.methods(), (QStringList{"Set_Appserver", "ProgramLogin", "Procesar"}));
    EXPECT_EQ(bridge.waitAllClosed(), 0);
}

} // namespace
