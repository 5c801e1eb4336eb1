// ProgramLogin, the refusal of every other call before it, and the errors of the dispatch itself.

#include "testdb.h"

#include "server/accounts.h"
#include "server/loginthrottle.h"
#include "server/passwords.h"
#include "server/sqlvalues.h"

#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

using namespace servertest;

namespace {

// Tests what ProgramLogin answers, what it leaves in GN_SESIO, and how the service refuses calls
// that come without a session or with wrong names, counts or types. The tests go through the
// fixture's service and pass the connection's session object with the call; to act as a second
// connection, a test swaps another object into `session`, where the login helper picks it up.
// After a login args[1] is the out array and args[2] the text. Two tests call server::Accounts
// directly instead, to time the password check and to draw session numbers from several threads.
struct LoginRow {
    const char *name;
    QString user;
    QString password; // "*" stands for the demo user's generated password
    int company;
    QString program;
    int code;
    QString text;
};

} // namespace

// Which user names exist must not show in the time of the answer: an unknown user costs the same
// password check as a known one with a wrong password (counted as the hashing work done, which a
// loaded machine does not blur as it does a clock).
TEST_P(ServiceTest, AnUnknownUserIsRefusedAfterTheSameWorkAsAWrongPassword)
{
    server::Accounts accounts(db());
    const auto work = [&](const QString &user) {
        server::LoginRequest request;
        request.user = user;
        request.password = "no-es-la-clave";
        request.company = 1;
        request.program = "QNmActva";
        const qint64 before = server::passwords::workDone();
        const server::LoginResult result = accounts.login(request);
        EXPECT_EQ(result.code, server::LoginBadCredentials) << user.toStdString();
        return server::passwords::workDone() - before;
    };
    const qint64 known = work("DEMO");
    EXPECT_GT(known, 0);
    for (const QString unknown : {"NADIE", "NADIE2", " otro "}) {
        SCOPED_TRACE(unknown.toStdString());
        EXPECT_EQ(work(unknown), known);
    }
}

TEST_P(ServiceTest, LoginAnswersEachCaseWithItsCodeAndText)
{
    // Wrong password, wrong case, empty password and unknown user share code 1 and one text, so
    // the answer does not tell them apart. The later codes name what was refused, in rows whose
    // user and password are right.
    const LoginRow rows[] = {
        {"right password", "DEMO", "*", 1, "QNmActva", 0, ""},
        {"user and program in another case, blanks around", "  demo ", "*", 2, "qnmactva", 0, ""},
        {"wrong password", "DEMO", "otra-clave", 1, "QNmActva", 1, "Usuario o clave incorrectos."},
        {"password in another case", "DEMO", "*lower", 1, "QNmActva", 1, "Usuario o clave incorrectos."},
        {"empty password", "DEMO", "", 1, "QNmActva", 1, "Usuario o clave incorrectos."},
        {"unknown user", "NADIE", "*", 1, "QNmActva", 1, "Usuario o clave incorrectos."},
        {"inactive user", InactiveUser, InactivePassword, 1, "QNmActva", 2, "El usuario INACTI está inactivo."},
        {"unknown company", "DEMO", "*", 99, "QNmActva", 3, "La empresa 99 no existe."},
        {"unknown program", "DEMO", "*", 1, "QNmOtro", 4, "El programa QNmOtro no está registrado."},
        {"no right to the company", "DEMO", "*", 3, "QNmActva", 5,
         "El usuario DEMO no tiene derecho al programa QNmActva en la empresa 3."},
        {"right to another company only", AnaUser, AnaPassword, 1, "QNmActva", 5,
         "El usuario ANA no tiene derecho al programa QNmActva en la empresa 1."},
        {"no right to the program", AnaUser, AnaPassword, 2, "QNmLiqui", 5,
         "El usuario ANA no tiene derecho al programa QNmLiqui en la empresa 2."},
    };
    for (const LoginRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The generated password is not known here, so the rows carry marks for it. The row with
        // "*lower" relies on the password having at least one capital letter; without one it would
        // be the right password and be accepted.
        QString password = row.password;
        if (password == "*")
            password = demoPassword();
        else if (password == "*lower")
            password = demoPassword().toLower();
        // Each row gets a connection that has not logged in, so a success in one row cannot let
        // the call in a later row through. After the swap `fresh` holds the fixture's own session
        // until the end of the row.
        remote::Session fresh = clientSession(7);
        std::swap(session, fresh);
        QVector<rtl::Variant> args;
        const rtl::Variant result = login(row.user, password, row.company, row.program, &args);
        EXPECT_EQ(result.type(), rtl::varInteger);
        EXPECT_EQ(result.toInt(), row.code);
        EXPECT_EQ(rtl::VarToStr(args[2]), row.text);
        if (row.code == 0) {
            ASSERT_EQ(args[1].arrayCount(), 8);
            EXPECT_GT(args[1][0].toInt(), 0);
            // The answer carries the stored spelling: the row that logs in as "  demo " with
            // "qnmactva" also expects DEMO and QNmActva here.
            EXPECT_EQ(args[1][1].toString(), "DEMO");
            EXPECT_EQ(args[1][4].toInt(), row.company);
            EXPECT_EQ(args[1][6].toString(), "QNmActva");
            EXPECT_EQ(args[1][7].type(), rtl::varDate);
            EXPECT_EQ(count("SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI = ? AND COD_USUA = 'DEMO' AND COD_EMPR = ?"
                            " AND FEC_FINA IS NULL",
                            {args[1][0].toInt(), row.company}),
                      1);
            QVector<rtl::Variant> none;
            EXPECT_NO_THROW(service->call(session, "BuscarFechaServidor", none));
        } else {
            EXPECT_EQ(args[1].arrayCount(), 0);
            QVector<rtl::Variant> none;
            EXPECT_EQ(errorOf([&] { service->call(session, "BuscarFechaServidor", none); }),
                      "Sesión no iniciada: inicie sesión con ProgramLogin antes de llamar a BuscarFechaServidor.");
        }
        // Closed while `session` is still the row's connection; after the swap back this would
        // close the fixture's own.
        service->closed(session);
        std::swap(session, fresh);
    }
}

TEST_P(ServiceTest, LoginOutArrayNamesTheCompanyAndEachSessionHasItsOwnNumber)
{
    QVector<rtl::Variant> first, second;
    ASSERT_EQ(login("DEMO", demoPassword(), 1, "QNmActva", &first).toInt(), 0);
    remote::Session other = clientSession(2);
    std::swap(session, other);
    ASSERT_EQ(login("DEMO", demoPassword(), 1, "QNmActva", &second).toInt(), 0);
    std::swap(session, other);
    EXPECT_EQ(first[1][5].toString(), QString::fromUtf8("QANTOR DEMOSTRACIÓN S.A.S."));
    EXPECT_EQ(first[1][0].type(), rtl::varInteger);
    EXPECT_NE(first[1][0].toInt(), second[1][0].toInt());

    // Closing a connection ends its session in the database.
    service->closed(other);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI = ? AND FEC_FINA IS NOT NULL", {second[1][0].toInt()}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI = ? AND FEC_FINA IS NULL", {first[1][0].toInt()}), 1);
}

TEST_P(ServiceTest, SessionsOpenedAtOnceOnManyConnectionsNeverShareANumber)
{
    // As many servers on one database would: each thread has a connection of its own.
    constexpr int Threads = 8, Each = 40;
    server::SessionInfo info;
    info.user = "DEMO";
    info.program = "QNmActva";
    server::LoginRequest request;
    request.company = 1;
    request.clientAddress = "127.0.0.1";
    // Sized before the threads start, and each thread touches only its own element, so the vectors
    // need no lock.
    std::vector<std::vector<int>> ids(Threads);
    std::vector<std::string> failures(Threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            // An exception that left the thread function would end the whole program, so its text
            // is kept for the main thread to report.
            try {
                // The connection is asked for inside the thread because a Qt database connection
                // may be used only by the thread that opened it.
                server::Accounts accounts(fresh->database->connection());
                ++ready;
                while (ready < Threads) // all connections open before the first number
                    std::this_thread::yield();
                for (int i = 0; i < Each; ++i)
                    ids[t].push_back(accounts.openSession(info, request));
            } catch (const std::exception &e) {
                failures[t] = e.what();
            }
            // Released by the thread that opened it, after a failure too, and when `accounts`,
            // which used it, is already gone.
            fresh->database->releaseConnection();
        });
    for (std::thread &t : threads)
        t.join();
    std::set<int> distinct;
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(failures[t], "") << "hilo " << t;
        distinct.insert(ids[t].begin(), ids[t].end());
    }
    // 8 threads of 40 sessions draw 320 numbers; a single repeated one would leave the set
    // smaller.
    EXPECT_EQ(distinct.size(), size_t(Threads * Each));
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_SESIO"), Threads * Each);
    // The counter for GN_SESIO must stand at the highest number handed out, which is the last
    // element of the ordered set. With no numbers at all -1 is expected, since an empty set has no
    // last element to read.
    EXPECT_EQ(count("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 0 AND NOM_TABL = 'GN_SESIO'"),
              distinct.empty() ? -1 : *distinct.rbegin());
}

TEST_P(ServiceTest, ARefusedLoginEndsTheSessionTheConnectionHad)
{
    loginDemo();
    QVector<rtl::Variant> args;
    ASSERT_EQ(login("DEMO", "mala", 1, "QNmActva", &args).toInt(), 1);
    QVector<rtl::Variant> none;
    EXPECT_EQ(errorOf([&] { service->call(session, "BuscarFechaServidor", none); }),
              "Sesión no iniciada: inicie sesión con ProgramLogin antes de llamar a BuscarFechaServidor.");
}

TEST_P(ServiceTest, EveryCallButLoginNeedsASession)
{
    const char *const methods[] = {"BuscarFechaServidor", "Progreso", "EjecutarSQL", "DiviPol", "Procesar", "Set_Appserver"};
    for (const char *method : methods) {
        SCOPED_TRACE(method);
        QVector<rtl::Variant> args{rtl::Variant::arrayOf({1, 2}), rtl::Variant::array({}), rtl::Variant(QString())};
        EXPECT_EQ(errorOf([&] { service->call(session, method, args); }),
                  QString("Sesión no iniciada: inicie sesión con ProgramLogin antes de llamar a %1.").arg(method));
    }
    const char *const providers[] = {"DtsPNmActva", "DtsPGnRgpro", "DtsPGnDloge", "DtsPTemporal", "DtsPGnEmpre"};
    for (const char *provider : providers) {
        SCOPED_TRACE(provider);
        EXPECT_EQ(
            errorOf([&] { service->fetch(session, provider, "", {}); }),
            QString("Sesión no iniciada: inicie sesión con ProgramLogin antes de consultar el proveedor %1.").arg(provider));
    }
}

TEST_P(ServiceTest, UnknownNamesWrongCountsAndWrongTypesAreRefusedClearly)
{
    loginDemo();
    struct Row {
        const char *name;
        const char *method;
        QVector<rtl::Variant> args;
        QString text;
    };
    const rtl::Variant out = rtl::Variant::array({});
    const Row rows[] = {
        {"unknown method", "Liquidar", {}, "El servidor no conoce el método \"Liquidar\"."},
        {"too few arguments",
         "Progreso",
         {rtl::Variant::arrayOf({1, 2})},
         "El método Progreso espera 3 argumentos y recibió 1."},
        {"arguments to a method without any",
         "BuscarFechaServidor",
         {rtl::Variant(1)},
         "El método BuscarFechaServidor espera 0 argumentos y recibió 1."},
        {"login without its array",
         "ProgramLogin",
         {rtl::Variant("DEMO"), out, rtl::Variant(QString())},
         "El argumento 1 de ProgramLogin debe ser un arreglo de 9 valores."},
        {"login with eight values",
         "ProgramLogin",
         {rtl::Variant::arrayOf({"A", "DEMO", "x", "U", 1, "QNmActva", "ip", "DCOM"}), out, rtl::Variant(QString())},
         "El argumento 1 de ProgramLogin debe ser un arreglo de 9 valores."},
        {"login with a company that is no number",
         "ProgramLogin",
         {rtl::Variant::arrayOf({"A", "DEMO", "x", "U", "uno", "QNmActva", "ip", "DCOM", "N"}), out,
          rtl::Variant(QString())},
         "El valor 5 de ProgramLogin (código de empresa) debe ser un número entero."},
        {"progress of three values",
         "Progreso",
         {rtl::Variant::arrayOf({1, 2, 3}), out, rtl::Variant(QString())},
         "El argumento 1 de Progreso debe ser un arreglo de 2 valores."},
        {"progress with a text for the process",
         "Progreso",
         {rtl::Variant::arrayOf({1, "proceso"}), out, rtl::Variant(QString())},
         "Los valores de Progreso deben ser el código de empresa y el número de proceso, enteros."},
        {"statement not in an array",
         "EjecutarSQL",
         {rtl::Variant("DELETE FROM GN_EMPRE"), out, rtl::Variant(QString())},
         "El argumento 1 de EjecutarSQL debe ser un arreglo de 1 a 64 valores."},
        {"five codes for the political division",
         "DiviPol",
         {rtl::Variant::arrayOf({1, 2, 3, 4, 5}), out, rtl::Variant(QString())},
         "El argumento 1 de DiviPol debe ser un arreglo de 1 a 4 valores."},
        {"the run with one value",
         "Procesar",
         {rtl::Variant::arrayOf({1}), out, rtl::Variant(QString())},
         "El argumento 1 de Procesar debe ser un arreglo de 6 valores."},
        {"the bridge's method on the classic server",
         "Set_Appserver",
         {rtl::Variant("TCP"), rtl::Variant("servidor")},
         "El método Set_Appserver es del servidor .NET; este es el servidor clásico QNmActva.QNmActvaDmr, que no "
         "reenvía llamadas a otro servidor."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QVector<rtl::Variant> args = row.args;
        EXPECT_EQ(errorOf([&] { service->call(session, row.method, args); }), row.text);
    }
    EXPECT_EQ(errorOf([&] { service->fetch(session, "DtsPNoExiste", "", {}); }),
              "El servidor no conoce el proveedor \"DtsPNoExiste\".");
    // Method names are matched as automation matches them, without regard to case.
    QVector<rtl::Variant> none;
    EXPECT_EQ(service->call(session, "buscarfechaservidor", none).type(), rtl::varDate);
}

TEST_P(ServiceTest, ServerDateIsTheServersClockAsADate)
{
    loginDemo();
    // A TDateTime counts days, with the time of day as the fraction: 0.75 is 18:00. The answer
    // must keep it although its type is a date.
    const rtl::TDateTime moment = server::daySerial(2024, 5, 17) + 0.75;
    rtl::setClock([moment] { return moment; });
    QVector<rtl::Variant> none;
    const rtl::Variant result = service->call(session, "BuscarFechaServidor", none);
    // Taken away before the checks, so that the fixed time does not reach later tests in the same
    // process.
    rtl::setClock({});
    EXPECT_EQ(result.type(), rtl::varDate);
    EXPECT_EQ(result.toDate(), moment);
}

TEST_P(ServiceTest, ThePasswordIsStoredOnlyAsAnArgon2idHash)
{
    QSqlDatabase d = db();
    QSqlQuery query = server::execute(d, "SELECT CLA_USUA FROM GN_USUAR WHERE COD_USUA = 'DEMO'", {}, "prueba");
    ASSERT_TRUE(query.next());
    const QString stored = query.value(0).toString();
    // The prefix names the algorithm in the encoded hash; the check after it rules out a value
    // that carries the plain password along.
    EXPECT_TRUE(stored.startsWith("$argon2id$")) << stored.toStdString();
    EXPECT_FALSE(stored.contains(demoPassword()));
}

// Many users logging in at once from one address wait for each other's checks, which give the
// budget back as they succeed, however long that takes in all; a queue that does not move gives up.
TEST(LoginThrottleBudget, LoginsAtOnceWaitWhileTheirQueueMovesAndGiveUpWhenItStops)
{
    server::LoginThrottle::Settings settings;
    settings.checkBurst = 1;
    settings.checksPerSecond = 0.01; // nothing comes back but what successes give
    settings.queueWaitMs = 300;
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "an address with an earlier success" : "a new address");
        server::LoginThrottle throttle(settings);
        if (trusted) {
            auto first = throttle.begin("ANA", "10.0.0.1", 99);
            ASSERT_TRUE(first.allowed());
            first.succeeded();
        }
        // Six logins each checked for 150 ms: 900 ms in all, three times the queue's patience.
        std::atomic<int> served{0};
        std::vector<std::thread> users;
        for (int i = 0; i < 6; ++i)
            users.emplace_back([&, i] {
                auto attempt = throttle.begin(QString("USUARIO%1").arg(i), "10.0.0.1", i);
                if (!attempt.allowed())
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                attempt.succeeded();
                ++served;
            });
        for (auto &u : users)
            u.join();
        EXPECT_EQ(served, 6);
        // Failures keep what they took: once the budget is spent (the common one and the address's
        // own, which its successes gave it) the queue stops, and the next login gives up.
        int failures = 0;
        for (int i = 0; i < 4; ++i) {
            auto guess = throttle.begin(QString("OTRO%1").arg(i), "10.0.0.1", 50 + i);
            if (!guess.allowed()) {
                EXPECT_EQ(guess.refusal(), server::LoginThrottle::Refusal::Busy);
                break;
            }
            guess.failed();
            ++failures;
        }
        EXPECT_EQ(failures, 2);
        // A connection logged in as a user, logging in again as that user, is checked all the same.
        auto again = throttle.begin("usuario0", "10.0.0.1", 0, true);
        EXPECT_TRUE(again.allowed());
        again.succeeded();
    }
}
