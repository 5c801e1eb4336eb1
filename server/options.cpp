#include "server/options.h"

#include "server/settingsfile.h"

#include "platform/rtl/exception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <limits>
#include <vector>

namespace server {

namespace {

// Below this a login's own frames would not pass.
constexpr qint64 kMinFrameOption = 4096;

// One option: what the parser knows of it and how its value goes into the command line. A switch
// gets an empty value. A value out of range throws rtl::Exception with the refusal. An option that
// names a one-off action (seeding, listing, checking) is not a setting of the file.
struct OptionRow {
    QCommandLineOption option;
    std::function<void(CommandLine &, const QString &value)> apply;
    bool commandLineOnly = false;
};

// "HOST:PORT" into its parts, the brackets of an IPv6 address taken off; the port may be any
// number a TCP port can be, 0 included. The host may come out empty.
bool splitAddress(const QString &text, QString &host, quint16 &port)
{
    const int colon = text.lastIndexOf(':');
    if (colon < 0)
        return false;
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    port = static_cast<quint16>(value);
    return ok && value <= 65535;
}

bool splitListen(const QString &text, QString &host, quint16 &port)
{
    return text.lastIndexOf(':') > 0 && splitAddress(text, host, port);
}

// "ADDRESS:PORT", ":PORT" or "PORT"; without an address, loopback.
bool splitMetrics(const QString &text, QString &host, quint16 &port)
{
    bool ok = false;
    const uint alone = text.toUInt(&ok);
    if (ok) {
        host = "127.0.0.1";
        port = static_cast<quint16>(alone);
        return alone <= 65535;
    }
    if (!splitAddress(text, host, port))
        return false;
    if (text.lastIndexOf(':') == 0)
        host = "127.0.0.1";
    return !host.isEmpty();
}

// Where a number option's value goes.
using NumberTarget = std::function<void(CommandLine &, int)>;

template <class T>
NumberTarget into(T CommandLine::*field)
{
    return [field](CommandLine &line, int value) { line.*field = value; };
}

template <class Part, class T>
NumberTarget into(Part CommandLine::*part, T Part::*field)
{
    return [part, field](CommandLine &line, int value) { (line.*part).*field = value; };
}

// An option whose value is a whole number from low to high. Any other value is refused with
// "La opción --NAME espera EXPECTS entre LOW y HIGH."; a number in range goes into its field times
// scale (1000 keeps seconds as milliseconds).
struct NumberOption {
    const char *name;
    QString help;
    const char *unit; // the value's name in the help: SEGUNDOS, MS, N, BYTES
    int low;
    int high;
    NumberTarget target;
    int scale = 1;
    const char *expects = "un número entero";
    bool commandLineOnly = false;
};

OptionRow numberRow(const NumberOption &number)
{
    return {QCommandLineOption(number.name, number.help, number.unit),
            [number](CommandLine &line, const QString &text) {
                bool ok = false;
                const int value = text.toInt(&ok);
                if (!ok || value < number.low || value > number.high)
                    throw rtl::Exception(QString::fromUtf8("La opción --%1 espera %2 entre %3 y %4.")
                                             .arg(QString::fromUtf8(number.name), QString::fromUtf8(number.expects))
                                             .arg(number.low)
                                             .arg(number.high));
                number.target(line, value * number.scale);
            },
            number.commandLineOnly};
}

std::vector<OptionRow> optionTable()
{
    return {
        {QCommandLineOption("listen", QString::fromUtf8("Dirección y puerto (0: uno libre)."), "HOST:PORT"),
         [](CommandLine &line, const QString &value) {
             if (!splitListen(value, line.listener.host, line.listener.port))
                 throw rtl::Exception("La opción --listen espera HOST:PUERTO, por ejemplo 127.0.0.1:0.");
             line.listen = true;
         }},
        {QCommandLineOption("db", QString::fromUtf8("Archivo SQLite."), "PATH"),
         [](CommandLine &line, const QString &value) { line.dbPath = value; }},
        {QCommandLineOption("db-url", QString::fromUtf8("postgresql://usuario@servidor:puerto/base"), "URL"),
         [](CommandLine &line, const QString &value) { line.dbUrl = value; }},
        {QCommandLineOption("seed-demo", QString::fromUtf8("Crea los datos de demostración.")),
         [](CommandLine &line, const QString &) { line.seedDemo = true; }, true},
        {QCommandLineOption("init-schema", QString::fromUtf8("Crea las tablas de la base de datos (como dueño de la "
                                                             "base) y termina, salvo con --listen.")),
         [](CommandLine &line, const QString &) { line.initSchema = true; }, true},
        {QCommandLineOption("upgrade-schema", QString::fromUtf8("Lleva el esquema de la base de datos a la versión de "
                                                                "este servidor (como dueño de la base) y termina, "
                                                                "salvo con --listen.")),
         [](CommandLine &line, const QString &) { line.upgradeSchema = true; }, true},
        numberRow({"lock-timeout",
                   QString::fromUtf8("Segundos que una instrucción espera un bloqueo de otra sesión antes de "
                                     "fallar (por omisión 30)."),
                   "SEGUNDOS", 1, 3600, into(&CommandLine::lockTimeoutSeconds)}),
        numberRow({"read-timeout",
                   QString::fromUtf8("Segundos que puede durar una consulta de un cliente en PostgreSQL "
                                     "(por omisión 300)."),
                   "SEGUNDOS", 1, 24 * 3600, into(&CommandLine::readTimeoutSeconds)}),
        {QCommandLineOption("settings", QString::fromUtf8("Archivo de configuración local."), "FILE"),
         [](CommandLine &line, const QString &value) { line.settingsPath = value; }, true},
        {QCommandLineOption("register", QString::fromUtf8("Inscribe el servidor en el registro de objetos.")),
         [](CommandLine &line, const QString &) { line.registerServer = true; }},
        {QCommandLineOption("tls-cert", QString::fromUtf8("Certificado PEM para TLS."), "FILE"),
         [](CommandLine &line, const QString &value) { line.listener.certificateFile = value; }},
        {QCommandLineOption("tls-key", QString::fromUtf8("Clave privada PEM para TLS."), "FILE"),
         [](CommandLine &line, const QString &value) { line.listener.privateKeyFile = value; }},
        {QCommandLineOption("bridge", QString::fromUtf8("Edición .NET: puente local hacia el servidor clásico.")),
         [](CommandLine &line, const QString &) { line.bridge = true; }, true},
        numberRow({"record-pause", QString::fromUtf8("Demostraciones: pausa tras cada encargo liquidado."), "MS", 0, 60'000,
                   into(&CommandLine::recordPauseMs), 1, "milisegundos"}),
        numberRow({"max-connections",
                   QString::fromUtf8("Conexiones atendidas a la vez (1 a 100000; por omisión %1).")
                       .arg(remote::kDefaultMaxConnections),
                   "N", 1, 100'000, into(&CommandLine::listener, &remote::ServerOptions::maxConnections)}),
        numberRow({"idle-timeout",
                   QString::fromUtf8("Segundos sin peticiones tras los que se cierra una conexión (por omisión %1).")
                       .arg(remote::kDefaultIdleTimeoutMs / 1000),
                   "SEGUNDOS", 1, 7 * 24 * 3600, into(&CommandLine::listener, &remote::ServerOptions::idleTimeoutMs), 1000}),
        numberRow({"hello-timeout",
                   QString::fromUtf8("Segundos para que una conexión nueva se active (por omisión %1).")
                       .arg(remote::kDefaultHelloTimeoutMs / 1000),
                   "SEGUNDOS", 1, 3600, into(&CommandLine::listener, &remote::ServerOptions::helloTimeoutMs), 1000}),
        numberRow({"write-timeout",
                   QString::fromUtf8("Segundos que se espera a un cliente que no lee su respuesta antes de "
                                     "cerrarle la conexión (por omisión %1).")
                       .arg(remote::kDefaultWriteTimeoutMs / 1000),
                   "SEGUNDOS", 1, 3600, into(&CommandLine::listener, &remote::ServerOptions::writeTimeoutMs), 1000}),
        numberRow({"login-timeout",
                   QString::fromUtf8("Segundos desde que se abre una conexión para que inicie sesión, envíe lo que "
                                     "envíe; después se cierra (por omisión %1).")
                       .arg(remote::kDefaultLoginTimeoutMs / 1000),
                   "SEGUNDOS", 1, 3600, into(&CommandLine::listener, &remote::ServerOptions::loginTimeoutMs), 1000}),
        numberRow({"prelogin-per-address",
                   QString::fromUtf8("Conexiones sin sesión iniciada que se admiten desde una misma dirección "
                                     "(1 a 100000; por omisión %1).")
                       .arg(remote::kDefaultPreLoginPerAddress),
                   "N", 1, 100'000, into(&CommandLine::listener, &remote::ServerOptions::preLoginPerAddress)}),
        numberRow({"prelogin-rate",
                   QString::fromUtf8("Peticiones por segundo que se atienden a una conexión sin sesión iniciada, "
                                     "tras las %1 primeras (0 a 100000, 0 sin límite; por omisión %2).")
                       .arg(remote::kPreLoginRequestBurst)
                       .arg(remote::kDefaultPreLoginRequestsPerSecond),
                   "N", 0, 100'000, into(&CommandLine::listener, &remote::ServerOptions::preLoginRequestsPerSecond)}),
        numberRow({"session-slots",
                   QString::fromUtf8("Conexiones reservadas a sesiones iniciadas, que las conexiones sin sesión "
                                     "nunca ocupan (por omisión la cuarta parte de --max-connections)."),
                   "N", 0, 100'000, into(&CommandLine::listener, &remote::ServerOptions::sessionSlots)}),
        numberRow({"reply-budget",
                   QString::fromUtf8("Bytes de respuestas en preparación o por enviar, entre todas las conexiones "
                                     "(65536 a %1; por omisión %2); pasado el límite una consulta espera su "
                                     "turno o se rechaza.")
                       .arg(std::numeric_limits<int>::max())
                       .arg(remote::kDefaultReplyBudgetBytes),
                   "BYTES", 65'536, std::numeric_limits<int>::max(),
                   into(&CommandLine::listener, &remote::ServerOptions::replyBudgetBytes)}),
        numberRow({"refusal-log-interval",
                   QString::fromUtf8("Segundos en los que cada clase de rechazo se anota una vez por dirección, "
                                     "con una línea de resumen al final (por omisión %1).")
                       .arg(remote::ServerOptions{}.refusalLogIntervalMs / 1000),
                   "SEGUNDOS", 1, 3600, into(&CommandLine::listener, &remote::ServerOptions::refusalLogIntervalMs), 1000}),
        numberRow({"login-delay",
                   QString::fromUtf8("Milisegundos de espera tras la primera clave equivocada de un usuario desde "
                                     "una dirección; se duplica con cada una más (por omisión 500)."),
                   "MS", 1, 600'000, into(&CommandLine::throttle, &LoginThrottle::Settings::firstDelayMs)}),
        numberRow({"login-max-delay",
                   QString::fromUtf8("Mayor espera tras claves equivocadas, en milisegundos (por omisión 30000)."), "MS", 1,
                   3'600'000, into(&CommandLine::throttle, &LoginThrottle::Settings::maxDelayMs)}),
        numberRow({"login-name-threshold",
                   QString::fromUtf8("Claves equivocadas de un mismo usuario, desde cualquier dirección, tras las "
                                     "que también se demora el nombre, salvo desde las direcciones donde inició "
                                     "sesión en los últimos 30 días (por omisión 20)."),
                   "N", 1, 1'000'000, into(&CommandLine::throttle, &LoginThrottle::Settings::nameThreshold)}),
        {QCommandLineOption("log-file",
                            QString::fromUtf8("Archivo del registro de sucesos; sin esta opción van a la salida de errores "
                                              "(al diario del sistema cuando corre como servicio)."),
                            "FILE"),
         [](CommandLine &line, const QString &value) { line.logFile = value; }},
        numberRow({"log-max-size",
                   QString::fromUtf8("Con --log-file: tamaño en bytes a partir del cual el registro sigue en un "
                                     "archivo nuevo (1024 a %1; por omisión 10485760).")
                       .arg(std::numeric_limits<int>::max()),
                   "BYTES", 1024, std::numeric_limits<int>::max(), into(&CommandLine::logMaxBytes)}),
        numberRow({"log-files",
                   QString::fromUtf8("Con --log-file: archivos anteriores que se conservan (0 a 100; por omisión 5)."), "N",
                   0, 100, into(&CommandLine::logFiles)}),
        numberRow({"max-frame",
                   QString::fromUtf8("Mayor trama que el servidor lee o envía, en bytes (%1 a %2; por "
                                     "omisión %3); las respuestas mayores van por partes.")
                       .arg(kMinFrameOption)
                       .arg(remote::kMaxFrameSizeCeiling)
                       .arg(remote::kDefaultMaxFrameSize),
                   "BYTES", int(kMinFrameOption), int(remote::kMaxFrameSizeCeiling),
                   into(&CommandLine::listener, &remote::ServerOptions::maxFrameSize)}),
        numberRow({"assignments", QString::fromUtf8("Con --seed-demo: encargos de la selección de la empresa 1."), "N", 1,
                   MaxDemoAssignments, into(&CommandLine::demo, &DemoOptions::selectedAssignments), 1,
                   "un número de encargos", true}),
        {QCommandLineOption("demo-month", QString::fromUtf8("Con --seed-demo: mes del periodo de los datos."), "AAAA-MM"),
         [](CommandLine &line, const QString &value) {
             line.demo.month = QDate::fromString(value + "-01", "yyyy-MM-dd");
             if (!line.demo.month.isValid() || line.demo.month.year() < 1900 || line.demo.month.year() > 9000)
                 throw rtl::Exception("La opción --demo-month espera un mes como AAAA-MM, por ejemplo 2024-05.");
         },
         true},
        {QCommandLineOption("metrics",
                            QString::fromUtf8("Sirve /healthz y /metrics (Prometheus) en DIRECCIÓN:PUERTO; con solo "
                                              "el puerto, en 127.0.0.1. Apagado por omisión."),
                            "DIRECCIÓN:PUERTO"),
         [](CommandLine &line, const QString &value) {
             if (!splitMetrics(value, line.metricsHost, line.metricsPort))
                 throw rtl::Exception(QString::fromUtf8("La opción --metrics espera DIRECCIÓN:PUERTO o PUERTO, por ejemplo "
                                                        "127.0.0.1:9464."));
             line.metrics = true;
         }},
        {QCommandLineOption("check-config",
                            QString::fromUtf8("Revisa el archivo de configuración (--settings) y dice qué está mal.")),
         [](CommandLine &, const QString &) {}, true},
        {QCommandLineOption("runs", QString::fromUtf8("Lista las ejecuciones recientes (GN_RGPRO) y termina; con "
                                                      "--proceso y --empresa, una con sus errores.")),
         [](CommandLine &line, const QString &) { line.listRuns = true; }, true},
        numberRow({"empresa", QString::fromUtf8("Con --runs: solo las ejecuciones de la empresa N."), "N", 1, 32767,
                   into(&CommandLine::runs, &RunsQuery::company), 1, "un número de empresa", true}),
        {QCommandLineOption("desde", QString::fromUtf8("Con --runs: solo las iniciadas desde la fecha (AAAA-MM-DD)."),
                            "FECHA"),
         [](CommandLine &line, const QString &value) {
             line.runs.since = QDate::fromString(value, "yyyy-MM-dd");
             if (!line.runs.since.isValid())
                 throw rtl::Exception("La opción --desde espera una fecha AAAA-MM-DD, por ejemplo 2024-05-01.");
         },
         true},
        numberRow({"proceso", QString::fromUtf8("Con --runs y --empresa: muestra esa ejecución y sus errores."), "N", 1,
                   std::numeric_limits<int>::max(), into(&CommandLine::runs, &RunsQuery::process), 1, "un número entero",
                   true}),
    };
}

// Qt's help text with its English headings in Spanish.
QString spanishHelp(QString text)
{
    text.replace("Usage:", "Uso:");
    text.replace("[options]", "[opciones]");
    text.replace("Options:", "Opciones:");
    return text;
}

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

using IsSet = std::function<bool(const QString &name)>;

// The rules between options, checked before their values; isSet answers for the command line and
// the settings file together.
void checkCombinations(const IsSet &isSet)
{
    if (isSet("db") && isSet("db-url"))
        throw rtl::Exception("Use --db o --db-url, no ambos.");
    if (isSet("tls-cert") != isSet("tls-key"))
        throw rtl::Exception("TLS necesita --tls-cert y --tls-key juntos.");
    if ((isSet("assignments") || isSet("demo-month")) && !isSet("seed-demo"))
        throw rtl::Exception("Las opciones --assignments y --demo-month solo valen con --seed-demo.");
    if (isSet("bridge")) {
        for (const char *databaseOption : {"db", "db-url", "seed-demo", "settings", "record-pause", "assignments",
                                           "demo-month", "init-schema", "upgrade-schema", "lock-timeout", "read-timeout"})
            if (isSet(databaseOption))
                throw rtl::Exception("La opción --bridge no usa base de datos: quite --db, --db-url, --seed-demo, "
                                     "--assignments, --demo-month, --settings, --record-pause, --init-schema, "
                                     "--upgrade-schema, --lock-timeout y --read-timeout.");
    }
    if ((isSet("log-max-size") || isSet("log-files")) && !isSet("log-file"))
        throw rtl::Exception("Las opciones --log-max-size y --log-files solo valen con --log-file.");
    if ((isSet("empresa") || isSet("desde") || isSet("proceso")) && !isSet("runs"))
        throw rtl::Exception("Las opciones --empresa, --desde y --proceso solo valen con --runs.");
    if (isSet("proceso") && !isSet("empresa"))
        throw rtl::Exception("La opción --proceso necesita --empresa: el número de proceso es de una empresa.");
}

// --runs only reads the database: options that serve or seed do not go with it on the command line
// (the settings file's address and the like are what the service uses, and are left aside).
void checkRunsAlone(const QCommandLineParser &parser)
{
    if (!parser.isSet("runs"))
        return;
    for (const char *serving : {"listen", "seed-demo", "bridge", "register", "metrics"})
        if (parser.isSet(serving))
            throw rtl::Exception(QString::fromUtf8("La opción --runs solo consulta la base: quite --%1.").arg(serving));
}

// Options that replace each other: one of a group on the command line sets aside the whole group
// in the settings file.
const QList<QStringList> &replacingGroups()
{
    static const QList<QStringList> groups{{"db", "db-url"}, {"tls-cert", "tls-key"}};
    return groups;
}

const OptionRow *findRow(const std::vector<OptionRow> &table, const QString &name)
{
    for (const OptionRow &row : table)
        if (row.option.names().contains(name))
            return &row;
    return nullptr;
}

std::optional<bool> switchValue(const QString &value)
{
    static const QStringList yes{"1", "true", "yes", QString::fromUtf8("sí"), "si"};
    static const QStringList no{"0", "false", "no"};
    if (yes.contains(value, Qt::CaseInsensitive))
        return true;
    if (no.contains(value, Qt::CaseInsensitive))
        return false;
    return std::nullopt;
}

// What the settings file holds for the server, checked key by key: every problem is one Spanish
// sentence beginning with its line. values: the valid settings (a switch set to "no" is left out).
struct FileSettings {
    QMap<QString, QString> values;
    QStringList problems;
    QString modeWarning; // the file may be read by others than its owner
    bool exists = false;
};

const QStringList &demoKeys()
{
    static const QStringList keys{"Usuario", "Clave", "Empresa", "Programa"};
    return keys;
}

FileSettings readFileSettings(const QString &path, const std::vector<OptionRow> &table)
{
    FileSettings file;
    const QFileInfo info(path);
    file.exists = info.exists();
    if (!file.exists)
        return file;
    SettingsText text;
    try {
        text = readSettingsText(path);
    } catch (const std::exception &e) {
        file.problems << QString::fromUtf8(e.what());
        return file;
    }
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && (status.st_mode & 077) != 0)
        file.modeWarning = QString::fromUtf8("el archivo %1 tiene permisos %2: otros usuarios pueden leer los "
                                             "ajustes y las claves que guarda. Déjelo solo para su dueño con "
                                             "«chmod 600 %1».")
                               .arg(path)
                               .arg(status.st_mode & 0777, 4, 8, QChar('0'));
    // The problems in the order of their lines.
    QMultiMap<int, QString> byLine;
    for (const int line : text.unreadableLines)
        byLine.insert(line, QString::fromUtf8("línea %1: no es «clave=valor», «[sección]» ni un comentario.").arg(line));
    QMap<QString, int> seen;
    for (const SettingsEntry &entry : text.entries) {
        const auto problem = [&](const QString &what) {
            byLine.insert(entry.line, QString::fromUtf8("línea %1: ").arg(entry.line) + what);
        };
        if (entry.section.compare(QLatin1String(DemoSection), Qt::CaseInsensitive) == 0) {
            if (!demoKeys().contains(entry.key, Qt::CaseInsensitive))
                problem(
                    QString::fromUtf8("clave desconocida «%1» en [Demo] (valen %2).").arg(entry.key, demoKeys().join(", ")));
            else if (entry.key.compare("Empresa", Qt::CaseInsensitive) == 0 && entry.value.toInt() <= 0)
                problem(QString::fromUtf8("Empresa de [Demo] espera un número de empresa, no «%1».").arg(entry.value));
            continue;
        }
        if (entry.section != QLatin1String(ServerSection)) {
            problem(entry.section.isEmpty()
                        ? QString::fromUtf8("«%1» está fuera de toda sección; los ajustes del servidor van en [%2].")
                              .arg(entry.key, ServerSection)
                        : QString::fromUtf8("sección desconocida [%1] (valen [%2] y [%3]).")
                              .arg(entry.section, ServerSection, DemoSection));
            continue;
        }
        const OptionRow *row = findRow(table, entry.key);
        if (!row || entry.key == "h" || entry.key == "v") {
            problem(QString::fromUtf8("clave desconocida «%1» en [%2]; las claves son las opciones del programa sin "
                                      "sus guiones (qnmactva-server --help).")
                        .arg(entry.key, ServerSection));
            continue;
        }
        if (row->commandLineOnly) {
            problem(
                QString::fromUtf8("«%1» es una orden de una vez: solo vale en la línea de órdenes (--%1).").arg(entry.key));
            continue;
        }
        if (seen.contains(entry.key)) {
            problem(QString::fromUtf8("«%1» ya se dio en la línea %2.").arg(entry.key).arg(seen.value(entry.key)));
            continue;
        }
        seen.insert(entry.key, entry.line);
        QString value = entry.value;
        if (row->option.valueName().isEmpty()) {
            const std::optional<bool> on = switchValue(entry.value);
            if (!on) {
                problem(QString::fromUtf8("«%1» espera sí o no, no «%2».").arg(entry.key, entry.value));
                continue;
            }
            if (!*on)
                continue;
            value.clear();
        } else if (value.isEmpty()) {
            problem(QString::fromUtf8("«%1» no tiene valor.").arg(entry.key));
            continue;
        }
        try {
            CommandLine scratch;
            row->apply(scratch, value);
            file.values.insert(entry.key, value);
        } catch (const std::exception &e) {
            problem(QString::fromUtf8(e.what()));
        }
    }
    for (auto problem = byLine.cbegin(); problem != byLine.cend(); ++problem)
        file.problems << problem.value();
    try {
        checkCombinations([&](const QString &name) { return file.values.contains(name); });
    } catch (const std::exception &e) {
        file.problems << QString::fromUtf8("[%1]: %2").arg(ServerSection, QString::fromUtf8(e.what()));
    }
    return file;
}

// --check-config's report and status.
void reportSettings(ParsedCommandLine &parsed, const QString &path, const FileSettings &file)
{
    QStringList problems = file.problems;
    if (!file.modeWarning.isEmpty())
        problems.prepend(file.modeWarning.left(1).toUpper() + file.modeWarning.mid(1));
    if (!file.exists) {
        parsed.text = QString::fromUtf8("El archivo de configuración %1 no existe.").arg(path);
        parsed.exitCode = 2;
    } else if (problems.isEmpty()) {
        parsed.text = QString::fromUtf8("La configuración de %1 es correcta (%2 ajustes en [%3]).")
                          .arg(path)
                          .arg(file.values.size())
                          .arg(ServerSection);
    } else {
        parsed.text = QString::fromUtf8("El archivo de configuración %1 tiene %2:\n  %3")
                          .arg(path,
                               problems.size() == 1 ? QString::fromUtf8("un problema")
                                                    : QString::fromUtf8("%1 problemas").arg(problems.size()),
                               problems.join("\n  "));
        parsed.exitCode = 1;
    }
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    using Action = ParsedCommandLine::Action;
    ParsedCommandLine parsed;
    const std::vector<OptionRow> table = optionTable();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8("Servidor de aplicaciones del proceso QNmActva."));
    // Spanish help and version options instead of Qt's English ones.
    const QCommandLineOption help({"h", "help"}, QString::fromUtf8("Muestra esta ayuda y termina."));
    const QCommandLineOption version({"v", "version"}, QString::fromUtf8("Muestra la versión del programa y termina."));
    parser.addOption(help);
    parser.addOption(version);
    for (const OptionRow &row : table)
        parser.addOption(row.option);

    if (!parser.parse(arguments)) {
        parsed.action = Action::Refuse;
        parsed.text = QString::fromUtf8("qnmactva-server: %1\nUse --help para ver las opciones.")
                          .arg(spanishParseError(parser.errorText()));
        return parsed;
    }
    if (parser.isSet(help)) {
        parsed.action = Action::Help;
        parsed.text = spanishHelp(parser.helpText());
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.action = Action::Version;
        parsed.text = QString("qnmactva-server %1").arg(QCoreApplication::applicationVersion());
        return parsed;
    }

    const QString settingsPath = parser.isSet("settings") ? parser.value("settings") : defaultSettingsPath();
    if (parser.isSet("check-config")) {
        parsed.action = Action::CheckConfig;
        reportSettings(parsed, settingsPath, readFileSettings(settingsPath, table));
        return parsed;
    }
    try {
        // The .NET edition has no settings file; the classic one reads its [Servidor] section.
        FileSettings file;
        if (!parser.isSet("bridge")) {
            file = readFileSettings(settingsPath, table);
            if (!file.problems.isEmpty())
                throw rtl::Exception(QString::fromUtf8("el archivo de configuración %1 no vale: %2 (qnmactva-server "
                                                       "--check-config --settings %1 lo revisa entero).")
                                         .arg(settingsPath, file.problems.constFirst()));
            if (!file.modeWarning.isEmpty())
                parsed.warnings << QString::fromUtf8("qnmactva-server: aviso: ") + file.modeWarning;
            for (const QStringList &group : replacingGroups())
                if (std::any_of(group.begin(), group.end(), [&](const QString &name) { return parser.isSet(name); }))
                    for (const QString &name : group)
                        file.values.remove(name);
        }
        checkCombinations([&](const QString &name) { return parser.isSet(name) || file.values.contains(name); });
        checkRunsAlone(parser);
        parsed.options.settingsPath = settingsPath;
        for (auto setting = file.values.cbegin(); setting != file.values.cend(); ++setting)
            if (!parser.isSet(setting.key()))
                findRow(table, setting.key())->apply(parsed.options, setting.value());
        for (const OptionRow &row : table)
            if (parser.isSet(row.option))
                row.apply(parsed.options, row.option.valueName().isEmpty() ? QString() : parser.value(row.option));
        // An address in the file is where the service listens; only --listen on the command line
        // turns a --seed-demo into seeding and serving.
        parsed.options.listen = parser.isSet("listen");
    } catch (const std::exception &e) {
        parsed.action = Action::Refuse;
        parsed.text = QString::fromUtf8("qnmactva-server: ") + QString::fromUtf8(e.what());
    }
    return parsed;
}

} // namespace server
