// qnmactva-server: the application server of the process QNmActva. It opens (and on first use
// creates) its database, optionally fills it with demo data, listens for clients and serves them
// until SIGTERM or SIGINT. With --bridge it is the .NET edition instead: a local bridge without a
// database that forwards each client to the classic server named by Set_Appserver.

#include "server/bridgeservice.h"
#include "server/database.h"
#include "server/demoseed.h"
#include "server/identity.h"
#include "server/logfile.h"
#include "server/metricsendpoint.h"
#include "server/options.h"
#include "server/qnmactvaservice.h"
#include "server/schema.h"
#include "server/settingsfile.h"

#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/rtl/exception.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <csignal>
#include <optional>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>

namespace {

// Blocks of at least this size get pages of their own from the system, given back the moment they
// are freed: the buffers of large replies. By default the allocator raises the threshold after
// each such block is freed (up to 32 MiB), and from then on keeps those buffers in its heaps,
// where what a burst of large replies leaves stays resident.
constexpr int kOwnPagesFromBytes = 256 * 1024;
// Free memory at the top of a heap is given back to the system only past this much. Fixing the
// threshold above also fixes this one at 128 KiB: the database sessions of a run, which give back
// and take again memory at every commit, then paid a page fault for each of its pages each time
// (runs at 1,000,000 assignments on SQLite: 5.7 to 7.5 µs an assignment at 128 KiB, 6.5 to 6.9 at
// 256 KiB, 5.8 to 6.4 at 512 KiB, 5.7 to 6.2 at 1 MiB). Each heap keeps up to this much after a
// burst: twenty clients done with large replies leave 37 MB resident at 512 KiB, 39 at 1 MiB and
// 34 at 128 KiB.
constexpr int kKeepFreeBytes = 512 * 1024;

void tuneAllocator()
{
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, kOwnPagesFromBytes);
    ::mallopt(M_TRIM_THRESHOLD, kKeepFreeBytes);
#endif
}

// Flushes after the line so that a reader at the other end of a pipe sees it at once, since stdout
// is block-buffered there. The text goes out as UTF-8 whatever the locale.
void print(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// main() blocks this set and waitForStop() waits for it. sigwait needs its signals blocked
// beforehand, so a signal added here reaches both places together.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Holds the main thread until SIGTERM or SIGINT arrives and returns its number. It relies on
// main() having blocked both before any thread was started; otherwise their default action would
// end the process before the listener is stopped in order.
int waitForStop()
{
    const sigset_t set = stopSignals();
    int signal = 0;
    sigwait(&set, &signal);
    return signal;
}

// Prints the listening line and, when asked, writes the endpoint into the object registry.
void announce(const remote::Server &listener, const remote::ServerOptions &options, const char *classId,
              const char *programId, bool registerIt)
{
    if (registerIt) {
        remote::Registration registration;
        registration.classId = QLatin1String(classId);
        registration.programId = QLatin1String(programId);
        const bool anyAddress = options.host == "*" || options.host == "0.0.0.0" || options.host == "::";
        registration.endpoint.host = anyAddress ? QString("127.0.0.1") : options.host;
        // Taken from the listener and not from the options: with port 0 the real one is known only
        // once the socket is open, so start() has to come before announce().
        registration.endpoint.port = listener.port();
        registration.endpoint.tls = !options.certificateFile.isEmpty();
        remote::ObjectRegistry registry;
        registry.registerServer(registration);
        print(stderr, QString::fromUtf8("Inscrito en %1 como %2.").arg(registry.path(), QLatin1String(programId)));
    }
    // This line goes to stdout while the progress messages go to stderr, so a program that starts
    // the server can read the port without filtering. The host is printed as it was asked for,
    // wildcard included.
    print(stdout, QString("listening %1:%2").arg(options.host).arg(listener.port()));
}

// The .NET edition: no database, every client forwarded to the classic server it names.
int serveBridge(const server::CommandLine &line)
{
    remote::ServerOptions options = line.listener;
    options.classes = {{server::NetClassId, server::NetProgramId, server::NetPublicKeyToken}};
    server::BridgeService service;
    remote::Server listener(service, std::move(options));
    listener.start();
    announce(listener, listener.options(), server::NetClassId, server::NetProgramId, line.registerServer);
    print(stderr, QString::fromUtf8("Sirviendo %1: puente hacia %2.").arg(server::NetProgramId, server::ClassicProgramId));
    const int signal = waitForStop();
    print(stderr, QString::fromUtf8("Señal %1 recibida; cerrando conexiones.").arg(signal));
    listener.stop();
    return 0;
}

// The database the options name; without a database option, the user's own SQLite file, which is
// filled with demo data when it is new (firstRun).
server::DatabaseConfig databaseConfig(const server::CommandLine &line, bool &firstRun)
{
    firstRun = false;
    server::DatabaseConfig config;
    if (!line.dbUrl.isEmpty()) {
        config = server::DatabaseConfig::fromUrl(line.dbUrl);
    } else if (!line.dbPath.isEmpty()) {
        config = server::DatabaseConfig::sqlite(line.dbPath);
    } else {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/qantor/qnmactva.db";
        // The folder and the file are created owner-only by server::Database.
        firstRun = !QFileInfo::exists(path);
        config = server::DatabaseConfig::sqlite(path);
    }
    config.lockTimeoutMs = line.lockTimeoutSeconds * 1000;
    config.readTimeoutMs = line.readTimeoutSeconds * 1000;
    return config;
}

// The owner's part: the schema created or upgraded when asked (--seed-demo and a SQLite file this
// server has just created count as asking: whoever creates the file owns it). Then, whatever was
// asked, the schema must be the version this server knows, checked with row rights only.
void prepareSchema(QSqlDatabase &db, const server::DatabaseConfig &config, const server::CommandLine &line, bool firstRun)
{
    const int before = server::schemaVersion(db, config.dialect);
    const bool newFile = config.dialect == server::Dialect::Sqlite && before == 0 && db.tables().isEmpty();
    if (line.upgradeSchema && before == 0)
        throw rtl::EDatabaseError(QString::fromUtf8("La base de datos %1 no tiene las tablas de QNmActva: créelas con "
                                                    "qnmactva-server --init-schema.")
                                      .arg(config.describe()));
    if (line.initSchema || line.upgradeSchema || line.seedDemo || firstRun || newFile) {
        server::createSchema(db, config.dialect);
        const int after = server::schemaVersion(db, config.dialect);
        if (before == 0)
            print(stderr, QString::fromUtf8("Esquema de la versión %1 creado en %2.").arg(after).arg(config.describe()));
        else if (after != before)
            print(stderr, QString::fromUtf8("Esquema de %1 llevado de la versión %2 a la %3.")
                              .arg(config.describe())
                              .arg(before)
                              .arg(after));
    }
    server::checkSchema(db, config.dialect, config.describe());
}

// The schema and, when asked or on first use, the demo data and the demo user's password.
void prepareDatabase(server::Database &database, const server::DatabaseConfig &config, const server::CommandLine &line,
                     bool firstRun)
{
    QSqlDatabase db = database.connection();
    prepareSchema(db, config, line, firstRun);
    if (!line.seedDemo && !firstRun)
        return;
    const server::DemoReport report = server::seedDemoData(db, database.dialect(), line.demo);
    const bool newPassword = server::ensureDemoUser(db, line.settingsPath);
    if (report.created)
        print(stderr, QString::fromUtf8("Datos de demostración creados en %1: %2 empresas, %3 empleados, "
                                        "%4 encargos (%5 en la selección de la empresa 1 del %7 al %8, %6 con errores).")
                          .arg(config.describe())
                          .arg(report.companies)
                          .arg(report.employees)
                          .arg(report.assignments)
                          .arg(report.selected)
                          .arg(report.broken)
                          .arg(report.periodStart.toString("dd/MM/yyyy"), report.periodEnd.toString("dd/MM/yyyy")));
    else
        print(stderr, QString::fromUtf8("La base %1 ya tenía datos; no se agregaron.").arg(config.describe()));
    print(stderr, QString::fromUtf8(newPassword ? "Clave nueva del usuario %1 guardada en %2."
                                                : "El usuario %1 conserva la clave guardada en %2.")
                      .arg(server::DemoUser, line.settingsPath));
}

// --runs: the process records of the database the options name, read only. A SQLite file that does
// not exist is not created.
int listRuns(const server::CommandLine &line)
{
    bool firstRun = false;
    const server::DatabaseConfig config = databaseConfig(line, firstRun);
    if (config.dialect == server::Dialect::Sqlite && !QFileInfo::exists(config.path))
        throw rtl::Exception(QString::fromUtf8("La base %1 no existe.").arg(config.describe()));
    server::Database database(config);
    QSqlDatabase db = database.connection();
    QTextStream out(stdout);
    return server::printRuns(db, database.dialect(), line.runs, out);
}

// The classic edition: the database, then (unless the options only seed it) the listener.
int serveClassic(const server::CommandLine &line)
{
    bool firstRun = false;
    const server::DatabaseConfig config = databaseConfig(line, firstRun);
    server::Database database(config);
    prepareDatabase(database, config, line, firstRun);
    if (!line.listen && (line.seedDemo || line.initSchema || line.upgradeSchema))
        return 0;

    remote::ServerOptions options = line.listener;
    options.classes = {{server::ClassicClassId, server::ClassicProgramId, QString()}};
    server::QNmActvaService service(database);
    server::LiquidationPace pace;
    pace.recordPauseMs = line.recordPauseMs;
    service.setPace(pace);
    service.setLoginThrottle(line.throttle);
    // Runs that a server now gone left under way are ended before anyone asks about them.
    service.endInterruptedRuns();
    remote::Server listener(service, std::move(options));
    listener.start();
    // Before the listening line, so that whoever waits for it finds the endpoint up.
    std::optional<server::MetricsEndpoint> endpoint;
    if (line.metrics) {
        endpoint.emplace(database, listener);
        const quint16 port = endpoint->start(line.metricsHost, line.metricsPort);
        print(stderr, QString::fromUtf8("Salud y métricas en http://%1:%2/healthz y /metrics.")
                          .arg(line.metricsHost.contains(':') ? "[" + line.metricsHost + "]" : line.metricsHost)
                          .arg(port));
    }
    announce(listener, listener.options(), server::ClassicClassId, server::ClassicProgramId, line.registerServer);
    print(stderr, QString::fromUtf8("Sirviendo %1 sobre %2.").arg(server::ClassicProgramId, config.describe()));

    const int signal = waitForStop();
    print(stderr, QString::fromUtf8("Señal %1 recibida; cerrando conexiones.").arg(signal));
    // A liquidation under way commits what it has and answers; then the connections close.
    service.requestStop();
    if (endpoint)
        endpoint->stop();
    listener.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Every thread started from here on inherits the blocked signals; only sigwait sees them.
    const sigset_t stop = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    tuneAllocator();

    QCoreApplication app(argc, argv); // the QtSql drivers are plug-ins, found through the application
    QCoreApplication::setApplicationName("qnmactva-server");
    QCoreApplication::setApplicationVersion(QNMACTVA_VERSION);

    const server::ParsedCommandLine parsed = server::parseCommandLine(app.arguments());
    switch (parsed.action) {
    case server::ParsedCommandLine::Action::Help:
    case server::ParsedCommandLine::Action::Version: print(stdout, parsed.text); return 0;
    case server::ParsedCommandLine::Action::Refuse: print(stderr, parsed.text); return 1;
    case server::ParsedCommandLine::Action::CheckConfig:
        print(parsed.exitCode == 0 ? stdout : stderr, parsed.text);
        return parsed.exitCode;
    case server::ParsedCommandLine::Action::Serve: break;
    }
    for (const QString &warning : parsed.warnings)
        print(stderr, warning);
    try {
        if (parsed.options.listRuns)
            return listRuns(parsed.options);
        if (!parsed.options.logFile.isEmpty())
            server::installLogFile(parsed.options.logFile, parsed.options.logMaxBytes, parsed.options.logFiles);
        return parsed.options.bridge ? serveBridge(parsed.options) : serveClassic(parsed.options);
    } catch (const std::exception &e) {
        print(stderr, QString::fromUtf8("qnmactva-server: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}
