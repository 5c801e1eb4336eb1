// Cleanup of the log and the process record through "EjecutarSQL": the exact requests and the
// answers, first against a server of the test's own that records what it receives, then against
// the real application server and its database.
#include "logfixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "platform/remote/errors.h"
#include "platform/rtl/exception.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using logtest::errorOf;
using logtest::FakeLogServer;
using logtest::identical;

namespace {

// Checks the DELETE requests that LimpiarLogErrores and LimpiarRegistroProc send through
// EjecutarSQL and the errors they make of the answers. CleanupTest talks to a fake server: a test
// queues answers, runs a cleanup and compares the recorded calls with the constants below.
// RealCleanupTest logs in to the real server, plants rows in its database and counts what is left.
// Cleaning the log takes two requests, detail before header, and a failure of the first keeps the
// second from being sent; the process record takes one.
const QString DetalleLog =
    u" DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND (UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) "_s;
// The detail's conditions on the header table. The runs of blanks count, since the requests are
// compared as exact text.
const QString EncabezadoLog =
    u" DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND (UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) "_s;
// Unlike the two above, this one folds case but does not trim the codes, and its number column is
// RMT_IPRO.
const QString RegistroProc =
    u" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) "_s;

// The server's text is appended directly, so the colon and the blank at the end belong to the
// prefix; with an empty text the message is the prefix alone.
const QString PrefijoDetalle = u"Error al Borrar el Detalle del Log de Errores: "_s;
const QString PrefijoEncabezado = u"Error al Borrar el Log de Errores: "_s;
const QString PrefijoRegistro = u"Error al Borrar el Registro del Proceso: "_s;

class CleanupTest : public ::testing::Test {
public:
    logtest::FakeServerScope server;
    TDtmGnLibre lib;

    void limpiarLog(const QString &user = u"DEMO"_s, const QString &program = u"QNmActva"_s)
    {
        // Company 7 and number 123456 are fixed here and expected again in expectRequest, so they
        // must change together. 123456 does not fit in 16 bits, which makes the 32-bit type of
        // that argument matter.
        lib.LimpiarLogErrores(&server.connection, 7, 123456, user, program);
    }
    void limpiarRegistro(const QString &user = u"DEMO"_s, const QString &program = u"QNmActva"_s)
    {
        lib.LimpiarRegistroProc(&server.connection, 7, 123456, user, program);
    }

    // The request of a call: statement, company (16-bit), number (32-bit), user, program as COM strings.
    static void expectRequest(const FakeLogServer::Call &call, const QString &statement, const QString &user,
                              const QString &program)
    {
        EXPECT_EQ(call.method, u"EjecutarSQL"_s);
        ASSERT_EQ(call.args.size(), 3);
        EXPECT_TRUE(identical(call.args[0], rtl::Variant::array({rtl::Variant::oleStr(statement), rtl::Variant(int16_t(7)),
                                                                 rtl::Variant(int32_t(123456)), rtl::Variant::oleStr(user),
                                                                 rtl::Variant::oleStr(program)})));
        EXPECT_TRUE(identical(call.args[1], rtl::Variant()));                  // empty on every call
        EXPECT_TRUE(identical(call.args[2], rtl::Variant::oleStr(QString()))); // the text comes back here
    }
};

TEST_F(CleanupTest, LogCleanupSendsDetailThenHeaderTrimmedAndUpperCased)
{
    // The blanks and the tab around the codes must be gone before sending: "  demo \t" arrives as
    // "DEMO".
    limpiarLog(u"  demo \t"_s, u" qnmActva "_s);
    const auto calls = server.service.calls();
    // Stops the test here if a request is missing, because both are indexed next.
    ASSERT_EQ(calls.size(), 2);
    expectRequest(calls[0], DetalleLog, u"DEMO"_s, u"QNMACTVA"_s);
    expectRequest(calls[1], EncabezadoLog, u"DEMO"_s, u"QNMACTVA"_s);
}

TEST_F(CleanupTest, ProcessRecordCleanupSendsTheCodesAsGiven)
{
    // The same untidy codes as in the log test, but here they must arrive untouched, tab and
    // letter case included.
    limpiarRegistro(u"  demo \t"_s, u" qnmActva "_s);
    const auto calls = server.service.calls();
    ASSERT_EQ(calls.size(), 1);
    expectRequest(calls[0], RegistroProc, u"  demo \t"_s, u" qnmActva "_s);
}

TEST_F(CleanupTest, OnlyAResultOfOneFails)
{
    struct Row {
        const char *name;
        rtl::Variant result;
        bool fails;
    } rows[] = {
        {"0", rtl::Variant(int32_t(0)), false},
        {"2", rtl::Variant(int32_t(2)), false},
        {"-1", rtl::Variant(int32_t(-1)), false},
        {"empty", rtl::Variant(), false},
        {"null", rtl::Variant::Null(), false},
        {"1", rtl::Variant(int32_t(1)), true},
        {"1 as 16-bit", rtl::Variant(int16_t(1)), true},
        {"1.0", rtl::Variant(1.0), true},
        {"1.5", rtl::Variant(1.5), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both statements of the log answer the same; the header is reached only after success.
        server.service.queue(
            {{row.result, u"sin permiso"_s}, {row.result, u"sin permiso"_s}, {row.result, u"sin permiso"_s}});
        const int before = int(server.service.calls().size());
        EXPECT_EQ(errorOf([&] { limpiarLog(); }), row.fails ? PrefijoDetalle + u"sin permiso"_s : u"(sin error)"_s);
        EXPECT_EQ(server.service.calls().size() - before, row.fails ? 1 : 2);
        EXPECT_EQ(errorOf([&] { limpiarRegistro(); }), row.fails ? PrefijoRegistro + u"sin permiso"_s : u"(sin error)"_s);
    }
}

TEST_F(CleanupTest, EachStatementHasItsOwnPrefix)
{
    struct Row {
        const char *name;
        QVector<FakeLogServer::Answer> answers;
        std::function<void(CleanupTest &)> run;
        QString message;
        int calls;
    } rows[] = {
        {"detail fails: header never sent",
         {{rtl::Variant(int32_t(1)), u"tabla bloqueada"_s}},
         [](CleanupTest &t) { t.limpiarLog(); },
         PrefijoDetalle + u"tabla bloqueada"_s,
         1},
        {"header fails after the detail",
         {{rtl::Variant(int32_t(0)), QString()}, {rtl::Variant(int32_t(1)), u"sin encabezado"_s}},
         [](CleanupTest &t) { t.limpiarLog(); },
         PrefijoEncabezado + u"sin encabezado"_s,
         2},
        {"empty text: the prefix alone",
         {{rtl::Variant(int32_t(1)), QString()}},
         [](CleanupTest &t) { t.limpiarLog(); },
         PrefijoDetalle,
         1},
        {"process record",
         {{rtl::Variant(int32_t(1)), u"no borrado"_s}},
         [](CleanupTest &t) { t.limpiarRegistro(); },
         PrefijoRegistro + u"no borrado"_s,
         1},
        {"process record, empty text",
         {{rtl::Variant(int32_t(1)), QString()}},
         [](CleanupTest &t) { t.limpiarRegistro(); },
         PrefijoRegistro,
         1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.service.queue(row.answers);
        const int before = int(server.service.calls().size());
        EXPECT_EQ(errorOf([&] { row.run(*this); }), row.message);
        EXPECT_EQ(server.service.calls().size() - before, row.calls);
    }
}

TEST_F(CleanupTest, AFailingCallPropagatesUnchanged)
{
    // The third value makes the call itself fail, as opposed to a call that returns 1 with a text.
    server.service.queue({{rtl::Variant(), u"El método EjecutarSQL no existe en este servidor."_s, true}});
    // Caught by type instead of through errorOf, because the class of the exception must survive
    // as well as its text. The message has no cleanup prefix, unlike the one for a result of 1.
    try {
        limpiarLog();
        FAIL() << "the call's failure was swallowed";
    } catch (const remote::EServerError &e) {
        EXPECT_EQ(e.message(), u"El método EjecutarSQL no existe en este servidor."_s);
    }
    // A failing call ends the cleanup as a refusal does: the header is not sent.
    EXPECT_EQ(server.service.calls().size(), 1);

    SDCOMConnection nowhere; // a class no registry knows
    nowhere.setRegistryPath(u"/nonexistent/registry.ini"_s);
    nowhere.setServerGUID(u"{00000000-1111-2222-3333-444444444444}"_s);
    // The connection cannot even find its server, and that error also reaches the caller with its
    // own type.
    EXPECT_THROW(lib.LimpiarRegistroProc(&nowhere, 1, 1, u"DEMO"_s, u"QNmActva"_s), remote::ERegistryError);
}

// --- against the real application server ---------------------------------------------------------

class RealCleanupTest : public ::testing::Test {
public:
    void SetUp() override
    {
        QString why;
        real = logtest::RealServer::instance(why);
        // A server that was built but gives no instance is a failure; one that was not built only
        // skips the test. In both cases the reason is reported.
        if (!real && logtest::RealServer::built())
            FAIL() << why.toStdString();
        if (!real)
            GTEST_SKIP() << why.toStdString();
        // The number returned by the login serves as the log and process number of the run in
        // every test below.
        session = real->login(connection);
    }

    // Rows of the run's log and process record, plus rows of another log and another program that
    // must survive.
    void plant()
    {
        sql::TADConnection &db = real->database();
        const auto exec = [&](const QString &sql) { db.ExecSQL(sql.arg(session)); };
        const QString audit = u"'DEMO', '2024-01-31T10:00:00.000', 'A'"_s;
        for (const auto &[log, program] : {std::pair{u"%1"_s, u"QNmActva"_s}, std::pair{u"%1 + 1000000"_s, u"QNmActva"_s},
                                           std::pair{u"%1"_s, u"QNmLiqui"_s}}) {
            const QString values = u"1, "_s + log + u", 'DEMO', '"_s + program + u"'"_s;
            exec(u"INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
                 " RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ("_s
                 + audit + u", "_s + values + u", '2024-01-31T00:00:00.000', 1, 1, 'error')"_s);
            exec(u"INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, NRO_ERRO, ACT_USUA, ACT_HORA,"
                 " ACT_ESTA) VALUES ("_s
                 + values + u", '2024-01-31T00:00:00.000', 1, "_s + audit + u")"_s);
            exec(u"INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, IND_ESTA, ACT_USUA,"
                 " ACT_HORA, ACT_ESTA) VALUES ("_s
                 + values + u", 5, 10, 'T', "_s + audit + u")"_s);
        }
    }

    // Rows of `table` under (company 1, number, DEMO, program).
    int count(const QString &table, const QString &numberColumn, int number, const QString &program)
    {
        sql::TADQuery query;
        query.setConnection(&real->database());
        // Table and column names cannot be parameters, so they are joined into the text; the
        // number and the program are passed as values. The program is compared as written, so
        // callers must give the planted spelling.
        query.setSQL({u"SELECT COUNT(*) AS N FROM "_s + table + u" WHERE COD_EMPR = 1 AND "_s + numberColumn
                      + u" = :N AND COD_USUA = 'DEMO' AND COD_PROG = :P"_s});
        query.Params().ParamByName(u"N"_s)->setAsInteger(number);
        query.Params().ParamByName(u"P"_s)->setAsString(program);
        query.Open();
        return query.FieldByName(u"N"_s)->AsInteger();
    }

    logtest::RealServer *real = nullptr;
    SDCOMConnection connection;
    int32_t session = 0;
    TDtmGnLibre lib;
};

TEST_F(RealCleanupTest, LogCleanupDeletesOnlyTheRunsRows)
{
    plant();
    // The codes differ from the planted 'DEMO' and 'QNmActva' in blanks and case, and the rows
    // must still be found.
    lib.LimpiarLogErrores(&connection, 1, session, u" demo "_s, u"qnmactva"_s);
    struct Row {
        const char *name;
        QString table;
        QString column;
        int number;
        QString program;
        // Rows expected after the cleanup: 0 for the run's own, 1 for each that had to survive.
        int left;
    } rows[] = {
        {"detail of the run", u"GN_DLOGE"_s, u"RMT_LOGP"_s, session, u"QNmActva"_s, 0},
        {"header of the run", u"GN_LOGPR"_s, u"RMT_LOGP"_s, session, u"QNmActva"_s, 0},
        {"detail of another log", u"GN_DLOGE"_s, u"RMT_LOGP"_s, session + 1000000, u"QNmActva"_s, 1},
        {"header of another program", u"GN_LOGPR"_s, u"RMT_LOGP"_s, session, u"QNmLiqui"_s, 1},
        {"process record untouched", u"GN_RGPRO"_s, u"RMT_IPRO"_s, session, u"QNmActva"_s, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(count(row.table, row.column, row.number, row.program), row.left);
    }
    // With nothing left to delete it succeeds again.
    lib.LimpiarLogErrores(&connection, 1, session, u"DEMO"_s, u"QNmActva"_s);
}

TEST_F(RealCleanupTest, ProcessRecordCleanupDeletesOnlyTheRunsRecord)
{
    plant();
    // Given exactly as planted, because this cleanup does not trim the codes.
    lib.LimpiarRegistroProc(&connection, 1, session, u"DEMO"_s, u"QNmActva"_s);
    EXPECT_EQ(count(u"GN_RGPRO"_s, u"RMT_IPRO"_s, session, u"QNmActva"_s), 0);
    // The same program under another number, and then the same number under another program: each
    // record must remain.
    EXPECT_EQ(count(u"GN_RGPRO"_s, u"RMT_IPRO"_s, session + 1000000, u"QNmActva"_s), 1);
    EXPECT_EQ(count(u"GN_RGPRO"_s, u"RMT_IPRO"_s, session, u"QNmLiqui"_s), 1);
    // The process record cleanup leaves the log alone, just as the log cleanup leaves the process
    // record.
    EXPECT_EQ(count(u"GN_DLOGE"_s, u"RMT_LOGP"_s, session, u"QNmActva"_s), 1);
}

TEST_F(RealCleanupTest, ServerRefusalsCarryTheServersText)
{
    // The session belongs to DEMO, so the first two rows ask for records of somebody else and the
    // third for a company where DEMO lacks the right. These refusals carry the cleanup's prefix,
    // which means they come back as a result of 1 with a text and not as a failed call. The log
    // cases show the detail's prefix because that request goes first.
    struct Row {
        const char *name;
        std::function<void(RealCleanupTest &)> run;
        QString message;
    } rows[] = {
        {"another user's log",
         [](RealCleanupTest &t) { t.lib.LimpiarLogErrores(&t.connection, 1, t.session, u"otro"_s, u"QNmActva"_s); },
         PrefijoDetalle + u"El usuario DEMO solo puede borrar sus propios registros."_s},
        {"another user's process record",
         [](RealCleanupTest &t) { t.lib.LimpiarRegistroProc(&t.connection, 1, t.session, u"OTRO"_s, u"QNmActva"_s); },
         PrefijoRegistro + u"El usuario DEMO solo puede borrar sus propios registros."_s},
        {"a company without the right",
         [](RealCleanupTest &t) { t.lib.LimpiarLogErrores(&t.connection, 3, t.session, u"DEMO"_s, u"QNmActva"_s); },
         PrefijoDetalle + u"El usuario DEMO no tiene derecho al programa QNmActva en la empresa 3."_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The server's wording is compared in full, including the program's catalogue spelling
        // QNmActva, although the log cleanup sends the code in upper case.
        EXPECT_EQ(errorOf([&] { row.run(*this); }), row.message);
    }
}

} // namespace
