// TThLiquidador against a stub server on real sockets (both editions, recording every call), for
// what the real server cannot show: the arguments exactly as they arrive and in which order, the
// class each connection activates, every kind of result Procesar may answer, and a company code
// that never leaves the client. thliquidador_realserver_test.cpp runs the worker against the real
// server program in both editions.

#include "thliquidador_fixture.h"

#include "tests/support/fakeserver.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace thliqtest;
using rtl::Variant;

namespace {

// The six run values as the run controller builds them.
Variant runValues()
{
    // The elements differ in type on purpose: int16_t(1) beside int32_t(4711), plain text and a
    // date, so a conversion that widened or retyped one on the way would show in the
    // element-by-element comparison.
    return Variant::arrayOf({QStringLiteral("SELECT de la selección"), int16_t(1), int32_t(4711), QStringLiteral("DEMO"),
                             QStringLiteral("QNmActva"), Variant::date(45000.0)});
}

// One stub service, listening on 127.0.0.1 (reached as the classic edition) and on
// 127.0.0.2 (reached as the .NET edition), both as the fixture's registry names them.

class ThLiquidadorTest : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        for (const QString &host : {kServidor, kEquipoNet}) {
            remote::ServerOptions options;
            options.host = host;
            options.classes = bothEditions();
            m_servers.push_back(std::make_unique<testsupport::ServedFake>(stub, options));
        }
        registerEditions(m_servers[0]->port(), m_servers[1]->port());
    }
    void TearDown() override
    {
        m_servers.clear();
        WorkerFixture::TearDown();
    }

    // Declared before m_servers so that it is destroyed after them: the servers keep using this
    // object until they are gone.
    StubAppServer stub;

private:
    std::vector<std::unique_ptr<testsupport::ServedFake>> m_servers;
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
        const Outcome outcome = run(datos, [&](const TThLiquidador &) { datos[0] = QStringLiteral("otra cosa"); });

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
        EXPECT_TRUE(identical(
            login[0], Variant::arrayOf({Variant::oleStr("QANTOR"), Variant::oleStr("DEMO"), Variant::oleStr("clave"),
                                        Variant::oleStr("U"), Variant(int32_t(1)), Variant::oleStr("QNmActva"),
                                        Variant::oleStr("10.1.2.3"), Variant::oleStr(row.protocol), Variant::oleStr("N")})));
        EXPECT_TRUE(identical(login[1], Variant::array({})));
        EXPECT_TRUE(identical(login[2], Variant::oleStr(QString())));

        // A copy of what was assigned, texts as COM strings, and a new empty output.
        const QVector<Variant> procesar = stub.argsOf(QStringLiteral("Procesar"));
        ASSERT_EQ(procesar.size(), 3);
        EXPECT_TRUE(identical(procesar[0], Variant::arrayOf({Variant::oleStr(QStringLiteral("SELECT de la selección")),
                                                             int16_t(1), int32_t(4711), Variant::oleStr("DEMO"),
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
    // The last two rows need a conversion. 2.5 lies midway between 2 and 3 and goes to the even 2,
    // where rounding half up would keep 3.
    const Row rows[] = {
        {"no errors", int32_t(0), 0},
        {"ended with errors", int32_t(1), 1},
        {"a negative code", int32_t(-17), -17},
        {"the largest", std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
        {"a 16-bit answer", int16_t(3), 3},
        {"a floating answer rounds half to even", 2.5, 2},
    };
    // Both editions run every row, twelve runs in all. Nothing is forgotten between them because
    // only the outcome is checked.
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
        const int before = int(stub.calls().size());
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
        QString(),
        QStringLiteral("1a"),
        QStringLiteral("$1A"),
        QStringLiteral("0x1A"),
        QStringLiteral(" 1"),
        QStringLiteral("1 "),
        QStringLiteral("-"),
        QStringLiteral("1.0"),
        QStringLiteral("99999999999"),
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
    EXPECT_TRUE(stub.calls().isEmpty());

    // Signed decimal text is a company code.
    gStCodiEmpr = QStringLiteral("+2");
    ASSERT_FALSE(run(runValues()).failed);
    EXPECT_TRUE(identical(stub.argsOf(QStringLiteral("ProgramLogin")).value(0)[4], int32_t(2)));
}

} // namespace
