#include "server/options.h"

#include "server/settingsfile.h"

#include "platform/rtl/exception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>

#include <functional>
#include <vector>

namespace server {

namespace {

// Below this a login's own frames would not pass.
constexpr qint64 kMinFrameOption = 4096;

// One option: what the parser knows of it and how its value goes into the command line. A switch
// gets an empty value. A value out of range throws rtl::Exception with the refusal.
struct OptionRow {
    QCommandLineOption option;
    std::function<void(CommandLine &, const QString &value)> apply;
};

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
    port = static_cast<quint16>(value);
    return ok && value <= 65535;
}

int wholeNumber(const QString &name, const QString &value, int low, int high)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < low || number > high)
        throw rtl::Exception(
            QString::fromUtf8("La opción --%1 espera un número entero entre %2 y %3.").arg(name).arg(low).arg(high));
    return number;
}

// A whole number of seconds into a field of milliseconds.
OptionRow secondsOption(const QString &name, const QString &help, int defaultMs, int highSeconds,
                        int remote::ServerOptions::*field)
{
    return {QCommandLineOption(name, help.arg(defaultMs / 1000), "SEGUNDOS"),
            [name, highSeconds, field](CommandLine &line, const QString &value) {
                line.listener.*field = wholeNumber(name, value, 1, highSeconds) * 1000;
            }};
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
         [](CommandLine &line, const QString &) { line.seedDemo = true; }},
        {QCommandLineOption("init-schema", QString::fromUtf8("Crea las tablas de la base de datos (como dueño de la "
                                                             "base) y termina, salvo con --listen.")),
         [](CommandLine &line, const QString &) { line.initSchema = true; }},
        {QCommandLineOption("upgrade-schema", QString::fromUtf8("Lleva el esquema de la base de datos a la versión de "
                                                                "este servidor (como dueño de la base) y termina, "
                                                                "salvo con --listen.")),
         [](CommandLine &line, const QString &) { line.upgradeSchema = true; }},
        {QCommandLineOption("lock-timeout",
                            QString::fromUtf8("Segundos que una instrucción espera un bloqueo de otra sesión antes de "
                                              "fallar (por omisión 30)."),
                            "SEGUNDOS"),
         [](CommandLine &line, const QString &value) {
             line.lockTimeoutSeconds = wholeNumber("lock-timeout", value, 1, 3600);
         }},
        {QCommandLineOption("read-timeout",
                            QString::fromUtf8("Segundos que puede durar una consulta de un cliente en PostgreSQL "
                                              "(por omisión 300)."),
                            "SEGUNDOS"),
         [](CommandLine &line, const QString &value) {
             line.readTimeoutSeconds = wholeNumber("read-timeout", value, 1, 24 * 3600);
         }},
        {QCommandLineOption("settings", QString::fromUtf8("Archivo de configuración local."), "FILE"),
         [](CommandLine &line, const QString &value) { line.settingsPath = value; }},
        {QCommandLineOption("register", QString::fromUtf8("Inscribe el servidor en el registro de objetos.")),
         [](CommandLine &line, const QString &) { line.registerServer = true; }},
        {QCommandLineOption("tls-cert", QString::fromUtf8("Certificado PEM para TLS."), "FILE"),
         [](CommandLine &line, const QString &value) { line.listener.certificateFile = value; }},
        {QCommandLineOption("tls-key", QString::fromUtf8("Clave privada PEM para TLS."), "FILE"),
         [](CommandLine &line, const QString &value) { line.listener.privateKeyFile = value; }},
        {QCommandLineOption("bridge", QString::fromUtf8("Edición .NET: puente local hacia el servidor clásico.")),
         [](CommandLine &line, const QString &) { line.bridge = true; }},
        {QCommandLineOption("record-pause", QString::fromUtf8("Demostraciones: pausa tras cada encargo liquidado."),
                            "MS"),
         [](CommandLine &line, const QString &value) {
             bool ok = false;
             line.recordPauseMs = value.toInt(&ok);
             if (!ok || line.recordPauseMs < 0 || line.recordPauseMs > 60'000)
                 throw rtl::Exception("La opción --record-pause espera milisegundos entre 0 y 60000.");
         }},
        {QCommandLineOption("max-connections",
                            QString::fromUtf8("Conexiones atendidas a la vez (1 a 100000; por omisión %1).")
                                .arg(remote::kDefaultMaxConnections),
                            "N"),
         [](CommandLine &line, const QString &value) {
             line.listener.maxConnections = wholeNumber("max-connections", value, 1, 100'000);
         }},
        secondsOption("idle-timeout",
                      QString::fromUtf8("Segundos sin peticiones tras los que se cierra una conexión (por omisión %1)."),
                      remote::kDefaultIdleTimeoutMs, 7 * 24 * 3600, &remote::ServerOptions::idleTimeoutMs),
        secondsOption("hello-timeout", QString::fromUtf8("Segundos para que una conexión nueva se active (por omisión %1)."),
                      remote::kDefaultHelloTimeoutMs, 3600, &remote::ServerOptions::helloTimeoutMs),
        secondsOption("write-timeout",
                      QString::fromUtf8("Segundos que se espera a un cliente que no lee su respuesta antes de "
                                        "cerrarle la conexión (por omisión %1)."),
                      remote::kDefaultWriteTimeoutMs, 3600, &remote::ServerOptions::writeTimeoutMs),
        {QCommandLineOption("max-frame",
                            QString::fromUtf8("Mayor trama que el servidor lee o envía, en bytes (%1 a %2; por "
                                              "omisión %3); las respuestas mayores van por partes.")
                                .arg(kMinFrameOption)
                                .arg(remote::kMaxFrameSizeCeiling)
                                .arg(remote::kDefaultMaxFrameSize),
                            "BYTES"),
         [](CommandLine &line, const QString &value) {
             line.listener.maxFrameSize =
                 wholeNumber("max-frame", value, int(kMinFrameOption), int(remote::kMaxFrameSizeCeiling));
         }},
        {QCommandLineOption("assignments", QString::fromUtf8("Con --seed-demo: encargos de la selección de la empresa 1."),
                            "N"),
         [](CommandLine &line, const QString &value) {
             bool ok = false;
             line.demo.selectedAssignments = value.toInt(&ok);
             if (!ok || line.demo.selectedAssignments < 1 || line.demo.selectedAssignments > MaxDemoAssignments)
                 throw rtl::Exception(QString::fromUtf8("La opción --assignments espera un número de encargos entre 1 y %1.")
                                          .arg(MaxDemoAssignments));
         }},
        {QCommandLineOption("demo-month", QString::fromUtf8("Con --seed-demo: mes del periodo de los datos."), "AAAA-MM"),
         [](CommandLine &line, const QString &value) {
             line.demo.month = QDate::fromString(value + "-01", "yyyy-MM-dd");
             if (!line.demo.month.isValid() || line.demo.month.year() < 1900 || line.demo.month.year() > 9000)
                 throw rtl::Exception("La opción --demo-month espera un mes como AAAA-MM, por ejemplo 2024-05.");
         }},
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

// The rules between options, checked before their values.
void checkCombinations(const QCommandLineParser &parser)
{
    if (parser.isSet("db") && parser.isSet("db-url"))
        throw rtl::Exception("Use --db o --db-url, no ambos.");
    if (parser.isSet("tls-cert") != parser.isSet("tls-key"))
        throw rtl::Exception("TLS necesita --tls-cert y --tls-key juntos.");
    if ((parser.isSet("assignments") || parser.isSet("demo-month")) && !parser.isSet("seed-demo"))
        throw rtl::Exception("Las opciones --assignments y --demo-month solo valen con --seed-demo.");
    if (parser.isSet("bridge")) {
        for (const char *databaseOption : {"db", "db-url", "seed-demo", "settings", "record-pause", "assignments",
                                           "demo-month", "init-schema", "upgrade-schema", "lock-timeout", "read-timeout"})
            if (parser.isSet(databaseOption))
                throw rtl::Exception("La opción --bridge no usa base de datos: quite --db, --db-url, --seed-demo, "
                                     "--assignments, --demo-month, --settings, --record-pause, --init-schema, "
                                     "--upgrade-schema, --lock-timeout y --read-timeout.");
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

    try {
        checkCombinations(parser);
        parsed.options.settingsPath = defaultSettingsPath();
        for (const OptionRow &row : table)
            if (parser.isSet(row.option))
                row.apply(parsed.options, row.option.valueName().isEmpty() ? QString() : parser.value(row.option));
    } catch (const std::exception &e) {
        parsed.action = Action::Refuse;
        parsed.text = QString::fromUtf8("qnmactva-server: ") + QString::fromUtf8(e.what());
    }
    return parsed;
}

} // namespace server
