// Screenshots for the README, taken on a real X server (Xvfb): the host window with the real module
// against the real server, and the message boxes as the toolkit draws them. Not a test: run by hand,
//     xvfb-run -a -s "-screen 0 1280x900x24" build/tests/e2e/e2e-screenshots docs/
// It writes docs/caja-servidor-perdido.png (the box of a server lost under a run, its details open),
// docs/caja-servidor-de-vuelta.png (what the next query says once the server is back),
// docs/caja-detener.png (the stop question, "No" the default), docs/resumen-detenido.png (the
// summary of a stopped run), docs/exportar-seleccion.png (the grid's menu) and
// docs/seleccion-exportada.png (the status bar after the export).

#include "hostedmodule.h"
#include "serverprocess.h"

#include "host/application.h"
#include "host/session.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <csignal>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

QString folder;

void save(QWidget &widget, const QString &name)
{
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    if (widget.grab().save(path))
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "no se pudo guardar %s\n", qPrintable(path));
}

// Shows `call` as the application shows a real box (no hook), photographs it (with its details
// open when it has some) and closes it with its default button; the box's answer.
int photograph(const MessageBoxCall &call, const QString &name)
{
    QTimer::singleShot(300, [name] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click(); // "Mostrar detalles..."
        QTimer::singleShot(300, [box, name] {
            save(*box, name);
            for (QAbstractButton *button : box->buttons())
                if (auto *push = qobject_cast<QPushButton *>(button); push && push->isDefault()) {
                    push->click();
                    return;
                }
            box->reject();
        });
    });
    const MessageBoxHook hook = Application->setMessageBoxHook({});
    const int answer = Application->MessageBox(call.text, call.caption, call.flags, call.details);
    Application->setMessageBoxHook(hook);
    return answer;
}

int processed(ServerProcess &server)
{
    ServerDatabase db(server);
    const QVariantList done = db.column(u"SELECT NRO_REGI FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"_s,
                                        {gInSessionID});
    return done.isEmpty() ? -1 : done.first().toInt();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Application->Initialize();
    folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"docs"_s;
    ServerProcess::Options options{QStringLiteral(E2E_SEED_PATH), {u"10"_s}, {u"--record-pause"_s, u"300"_s}};
    ServerProcess server(QStringLiteral(QNMACTVA_SERVER_PATH), options);
    if (!server.ready()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }

    {
        // "Detener" at the second record, confirmed: the question and the summary.
        HostedModule host(server);
        host.form().window()->show();
        host.press(u"QSDBQbe1"_s);
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (processed(server) < 2)
                return;
            poll.stop();
            host.press(u"BitBtnDetener"_s);
        });
        host.answer = [&](const MessageBoxCall &call) -> int {
            if (call.text.startsWith(u"¿Detener"_s)) {
                photograph(call, u"caja-detener.png"_s);
                return IDYES;
            }
            if (call.text.contains(u"detenido por el usuario"_s))
                return photograph(call, u"resumen-detenido.png"_s);
            return IDOK;
        };
        host.onBox = [&](const MessageBoxCall &call) {
            if (call.text.startsWith(u"Podrá consultar"_s))
                poll.start();
        };
        host.press(u"BitBtnAcepta"_s);
        host.answer = nullptr;
        host.onBox = nullptr;

        // The selection to a spreadsheet: the grid's menu, then the status bar.
        auto &grid = host.control<QAbstractItemView>(u"DBGrid1"_s);
        QMenu menu;
        menu.addActions(grid.actions());
        menu.popup(grid.mapToGlobal(QPoint(120, 60)));
        QApplication::processEvents();
        save(menu, u"exportar-seleccion.png"_s);
        menu.close();
        QTemporaryDir out;
        for (QAction *action : grid.actions())
            if (action->objectName() == u"ActExportarSeleccion"_s) {
                QTimer::singleShot(300, [&out] {
                    if (auto *dialog = QApplication::activeModalWidget()) {
                        if (auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s))
                            name->setText(out.filePath(u"seleccion.xlsx"_s));
                        QMetaObject::invokeMethod(dialog, "accept");
                    }
                });
                action->trigger();
            }
        save(*host.form().window(), u"seleccion-exportada.png"_s);
    }

    {
        // The server killed under a run, once it has counted two records, after "Actualizar".
        HostedModule host(server);
        host.form().window()->show();
        host.press(u"QSDBQbe1"_s);
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (processed(server) < 2)
                return;
            poll.stop();
            host.press(u"BitBtnActualizar"_s);
            server.stop(SIGKILL, 20000);
        });
        host.onBox = [&](const MessageBoxCall &call) {
            if (call.text.startsWith(u"Podrá consultar"_s))
                poll.start();
        };
        host.answer = [&](const MessageBoxCall &call) -> int {
            if (call.text.startsWith(u"Se perdió la conexión"_s))
                return photograph(call, u"caja-servidor-perdido.png"_s);
            return IDOK;
        };
        host.press(u"BitBtnAcepta"_s);
        server.restart();
        host.answer = [&](const MessageBoxCall &call) -> int {
            if (call.text.startsWith(u"La liquidación que quedó sin resumen"_s))
                return photograph(call, u"caja-servidor-de-vuelta.png"_s);
            return IDOK;
        };
        host.press(u"QSDBQbe1"_s);
    }
    ServerProcess::stopShared();
    return 0;
}
