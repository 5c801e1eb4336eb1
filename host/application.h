#pragma once
// The application object that the host program and every loaded module share (global Application):
// the host's window handle, the integer Tag (the company selected in the base form), the create-form
// service that owns what it creates, the message pump, message boxes and the default error display.
//
// No exception may cross Qt's event loop: a widget's event handler runs through guarded() (or
// TApplication::RunHandler), which shows any failure in the default error display and returns.

#include "host/hostexport.h"
#include "host/session.h"

#include <QString>
#include <QVector>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <utility>

class QObject;
class QWidget;

// Message-box flags and answers, with the values of the Windows API the module was written for.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONSTOP = 0x10, // also MB_ICONERROR, MB_ICONHAND
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100, // the second button (No of Yes/No) is the default one
    MB_TYPEMASK = 0xF,
    MB_ICONMASK = 0xF0,
    MB_DEFMASK = 0xF00,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum class MessageIcon { None, Stop, Question, Warning, Information };

// One message box as the application object was asked to show it.
struct MessageBoxCall {
    MessageBoxCall() = default;
    MessageBoxCall(QString caption_, QString text_, MessageIcon icon_ = MessageIcon::None, unsigned flags_ = MB_OK,
                   QString details_ = QString())
        : caption(std::move(caption_)), text(std::move(text_)), icon(icon_), flags(flags_), details(std::move(details_))
    {
    }
    QString caption;
    QString text;
    MessageIcon icon = MessageIcon::None;
    unsigned flags = MB_OK;
    // The technical lines behind the text, shown only when the user opens the box's details.
    QString details;
    friend bool operator==(const MessageBoxCall &, const MessageBoxCall &) = default;
};

// Answers a message box instead of showing it; returns the button id (IDOK, IDYES...).
using MessageBoxHook = std::function<int(const MessageBoxCall &)>;

class QANTOR_HOST_EXPORT TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication &) = delete;
    TApplication &operator=(const TApplication &) = delete;

    // Prepares the calling thread, the user-interface thread, for the remote-server connections of
    // the forms (apartment initialisation), makes the forms' font available and installs the
    // toolkit's Spanish texts (host/desktop.h). The host program calls it once, before any form
    // exists and before it parses its command line (whose help the toolkit words).
    void Initialize();

    HWND Handle = 0;              // the host's task window; a module's load sets it
    int32_t Tag = 0;              // the company code selected in the base process form
    QString Title = "Qantor HCM"; // caption of the default error display
    // Where report previews go when there is nobody to look at them (the host's scripted mode sets
    // it around a press of a report button). Empty, the default: a process form opens its report in
    // the preview window. Otherwise the form writes the report to this file instead, in the format
    // its extension names (.pdf, .docx, .txt, .xlsx, .csv), overwriting it without asking, and opens no window.
    QString ReportExportFile;

    // Creates an object owned by the application and stores it in `reference`. When the class has an
    // AfterConstruction() member (the base process form does) it runs once the reference is set, so
    // a creation handler already finds the object through its global reference. When construction or
    // AfterConstruction fails the object is freed, the reference is cleared and the failure goes on.
    template <typename T>
    void CreateForm(T *&reference);

    // Frees an owned object and drops it from the list (null does nothing). Objects that are not
    // QObjects must be freed this way; QObjects leave the list whenever they are deleted.
    void FreeComponent(const void *object);
    // Frees every owned object, the last created first.
    void DestroyComponents();
    int ComponentCount() const { return int(m_components.size()); }
    const void *Component(int index) const { return m_components.at(index).object; }
    QString ComponentClassName(int index) const { return m_components.at(index).className; }
    // The component as a QObject, null when it is not one.
    QObject *ComponentObject(int index) const { return m_components.at(index).qobject; }
    bool Owns(const void *object) const;

    // Lets the pending events run (keyboard, paint, timers, posted events), then returns.
    void ProcessMessages();

    // Shows a modal box with the buttons, icon and default button of `flags` and returns the button
    // pressed; `details`, when not empty, goes to the box's details area. With a hook installed the
    // hook answers and nothing is shown.
    int MessageBox(const QString &text, const QString &caption, unsigned flags = MB_OK, const QString &details = QString());

    // The default error display: a stop-icon box captioned with Title holding the message.
    void ShowException(const QString &message);
    void ShowException(const std::exception &error);
    // Shows the failure held by `error` (rtl::Exception, std::exception or anything else).
    void HandleException(std::exception_ptr error);

    // Runs an event handler; whatever it throws ends in the default error display.
    void RunHandler(const std::function<void()> &handler) noexcept;

    // The widget whose native window handle (truncated to 32 bits) is `handle`, or null.
    static QWidget *FindControl(HWND handle);
    static HWND HandleOf(QWidget *widget); // creates the native window when it has none yet

    // Installs a hook and returns the previous one (empty restores real boxes).
    MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

private:
    struct Owned {
        const void *object;
        QString className;
        std::function<void()> destroy;
        QObject *qobject;
    };
    void InsertComponent(const void *object, const std::type_info &type, std::function<void()> destroy, QObject *qobject);
    void RemoveComponent(const void *object); // drops the entry without freeing

    QVector<Owned> m_components;
    MessageBoxHook m_hook;
    bool m_initialized = false;
};

QANTOR_HOST_EXPORT extern TApplication *Application;

template <typename T>
void TApplication::CreateForm(T *&reference)
{
    reference = nullptr;
    T *instance = new T();
    QObject *qobject = nullptr;
    if constexpr (std::is_base_of_v<QObject, T>)
        qobject = instance;
    InsertComponent(
        instance, typeid(T), [instance] { delete instance; }, qobject);
    reference = instance;
    if constexpr (requires(T & t) { t.AfterConstruction(); }) {
        try {
            instance->AfterConstruction();
        } catch (...) {
            reference = nullptr;
            FreeComponent(instance);
            throw;
        }
    }
}

// Wraps an event handler for a Qt connection or a component event: the call runs inside
// Application->RunHandler. Arguments of the signal are passed on when the handler takes them.
template <typename F>
auto guarded(F handler)
{
    return [handler = std::move(handler)](auto &&...args) mutable {
        Application->RunHandler([&] {
            if constexpr (std::is_invocable_v<F &, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                handler();
        });
    };
}

// Answers every message box with `answer` and keeps what was asked, for as long as it lives.
class QANTOR_HOST_EXPORT MessageBoxCapture {
public:
    explicit MessageBoxCapture(int answer = IDOK);
    ~MessageBoxCapture();
    MessageBoxCapture(const MessageBoxCapture &) = delete;
    MessageBoxCapture &operator=(const MessageBoxCapture &) = delete;

    const QVector<MessageBoxCall> &calls() const { return m_calls; }
    void clear() { m_calls.clear(); }
    void setAnswer(int answer) { m_answer = answer; }

private:
    QVector<MessageBoxCall> m_calls;
    int m_answer;
    MessageBoxHook m_previous;
};
