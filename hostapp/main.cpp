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
#include "hostapp/options.h"
#include "hostapp/processmodule.h"
#include "hostapp/scriptrunner.h"

#include "host/application.h"
#include "host/desktop.h"
#include "platform/remote/registry.h"
#include "platform/rtl/exception.h"

#include <QApplication>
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

// Notices of the offscreen platform about window features it does without (size hints, native
// reparenting) say nothing about the run; everything else goes to the default handler.
QtMessageHandler defaultHandler = nullptr;
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(u"This plugin does not support"))
        return;
    defaultHandler(type, context, message);
}

// A server given as host:port is registered for this session only, in a registry of its own: the
// module's connection finds the server by its class id there. False (and said) when it cannot be.
bool registerSessionServer(const Login &login, std::unique_ptr<QTemporaryDir> &registryDir)
{
    if (!login.port)
        return true;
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
        return false;
    }
    qputenv("QANTOR_REGISTRY", QFile::encodeName(path));
    return true;
}

// Scripted mode: opens the task, runs the commands and closes it; the program's exit status.
int runScript(HostWindow &window, const HostCommandLine &line, const QString &modulePath)
{
    QTextStream out(stdout);
    ScriptRunner runner(window, out, line.login.password);
    runner.setPasswordAnswers(line.passwordAnswers);
    window.setPasswordPrompt([&runner](Login &again) { return runner.askPassword(again); });
    out << "Sesión: " << line.login.describe() << '\n' << "Módulo: " << modulePath << '\n';
    out.flush();
    if (!window.openTask())
        return 1;
    const int result = runner.run(line.commands);
    window.closeTask();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    defaultHandler = qInstallMessageHandler(messageHandler);
    // The toolkit warns at every start where the session has no runtime folder.
    desktop::prepareRuntimeFolder();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qantor-host"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // Before the options: the toolkit words the command-line help in the application's language.
    Application->Initialize();

    ParsedHostCommandLine parsed = parseHostCommandLine(QApplication::arguments());
    switch (parsed.action) {
    case ParsedHostCommandLine::Action::Help: std::fputs(parsed.text.toUtf8().constData(), stdout); return 0;
    case ParsedHostCommandLine::Action::Version: std::fputs((parsed.text + u'\n').toUtf8().constData(), stdout); return 0;
    case ParsedHostCommandLine::Action::Refuse: fail(parsed.text); return 2;
    case ParsedHostCommandLine::Action::Run: break;
    }
    HostCommandLine &line = parsed.options;

    if (!line.login.complete()) {
        if (line.scripted) {
            fail(QStringLiteral("falta el usuario o la clave (--login-file, --user y --password-file)."));
            return 2;
        }
        LoginDialog dialog(line.login);
        if (dialog.exec() != QDialog::Accepted)
            return 0;
        line.login = dialog.login();
    }

    const QString modulePath = ProcessModule::locate(line.module);
    if (modulePath.isEmpty()) {
        fail(QStringLiteral("no se encontró libCNmActva.so (use --module)."));
        return 2;
    }
    std::unique_ptr<QTemporaryDir> registryDir;
    if (!registerSessionServer(line.login, registryDir))
        return 2;

    HostWindow window(line.login, modulePath);
    window.show();
    if (line.scripted)
        return runScript(window, line, modulePath);
    // A refused login asks again, in the login dialog with the password emptied.
    window.setPasswordPrompt([&window](Login &again) {
        LoginDialog dialog(again, &window);
        dialog.setWindowTitle(QStringLiteral("Qantor HCM - Clave rechazada: escriba la clave de nuevo"));
        if (dialog.exec() != QDialog::Accepted)
            return false;
        again = dialog.login();
        return true;
    });
    if (line.open)
        window.openTask();
    return app.exec();
}
