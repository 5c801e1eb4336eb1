#pragma once
// The command line of qnmactva-server, read into one value before the program creates anything:
// every option's value and every combination of options is checked here.
//
// Adding an option is one row in the table of options.cpp (its name, its help line and how its
// value goes into CommandLine), plus a field here when no existing one holds it; a whole-number
// option is a numberRow, which gives its range, its unit and the words of its refusal. The help
// lists the options in the table's order.
//
// Every option that does not name a one-off action is also a setting: a key of the settings file's
// [Servidor] section with the option's name and no dashes (listen=127.0.0.1:5050). The command line
// wins over the file; --db and --db-url replace each other, as do the two TLS files.

#include "server/demoseed.h"
#include "server/loginthrottle.h"
#include "server/runlisting.h"

#include "platform/remote/server.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace server {

struct CommandLine {
    // The listener: --listen's address and port, the TLS files and the connection limits.
    remote::ServerOptions listener;
    bool listen = false;         // --listen given; without it --seed-demo, --init-schema and
                                 // --upgrade-schema only prepare the database
    bool bridge = false;         // the .NET edition: no database, clients forwarded
    bool registerServer = false; // write the endpoint into the object registry
    bool seedDemo = false;       // creates the schema when missing, then the demo data
    // The owner's commands: create the schema (--init-schema) or bring an older one to this
    // server's version (--upgrade-schema); without --listen the program ends after them.
    bool initSchema = false;
    bool upgradeSchema = false;
    int lockTimeoutSeconds = 30;  // --lock-timeout: the longest wait on another session's lock
    int readTimeoutSeconds = 300; // --read-timeout: the longest read of a client's request
    QString dbPath;               // --db: a SQLite file (at most one of dbPath and dbUrl)
    QString dbUrl;                // --db-url: a PostgreSQL URL
    QString settingsPath;         // --settings, or defaultSettingsPath()
    int recordPauseMs = 0;        // demonstrations: a pause after each liquidated assignment
    DemoOptions demo;             // --assignments and --demo-month
    // --metrics: the health and metrics endpoint (loopback unless an address is given).
    bool metrics = false;
    QString metricsHost;
    quint16 metricsPort = 0;
    // How wrong passwords slow the next logins down (--login-delay, --login-max-delay).
    LoginThrottle::Settings throttle;
    // The log: standard error (the system journal when run as a service), or --log-file, started
    // afresh at --log-max-size bytes with --log-files old ones kept.
    QString logFile;
    qint64 logMaxBytes = 10 * 1024 * 1024;
    int logFiles = 5;
    // --runs: list the process records instead of serving (--empresa, --proceso, --desde).
    bool listRuns = false;
    RunsQuery runs;
};

struct ParsedCommandLine {
    // CheckConfig: text is --check-config's report, exitCode its status (0 only when nothing is wrong).
    enum class Action { Serve, Help, Version, Refuse, CheckConfig };
    Action action = Action::Serve;
    // The help, the version line, the refusal or the report, ready to print (Spanish).
    QString text;
    int exitCode = 0;
    // Said on stderr before serving: a settings file others may read.
    QStringList warnings;
    CommandLine options;
};

// Reads the arguments (the program's name first, as QCoreApplication::arguments() gives them).
ParsedCommandLine parseCommandLine(const QStringList &arguments);

} // namespace server
