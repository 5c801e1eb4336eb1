#pragma once
// Fresh databases for the server tests: a copy of a seeded template per test, on SQLite and, when
// QANTOR_TEST_PG_URL names a PostgreSQL server, on PostgreSQL (tests of that backend skip otherwise).

#include "runcheck.h"

#include "server/database.h"
#include "server/demoseed.h"
#include "server/qnmactvaservice.h"

#include "platform/remote/service.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <ostream>

// Texts in failure messages as text, not as UTF-16 units.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace servertest {

enum class Backend { Sqlite, Postgres };
inline void PrintTo(Backend backend, std::ostream *os)
{
    *os << (backend == Backend::Sqlite ? "SQLite" : "PostgreSQL");
}
std::string backendName(const ::testing::TestParamInfo<Backend> &info);

// Users of the template besides DEMO, whose password is in the template's settings file.
inline const QString AnaUser = "ANA"; // right to QNmActva in company 2 only
inline const QString AnaPassword = "Ana-clave-2024";
inline const QString InactiveUser = "INACTI"; // inactive, right to company 1
inline const QString InactivePassword = "Inactivo-1";

// The month of the template's demo data.
QDate demoMonth();
// What seeding the template reported.
const server::DemoReport &demoReport();
// The demo user's password, as the settings file of the backend's template holds it.
QString demoPassword(Backend backend);

// The state of one client connection as the remote layer hands it to the service.
remote::Session clientSession(int connectionId);

// A database of its own for one test, dropped afterwards.
class FreshDatabase {
public:
    // A copy of the seeded template, or with `empty` a database without a table.
    explicit FreshDatabase(Backend backend, bool empty = false);
    ~FreshDatabase();
    server::DatabaseConfig config;
    std::unique_ptr<server::Database> database;

private:
    Backend m_backend;
    QString m_pgName;
};

// Runs a statement on the PostgreSQL server's administrative database (the URL's own): roles,
// databases. EDatabaseError when it fails.
void pgExec(const QString &statement);

// True when the backend can run here (PostgreSQL needs QANTOR_TEST_PG_URL).
bool available(Backend backend);

// The outcome of an uninterrupted run of `period` (May 2024 unless told) in `company`, in-process on
// a fresh copy of the template to which `change` was made first: Procesar's result and text, then
// the vouchers and allowance marks it left.
struct Reference {
    int result = -1;
    QString text;
    QStringList vouchers, marks;
};
Reference uninterruptedRun(Backend backend, int process, int company = 1, const RunPeriod &period = mayRun(),
                           const std::function<void(QSqlDatabase &)> &change = {});

// A test on a fresh database with the service and one client session.
class ServiceTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;
    void TearDown() override;

    // ProgramLogin with the nine values; `args` receives the arguments as the server left them.
    rtl::Variant login(const QString &user, const QString &password, int company, const QString &program = "QNmActva",
                       QVector<rtl::Variant> *args = nullptr);
    void loginDemo(int company = 1);
    QString demoPassword() const { return servertest::demoPassword(GetParam()); }
    // The text of the RemoteError `f` throws, or "(sin error)".
    template <typename F>
    static QString errorOf(F &&f)
    {
        try {
            f();
        } catch (const remote::RemoteError &e) {
            return e.text();
        }
        return "(sin error)";
    }
    QSqlDatabase db() { return fresh->database->connection(); }
    // Runs a statement on the test's database (positional values); fails the test on error.
    void sql(const QString &statement, const QVariantList &values = {});
    int count(const QString &statement, const QVariantList &values = {});

    std::unique_ptr<FreshDatabase> fresh;
    std::unique_ptr<server::QNmActvaService> service;
    remote::Session session;
};

} // namespace servertest
