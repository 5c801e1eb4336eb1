#include "hostapp/hostwindow.h"

#include "hostapp/processmodule.h"

#include "host/application.h"
#include "host/elidedlabel.h"
#include "host/formaprocesos.h"
#include "platform/rtl/exception.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>

const QString HostWindow::OptionName = QStringLiteral("Actualización Comisariato y tiquetera viaticos atrazados");

namespace {
// Room for the process form at its design size (676 x 480) below the menu and above the status bar.
constexpr int TaskWidth = 676;
constexpr int TaskHeight = 480;
// How long a task's notice (where an export went) stays in the status bar.
constexpr int StatusNoticeMs = 30000;
} // namespace

HostWindow::HostWindow(const Login &login, const QString &modulePath, QWidget *parent)
    : QMainWindow(parent), m_login(login), m_modulePath(modulePath)
{
    setObjectName(QStringLiteral("HostWindow"));
    setWindowTitle(QStringLiteral("Qantor HCM"));

    m_taskArea = new QWidget;
    m_taskArea->setObjectName(QStringLiteral("AreaTareas"));
    m_taskArea->setMinimumSize(320, 240);
    m_taskArea->installEventFilter(this);
    setCentralWidget(m_taskArea);

    QMenu *archivo = menuBar()->addMenu(QStringLiteral("&Archivo"));
    archivo->addAction(QStringLiteral("&Salir"), this, &QWidget::close);
    QMenu *procesos = menuBar()->addMenu(QStringLiteral("&Procesos"));
    m_openAction = procesos->addAction(OptionName, this, [this] { openTask(); });
    procesos->addSeparator();
    m_closeAction = procesos->addAction(QStringLiteral("&Cerrar tarea"), this, &HostWindow::closeTask);
    // A permanent part of the status bar: the status tips of the menus pass over it and leave it.
    m_sessionLabel = new ElidedLabel(statusBar());
    m_sessionLabel->setText(QStringLiteral("Sesión: ") + m_login.describe());
    m_sessionLabel->setObjectName(QStringLiteral("LblSesion"));
    statusBar()->addWidget(m_sessionLabel, 1);
    updateActions();

    m_taskArea->resize(TaskWidth, TaskHeight);
    resize(sizeHint().expandedTo(
        QSize(TaskWidth, TaskHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height())));
}

// The unload must come before the base destructor, which deletes the child widgets: the process
// form is among them by then, and the module has to free it first.
HostWindow::~HostWindow()
{
    if (m_module && m_module->loaded())
        Application->RunHandler([this] { m_module->unload(); });
}

namespace {
// The base process form's text for a login the server did not accept.
const QString LoginRechazado = QStringLiteral("Error al iniciar sesión: ");

// Rethrows the stored exception to get at its type and text. A refusal is recognised only by the
// start of its message, so this prefix must change together with the process form's wording.
bool isLoginRefusal(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const rtl::Exception &e) {
        return e.message().startsWith(LoginRechazado);
    } catch (...) {
        return false;
    }
}
} // namespace

bool HostWindow::openTask()
{
    if (m_form)
        return true;
    bool refused = false;
    // Another round needs all three: the opening failed, the failure was a refused login, and a
    // prompt is set. A missing module or any other error therefore ends the loop after one
    // attempt.
    while (!openOnce(refused) && refused && m_passwordPrompt) {
        // The prompt works on a copy with the password emptied; giving up leaves m_login as it
        // was.
        Login again = m_login;
        again.password.clear();
        if (!m_passwordPrompt(again))
            break;
        m_login = again;
    }
    updateActions();
    if (m_form)
        emit taskOpened();
    return m_form;
}

bool HostWindow::openOnce(bool &loginRefused)
{
    loginRefused = false;
    try {
        if (!m_module)
            m_module = std::make_unique<ProcessModule>(m_modulePath);
        const HWND handle = m_module->load(TApplication::HandleOf(m_taskArea), m_login);
        QWidget *form = TApplication::FindControl(handle);
        if (!form) {
            m_module->unload();
            throw ModuleError(QStringLiteral("El módulo no devolvió una ventana conocida (%1).").arg(handle));
        }
        m_form = form;
        form->setParent(m_taskArea);
        form->move(0, 0);
        m_module->resize(m_taskArea->width(), m_taskArea->height());
        form->show();
        if (auto *process = qobject_cast<TFrmFormaProcesos *>(form)) {
            // Queued: the form is freed by the unload and must not be inside its own signal then.
            connect(process, &TFrmFormaProcesos::closeRequested, this, &HostWindow::closeTask, Qt::QueuedConnection);
            // The status bar names the company the task works for, and shows the task's notices.
            connect(process, &TFrmFormaProcesos::companyChanged, this, [this](int company) {
                m_login.company = company;
                m_sessionLabel->setText(QStringLiteral("Sesión: ") + m_login.describe());
            });
            connect(process, &TFrmFormaProcesos::statusMessage, this,
                    [this](const QString &text) { statusBar()->showMessage(text, StatusNoticeMs); });
        }
        // The task's own commands (the form's actions) in a menu of their own while it is open.
        if (!form->actions().isEmpty()) {
            m_taskMenu = menuBar()->addMenu(QStringLiteral("&Tarea"));
            m_taskMenu->setObjectName(QStringLiteral("MenuTarea"));
            m_taskMenu->addActions(form->actions());
        }
    } catch (const ModuleError &error) {
        Application->ShowException(error.message());
    } catch (...) {
        loginRefused = isLoginRefusal(std::current_exception());
        Application->HandleException(std::current_exception());
    }
    return m_form;
}

bool HostWindow::closeTask()
{
    if (!m_module || !m_module->loaded())
        return true;
    if (auto *process = qobject_cast<TFrmFormaProcesos *>(m_form.data()); process && !process->BitBtnCancela->isEnabled()) {
        Application->MessageBox(QStringLiteral("La tarea no se puede cerrar mientras su proceso está en ejecución."),
                                Application->Title, MB_OK | MB_ICONWARNING);
        return false;
    }
    delete m_taskMenu; // its actions go with the form
    Application->RunHandler([this] { m_module->unload(); });
    m_form = nullptr;
    updateActions();
    emit taskClosed();
    return true;
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    if (closeTask())
        event->accept();
    else
        event->ignore();
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Forwards the new size from the event, then lets the event continue to the task area as
    // usual.
    if (watched == m_taskArea && event->type() == QEvent::Resize && m_form && m_module) {
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        Application->RunHandler([&] { m_module->resize(size.width(), size.height()); });
    }
    return QMainWindow::eventFilter(watched, event);
}

// Exactly one of the two actions is enabled. Call it after each change of the module's loaded
// state.
void HostWindow::updateActions()
{
    const bool open = m_module && m_module->loaded();
    m_openAction->setEnabled(!open);
    m_closeAction->setEnabled(open);
}
