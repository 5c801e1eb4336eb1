// qnmactva-server: the application server of the process QNmActva. It opens (and on first use
// creates) its database, optionally fills it with demo data, listens for clients and serves them
// until SIGTERM or SIGINT. With --bridge it is the .NET edition instead: a local bridge without a
// database that forwards each client to the classic server named by Set_Appserver.

#include "server/bridgeservice.h"
#include "server/database.h"
#include "server/demoseed.h"
#include "server/identity.h"
#include "server/qnmactvaservice.h"
#include "server/schema.h"
#include "server/settingsfile.h"

#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/rtl/exception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// Flushes after the line so that a reader at the other end of a pipe sees it at once, since stdout
// is block-buffered there. The text goes out as UTF-8 whatever the locale.
void print(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Splits at the last colon, so the colons of a bracketed IPv6 address stay in the host:
// "[::1]:8080" gives host "::1" and port 8080. Text without a colon, or with nothing before it, is
// refused, and host and port are then left as they were.
bool splitListen(const QString &text, QString &host, quint16 &port)
{
    const int colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    // The cast wraps a value that is too large, 70000 becoming 4464, so the port counts only when
    // the return below is true. For text that is not a number toUInt gives 0 with `ok` false,
    // which is why both are tested.
    port = static_cast<quint16>(value);
    return ok && value <= 65535;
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

// Qt's help text with its English headings in Spanish.
QString spanishHelp(QString text)
{
    text.replace("Usage:", "Uso:");
    text.replace("[options]", "[opciones]");
    text.replace("Options:", "Opciones:");
    return text;
}

// QCommandLineParser words its errors in English; the beginnings known here are swapped and the
// rest, which names the option, is kept. A text with another beginning is returned unchanged.
QString spanishParseError(const QString &text)
{
    if (text.startsWith("Unknown option"))
        return QString::fromUtf8("opción desconocida") + text.mid(QString("Unknown option").size());
    if (text.startsWith("Missing value after"))
        return QString::fromUtf8("falta el valor tras") + text.mid(QString("Missing value after").size());
    if (text.startsWith("Unexpected value after"))
        return QString::fromUtf8("valor inesperado tras") + text.mid(QString("Unexpected value after").size());
    return text;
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
int serveBridge(remote::ServerOptions options, bool registerIt)
{
    // The options arrive by value, so this list belongs to the function alone until the move below
    // hands it to the listener. After that move `options` is spent and is read through
    // listener.options().
    options.classes = {{server::NetClassId, server::NetProgramId, server::NetPublicKeyToken}};
    // Declared before the listener that refers to it: locals are destroyed in reverse order, so
    // the service outlives the listener even when start() throws.
    server::BridgeService service;
    // Moved, not copied: the server's connection threads read its list of classes at once, and a
    // list shared with a copy here would be detached by each of them (as for the classic edition below).
    remote::Server listener(service, std::move(options));
    listener.start();
    announce(listener, listener.options(), server::NetClassId, server::NetProgramId, registerIt);
    print(stderr, QString::fromUtf8("Sirviendo %1: puente hacia %2.").arg(server::NetProgramId, server::ClassicProgramId));
    const int signal = waitForStop();
    print(stderr, QString::fromUtf8("Señal %1 recibida; cerrando conexiones.").arg(signal));
    listener.stop();
    return 0;
}

} // namespace

// Below this a login's own frames would not pass.
constexpr qint64 kMinFrameOption = 4096;

// Works in stages: signals, command line, checks of the option values, then either the bridge or
// the database with its schema and demo data, and last the listener. Returns 0 after help,
// version, seeding alone or an orderly stop, and 1 when the command line cannot be parsed or a
// std::exception leaves the try block.
int main(int argc, char **argv)
{
    // Every thread started from here on inherits the blocked signals; only sigwait sees them.
    const sigset_t stop = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Without this, writing to a connection or pipe whose other end has closed would kill the
    // whole process. Ignored, the signal turns into a failed write (EPIPE) that concerns that one
    // connection.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv); // the QtSql drivers are plug-ins, found through the application
    QCoreApplication::setApplicationName("qnmactva-server");
    QCoreApplication::setApplicationVersion(QNMACTVA_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8("Servidor de aplicaciones del proceso QNmActva."));
    // Spanish help and version options instead of Qt's English ones.
    const QCommandLineOption help({"h", "help"}, QString::fromUtf8("Muestra esta ayuda y termina."));
    const QCommandLineOption version({"v", "version"}, QString::fromUtf8("Muestra la versión del programa y termina."));
    parser.addOption(help);
    parser.addOption(version);
    const QCommandLineOption listen("listen", QString::fromUtf8("Dirección y puerto (0: uno libre)."), "HOST:PORT");
    const QCommandLineOption dbPath("db", QString::fromUtf8("Archivo SQLite."), "PATH");
    const QCommandLineOption dbUrl("db-url", QString::fromUtf8("postgresql://usuario@servidor:puerto/base"), "URL");
    const QCommandLineOption seed("seed-demo", QString::fromUtf8("Crea los datos de demostración."));
    const QCommandLineOption settings("settings", QString::fromUtf8("Archivo de configuración local."), "FILE");
    const QCommandLineOption registerOption("register", QString::fromUtf8("Inscribe el servidor en el registro de objetos."));
    const QCommandLineOption certificate("tls-cert", QString::fromUtf8("Certificado PEM para TLS."), "FILE");
    const QCommandLineOption key("tls-key", QString::fromUtf8("Clave privada PEM para TLS."), "FILE");
    const QCommandLineOption bridge("bridge", QString::fromUtf8("Edición .NET: puente local hacia el servidor clásico."));
    const QCommandLineOption pause("record-pause",
                                   QString::fromUtf8("Demostraciones: pausa tras cada encargo liquidado."), "MS");
    const QCommandLineOption assignments(
        "assignments", QString::fromUtf8("Con --seed-demo: encargos de la selección de la empresa 1."), "N");
    const QCommandLineOption demoMonth("demo-month", QString::fromUtf8("Con --seed-demo: mes del periodo de los datos."),
                                       "AAAA-MM");
    const QCommandLineOption maxConnections(
        "max-connections", QString::fromUtf8("Conexiones atendidas a la vez (1 a 100000; por omisión %1).").arg(remote::kDefaultMaxConnections), "N");
    const QCommandLineOption idleTimeout(
        "idle-timeout", QString::fromUtf8("Segundos sin peticiones tras los que se cierra una conexión (por omisión %1).")
                            .arg(remote::kDefaultIdleTimeoutMs / 1000), "SEGUNDOS");
    const QCommandLineOption helloTimeout(
        "hello-timeout", QString::fromUtf8("Segundos para que una conexión nueva se active (por omisión %1).")
                             .arg(remote::kDefaultHelloTimeoutMs / 1000), "SEGUNDOS");
    const QCommandLineOption writeTimeout(
        "write-timeout", QString::fromUtf8("Segundos que se espera a un cliente que no lee su respuesta antes de "
                                           "cerrarle la conexión (por omisión %1).").arg(remote::kDefaultWriteTimeoutMs / 1000), "SEGUNDOS");
    const QCommandLineOption maxFrame("max-frame",
                                      QString::fromUtf8("Mayor trama que el servidor lee o envía, en bytes (%1 a %2; por "
                                                        "omisión %3); las respuestas mayores van por partes.")
                                          .arg(kMinFrameOption).arg(remote::kMaxFrameSizeCeiling).arg(remote::kDefaultMaxFrameSize),
                                      "BYTES");
    parser.addOptions({listen, dbPath, dbUrl, seed, settings, registerOption, certificate, key, bridge, pause,
                       maxConnections, idleTimeout, helloTimeout, writeTimeout, maxFrame, assignments, demoMonth});
    // parse() and not process(), which would print Qt's own English message and exit by itself.
    // Help and version are looked at after a successful parse, so an unknown option beside --help
    // still ends with 1.
    if (!parser.parse(app.arguments())) {
        print(stderr, QString::fromUtf8("qnmactva-server: %1\nUse --help para ver las opciones.").arg(spanishParseError(parser.errorText())));
        return 1;
    }
    if (parser.isSet(help)) {
        print(stdout, spanishHelp(parser.helpText()));
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QString("qnmactva-server %1").arg(QCoreApplication::applicationVersion()));
        return 0;
    }

    try {
        if (parser.isSet(dbPath) && parser.isSet(dbUrl))
            throw rtl::Exception("Use --db o --db-url, no ambos.");
        // Every option is checked before anything is created.
        remote::ServerOptions options;
        if (parser.isSet(listen) && !splitListen(parser.value(listen), options.host, options.port))
            throw rtl::Exception("La opción --listen espera HOST:PUERTO, por ejemplo 127.0.0.1:0.");
        // The comparison is true when just one of the two is given; both or neither pass.
        if (parser.isSet(certificate) != parser.isSet(key))
            throw rtl::Exception("TLS necesita --tls-cert y --tls-key juntos.");
        const QString settingsPath = parser.isSet(settings) ? parser.value(settings) : server::defaultSettingsPath();
        int recordPause = 0;
        if (parser.isSet(pause)) {
            bool ok = false;
            recordPause = parser.value(pause).toInt(&ok);
            if (!ok || recordPause < 0 || recordPause > 60'000)
                throw rtl::Exception("La opción --record-pause espera milisegundos entre 0 y 60000.");
        }
        // Keeps its defaults unless --seed-demo is given, because the check below refuses the two
        // options that change it otherwise. The automatic seeding of a first run therefore uses
        // the defaults too.
        server::DemoOptions demo;
        if ((parser.isSet(assignments) || parser.isSet(demoMonth)) && !parser.isSet(seed))
            throw rtl::Exception("Las opciones --assignments y --demo-month solo valen con --seed-demo.");
        if (parser.isSet(assignments)) {
            bool ok = false;
            demo.selectedAssignments = parser.value(assignments).toInt(&ok);
            if (!ok || demo.selectedAssignments < 1 || demo.selectedAssignments > server::MaxDemoAssignments)
                throw rtl::Exception(QString::fromUtf8("La opción --assignments espera un número de encargos entre 1 y %1.")
                                         .arg(server::MaxDemoAssignments));
        }
        if (parser.isSet(demoMonth)) {
            // The month is completed to its first day so that QDate can check it: "2024-05"
            // becomes 2024-05-01, while "2024-13" gives an invalid date and is refused below.
            demo.month = QDate::fromString(parser.value(demoMonth) + "-01", "yyyy-MM-dd");
            if (!demo.month.isValid() || demo.month.year() < 1900 || demo.month.year() > 9000)
                throw rtl::Exception("La opción --demo-month espera un mes como AAAA-MM, por ejemplo 2024-05.");
        }
        // Returns the fallback unchecked when the option is absent; a given value must be a whole
        // number from low to high, both included, or the message names the option and its limits.
        // Values and fallbacks share the option's own unit, seconds for the timeouts, and the
        // callers convert afterwards.
        const auto whole = [&](const QCommandLineOption &option, int low, int high, int fallback) {
            if (!parser.isSet(option))
                return fallback;
            bool ok = false;
            const int value = parser.value(option).toInt(&ok);
            if (!ok || value < low || value > high)
                throw rtl::Exception(QString::fromUtf8("La opción --%1 espera un número entero entre %2 y %3.")
                                         .arg(option.names().constFirst()).arg(low).arg(high));
            return value;
        };
        options.maxConnections = whole(maxConnections, 1, 100'000, remote::kDefaultMaxConnections);
        // Checked in seconds, stored in milliseconds: 90 becomes 90000. The upper limit of a week,
        // 604800 seconds, gives 604800000, which still fits an int; a limit above 2147483 seconds
        // would overflow in the multiplication.
        options.idleTimeoutMs = whole(idleTimeout, 1, 7 * 24 * 3600, remote::kDefaultIdleTimeoutMs / 1000) * 1000;
        options.helloTimeoutMs = whole(helloTimeout, 1, 3600, remote::kDefaultHelloTimeoutMs / 1000) * 1000;
        options.writeTimeoutMs = whole(writeTimeout, 1, 3600, remote::kDefaultWriteTimeoutMs / 1000) * 1000;
        options.maxFrameSize = whole(maxFrame, int(kMinFrameOption), int(remote::kMaxFrameSizeCeiling), int(remote::kDefaultMaxFrameSize));
        // Unset options give an empty string here, and announce() takes an empty certificate path
        // to mean a server without TLS.
        options.certificateFile = parser.value(certificate);
        options.privateKeyFile = parser.value(key);

        if (parser.isSet(bridge)) {
            // Options that mean nothing to the bridge are refused instead of being silently
            // ignored. --listen, --register, the TLS pair and the connection limits do apply to it
            // and were already checked above.
            if (parser.isSet(dbPath) || parser.isSet(dbUrl) || parser.isSet(seed) || parser.isSet(settings)
                || parser.isSet(pause) || parser.isSet(assignments) || parser.isSet(demoMonth))
                throw rtl::Exception("La opción --bridge no usa base de datos: quite --db, --db-url, --seed-demo, "
                                     "--assignments, --demo-month, --settings y --record-pause.");
            return serveBridge(options, parser.isSet(registerOption));
        }

        // Without a database option: the user's own SQLite file, filled with demo data when new.
        bool firstRun = false;
        server::DatabaseConfig config;
        // The order of these branches decides nothing between --db-url and --db, since giving both
        // was refused above.
        if (parser.isSet(dbUrl)) {
            config = server::DatabaseConfig::fromUrl(parser.value(dbUrl));
        } else if (parser.isSet(dbPath)) {
            config = server::DatabaseConfig::sqlite(parser.value(dbPath));
        } else {
            // Only this branch can set firstRun: a new file named with --db gets its tables but no
            // demo data unless --seed-demo is given. Existence has to be tested before
            // server::Database opens the path, because the file is created there.
            const QString path =
                QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/qantor/qnmactva.db";
            // The folder and the file are created owner-only by server::Database.
            firstRun = !QFileInfo::exists(path);
            config = server::DatabaseConfig::sqlite(path);
        }

        server::Database database(config);
        {
            // The enclosing block lets go of this connection handle before the service is built
            // and clients are served.
            QSqlDatabase db = database.connection();
            // Runs at every start, also on a database that already has its tables, and before the
            // seeding that needs them.
            server::createSchema(db, database.dialect());
            if (parser.isSet(seed) || firstRun) {
                const server::DemoReport report = server::seedDemoData(db, database.dialect(), demo);
                // Called whether or not the data were created just now, so the demo user is also
                // looked after on a database that already had data. The result picks one of the
                // two password messages below.
                const bool newPassword = server::ensureDemoUser(db, settingsPath);
                // Each arg() call fills the lowest-numbered placeholder left, not the next one in
                // the text: report.broken goes to %6 although %7 and %8 stand before it, and the
                // last call fills those two with the period. Calls added or reordered must follow
                // the numbers.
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
                                  .arg(server::DemoUser, settingsPath));
            }
        }
        // --seed-demo without --listen is a one-off job that ends here. A first run seeded without
        // that option goes on to serve, on the host and port ServerOptions starts with when
        // --listen is absent.
        if (!parser.isSet(listen) && parser.isSet(seed))
            return 0;

        options.classes = {{server::ClassicClassId, server::ClassicProgramId, QString()}};

        // Stands between the database it refers to and the listener that refers to it, so
        // destruction in reverse order takes the listener down first, then the service, then the
        // database.
        server::QNmActvaService service(database);
        server::LiquidationPace pace;
        pace.recordPauseMs = recordPause;
        // Set before the listener starts, so no client's liquidation can begin without the
        // requested pause.
        service.setPace(pace);
        // Moved, not copied: remote::Server's hello walks its class list through a non-const
        // reference from every connection thread, which detaches a list still shared with a copy
        // here, a race that frees it under another thread.
        remote::Server listener(service, std::move(options));
        listener.start();
        announce(listener, listener.options(), server::ClassicClassId, server::ClassicProgramId, parser.isSet(registerOption));
        print(stderr, QString::fromUtf8("Sirviendo %1 sobre %2.").arg(server::ClassicProgramId, config.describe()));

        const int signal = waitForStop();
        print(stderr, QString::fromUtf8("Señal %1 recibida; cerrando conexiones.").arg(signal));
        // A liquidation under way commits what it has and answers; then the connections close.
        service.requestStop();
        listener.stop();
        return 0;
    } catch (const std::exception &e) {
        // Refused option values end here as well as failures to open the database or to listen.
        // `--listen 8080`, for instance, has no colon, so splitListen() returns false and its
        // message is printed behind the program's name.
        print(stderr, QString::fromUtf8("qnmactva-server: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}
