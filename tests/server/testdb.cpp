#include "testdb.h"

#include "runcheck.h"

#include "server/accounts.h"
#include "server/settingsfile.h"

#include "platform/rtl/exception.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <unistd.h>

namespace servertest {

namespace {

QString pgUrl()
{
    return qEnvironmentVariable("QANTOR_TEST_PG_URL");
}

// The folder that holds the templates and every SQLite copy for the whole test program.
QTemporaryDir &folder()
{
    // Created on the first call and deleted with its contents when the program's static objects
    // are destroyed.
    static QTemporaryDir dir;
    return dir;
}

// Set by fillTemplate, so it is still empty before a template exists. When both backends are used
// it holds the report of the template filled last.
server::DemoReport g_report;

// Seeds the data, writes the demo user's password to `settings` and adds the two extra users. The
// inner block ends the use of the connection before it is released. That matters for copying:
// PostgreSQL refuses a template database with open sessions, and the SQLite copy takes the main
// file only, without anything still in a -wal file.
void fillTemplate(server::Database &database, const QString &settings)
{
    {
        QSqlDatabase db = database.connection();
        server::DemoOptions options;
        options.month = demoMonth();
        g_report = server::seedDemoData(db, database.dialect(), options);
        server::ensureDemoUser(db, settings);
        server::Accounts accounts(db);
        accounts.addUser(AnaUser, "ANA TORRES", "U", AnaPassword);
        accounts.grant(AnaUser, 2, "QNmActva");
        accounts.addUser(InactiveUser, "USUARIO INACTIVO", "U", InactivePassword);
        accounts.grant(InactiveUser, 1, "QNmActva");
        // Deactivated after the grant, so a refused login of this user comes from the inactive
        // state and not from a missing right.
        accounts.setActive(InactiveUser, false);
    }
    database.releaseConnection();
}

// A connection to the PostgreSQL server's administrative database (the URL's own).
QSqlDatabase pgAdmin()
{
    const QString name = "servertest-admin";
    // The connection stays open under this name and is reused, so the server is contacted only
    // once for administration.
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    const server::DatabaseConfig c = server::DatabaseConfig::fromUrl(pgUrl());
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
    db.setHostName(c.host);
    db.setPort(c.port);
    db.setUserName(c.user);
    db.setPassword(c.password);
    db.setDatabaseName(c.databaseName);
    if (!db.open())
        throw rtl::EDatabaseError("PostgreSQL de pruebas: " + db.lastError().text());
    return db;
}

server::DatabaseConfig pgConfig(const QString &name)
{
    server::DatabaseConfig c = server::DatabaseConfig::fromUrl(pgUrl());
    c.databaseName = name;
    return c;
}

const QString &sqliteTemplate()
{
    // The static initialiser runs once. If it throws, the variable stays uninitialised and the
    // next call tries again.
    static const QString path = [] {
        const QString p = folder().filePath("template.db");
        server::Database database(server::DatabaseConfig::sqlite(p));
        fillTemplate(database, folder().filePath("demo-sqlite.ini"));
        return p;
    }();
    return path;
}

const QString &pgTemplate()
{
    static const QString name = [] {
        // The process number keeps test programs running side by side apart. The DROP below clears
        // a database left by an earlier process that had the same number.
        const QString n = QString("qnm_tpl_%1").arg(::getpid());
        pgExec("DROP DATABASE IF EXISTS " + n);
        pgExec("CREATE DATABASE " + n);
        {
            server::Database database(pgConfig(n));
            fillTemplate(database, folder().filePath("demo-postgresql.ini"));
        }
        // Dropped when the program ends.
        struct Dropper : ::testing::Environment {
            QString name;
            explicit Dropper(QString n) : name(std::move(n)) {}
            // FORCE ends sessions still connected, which would otherwise make the DROP fail.
            void TearDown() override { pgExec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"); }
        };
        ::testing::AddGlobalTestEnvironment(new Dropper(n));
        return n;
    }();
    return name;
}

} // namespace

void pgExec(const QString &statement)
{
    // Runs outside a transaction, which PostgreSQL demands for CREATE DATABASE and DROP DATABASE.
    QSqlQuery query(pgAdmin());
    if (!query.exec(statement))
        throw rtl::EDatabaseError(statement + ": " + query.lastError().text());
}

std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

QDate demoMonth()
{
    return QDate(2024, 5, 1);
}

const server::DemoReport &demoReport()
{
    return g_report;
}

// Each template has its own generated password, hence the file per backend. The file exists only
// once that template has been built, so create a non-empty FreshDatabase first.
QString demoPassword(Backend backend)
{
    return server::readDemoLogin(folder().filePath(backend == Backend::Sqlite ? "demo-sqlite.ini" : "demo-postgresql.ini"))
        .password;
}

remote::Session clientSession(int connectionId)
{
    remote::Session session;
    session.connectionId = connectionId;
    session.peer = QString("127.0.0.1:%1").arg(50000 + connectionId);
    session.classId = "{61C78352-B54E-4765-9554-FD05FF88E4AC}";
    session.programId = "QNmActva.QNmActvaDmr";
    return session;
}

bool available(Backend backend)
{
    return backend == Backend::Sqlite || !pgUrl().isEmpty();
}

// With `empty` the template is neither needed nor built. Otherwise the first copy of a backend
// pays for the seeding and later ones only for copying.
FreshDatabase::FreshDatabase(Backend backend, bool empty) : m_backend(backend)
{
    if (backend == Backend::Sqlite) {
        const QString path = folder().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".db");
        if (!empty && !QFile::copy(sqliteTemplate(), path))
            throw rtl::EInOutError("No se pudo copiar la base de plantilla");
        config = server::DatabaseConfig::sqlite(path);
    } else {
        static int serial = 0;
        // Process number plus counter: the first two databases of process 4711 are qnm_t_4711_1
        // and qnm_t_4711_2.
        m_pgName = QString("qnm_t_%1_%2").arg(::getpid()).arg(++serial);
        pgExec(empty ? "CREATE DATABASE " + m_pgName
                     : QString("CREATE DATABASE %1 TEMPLATE %2").arg(m_pgName, pgTemplate()));
        config = pgConfig(m_pgName);
    }
    database = std::make_unique<server::Database>(config);
}

FreshDatabase::~FreshDatabase()
{
    // The database object goes first, so that its connection does not outlive the file or database
    // removed below.
    database.reset();
    if (m_backend == Backend::Sqlite) {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(config.path + suffix);
    } else {
        // An exception leaving a destructor would end the whole test program, so a failed DROP is
        // ignored here.
        try {
            pgExec(QString("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgName));
        } catch (const std::exception &) {
        }
    }
}

void ServiceTest::SetUp()
{
    if (!available(GetParam()))
        GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
    fresh = std::make_unique<FreshDatabase>(GetParam());
    service = std::make_unique<server::QNmActvaService>(*fresh->database);
    // These tests log in wrongly many times in a row; the delays that follows are shown against
    // the real program (process_test.cpp).
    server::LoginThrottle::Settings quick;
    quick.firstDelayMs = 0;
    quick.maxDelayMs = 0;
    quick.checksPerSecond = 0;
    service->setLoginThrottle(quick);
    session = clientSession(1);
}

void ServiceTest::TearDown()
{
    // TearDown also runs after a skipped SetUp, when there is no service. The resets below go in
    // reverse order of creation.
    if (service)
        service->closed(session);
    service.reset();
    fresh.reset();
}

rtl::Variant ServiceTest::login(const QString &user, const QString &password, int company, const QString &program,
                                QVector<rtl::Variant> *out)
{
    QVector<rtl::Variant> args{rtl::Variant::array({rtl::Variant("QANTOR"), rtl::Variant(user), rtl::Variant(password),
                                                    rtl::Variant("U"), rtl::Variant(int32_t(company)), rtl::Variant(program),
                                                    rtl::Variant("127.0.0.1"), rtl::Variant("DCOM"), rtl::Variant("N")}),
                               rtl::Variant::array({}), rtl::Variant(QString())};
    const rtl::Variant result = service->call(session, "ProgramLogin", args);
    if (out)
        *out = args;
    return result;
}

void ServiceTest::loginDemo(int company)
{
    QVector<rtl::Variant> args;
    const rtl::Variant result = login("DEMO", demoPassword(), company, "QNmActva", &args);
    // ASSERT leaves only this function: after a failed login the calling test goes on unless it
    // checks for the failure. The third argument holds the server's message.
    ASSERT_EQ(result.toInt(), 0) << rtl::VarToStr(args[2]).toStdString();
}

void ServiceTest::sql(const QString &statement, const QVariantList &values)
{
    QSqlDatabase d = db();
    try {
        server::execute(d, statement, values, "prueba");
    } catch (const rtl::Exception &e) {
        ADD_FAILURE() << e.what();
    }
}

// Unlike sql, this lets an exception through to the test; -1 means the query gave no row.
int ServiceTest::count(const QString &statement, const QVariantList &values)
{
    QSqlDatabase d = db();
    QSqlQuery query = server::execute(d, statement, values, "prueba");
    return query.next() ? query.value(0).toInt() : -1;
}

Reference uninterruptedRun(Backend backend, int process, int company, const RunPeriod &period,
                           const std::function<void(QSqlDatabase &)> &change)
{
    FreshDatabase fresh(backend);
    if (change) {
        QSqlDatabase db = fresh.database->connection();
        change(db);
    }
    server::QNmActvaService service(*fresh.database);
    remote::Session session = clientSession(99);
    QVector<rtl::Variant> login = loginArgs(demoPassword(backend), company);
    EXPECT_EQ(service.call(session, "ProgramLogin", login).toInt(), 0);
    QVector<rtl::Variant> args = procesarArgs(period, process, company);
    Reference r;
    r.result = service.call(session, "Procesar", args).toInt();
    r.text = rtl::VarToStr(args[2]);
    r.vouchers = voucherRows(fresh.database->connection());
    r.marks = allowanceMarks(fresh.database->connection());
    service.closed(session);
    return r;
}

// Stands here once for the tests written with ServiceTest in other sources; repeating it there
// would run them twice.
INSTANTIATE_TEST_SUITE_P(Backends, ServiceTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

} // namespace servertest
