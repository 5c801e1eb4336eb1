#include "host/application.h"

#include "host/desktop.h"

#include "platform/rtl/apartment.h"
#include "platform/rtl/exception.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>

namespace {

TApplication theApplication;
bool postRoutineAdded = false;

// Owned widgets must go while the widget system still exists: QApplication's destructor runs the
// post routines before it tears windows down, so the forms go first, as at the end of a program.
void destroyAtExit()
{
    // Cleared so that a later QApplication in the same process gets its own post routine from the
    // next InsertComponent.
    postRoutineAdded = false;
    Application->DestroyComponents();
}

QString demangled(const std::type_info &type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? QString::fromUtf8(name.get()) : QString::fromUtf8(type.name());
}

MessageIcon iconOf(unsigned flags)
{
    // The icon is a number within the mask, not a set of bits: a warning (0x30) contains both the
    // stop and the question bit. Flags of 0x34 give 0x30 here, a warning, and 0x4 under
    // MB_TYPEMASK, the Yes and No buttons.
    switch (flags & MB_ICONMASK) {
    case MB_ICONSTOP: return MessageIcon::Stop;
    case MB_ICONQUESTION: return MessageIcon::Question;
    case MB_ICONWARNING: return MessageIcon::Warning;
    case MB_ICONINFORMATION: return MessageIcon::Information;
    default: return MessageIcon::None;
    }
}

int showRealBox(const MessageBoxCall &call)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (call.icon) {
    case MessageIcon::Stop: icon = QMessageBox::Critical; break;
    case MessageIcon::Question: icon = QMessageBox::Question; break;
    case MessageIcon::Warning: icon = QMessageBox::Warning; break;
    case MessageIcon::Information: icon = QMessageBox::Information; break;
    case MessageIcon::None: break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (call.flags & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNOCANCEL: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    default: break;
    }
    QMessageBox box(icon, call.caption, call.text, buttons, QApplication::activeWindow());
    if ((call.flags & MB_DEFMASK) == MB_DEFBUTTON2) {
        if ((call.flags & MB_TYPEMASK) == MB_OKCANCEL)
            box.setDefaultButton(QMessageBox::Cancel);
        else if (buttons & QMessageBox::No)
            box.setDefaultButton(QMessageBox::No);
    }
    if (!call.details.isEmpty())
        box.setDetailedText(call.details);
    switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
    }
}

} // namespace

TApplication *Application = &theApplication;

TApplication::TApplication() = default;

TApplication::~TApplication()
{
    // At static destruction the widget system is gone; whatever is left dies with the process.
    if (QCoreApplication::instance())
        DestroyComponents();
}

void TApplication::Initialize()
{
    if (m_initialized)
        return;
    rtl::CoInitialize();
    // The forms' font and the toolkit's texts in the application's language.
    desktop::installFormFonts();
    desktop::installTranslations();
    // Set last, so a step that throws leaves Initialize() repeatable. The results of the font and
    // translation steps are ignored: the program starts without them.
    m_initialized = true;
}

void TApplication::InsertComponent(const void *object, const std::type_info &type, std::function<void()> destroy,
                                   QObject *qobject)
{
    m_components.append({object, demangled(type), std::move(destroy), qobject});
    // A QObject deleted elsewhere, by its parent for example, drops its own entry here, so destroy
    // never runs on it a second time.
    if (qobject)
        QObject::connect(qobject, &QObject::destroyed, [this, object] { RemoveComponent(object); });
    // Without an application object there is nothing to hook into yet; each later insertion tries
    // again until one exists.
    if (!postRoutineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(destroyAtExit);
        postRoutineAdded = true;
    }
}

void TApplication::RemoveComponent(const void *object)
{
    for (qsizetype i = m_components.size() - 1; i >= 0; --i)
        if (m_components[i].object == object) {
            m_components.removeAt(i);
            return;
        }
}

bool TApplication::Owns(const void *object) const
{
    for (const Owned &owned : m_components)
        if (owned.object == object)
            return true;
    return false;
}

void TApplication::FreeComponent(const void *object)
{
    // A pointer that is not in the list, null included, falls through without effect.
    for (qsizetype i = m_components.size() - 1; i >= 0; --i)
        if (m_components[i].object == object) {
            std::function<void()> destroy = std::move(m_components[i].destroy);
            m_components.removeAt(i); // before the destructor, which may look at the list
            destroy();
            return;
        }
}

void TApplication::DestroyComponents()
{
    // The list is read afresh on each round because a destructor may remove other entries or free
    // other components.
    while (!m_components.isEmpty()) {
        std::function<void()> destroy = std::move(m_components.last().destroy);
        m_components.removeLast();
        destroy();
    }
}

void TApplication::ProcessMessages()
{
    // User input is included, so handlers can run again before the caller gets control back.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int TApplication::MessageBox(const QString &text, const QString &caption, unsigned flags, const QString &details)
{
    const MessageBoxCall call{caption, text, iconOf(flags), flags, details};
    if (m_hook)
        return m_hook(call);
    return showRealBox(call);
}

void TApplication::ShowException(const QString &message)
{
    MessageBox(message, Title, MB_OK | MB_ICONSTOP);
}

void TApplication::ShowException(const std::exception &error)
{
    // An rtl::Exception carries its text as a QString, taken directly; other exceptions have their
    // what() read as UTF-8.
    if (const auto *own = dynamic_cast<const rtl::Exception *>(&error))
        ShowException(own->message());
    else
        ShowException(QString::fromUtf8(error.what()));
}

void TApplication::HandleException(std::exception_ptr error)
{
    if (!error)
        return;
    try {
        // Rethrowing is the way to get back the type held by an exception_ptr, so that the catch
        // clauses can choose the text.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        ShowException(e);
    } catch (...) {
        ShowException(QStringLiteral("Error desconocido."));
    }
}

void TApplication::RunHandler(const std::function<void()> &handler) noexcept
{
    try {
        handler();
    } catch (...) {
        // Showing the failure can itself fail (a hook that throws): nothing may leave this frame.
        try {
            HandleException(std::current_exception());
        } catch (...) {
        }
    }
}

QWidget *TApplication::FindControl(HWND handle)
{
    if (handle == 0)
        return nullptr;
    // internalWinId() only reads the handle, whereas winId() would create a native window for
    // every widget searched.
    for (QWidget *widget : QApplication::allWidgets())
        if (widget->internalWinId() != 0 && static_cast<HWND>(widget->internalWinId()) == handle)
            return widget;
    return nullptr;
}

HWND TApplication::HandleOf(QWidget *widget)
{
    return widget ? static_cast<HWND>(widget->winId()) : 0;
}

MessageBoxHook TApplication::setMessageBoxHook(MessageBoxHook hook)
{
    // After the swap the parameter holds the former hook, which is returned for the caller to put
    // back.
    std::swap(m_hook, hook);
    return hook;
}

MessageBoxCapture::MessageBoxCapture(int answer) : m_answer(answer)
{
    // The hook points at this object, so nested captures must end in reverse order of creation:
    // each destructor puts back the hook its constructor found.
    m_previous = Application->setMessageBoxHook([this](const MessageBoxCall &call) {
        m_calls.append(call);
        return m_answer;
    });
}

MessageBoxCapture::~MessageBoxCapture()
{
    Application->setMessageBoxHook(std::move(m_previous));
}
