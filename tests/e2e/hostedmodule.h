#pragma once
// The process option as the desktop product opens it, in this test program: the host program's own
// window (hostapp/), which loads the real libCNmActva.so with dlopen and places its form in the task
// area, against a real qnmactva-server process. Message boxes are recorded (and answered OK) by the
// application object's hook; a test may react to a box as it comes (onBox), which is how it acts
// while the run controller waits for its worker.
//
//     HostedModule host(server);              // logged in, the form shown, company of the login
//     host.setPeriod("01/03/2024", "31/03/2024", "31/03/2024");
//     host.press("QSDBQbe1");
//     host.press("BitBtnAcepta");             // returns when the run is over
//     host.boxes                              // what the user was told
//
// ServerDatabase reads and changes the server's database directly, to check what a run left.

#include "hostapp/hostwindow.h"
#include "hostapp/login.h"

#include "host/application.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <QVector>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

class ServerProcess;
class QAbstractButton;
class QWidget;

// Readable failures: texts and boxes as they would be shown.
void PrintTo(const QString &text, std::ostream *out);
void PrintTo(const MessageBoxCall &call, std::ostream *out);

// The form's title, which captions the run's own boxes ("Qantor HCM" captions the error display).
extern const QString TituloProceso;

// The boxes as the user sees them: the default error display, a notice and a failure of the run.
MessageBoxCall errorDisplay(const QString &text);
MessageBoxCall notice(const QString &text);
MessageBoxCall failure(const QString &text);

class HostedModule {
public:
    explicit HostedModule(ServerProcess &server, int company = 1);
    ~HostedModule();
    HostedModule(const HostedModule &) = delete;
    HostedModule &operator=(const HostedModule &) = delete;

    bool opened() const { return m_window && m_window->taskForm(); }
    QWidget &form() const;
    // A control of the form by name; the test fails (and this raises) when there is none.
    template <typename T>
    T &control(const QString &name) const
    {
        T *found = form().findChild<T *>(name);
        if (!found)
            throw std::runtime_error("el formulario no tiene el control " + name.toStdString());
        return *found;
    }

    // The three date edits' texts, as typed (their exits do not run).
    void setPeriod(const QString &inicial, const QString &final, const QString &pago);
    // Picks a company in the base form's selector (which logs in again for it).
    void pickCompany(int company);
    // Clicks an enabled button by name; false when it is disabled.
    bool press(const QString &buttonName);
    // "&Errores" with the report written to `path` (its extension picks the format) instead of the
    // preview, the boxes cleared first; false when the button is disabled.
    bool exportReport(const QString &path);
    // Whether the page control shows the statistics tab.
    bool statisticsTabVisible() const;
    // The colour the gauge's bar starts with, as drawn (white: no bar).
    QColor gaugeColour() const;
    // The grid's row (0-based) as the user reads it.
    QStringList gridRow(int row) const;
    // The count the form shows after a query: "Registros a procesar : N".
    int selectionCount() const;

    QVector<MessageBoxCall> boxes;
    std::function<void(const MessageBoxCall &)> onBox;
    // The button a box is answered with (IDOK when not set).
    std::function<int(const MessageBoxCall &)> answer;

private:
    std::unique_ptr<HostWindow> m_window;
    MessageBoxHook m_previousHook;
};

class ServerDatabase {
public:
    explicit ServerDatabase(const ServerProcess &server);
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;

    // Runs a statement with positional values; raises with the driver's text when it fails.
    void exec(const QString &sql, const QVariantList &values = {});
    // The first column of every row.
    QVariantList column(const QString &sql, const QVariantList &values = {});
    int count(const QString &sql, const QVariantList &values = {});

private:
    QString m_name;
};

// Starts and stops the servers of this program: the shared one (demo sizes) and two more of ten
// clean assignments in company 1 (company 2 keeps the demo's 70, with broken ones), one of them
// pausing after each assignment.
// Each on a SQLite file or, with `postgres`, on a PostgreSQL database of its own; demoServer(false)
// is ServerProcess::shared().
ServerProcess &tenServer(bool postgres);
ServerProcess &slowServer(bool postgres);
ServerProcess &demoServer(bool postgres);
// Ten clean assignments in company 1 on SQLite, pausing after each; the tests that stop or kill a
// server under a run use this one and start it again afterwards.
ServerProcess &faultServer();
void stopServers();

// The end-to-end tests run on both databases: false SQLite, true PostgreSQL (skipped without
// QANTOR_TEST_PG_URL).
std::string databaseName(const ::testing::TestParamInfo<bool> &info);

// A bound on something that could hang (a run whose server went away): when `seconds` pass before
// the object goes, the program says what hung and ends, so a hang is a failure, never a wait.
class Watchdog {
public:
    Watchdog(int seconds, std::string what);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
