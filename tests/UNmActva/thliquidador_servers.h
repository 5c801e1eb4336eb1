#pragma once
// StubAppServer: a small application server on the real wire protocol, serving both editions, for
// what the real server cannot show: it records which class each connection activated and every call
// it received with its arguments exactly as they arrived, and answers Procesar with whatever result
// the test asks for. ProgramLogin accepts one password and refuses any other with a fixed text.
// It needs no application object and no event loop; tests/support serves it and keeps its log.

#include "tests/support/fakeserver.h"

#include "platform/remote/service.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <chrono>

namespace thliqtest {

using namespace testsupport::editions;

// Upper bound of every wait of these tests: reached only when something hangs.
constexpr auto kHangGuard = std::chrono::seconds(60);

class StubAppServer : public testsupport::RecordingService {
public:
    // Set before a run.
    QString password = QStringLiteral("clave");
    QString refusal = QStringLiteral("Clave errada para el usuario en el servidor de pruebas");
    rtl::Variant procesarResult = int32_t(0);

    rtl::Variant call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args) override
    {
        recordCall(session, method, args);
        if (method == QLatin1StringView("Set_Appserver"))
            return rtl::Variant();
        if (method == QLatin1StringView("ProgramLogin")) {
            if (args.at(0)[2].toString() == password) {
                args[1] = rtl::Variant::arrayOf({int32_t(4711)});
                return int32_t(0);
            }
            args[2] = rtl::Variant::oleStr(refusal);
            return int32_t(1);
        }
        if (method == QLatin1StringView("Procesar")) {
            args[1] = rtl::Variant::arrayOf({int32_t(99)}); // neither of these is the worker's business
            args[2] = rtl::Variant::oleStr(QStringLiteral("texto que el hilo no usa"));
            return procesarResult;
        }
        throw remote::RemoteError(QStringLiteral("Método desconocido: %1").arg(method));
    }

    QByteArray fetch(remote::Session &, const QString &provider, const QString &,
                     const QVector<remote::ParamValue> &) override
    {
        throw remote::RemoteError(QStringLiteral("Proveedor desconocido: %1").arg(provider));
    }

    // Waits until every activated connection has ended; the number still open.
    int waitAllClosed() const { return RecordingService::waitAllClosed(kHangGuard); }
};

} // namespace thliqtest
