#pragma once
// A small application server for the host framework's tests, served on 127.0.0.1 through the real
// wire protocol and found through an object registry file of its own (QANTOR_REGISTRY points at it
// while the fixture lives). It answers the calls the base form makes and records what it received.
//
//   ProgramLogin   password "clave" opens session 100, 101, ... for companies 1 and 2; anything
//                  else answers 1 and "Usuario o clave incorrectos."
//   Set_Appserver  recorded; overwrites both by-reference arguments
//   Eco            swaps its two arguments (by-reference check)
//   Sesion         the session number of the connection's login; refused without one
//   Lento          sleeps its first argument in milliseconds, then answers it
//   DtsPGnEmpre    companies 1 "Empresa Uno" and 2 "Empresa Dos"
//   DtsPEco        one row per parameter: NOMBRE, TIPO (declared type), TIPOVAR (variant type), VALOR
//   DtsPSesion     one row SESION: the session number of the connection's login; refused without one
//   DtsPCorte      in pieces: the first one reaches the client, then the connection breaks
//
// A server forgets its sessions with its connections; FakeServerScope::restart stands for a server
// that went away and came back on the same port. refuseLogins refuses every login.

#include "platform/remote/server.h"
#include "platform/remote/service.h"
#include "platform/rtl/variant.h"

#include "tests/support/fakeserver.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <atomic>
#include <memory>

using namespace testsupport::editions;

// Every call is recorded as it arrives, and so is the provider of each fetch of DtsPSesion and
// DtsPCorte (as a call without arguments) and the command text of each whole fetch.
class FakeAppServer : public testsupport::RecordingService {
public:
    using Record = Call;

    rtl::Variant call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args) override;
    QByteArray fetch(remote::Session &session, const QString &provider, const QString &commandText,
                     const QVector<remote::ParamValue> &params) override;
    void fetchInPieces(remote::Session &session, const QString &provider, const QString &commandText,
                       const QVector<remote::ParamValue> &params, remote::FetchWriter &out) override;

    QString lastCommandText() const;
    // The recorded calls of one method.
    QVector<Record> callsOf(const QString &method) const;
    std::atomic<bool> refuseLogins{false};

private:
    std::atomic<int> m_nextSession{100};
};

// The session globals of a host that logs in to this server as "demo" / "clave", company 1.
void setFakeSessionGlobals();

// A test with those globals, whose created forms and globals are gone afterwards.
class FakeSessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Starts the fake server on a free port and registers both editions of the server for it.
class FakeServerScope {
public:
    FakeServerScope();
    ~FakeServerScope();

    FakeAppServer service;
    QString registryPath;
    quint16 port() const;
    // Stops serving: every connection is closed, new ones are refused.
    void stop();
    // Serves again on the same port, knowing none of the sessions it had.
    void restart();

private:
    std::unique_ptr<testsupport::ServedFake> m_served;
};
