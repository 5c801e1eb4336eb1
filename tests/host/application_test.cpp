#include "host/application.h"
#include "platform/rtl/exception.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// --- message boxes -------------------------------------------------------------------------------

struct BoxRow {
    const char *name;
    unsigned flags;
    // The icon expected from the flags; flags with no icon bits, as in the "plain" row, must give
    // None.
    MessageIcon icon;
};

class MessageBoxFlags : public ::testing::TestWithParam<BoxRow> {};

TEST_P(MessageBoxFlags, HookReceivesCaptionTextAndIconAndAnswers)
{
    const BoxRow row = GetParam();
    MessageBoxCapture capture(IDYES);
    const int answer = Application->MessageBox(u"Proceso Terminado Exitosamente."_s, u"Título del proceso"_s, row.flags);
    EXPECT_EQ(answer, IDYES);
    ASSERT_EQ(capture.calls().size(), 1);
    EXPECT_EQ(capture.calls()[0],
              (MessageBoxCall{u"Título del proceso"_s, u"Proceso Terminado Exitosamente."_s, row.icon, row.flags}));
}

// The row's name becomes the test's suffix, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Icons, MessageBoxFlags,
                         ::testing::Values(BoxRow{"information", MB_OK | MB_ICONINFORMATION, MessageIcon::Information},
                                           BoxRow{"stop", MB_OK | MB_ICONSTOP, MessageIcon::Stop},
                                           BoxRow{"question_yes_no", MB_YESNO | MB_ICONQUESTION, MessageIcon::Question},
                                           BoxRow{"warning", MB_OKCANCEL | MB_ICONWARNING, MessageIcon::Warning},
                                           BoxRow{"plain", MB_OK, MessageIcon::None}),
                         [](const auto &info) { return std::string(info.param.name); });

// The box as the toolkit shows it, without a hook: what it holds when it opens, and the answer of
// the button that is pressed by Return (its default button).
struct ShownBox {
    QString text, details, defaultButton;
    int answer = 0;
};
ShownBox showAndPressReturn(const QString &text, unsigned flags, const QString &details)
{
    ShownBox shown;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown.text = box->text();
        shown.details = box->detailedText();
        for (QAbstractButton *button : box->buttons())
            if (auto *push = qobject_cast<QPushButton *>(button); push && push->isDefault()) {
                shown.defaultButton = push->text();
                push->click();
                return;
            }
        box->reject();
    });
    shown.answer = Application->MessageBox(text, u"Título"_s, flags, details);
    return shown;
}

TEST(RealMessageBox, TheDefaultButtonAndTheDetailsAreTheOnesAskedFor)
{
    struct Row {
        const char *name;
        unsigned flags;
        QString details;
        QString defaultButton;
        int answer;
    };
    const Row rows[] = {
        {"yes/no, second button", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, QString(), u"&No"_s, IDNO},
        {"yes/no, first button", MB_YESNO | MB_ICONQUESTION, QString(), u"&Sí"_s, IDYES},
        {"ok with details", MB_OK | MB_ICONSTOP, u"Servidor X: el servidor cerró la conexión"_s, u"&Aceptar"_s, IDOK},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ShownBox shown = showAndPressReturn(u"¿Detener?"_s, row.flags, row.details);
        EXPECT_EQ(shown.text, u"¿Detener?"_s);
        EXPECT_EQ(shown.details, row.details);
        EXPECT_EQ(QString(shown.defaultButton).remove(u'&'), QString(row.defaultButton).remove(u'&'));
        EXPECT_EQ(shown.answer, row.answer);
    }
}

TEST(MessageBoxCapture, RestoresThePreviousHookWhenItEnds)
{
    // Two captures are nested. "dentro" must reach the inner one only and "fuera" the outer one,
    // so the outer ends with exactly one call; two would mean that the inner hook had passed its
    // box on.
    MessageBoxCapture outer;
    {
        MessageBoxCapture inner;
        Application->MessageBox(u"dentro"_s, u"c"_s, MB_OK);
        EXPECT_EQ(inner.calls().size(), 1);
    }
    Application->MessageBox(u"fuera"_s, u"c"_s, MB_OK);
    ASSERT_EQ(outer.calls().size(), 1);
    EXPECT_EQ(outer.calls()[0].text, u"fuera"_s);
}

// --- the guard and the default error display -------------------------------------------------------

struct GuardRow {
    const char *name;
    std::function<void()> handler;
    QString shown; // empty: no box at all
};

class Guard : public ::testing::TestWithParam<GuardRow> {};

TEST_P(Guard, ShowsWhatTheHandlerThrowsInTheDefaultErrorDisplay)
{
    const GuardRow &row = GetParam();
    MessageBoxCapture capture;
    Application->RunHandler(row.handler);
    // An empty text stands for "no box", so a row can't be used to expect a box with an empty
    // message.
    if (row.shown.isEmpty()) {
        EXPECT_TRUE(capture.calls().isEmpty());
        return;
    }
    ASSERT_EQ(capture.calls().size(), 1);
    EXPECT_EQ(capture.calls()[0], (MessageBoxCall{Application->Title, row.shown, MessageIcon::Stop, MB_OK | MB_ICONSTOP}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Guard,
    ::testing::Values(GuardRow{"runtime_exception", [] { throw rtl::EConvertError(u"Formato de fecha no válido."_s); },
                               u"Formato de fecha no válido."_s},
                      GuardRow{"prefixed_message",
                               [] {
                                   rtl::Exception e(u"tabla bloqueada"_s);
                                   e.prefix(u"Error GrabarLog: "_s);
                                   throw e;
                               },
                               u"Error GrabarLog: tabla bloqueada"_s},
                      GuardRow{"std_exception_utf8", [] { throw std::runtime_error("conexión rechazada"); },
                               u"conexión rechazada"_s},
                      GuardRow{"anything_else", [] { throw 42; }, u"Error desconocido."_s},
                      GuardRow{"no_failure", [] {}, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Guard, HookThatThrowsDoesNotEscape)
{
    const MessageBoxHook previous = Application->setMessageBoxHook(
        [](const MessageBoxCall &) -> int { throw std::runtime_error("hook"); });
    EXPECT_NO_THROW(Application->RunHandler([] { throw rtl::Exception(u"x"_s); }));
    Application->setMessageBoxHook(previous);
}

TEST(Guard, WrapsAQtSignalAndPassesItsArguments)
{
    MessageBoxCapture capture;
    QPushButton button;
    button.setCheckable(true);
    bool received = false;
    QObject::connect(&button, &QAbstractButton::toggled, &button, guarded([&](bool checked) {
        received = checked;
        throw rtl::Exception(u"No ha Selecionado Registros a procesar..."_s);
    }));
    button.click(); // the exception must stop at the guard, not unwind through Qt
    EXPECT_TRUE(received);
    ASSERT_EQ(capture.calls().size(), 1);
    EXPECT_EQ(capture.calls()[0].text, u"No ha Selecionado Registros a procesar..."_s);
}

// --- owned components -------------------------------------------------------------------------------

std::vector<std::string> *freed = nullptr;

struct PlainModule { // not a QObject: the application must still free it
    ~PlainModule() { freed->push_back("PlainModule"); }
};
struct FirstForm : QWidget {
    ~FirstForm() override { freed->push_back("FirstForm"); }
};
struct SecondForm : QWidget {
    ~SecondForm() override { freed->push_back("SecondForm"); }
};

// Points freed at a fresh log for each test. The destructors below write through freed without a
// null check, so objects of these types may only die between SetUp and TearDown.
class OwnedComponents : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application->DestroyComponents();
        freed = &log;
    }
    void TearDown() override
    {
        // Must come before freed is cleared, since the forms still owned write to the log as they
        // die.
        Application->DestroyComponents();
        freed = nullptr;
    }
    std::vector<std::string> log;
};

TEST_F(OwnedComponents, AreFreedLastCreatedFirst)
{
    PlainModule *module = nullptr;
    FirstForm *first = nullptr;
    SecondForm *second = nullptr;
    Application->CreateForm(module);
    Application->CreateForm(first);
    Application->CreateForm(second);
    ASSERT_EQ(Application->ComponentCount(), 3);
    // Index 0 is the component created first, and its class name comes with the namespace.
    EXPECT_EQ(Application->ComponentClassName(0), u"(anonymous namespace)::PlainModule"_s);
    Application->DestroyComponents();
    EXPECT_EQ(log, (std::vector<std::string>{"SecondForm", "FirstForm", "PlainModule"}));
    EXPECT_EQ(Application->ComponentCount(), 0);
}

TEST_F(OwnedComponents, FreeComponentFreesOneAndForgetsIt)
{
    PlainModule *module = nullptr;
    FirstForm *first = nullptr;
    Application->CreateForm(module);
    Application->CreateForm(first);
    Application->FreeComponent(module);
    EXPECT_EQ(log, (std::vector<std::string>{"PlainModule"}));
    EXPECT_FALSE(Application->Owns(module));
    Application->FreeComponent(module); // no longer owned: not freed twice
    EXPECT_EQ(log.size(), 1u);
    // With the module gone, the form moves from index 1 to 0.
    EXPECT_EQ(Application->Component(0), first);
}

TEST_F(OwnedComponents, QObjectDeletedElsewhereLeavesTheList)
{
    FirstForm *first = nullptr;
    Application->CreateForm(first);
    // Deleted behind the application's back. Had the list kept the pointer, DestroyComponents
    // would delete it again; the single log entry shows it doesn't.
    delete first;
    EXPECT_EQ(Application->ComponentCount(), 0);
    Application->DestroyComponents();
    EXPECT_EQ(log, (std::vector<std::string>{"FirstForm"}));
}

// CreateForm builds the object itself, so the test passes its settings through statics: reference
// is the address of the caller's variable, and fail makes the creation handler throw. Both keep
// their values between tests, so each test sets them before CreateForm.
struct CreatedForm : QWidget {
    static CreatedForm **reference;
    static bool fail;
    void AfterConstruction()
    {
        // Reads the caller's variable while CreateForm is still running; it equals the form only
        // if it was assigned before this handler was called.
        seenReference = *reference;
        if (fail)
            throw rtl::Exception(u"Error al iniciar sesión: clave errada"_s);
    }
    CreatedForm *seenReference = nullptr;
    ~CreatedForm() override { freed->push_back("CreatedForm"); }
};
CreatedForm **CreatedForm::reference = nullptr;
bool CreatedForm::fail = false;

TEST_F(OwnedComponents, CreationHandlerFindsTheReferenceAlreadySet)
{
    CreatedForm *form = nullptr;
    CreatedForm::reference = &form;
    CreatedForm::fail = false;
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->seenReference, form);
}

TEST_F(OwnedComponents, FailedCreationHandlerFreesTheObjectAndClearsTheReference)
{
    CreatedForm *form = nullptr;
    CreatedForm::reference = &form;
    CreatedForm::fail = true;
    try {
        Application->CreateForm(form);
        FAIL() << "the creation handler's failure must reach the caller";
    } catch (const rtl::Exception &e) {
        EXPECT_EQ(e.message(), u"Error al iniciar sesión: clave errada"_s);
    }
    // The variable had been set before the handler threw, so it must be cleared again or the
    // caller would hold a pointer to a freed form.
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(Application->ComponentCount(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"CreatedForm"}));
}

// --- window handles ---------------------------------------------------------------------------------

TEST(WindowHandle, FindsTheWidgetAgainByItsHandle)
{
    QWidget window;
    const HWND handle = TApplication::HandleOf(&window);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(TApplication::FindControl(handle), &window);
    // Zero is the handle of no window, which is why a real widget's handle must differ from it.
    EXPECT_EQ(TApplication::FindControl(0), nullptr);
}

} // namespace
