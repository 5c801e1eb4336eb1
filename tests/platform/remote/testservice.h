#pragma once
// The application server the remote tests talk to: a small Service with one method per behaviour
// under test, recording what it receives; a fixture that serves it on 127.0.0.1 with a free port and
// registers its classes (and one it does not serve) in a registry file of its own; and exact
// comparison of variants (type and value, arrays included).

#include "tests/support/fakeserver.h"

#include "platform/remote/connection.h"
#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/remote/service.h"
#include "platform/rtl/apartment.h"
#include "platform/rtl/exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

// Readable failure output for QString comparisons.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace remotetest {

using namespace testsupport::editions;
// Registered but served by no server of the fixture.
inline const QString kOrphanGuid = QStringLiteral("{00000000-1111-2222-3333-444444444444}");

// Same type and same value, bit for bit for floating values; arrays item by item.
inline bool sameVariant(const rtl::Variant &a, const rtl::Variant &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case rtl::varEmpty:
    case rtl::varNull: return true;
    case rtl::varSingle:
    case rtl::varDouble:
    case rtl::varDate: {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case rtl::varCurrency: return a.toCurrency() == b.toCurrency();
    case rtl::varOleStr:
    case rtl::varUString:
    case rtl::varUInt64: return a.toString() == b.toString();
    case rtl::varBoolean: return a.toBool() == b.toBool();
    case rtl::varArray | rtl::varVariant: {
        const QVector<rtl::Variant> x = a.arrayItems(), y = b.arrayItems();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameVariant(x[i], y[i]))
                return false;
        return true;
    }
    default: return a.toInt64() == b.toInt64();
    }
}

using testsupport::describe;

// Method by method:
//   Echo(a...)            -> a[0] (Empty when none), arguments unchanged
//   Reverse(a...)         -> argument count as int32; reverses the arguments in place
//   Login(array, out, text) -> 0 and out := [user, company] when the password is "secreto",
//                            else 1 and text := "Clave errada para <user>"
//   Add(x, y, product)    -> x + y as int32; product := x * y
//   Fail / FailRtl / FailStd / FailOther -> each throws its kind of exception
//   Sleep(ms)             -> waits ms milliseconds, or until release(), then "despierto"
//   ThreadId()            -> text naming the server thread that ran the call
//   Activated()           -> "classId|programId" of the session
//   anything else         -> RemoteError "Método desconocido: <name>"
// Fetch "DtsPEspejo" answers "<command>|name:type:value;..." as UTF-8 bytes, "DtsPBig" answers
// `bigSize` bytes; any other provider fails. In pieces, "DtsPPartes" (COUNT, SIZE, FAILAT) writes
// COUNT pieces of SIZE bytes, piece k starting "k|", and fails with "Fallo tras la parte k" once
// FAILAT pieces are written (0: never); piecesWritten() and pieceFailure() tell how it ended.
// Every call is recorded as it arrives, and every session that opens and closes.
class TestService : public testsupport::RecordingService {
public:
    // This service has no login: a connection may send full-size frames once activated.
    void opened(remote::Session &session) override
    {
        session.authenticated = true;
        RecordingService::opened(session);
    }

    rtl::Variant call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args) override
    {
        recordCall(session, method, args);
        if (method == QLatin1StringView("Echo"))
            return args.isEmpty() ? rtl::Variant() : args[0];
        if (method == QLatin1StringView("Reverse")) {
            std::reverse(args.begin(), args.end());
            return int32_t(args.size());
        }
        if (method == QLatin1StringView("Login")) {
            const rtl::Variant &login = args.at(0);
            if (login[1].toString() == QLatin1StringView("secreto")) {
                args[1] = rtl::Variant::arrayOf({login[0], login[2]});
                return int32_t(0);
            }
            args[2] = rtl::Variant::oleStr(QStringLiteral("Clave errada para %1").arg(login[0].toString()));
            return int32_t(1);
        }
        if (method == QLatin1StringView("Add")) {
            const int64_t x = args.at(0).toInt64(), y = args.at(1).toInt64();
            args[2] = int64_t(x * y);
            return int32_t(x + y);
        }
        if (method == QLatin1StringView("Fail"))
            throw remote::RemoteError(QStringLiteral("Error al procesar: clave duplicada en NM_ENCAR"));
        if (method == QLatin1StringView("FailRtl"))
            throw rtl::EDatabaseError(QStringLiteral("Campo 'COD_EMPL' no encontrado"));
        if (method == QLatin1StringView("FailStd"))
            throw std::runtime_error("división por cero");
        if (method == QLatin1StringView("FailOther"))
            throw 42;
        if (method == QLatin1StringView("Sleep")) {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(args.at(0).toInt()), [this] { return m_released; });
            return QStringLiteral("despierto");
        }
        if (method == QLatin1StringView("ThreadId")) {
            std::ostringstream id;
            id << std::this_thread::get_id();
            return QString::fromStdString(id.str());
        }
        if (method == QLatin1StringView("Activated"))
            return QStringLiteral("%1|%2").arg(session.classId, session.programId);
        throw remote::RemoteError(QStringLiteral("Método desconocido: %1").arg(method));
    }

    QByteArray fetch(remote::Session &, const QString &provider, const QString &commandText,
                     const QVector<remote::ParamValue> &params) override
    {
        if (provider == QLatin1StringView("DtsPEspejo")) {
            QString text = commandText + QLatin1Char('|');
            for (const remote::ParamValue &p : params)
                text +=
                    QStringLiteral("%1:%2:%3;").arg(p.name).arg(p.dataType).arg(QString::fromStdString(describe(p.value)));
            return text.toUtf8();
        }
        if (provider == QLatin1StringView("DtsPBig"))
            return QByteArray(bigSize, 'x');
        throw remote::RemoteError(QStringLiteral("Proveedor desconocido: %1").arg(provider));
    }

    void fetchInPieces(remote::Session &session, const QString &provider, const QString &commandText,
                       const QVector<remote::ParamValue> &params, remote::FetchWriter &out) override
    {
        if (provider != QLatin1StringView("DtsPPartes")) {
            remote::Service::fetchInPieces(session, provider, commandText, params, out);
            return;
        }
        const auto param = [&](const char *name) {
            for (const remote::ParamValue &p : params)
                if (p.name == QLatin1StringView(name))
                    return p.value.toInt();
            return 0;
        };
        const int count = param("COUNT"), size = param("SIZE"), failAt = param("FAILAT");
        {
            std::lock_guard lock(m_mutex);
            m_piecesWritten = 0;
            m_pieceFailure.clear();
            m_pieceBytes = out.pieceBytes();
        }
        try {
            for (int k = 1; k <= count; ++k) {
                QByteArray piece = QByteArray::number(k) + '|';
                piece.append(std::max<qsizetype>(0, size - piece.size()), char('a' + k % 26));
                out.write(std::move(piece));
                std::lock_guard lock(m_mutex);
                m_piecesWritten = k;
                if (k == failAt)
                    throw remote::RemoteError(QStringLiteral("Fallo tras la parte %1").arg(k));
            }
        } catch (const std::exception &e) {
            std::lock_guard lock(m_mutex);
            m_pieceFailure = QString::fromUtf8(e.what());
            m_changed.notify_all();
            throw;
        }
    }

    int piecesWritten()
    {
        std::lock_guard lock(m_mutex);
        return m_piecesWritten;
    }
    qint64 pieceBytes()
    {
        std::lock_guard lock(m_mutex);
        return m_pieceBytes;
    }
    // Waits (bounded) until a fetch in pieces has failed; its exception's text.
    QString waitPieceFailure()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_pieceFailure.isEmpty(); });
        return m_pieceFailure;
    }

    // Ends every Sleep in progress and makes later ones return at once.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Waits (bounded) until `n` Sleep calls have begun; the count reached.
    int waitSleeping(int n) { return waitCalls(QStringLiteral("Sleep"), n); }

    int bigSize = 4096;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_piecesWritten = 0;
    qint64 m_pieceBytes = 0;
    QString m_pieceFailure;
};


// How the fixture's server is registered: TLS when asked, and with a class it does not serve.
inline testsupport::RegistryOptions registryOptions(bool tls = false, const QString &caFile = QString())
{
    return {QString(), tls, caFile, {{kOrphanGuid, QStringLiteral("Huerfano.Clase"), QString()}}};
}

// A running server and a registry that points both served classes (and an orphan one) at it.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        rtl::CoInitialize();
        m_served = std::make_unique<testsupport::ServedFake>(m_service, defaultOptions(), registryOptions());
    }
    void TearDown() override
    {
        m_service.release();
        m_served.reset();
        rtl::CoUninitialize();
    }

    remote::ServerOptions defaultOptions() const
    {
        remote::ServerOptions options;
        options.classes = bothEditions();
        options.helloTimeoutMs = 2'000;
        options.frameTimeoutMs = 300;
        // Every test client connects from 127.0.0.1, fifty at once in one test.
        options.preLoginPerAddress = 64;
        return options;
    }

    // Serves again with `options`, on another port, registered anew.
    void startServer(const remote::ServerOptions &options, bool tls = false, const QString &caFile = QString())
    {
        m_served->restart(options, registryOptions(tls, caFile));
    }
    remote::Server &server() { return m_served->server(); }

    QString registryPath() const { return m_served->registryPath(); }
    quint16 port() const { return m_served->port(); }
    QString classicDescription() const { return QStringLiteral("%1 (127.0.0.1:%2)").arg(kClassicName).arg(port()); }

    // A connection to the classic class, opened on the calling thread.
    std::unique_ptr<remote::TRemoteConnection> open(const QString &guid = kClassicGuid, const QString &name = kClassicName)
    {
        auto c = std::make_unique<remote::TRemoteConnection>();
        c->setRegistryPath(registryPath());
        c->setServerGUID(guid);
        c->setServerName(name);
        c->Open();
        return c;
    }

    TestService m_service;
    std::unique_ptr<testsupport::ServedFake> m_served;
};

// Runs `body` and answers the message of the ERemoteError it raises ("" when none).
template <typename Body>
QString errorOf(Body body)
{
    try {
        body();
    } catch (const rtl::Exception &e) {
        return e.message();
    }
    return QString();
}

} // namespace remotetest
