#pragma once
// What every test of the worker shares: the worker as its owner drives it, its outcome, the session
// globals as the load and the base form leave them, and an object registry file of the test's own.
//
// Layout of every test: the classic edition is registered on an unreachable host, so it is reached
// only when the computer name gStParSrv ("127.0.0.1") replaces that host; the .NET edition is
// registered on 127.0.0.2, where nothing listens on 127.0.0.1's ports, so it is reached only when
// the computer name is left empty.

#include "thliquidador_servers.h"

#include "UNmActva/thliquidador.h"

#include "host/session.h"
#include "platform/remote/registry.h"
#include "platform/rtl/apartment.h"
#include "platform/rtl/variant.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace thliqtest {

inline const QString kPrefijoHilo = QString::fromUtf8("Error en la ejecución del hilo de Liquidación: ");
inline const QString kPrefijoLogin = QString::fromUtf8("Error al iniciar sesión: ");
inline const QString kServidor = QStringLiteral("127.0.0.1"); // gStParSrv in every test
inline const QString kEquipoRegistrado = QStringLiteral("equipo-registrado.invalid");
inline const QString kEquipoNet = QStringLiteral("127.0.0.2");

using testsupport::describe;

// Same type and value, arrays item by item (a 16-bit 1 is not a 32-bit 1 here).
inline ::testing::AssertionResult identical(const rtl::Variant &actual, const rtl::Variant &expected)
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
    // does. `whileRunning` runs on this thread once the worker has started, and may look at it.
    static Outcome run(const rtl::Variant &datos, const std::function<void(const TThLiquidador &)> &whileRunning = {})
    {
        Outcome outcome;
        ProbeWorker worker;
        worker.AsignarDatos(datos);
        worker.setPriority(rtl::tpHigher);
        worker.Start();
        if (whileRunning)
            whileRunning(worker);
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

} // namespace thliqtest
