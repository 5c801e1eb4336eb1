#include "hostapp/options.h"

#include "hostapp/scriptrunner.h"

#include "platform/rtl/formatters.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// The password file: the password on its first line; the later lines (blank ones skipped) answer
// the scripted mode's prompts after a refused login.
bool readPasswordFile(const QString &path, QString &password, QStringList &answers)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    password = QString::fromUtf8(file.readLine()).remove(u'\r').remove(u'\n');
    // Bounded: a few retries are all a script needs.
    constexpr int MaxAnswers = 16;
    while (!file.atEnd() && answers.size() < MaxAnswers) {
        const QString line = QString::fromUtf8(file.readLine(4096)).remove(u'\r').remove(u'\n');
        if (!line.isEmpty())
            answers << line;
    }
    return true;
}

QStringList readScript(const QString &path, bool &ok)
{
    QFile file;
    ok = path == u"-" ? file.open(stdin, QIODevice::ReadOnly | QIODevice::Text)
                      : (file.setFileName(path), file.open(QIODevice::ReadOnly | QIODevice::Text));
    return ok ? QString::fromUtf8(file.readAll()).split(u'\n') : QStringList();
}

const QCommandLineOption moduleOption("module", "Módulo de proceso (libCNmActva.so).", "ARCHIVO");
const QCommandLineOption userOption("user", "Usuario.", "USUARIO");
const QCommandLineOption passwordOption("password", "Clave (visible para otros procesos: prefiera --password-file).",
                                        "CLAVE");
const QCommandLineOption passwordFileOption("password-file", "Archivo cuya primera línea es la clave.", "ARCHIVO");
const QCommandLineOption loginFileOption("login-file", "Archivo con la sección [Demo] (Usuario, Clave, Empresa).",
                                         "ARCHIVO");
const QCommandLineOption serverOption("server", "Servidor de aplicaciones: equipo, o equipo:puerto.", "SERVIDOR");
const QCommandLineOption protocolOption("protocol", "Protocolo de la conexión (DCOM).", "PROTOCOLO", "DCOM");
const QCommandLineOption aliasOption("alias", "Alias de la conexión.", "ALIAS", "QANTOR");
const QCommandLineOption companyOption("company", "Empresa.", "N");
const QCommandLineOption extraOption("extra", "Parámetro adicional del proceso.", "TEXTO");
const QCommandLineOption versionDateOption("version-date", "Versión y fecha del cliente (\"versión;fecha\").", "TEXTO");
const QCommandLineOption openOption("open", "Abre la opción del proceso al iniciar.");
const QCommandLineOption scriptOption("script", "Ejecuta las órdenes del archivo (- para la entrada).", "ARCHIVO");
const QCommandLineOption doOption("do", "Ejecuta una orden (se puede repetir; después de --script).", "ORDEN");

// The login: the file first, then the options over it. Empty when it could be read, else the refusal.
QString readLogin(const QCommandLineParser &parser, HostCommandLine &line)
{
    Login &login = line.login;
    QString loginFileProblem;
    if (parser.isSet(loginFileOption) && !login.readLoginFile(parser.value(loginFileOption), &loginFileProblem))
        return loginFileProblem;
    if (parser.isSet(userOption))
        login.user = parser.value(userOption);
    if (parser.isSet(passwordFileOption)) {
        if (!readPasswordFile(parser.value(passwordFileOption), login.password, line.passwordAnswers))
            return QStringLiteral("no se pudo leer %1.").arg(parser.value(passwordFileOption));
    } else if (qEnvironmentVariableIsSet("QANTOR_PASSWORD")) {
        login.password = qEnvironmentVariable("QANTOR_PASSWORD");
    } else if (parser.isSet(passwordOption)) {
        login.password = parser.value(passwordOption);
    }
    if (parser.isSet(serverOption) && !login.setServer(parser.value(serverOption)))
        return QStringLiteral("el servidor \"%1\" no es equipo ni equipo:puerto.").arg(parser.value(serverOption));
    login.protocol = parser.value(protocolOption);
    login.alias = parser.value(aliasOption);
    if (parser.isSet(companyOption)) {
        bool ok = false;
        login.company = parser.value(companyOption).toInt(&ok);
        if (!ok)
            return QStringLiteral("la empresa debe ser un número.");
    }
    login.extra = parser.value(extraOption);
    login.versionFecha = parser.isSet(versionDateOption)
                             ? parser.value(versionDateOption)
                             : QCoreApplication::applicationVersion() + u';' + rtl::DateToStr(rtl::Date());
    return {};
}

// The script, read before anything connects. Empty when it could be read, else the refusal.
QString readCommands(const QCommandLineParser &parser, HostCommandLine &line)
{
    line.scripted = parser.isSet(scriptOption) || parser.isSet(doOption);
    if (parser.isSet(scriptOption)) {
        bool ok = false;
        line.commands = readScript(parser.value(scriptOption), ok);
        if (!ok)
            return QStringLiteral("no se pudo leer el guion %1.").arg(parser.value(scriptOption));
    }
    line.commands << parser.values(doOption);
    return {};
}

} // namespace

ParsedHostCommandLine parseHostCommandLine(const QStringList &arguments)
{
    using Action = ParsedHostCommandLine::Action;
    ParsedHostCommandLine parsed;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Anfitrión de los módulos de proceso de Qantor HCM."));
    // Our own help option: the toolkit's translations word its other texts ("Uso:", "Opciones:",
    // the version option) but not the description of its built-in help option.
    const QCommandLineOption helpOption({"h", "help", "?"}, "Muestra esta ayuda.");
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addOptions({moduleOption, userOption, passwordOption, passwordFileOption, loginFileOption, serverOption,
                       protocolOption, aliasOption, companyOption, extraOption, versionDateOption, openOption, scriptOption,
                       doOption});
    if (!parser.parse(arguments)) {
        parsed.action = Action::Refuse;
        parsed.text = parser.errorText() + QStringLiteral(" (vea qantor-host --help)");
        return parsed;
    }
    if (parser.isSet(helpOption)) {
        parsed.action = Action::Help;
        // The script's commands after the options.
        parsed.text = parser.helpText() + u'\n' + ScriptRunner::commandHelp();
        return parsed;
    }
    if (parser.isSet(versionOption)) {
        parsed.action = Action::Version;
        parsed.text = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion();
        return parsed;
    }
    QString refusal = readLogin(parser, parsed.options);
    if (refusal.isEmpty())
        refusal = readCommands(parser, parsed.options);
    if (!refusal.isEmpty()) {
        parsed.action = Action::Refuse;
        parsed.text = refusal;
        return parsed;
    }
    parsed.options.module = parser.value(moduleOption);
    parsed.options.open = parser.isSet(openOption);
    return parsed;
}
