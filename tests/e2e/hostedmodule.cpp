/*
 * Drives the host window and its module's form for end-to-end tests, and keeps the server
 * processes those tests talk to. A HostedModule takes over the application's message boxes, points
 * the registry variable at one server, logs in and opens the task; its other methods then find
 * widgets by object name and work them, pumping events after clicks and company changes.
 * ServerDatabase opens a separate connection to the same server's database, so a test can compare
 * what the form says with the stored rows. Servers start on first request and live in
 * function-local statics until stopServers() drops them. Watchdog ends the whole process when its
 * scope outlasts a time limit.
 */
#include "hostedmodule.h"

#include "serverprocess.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QUuid>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

const QString TituloProceso = QStringLiteral(
    "GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina- Actualización Comisariato y tiquetera viaticos atrazados");

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of their argument types.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Tests compare these values whole with recorded boxes, so the icon and the MB_ICON flag have to
// change together.
MessageBoxCall errorDisplay(const QString &text)
{
    return {QStringLiteral("Qantor HCM"), text, MessageIcon::Stop, MB_OK | MB_ICONSTOP};
}
MessageBoxCall notice(const QString &text)
{
    return {TituloProceso, text, MessageIcon::Information, MB_OK | MB_ICONINFORMATION};
}
MessageBoxCall failure(const QString &text)
{
    return {TituloProceso, text, MessageIcon::Stop, MB_OK | MB_ICONSTOP};
}

void PrintTo(const MessageBoxCall &call, std::ostream *out)
{
    *out << "{caption \"" << call.caption.toStdString() << "\", text \"" << call.text.toStdString() << "\", icon "
         << int(call.icon) << ", flags " << call.flags << '}';
}

HostedModule::HostedModule(ServerProcess &server, int company)
{
    // Installed before the window exists, so boxes raised while logging in or opening the task are
    // recorded too. Each box is appended before onBox runs, so a callback already finds it in
    // boxes, and the answer is asked for last.
    m_previousHook = Application->setMessageBoxHook([this](const MessageBoxCall &call) {
        boxes.append(call);
        if (onBox)
            onBox(call);
        return answer ? answer(call) : IDOK;
    });
    // The module's connections find the server through the object registry of that server.
    qputenv("QANTOR_REGISTRY", server.registryPath().toLocal8Bit());
    Login login;
    login.user = server.user();
    login.password = server.password();
    login.company = company;
    login.versionFecha = QStringLiteral("1.0.0;");
    m_window = std::make_unique<HostWindow>(login, QStringLiteral(CNMACTVA_PATH));
    m_window->show();
    m_window->openTask();
    QApplication::processEvents();
}

// The task is closed before its window goes, and the hook is restored last: it captures this
// object, and boxes raised while closing still land here.
HostedModule::~HostedModule()
{
    if (m_window)
        m_window->closeTask();
    m_window.reset();
    Application->setMessageBoxHook(std::move(m_previousHook));
}

QWidget &HostedModule::form() const
{
    QWidget *form = m_window ? m_window->taskForm() : nullptr;
    if (!form)
        throw std::runtime_error("no hay una tarea abierta");
    return *form;
}

void HostedModule::setPeriod(const QString &inicial, const QString &final, const QString &pago)
{
    control<QLineEdit>(QStringLiteral("EdtFecInic")).setText(inicial);
    control<QLineEdit>(QStringLiteral("EdtFecFina")).setText(final);
    control<QLineEdit>(QStringLiteral("EdtFecPago")).setText(pago);
}

void HostedModule::pickCompany(int company)
{
    auto &selector = control<QComboBox>(QStringLiteral("cmbEmpresa"));
    // The lookup goes by the item's data, not its visible text; findData gives -1 for a company
    // that is not listed. Choosing the company already selected changes no index, so the combo box
    // signals no change.
    const int index = selector.findData(company);
    if (index < 0)
        throw std::runtime_error("la empresa no está en la lista");
    selector.setCurrentIndex(index);
    QApplication::processEvents();
}

bool HostedModule::press(const QString &buttonName)
{
    auto &button = control<QAbstractButton>(buttonName);
    // click() does nothing on a disabled button, so the check is what lets a test tell a refused
    // press from one that ran. Directly connected handlers finish inside click(); processEvents()
    // then delivers what they queued.
    if (!button.isEnabled())
        return false;
    button.click();
    QApplication::processEvents();
    return true;
}

bool HostedModule::exportReport(const QString &path)
{
    Application->ReportExportFile = path;
    boxes.clear();
    const bool pressed = press(QStringLiteral("btnReporte"));
    // The path belongs to the shared application object, so it is cleared even when the button was
    // disabled; otherwise a later report would go to this file as well.
    Application->ReportExportFile.clear();
    return pressed;
}

bool HostedModule::statisticsTabVisible() const
{
    auto &pages = control<QTabWidget>(QStringLiteral("PgeProceso"));
    return pages.isTabVisible(pages.indexOf(&control<QWidget>(QStringLiteral("TbsProgreso"))));
}

QColor HostedModule::gaugeColour() const
{
    // Inside the gauge's one-pixel frame, where its bar starts; the percentage is written in the
    // middle, far from there.
    const QImage picture = control<QWidget>(QStringLiteral("GgePorProc")).grab().toImage();
    return picture.pixelColor(2, picture.height() / 2);
}

QStringList HostedModule::gridRow(int row) const
{
    const QAbstractItemModel *model = control<QTableView>(QStringLiteral("DBGrid1")).model();
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
        cells << model->data(model->index(row, column)).toString();
    return cells;
}

int HostedModule::selectionCount() const
{
    const QString text = control<QLabel>(QStringLiteral("LblCanReg")).text();
    // Takes what follows the last space: "Registros a procesar : 10" gives "10", then 10. Text
    // that is not a number gives 0.
    return text.mid(text.lastIndexOf(u' ') + 1).toInt();
}

// --- the server's database -------------------------------------------------------------------

ServerDatabase::ServerDatabase(const ServerProcess &server)
    : m_name(QStringLiteral("e2e-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // The connection is registered under a fresh UUID name, so several ServerDatabase objects can
    // be open at once without replacing each other's connection.
    QSqlDatabase db;
    if (server.postgres()) {
        const QUrl url(server.databasePath());
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        // The URL's path starts with a slash, which is dropped: "/demo" names the database "demo".
        db.setDatabaseName(url.path().mid(1));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(server.databasePath());
        // The server writes while we read: wait for its locks as it waits for ours.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    }
    if (!db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
}

ServerDatabase::~ServerDatabase()
{
    // The false argument keeps the lookup from reopening the connection. The temporary handle dies
    // at the end of this statement, before removeDatabase(), which needs no handle to be left in
    // use.
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

namespace {
// Values bind to the question marks in order. The returned query stands before its first row, so
// callers must call next() before reading.
QSqlQuery run(const QString &connection, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    if (!query.prepare(sql))
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
    return query;
}
} // namespace

void ServerDatabase::exec(const QString &sql, const QVariantList &values)
{
    run(m_name, sql, values);
}

QVariantList ServerDatabase::column(const QString &sql, const QVariantList &values)
{
    QSqlQuery query = run(m_name, sql, values);
    QVariantList result;
    while (query.next())
        result << query.value(0);
    return result;
}

int ServerDatabase::count(const QString &sql, const QVariantList &values)
{
    const QVariantList rows = column(sql, values);
    // No rows, a NULL or a non-numeric first value all come out as 0.
    return rows.isEmpty() ? 0 : rows.first().toInt();
}

// --- the servers -----------------------------------------------------------------------------

namespace {

// Ten selected assignments in company 1: the demo data break every 29th one, starting with the
// fourteenth, so all ten are clean.
constexpr const char *TenAssignments = "10";
// Long enough for the test to press "Actualizar" while the run is certainly under way; how long the
// run lasts is never checked.
constexpr const char *PauseMs = "400";

// One server of each kind per database: SQLite, PostgreSQL.
std::unique_ptr<ServerProcess> &tenInstance(bool postgres)
{
    // Returned by reference so that callers can both fill the slot and reset it; the pointer is
    // null until a server is first requested.
    static std::unique_ptr<ServerProcess> instances[2];
    return instances[postgres ? 1 : 0];
}
std::unique_ptr<ServerProcess> &slowInstance(bool postgres)
{
    static std::unique_ptr<ServerProcess> instances[2];
    return instances[postgres ? 1 : 0];
}
std::unique_ptr<ServerProcess> &demoInstance()
{
    static std::unique_ptr<ServerProcess> instance;
    return instance;
}
std::unique_ptr<ServerProcess> &faultInstance()
{
    static std::unique_ptr<ServerProcess> instance;
    return instance;
}
// A run of ten long enough to stop the server in its middle.
constexpr const char *FaultPauseMs = "300";

} // namespace

ServerProcess &tenServer(bool postgres)
{
    // Later calls reuse the same process and its database, so changes one test makes are visible
    // to the next. Readiness is not checked here; callers ask ready().
    if (!tenInstance(postgres)) {
        ServerProcess::Options options{QStringLiteral(E2E_SEED_PATH), {QString::fromLatin1(TenAssignments)}, {}};
        options.postgres = postgres;
        tenInstance(postgres) = std::make_unique<ServerProcess>(QStringLiteral(QNMACTVA_SERVER_PATH), options);
    }
    return *tenInstance(postgres);
}

ServerProcess &slowServer(bool postgres)
{
    if (!slowInstance(postgres)) {
        ServerProcess::Options options{QStringLiteral(E2E_SEED_PATH),
                                       {QString::fromLatin1(TenAssignments)},
                                       {QStringLiteral("--record-pause"), QString::fromLatin1(PauseMs)}};
        options.postgres = postgres;
        slowInstance(postgres) = std::make_unique<ServerProcess>(QStringLiteral(QNMACTVA_SERVER_PATH), options);
    }
    return *slowInstance(postgres);
}

ServerProcess &demoServer(bool postgres)
{
    if (!postgres)
        return ServerProcess::shared();
    if (!demoInstance()) {
        ServerProcess::Options options;
        options.postgres = true;
        demoInstance() = std::make_unique<ServerProcess>(QStringLiteral(QNMACTVA_SERVER_PATH), options);
    }
    return *demoInstance();
}

ServerProcess &faultServer()
{
    if (!faultInstance())
        faultInstance() = std::make_unique<ServerProcess>(
            QStringLiteral(QNMACTVA_SERVER_PATH),
            ServerProcess::Options{QStringLiteral(E2E_SEED_PATH),
                                   {QString::fromLatin1(TenAssignments)},
                                   {QStringLiteral("--record-pause"), QString::fromLatin1(FaultPauseMs)}});
    return *faultInstance();
}

// Resetting an empty slot is harmless, so servers that were never requested need no check. A
// request after this call would start a new process.
void stopServers()
{
    faultInstance().reset();
    for (const bool postgres : {false, true}) {
        tenInstance(postgres).reset();
        slowInstance(postgres).reset();
    }
    demoInstance().reset();
    ServerProcess::stopShared();
}

// Becomes the suffix of each test's name, where GoogleTest accepts only letters, digits and
// underscores.
std::string databaseName(const ::testing::TestParamInfo<bool> &info)
{
    return info.param ? "PostgreSQL" : "SQLite";
}

// --- bounds --------------------------------------------------------------------------------------

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

Watchdog::Watchdog(int seconds, std::string what) : m_state(std::make_unique<State>())
{
    // The thread holds a bare pointer to the state, which stays valid because the destructor joins
    // before m_state is released.
    m_state->thread = std::thread([state = m_state.get(), seconds, what = std::move(what)] {
        std::unique_lock lock(state->mutex);
        // The predicate covers spurious wakeups and an object destroyed before the thread begins
        // waiting: finished is then already true and the wait returns at once.
        if (!state->done.wait_for(lock, std::chrono::seconds(seconds), [state] { return state->finished; })) {
            std::fprintf(stderr, "%s: no terminó en %d s\n", what.c_str(), seconds);
            std::fflush(stderr);
            // Ends the process without running destructors or exit handlers, which could block on
            // the very thing that hangs; hence the explicit flush.
            std::_Exit(3);
        }
    });
}

Watchdog::~Watchdog()
{
    {
        // The inner scope releases the mutex before join(); the waiting thread must take it again
        // to return, so holding it here would deadlock.
        std::lock_guard lock(m_state->mutex);
        m_state->finished = true;
    }
    m_state->done.notify_all();
    m_state->thread.join();
}
