// The connection's session after the server went away: the base form's connection logs in again
// by itself on the next call or fetch, once, with the values of its login; a connection without a
// kept session does not; a server still away, a refused login and a call that timed out each end
// as they should.

#include "fakeappserver.h"

#include "host/application.h"
#include "host/formaprocesos.h"
#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"
#include "host/session.h"
#include "platform/remote/errors.h"

#include <QRegularExpression>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const rtl::Exception &e) {
        return e.message();
    }
    return u"(sin error)"_s;
}

class SessionRecovery : public FakeSessionTest {
protected:
    // The base form, logged in: its connection keeps the session.
    TFrmFormaProcesos *openForm()
    {
        TFrmFormaProcesos *form = nullptr;
        Application->CreateForm(form);
        return form;
    }

    // The session number the server sees on the connection, through a call or a fetch.
    static int sessionByCall(SDCOMConnection &connection) { return connection.AppServer().Call(u"Sesion"_s).toInt(); }
    static int sessionByFetch(SDCOMConnection &connection)
    {
        SClientDataSet dataset;
        dataset.setProviderName(u"DtsPSesion"_s);
        dataset.setRemoteServer(&connection);
        dataset.Open();
        return dataset.FieldByName(u"SESION"_s)->AsInteger();
    }

    // The methods (and providers) the server received from `from` on.
    QStringList methodsFrom(qsizetype from) const
    {
        QStringList names;
        const auto calls = server.service.calls();
        for (qsizetype i = from; i < calls.size(); ++i)
            names << calls[i].method;
        return names;
    }

    FakeServerScope server;
};

struct RecoveryRow {
    const char *name;
    const char *protocol;
    bool fetch;
};

void PrintTo(const RecoveryRow &row, std::ostream *out)
{
    *out << row.name;
}

class SessionRecoveryRows : public SessionRecovery, public ::testing::WithParamInterface<RecoveryRow> {};

TEST_P(SessionRecoveryRows, TheNextActionAfterTheServerCameBackLogsInOnceAndIsMade)
{
    const RecoveryRow &row = GetParam();
    gStProtocolo = QString::fromLatin1(row.protocol);
    const bool net = gStProtocolo != u"DCOM";
    TFrmFormaProcesos *form = openForm();
    ASSERT_NE(form, nullptr);
    const int session = gInSessionID;
    const auto action = [&] { return row.fetch ? sessionByFetch(*form->DCOMCnction) : sessionByCall(*form->DCOMCnction); };
    ASSERT_EQ(action(), session);
    const QVector<FakeAppServer::Record> logins = server.service.callsOf(u"ProgramLogin"_s);
    ASSERT_EQ(logins.size(), 1);

    server.restart();
    const qsizetype before = server.service.calls().size();
    const int renewed = action();
    // A new session on the server, made by one login with the first login's values; the
    // session the form knows stays the one it has.
    EXPECT_NE(renewed, session);
    const QString made = row.fetch ? u"DtsPSesion"_s : u"Sesion"_s;
    EXPECT_EQ(methodsFrom(before),
              net ? QStringList({u"Set_Appserver"_s, u"ProgramLogin"_s, made}) : QStringList({u"ProgramLogin"_s, made}));
    const QVector<FakeAppServer::Record> again = server.service.callsOf(u"ProgramLogin"_s);
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[1].args.value(0), logins[0].args.value(0));
    EXPECT_EQ(gInSessionID, session);
    // From then on the connection holds: no more logins.
    const qsizetype after = server.service.calls().size();
    EXPECT_EQ(action(), renewed);
    EXPECT_EQ(methodsFrom(after), QStringList{made});
}

INSTANTIATE_TEST_SUITE_P(Actions, SessionRecoveryRows,
                         ::testing::Values(RecoveryRow{"classic_call", "DCOM", false},
                                           RecoveryRow{"classic_fetch", "DCOM", true}, RecoveryRow{"net_call", "NET", false},
                                           RecoveryRow{"net_fetch", "NET", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionRecovery, AConnectionWithoutAKeptSessionIsOnlyOpenedAgain)
{
    SDCOMConnection connection;
    connection.setComputerName(u"127.0.0.1"_s);
    connection.setServerGUID(kClassicGuid);
    connection.setServerName(kClassicName);
    rtl::Variant datos = rtl::Variant::arrayOf(
        {rtl::Variant::oleStr(u"QANTOR"_s), rtl::Variant::oleStr(u"demo"_s), rtl::Variant::oleStr(u"clave"_s),
         rtl::Variant::oleStr(QString()), rtl::Variant(int32_t(1)), rtl::Variant::oleStr(u"QNmActva"_s),
         rtl::Variant::oleStr(u"127.0.0.1"_s), rtl::Variant::oleStr(u"DCOM"_s), rtl::Variant::oleStr(u"N"_s)});
    rtl::Variant salida = rtl::Variant::array({});
    QString error;
    ASSERT_EQ(connection.AppServer().Call(u"ProgramLogin"_s, datos, salida, error).toInt(), 0);
    ASSERT_FALSE(connection.HasSession());
    ASSERT_GT(sessionByCall(connection), 0);

    server.restart();
    const qsizetype before = server.service.calls().size();
    // The call on the broken connection fails as it broke; the next one opens a new connection,
    // which has no session on the server.
    const QString broken = failureOf([&] { sessionByCall(connection); });
    EXPECT_TRUE(broken.startsWith(u"Servidor %1 (127.0.0.1:%2): "_s.arg(kClassicName).arg(server.port())))
        << broken.toStdString();
    EXPECT_TRUE(methodsFrom(before).isEmpty());
    EXPECT_EQ(failureOf([&] { sessionByCall(connection); }), u"Sesión no iniciada."_s);
    EXPECT_EQ(methodsFrom(before), QStringList{u"Sesion"_s});
}

TEST_F(SessionRecovery, AServerStillAwayKeepsTheFailureOfTheCallAndTheNextActionSaysItCannotConnect)
{
    TFrmFormaProcesos *form = openForm();
    ASSERT_NE(form, nullptr);
    server.stop();
    const QString where = u"Servidor %1 (127.0.0.1:%2): "_s.arg(kClassicName).arg(server.port());
    // The connection broke under the call: that is what is said, not the attempt to reconnect.
    const QString first = failureOf([&] { sessionByCall(*form->DCOMCnction); });
    EXPECT_TRUE(QRegularExpression(u"^"_s + QRegularExpression::escape(where)
                                   + u"(el servidor cerró la conexión|fallo de comunicación) en la llamada Sesion"_s)
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    EXPECT_EQ(failureOf([&] { sessionByFetch(*form->DCOMCnction); }), where + u"no se pudo conectar: conexión rechazada"_s);

    server.restart();
    EXPECT_GT(sessionByFetch(*form->DCOMCnction), 0);
}

TEST_F(SessionRecovery, ALoginRefusedOnTheWayBackIsTheFailureAndTheActionIsNotMade)
{
    TFrmFormaProcesos *form = openForm();
    ASSERT_NE(form, nullptr);
    server.restart();
    server.service.refuseLogins = true;
    const qsizetype before = server.service.calls().size();
    EXPECT_EQ(failureOf([&] { sessionByCall(*form->DCOMCnction); }),
              u"Error al iniciar sesión: Usuario o clave incorrectos."_s);
    EXPECT_EQ(methodsFrom(before), QStringList{u"ProgramLogin"_s});
}

TEST_F(SessionRecovery, AFetchCutAfterAPieceWasHandedOnIsNotMadeAgain)
{
    TFrmFormaProcesos *form = openForm();
    ASSERT_NE(form, nullptr);
    const qsizetype before = server.service.calls().size();
    SClientDataSet dataset;
    dataset.setProviderName(u"DtsPCorte"_s);
    dataset.setRemoteServer(form->DCOMCnction);
    const QString failure = failureOf([&] { dataset.Open(); });
    EXPECT_TRUE(failure.startsWith(u"Servidor %1 (127.0.0.1:%2): "_s.arg(kClassicName).arg(server.port())))
        << failure.toStdString();
    EXPECT_FALSE(dataset.Active());
    // Once only: rows already handed on are not fetched again behind the caller's back.
    EXPECT_EQ(methodsFrom(before), QStringList{u"DtsPCorte"_s});
    // The next action comes back with the session.
    EXPECT_GT(sessionByCall(*form->DCOMCnction), 0);
    EXPECT_EQ(methodsFrom(before), QStringList({u"DtsPCorte"_s, u"ProgramLogin"_s, u"Sesion"_s}));
}

TEST_F(SessionRecovery, AFetchInPiecesTellsItsProgressAndItsEndEvenWhenItFails)
{
    TFrmFormaProcesos *form = openForm();
    ASSERT_NE(form, nullptr);
    SClientDataSet dataset;
    dataset.setProviderName(u"DtsPCorte"_s);
    dataset.setRemoteServer(form->DCOMCnction);
    QVector<std::pair<int, bool>> told;
    dataset.OnFetchProgress = [&](int rows, bool finished) { told.append({rows, finished}); };
    EXPECT_FALSE(failureOf([&] { dataset.Open(); }).isEmpty());
    // The piece that arrived, then the end: a form showing progress is told to stop.
    EXPECT_EQ(told, (QVector<std::pair<int, bool>>{{1, false}, {1, true}}));
}

TEST_F(SessionRecovery, AnotherServerForgetsTheKeptSession)
{
    struct Row {
        const char *name;
        std::function<void(SDCOMConnection &)> change;
    };
    const Row rows[] = {
        {"computer", [](SDCOMConnection &c) { c.setComputerName(u"localhost"_s); }},
        {"class id", [](SDCOMConnection &c) { c.setServerGUID(kNetGuid); }},
        {"program id", [](SDCOMConnection &c) { c.setServerName(kNetName); }},
        {"own class id", [](SDCOMConnection &c) { c.setSServerGUID(kNetGuid); }},
        {"public key token", [](SDCOMConnection &c) { c.setPublicKeyToken(kNetToken); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TFrmFormaProcesos *form = openForm();
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(form->DCOMCnction->HasSession());
        row.change(*form->DCOMCnction);
        EXPECT_FALSE(form->DCOMCnction->HasSession());
        Application->DestroyComponents();
    }
}

TEST_F(SessionRecovery, ACallThatTimedOutIsNeverSentTwice)
{
    TFrmFormaProcesos *form = openForm();
    ASSERT_NE(form, nullptr);
    remote::ClientTimeouts timeouts = form->DCOMCnction->connection().timeouts();
    timeouts.callMs = 200;
    form->DCOMCnction->connection().setTimeouts(timeouts);
    const qsizetype before = server.service.calls().size();
    try {
        form->DCOMCnction->AppServer().Call(u"Lento"_s, rtl::Variant(int32_t(800)));
        ADD_FAILURE() << "no timeout";
    } catch (const remote::ETimeoutError &) {
    }
    // Long enough for a second Lento to have arrived, had it been sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(methodsFrom(before), QStringList{u"Lento"_s});
    // The connection the timeout closed comes back with the session for the next call.
    EXPECT_GT(sessionByCall(*form->DCOMCnction), 0);
    EXPECT_EQ(methodsFrom(before), QStringList({u"Lento"_s, u"ProgramLogin"_s, u"Sesion"_s}));
}

} // namespace
