#pragma once
// HostWindow: the host program's main window, a small stand-in for the desktop product. Its menu
// "Procesos" opens the process option of the loaded module in the task area and closes it again;
// the task area hands its window handle to the module's load, takes in the process form whose
// handle the load returns, and forwards every resize of the task area to the module.
//
// One task at a time. Closing the window, the menu's "Cerrar tarea" and the form's own cancel
// button close the task, which unloads the module's objects. A process form disables its cancel
// button while it must not be closed (a run under way, whose handler waits in the event loop): the
// task is then not closed, and a warning box says why.

#include "hostapp/login.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class ElidedLabel;
class ProcessModule;
class QAction;
class QMenu;

class HostWindow : public QMainWindow {
    Q_OBJECT

public:
    // The process option's name as the menu shows it.
    static const QString OptionName;

    HostWindow(const Login &login, const QString &modulePath, QWidget *parent = nullptr);
    ~HostWindow() override;

    // Loads the module (first time) and opens the task; false when it could not, after the failure
    // was shown through the application's error display. When the server refused the login, the
    // password prompt (if any) asks for the password again and the task is opened with the answer,
    // for as long as it answers.
    bool openTask();

    // Asks for the password again after a refused login: true with the new password in `login`,
    // false to give up (the task stays closed; the next opening tries the same login again).
    using PasswordPrompt = std::function<bool(Login &login)>;
    void setPasswordPrompt(PasswordPrompt prompt) { m_passwordPrompt = std::move(prompt); }
    // False, with the warning box, while the form's cancel button is disabled.
    bool closeTask();

    QWidget *taskArea() const { return m_taskArea; }
    // The process form in the task area, null while no task is open.
    QWidget *taskForm() const { return m_form; }

signals:
    void taskOpened();
    void taskClosed();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateActions();

    bool openOnce(bool &loginRefused);

    Login m_login;
    PasswordPrompt m_passwordPrompt;
    QString m_modulePath;
    std::unique_ptr<ProcessModule> m_module;
    QWidget *m_taskArea;
    QPointer<QWidget> m_form;
    QAction *m_openAction;
    QAction *m_closeAction;
    ElidedLabel *m_sessionLabel; // the session, in the status bar
    QPointer<QMenu> m_taskMenu;  // the open task's own commands
};
