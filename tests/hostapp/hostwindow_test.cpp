// The host's own windows read as a user reads them: the main window and the login dialog at their
// default size and resized, every text fitting and nothing overlapping; the session in the status
// bar stays after the menus pass over it; the command line's help and version, in Spanish.

#include "tests/layout/layoutcheck.h"

#include "hostapp/hostwindow.h"
#include "hostapp/login.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

Login demoLogin()
{
    Login login;
    login.user = u"demo"_s;
    login.password = u"secreta"_s;
    login.setServer(u"127.0.0.1:5050"_s);
    return login;
}

QStringList faultsAtSizes(QWidget &window, const QList<QSize> &sizes)
{
    QStringList found;
    for (const QSize &size : sizes) {
        window.resize(size);
        QApplication::processEvents();
        for (const QString &fault : layoutcheck::faults(&window))
            found << QStringLiteral("%1 x %2: ").arg(size.width()).arg(size.height()) + fault;
    }
    return found;
}

TEST(HostWindowLayout, EveryTextFitsAndNothingOverlapsAtEverySize)
{
    HostWindow window(demoLogin(), QString());
    window.show();
    QApplication::processEvents();
    const QSize design = window.size();
    const QStringList found = faultsAtSizes(window, {design, design + QSize(300, 200), {800, 600}});
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(HostWindowLayout, TheSessionStaysInTheStatusBarAfterTheMenusPassOverIt)
{
    HostWindow window(demoLogin(), QString());
    window.show();
    QApplication::processEvents();
    auto *session = window.statusBar()->findChild<QLabel *>(u"LblSesion"_s);
    ASSERT_NE(session, nullptr);
    const QString text = u"Sesión: "_s + demoLogin().describe();
    EXPECT_EQ(session->text(), text);
    EXPECT_TRUE(session->isVisible());

    // Hovering menu items: each sends its status tip (here: none, then one) and then none again.
    for (QAction *menu : window.menuBar()->actions())
        for (QAction *item : menu->menu()->actions())
            item->showStatusText(&window);
    QStatusTipEvent tip(u"Abre el proceso"_s);
    QApplication::sendEvent(&window, &tip);
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(&window, &none);
    QApplication::processEvents();
    EXPECT_EQ(session->text(), text);
    EXPECT_TRUE(session->isVisible());
}

TEST(LoginDialogLayout, EveryTextFitsAndNothingOverlapsAtEverySize)
{
    LoginDialog dialog(demoLogin());
    dialog.show();
    QApplication::processEvents();
    const QSize hint = dialog.sizeHint();
    const QStringList found = faultsAtSizes(dialog, {hint, hint + QSize(250, 120), dialog.minimumSizeHint()});
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

QString hostOutput(const QStringList &arguments)
{
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s); // no Spanish in the system: the help is Spanish all the same
    env.remove(u"QANTOR_LOCALE"_s);
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(QANTOR_HOST_PATH), arguments);
    EXPECT_TRUE(host.waitForFinished(20000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    return QString::fromUtf8(host.readAllStandardOutput());
}

TEST(HostCommandLine, HelpAndVersionSpeakSpanish)
{
    const QString help = hostOutput({u"--help"_s});
    EXPECT_TRUE(help.startsWith(u"Uso: "_s)) << help.toStdString();
    for (const char16_t *expected : {u"Opciones:", u"--login-file <ARCHIVO>", u"Anfitrión de los módulos de proceso"})
        EXPECT_TRUE(help.contains(QString::fromUtf16(expected))) << help.toStdString();
    for (const char16_t *english : {u"Usage", u"Options", u"Displays", u"version information"})
        EXPECT_FALSE(help.contains(QString::fromUtf16(english))) << help.toStdString();
    EXPECT_EQ(hostOutput({u"--version"_s}).trimmed(), u"qantor-host 1.0.0"_s);
}

TEST(HostCommandLine, ANormalStartPrintsNoToolkitWarning)
{
    // A session without a runtime folder (a plain ssh login, a container): no word from the toolkit.
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.remove(u"XDG_RUNTIME_DIR"_s);
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(QANTOR_HOST_PATH), {u"--version"_s});
    ASSERT_TRUE(host.waitForFinished(20000));
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(host.readAllStandardError()), u""_s);
}

} // namespace
