// qantor-host: a small stand-in for the desktop product. It takes the session's login, loads the
// process module libCNmActva.so, and opens its process option in the task area of its window, or,
// in scripted mode, drives the option with no one at the keyboard and prints what it shows.
//
//   qantor-host --login-file ~/.config/qantor/qnmactva-server.ini --server 127.0.0.1:5050 --open
//   QT_QPA_PLATFORM=offscreen qantor-host --login-file ... --server ... --script seleccion.txt
//
// See hostapp/README.md for every option.

#include "hostapp/hostwindow.h"
#include "hostapp/login.h"
#include "hostapp/processmodule.h"
#include "hostapp/scriptrunner.h"

#include "host/application.h"
#include "platform/remote/registry.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <memory>

namespace {

// Identity of the classic application server, as the module's connection looks it up.
const QString ClassicClassId = QStringLiteral("{61C78352-B54E-4765-9554-FD05FF88E4AC}");
const QString ClassicProgramId = QStringLiteral("QNmActva.QNmActvaDmr");

void fail(const QString &message)
{
    std::fputs(("qantor-host: " + message + "\n").toUtf8().constData(), stderr);
}

// The first line of a file (a password file), without its line end.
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

// Notices of the offscreen platform about window features it does without (size hints, native
// reparenting) say nothing about the run; everything else goes to the default handler.
QtMessageHandler defaultHandler = nullptr;
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(u"This plugin does not support"))
        return;
    defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char **argv)
{
    defaultHandler = qInstallMessageHandler(messageHandler);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qantor-host"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // Before the options: the toolkit words the command-line help in the application's language.
    Application->Initialize();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Anfitrión de los módulos de proceso de Qantor HCM."));
    // Our own help option: the toolkit's translations word its other texts ("Uso:", "Opciones:",
    // the version option) but not the description of its built-in help option.
    const QCommandLineOption helpOption({"h", "help", "?"}, "Muestra esta ayuda.");
    parser.addOption(helpOption);
    parser.addVersionOption();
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
    const QCommandLineOption versionDateOption("version-date", "Versión y fecha del cliente (\"versión;fecha\").",
                                               "TEXTO");
    const QCommandLineOption openOption("open", "Abre la opción del proceso al iniciar.");
    const QCommandLineOption scriptOption("script", "Ejecuta las órdenes del archivo (- para la entrada).", "ARCHIVO");
    const QCommandLineOption doOption("do", "Ejecuta una orden (se puede repetir; después de --script).", "ORDEN");
    parser.addOptions({moduleOption, userOption, passwordOption, passwordFileOption, loginFileOption, serverOption,
                       protocolOption, aliasOption, companyOption, extraOption, versionDateOption, openOption,
                       scriptOption, doOption});
    if (!parser.parse(QApplication::arguments())) {
        fail(parser.errorText() + QStringLiteral(" (vea qantor-host --help)"));
        return 2;
    }
    if (parser.isSet(helpOption)) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion(); // exits
    }

    // --- the login: the file first, then the options over it
    Login login;
    QString loginFileProblem;
    if (parser.isSet(loginFileOption) && !login.readLoginFile(parser.value(loginFileOption), &loginFileProblem)) {
        fail(loginFileProblem);
        return 2;
    }
    if (parser.isSet(userOption))
        login.user = parser.value(userOption);
    QStringList passwordAnswers;
    if (parser.isSet(passwordFileOption)) {
        if (!readPasswordFile(parser.value(passwordFileOption), login.password, passwordAnswers)) {
            fail(QStringLiteral("no se pudo leer %1.").arg(parser.value(passwordFileOption)));
            return 2;
        }
    } else if (qEnvironmentVariableIsSet("QANTOR_PASSWORD")) {
        login.password = qEnvironmentVariable("QANTOR_PASSWORD");
    } else if (parser.isSet(passwordOption)) {
        login.password = parser.value(passwordOption);
    }
    if (parser.isSet(serverOption) && !login.setServer(parser.value(serverOption))) {
        fail(QStringLiteral("el servidor \"%1\" no es equipo ni equipo:puerto.").arg(parser.value(serverOption)));
        return 2;
    }
    login.protocol = parser.value(protocolOption);
    login.alias = parser.value(aliasOption);
    if (parser.isSet(companyOption)) {
        bool ok = false;
        login.company = parser.value(companyOption).toInt(&ok);
        if (!ok) {
            fail(QStringLiteral("la empresa debe ser un número."));
            return 2;
        }
    }
    login.extra = parser.value(extraOption);
    login.versionFecha = parser.isSet(versionDateOption)
        ? parser.value(versionDateOption)
        : QApplication::applicationVersion() + u';' + rtl::DateToStr(rtl::Date());

    // --- the script, read before anything connects
    const bool scripted = parser.isSet(scriptOption) || parser.isSet(doOption);
    QStringList commands;
    if (parser.isSet(scriptOption)) {
        bool ok = false;
        commands = readScript(parser.value(scriptOption), ok);
        if (!ok) {
            fail(QStringLiteral("no se pudo leer el guion %1.").arg(parser.value(scriptOption)));
            return 2;
        }
    }
    commands << parser.values(doOption);

    if (!login.complete()) {
        if (scripted) {
            fail(QStringLiteral("falta el usuario o la clave (--login-file, --user y --password-file)."));
            return 2;
        }
        LoginDialog dialog(login);
        if (dialog.exec() != QDialog::Accepted)
            return 0;
        login = dialog.login();
    }

    const QString modulePath = ProcessModule::locate(parser.value(moduleOption));
    if (modulePath.isEmpty()) {
        fail(QStringLiteral("no se encontró libCNmActva.so (use --module)."));
        return 2;
    }

    // A server given as host:port is registered for this session only, in a registry of its own:
    // the module's connection finds the server by its class id there.
    std::unique_ptr<QTemporaryDir> registryDir;
    if (login.port) {
        registryDir = std::make_unique<QTemporaryDir>();
        const QString path = registryDir->filePath(QStringLiteral("registry.ini"));
        try {
            remote::Registration registration;
            registration.classId = ClassicClassId;
            registration.programId = ClassicProgramId;
            registration.endpoint.host = login.computer.isEmpty() ? QStringLiteral("127.0.0.1") : login.computer;
            registration.endpoint.port = login.port;
            remote::ObjectRegistry(path).registerServer(registration);
        } catch (const rtl::Exception &error) {
            fail(error.message());
            return 2;
        }
        qputenv("QANTOR_REGISTRY", QFile::encodeName(path));
    }

    HostWindow window(login, modulePath);
    window.show();

    if (scripted) {
        QTextStream out(stdout);
        ScriptRunner runner(window, out, login.password);
        runner.setPasswordAnswers(passwordAnswers);
        window.setPasswordPrompt([&runner](Login &again) { return runner.askPassword(again); });
        out << "Sesión: " << login.describe() << '\n' << "Módulo: " << modulePath << '\n';
        out.flush();
        if (!window.openTask())
            return 1;
        const int result = runner.run(commands);
        window.closeTask();
        return result;
    }
    // A refused login asks again, in the login dialog with the password emptied.
    window.setPasswordPrompt([&window](Login &again) {
        LoginDialog dialog(again, &window);
        dialog.setWindowTitle(QStringLiteral("Qantor HCM - Clave rechazada: escriba la clave de nuevo"));
        if (dialog.exec() != QDialog::Accepted)
            return false;
        again = dialog.login();
        return true;
    });
    if (parser.isSet(openOption))
        window.openTask();
    return app.exec();
}
