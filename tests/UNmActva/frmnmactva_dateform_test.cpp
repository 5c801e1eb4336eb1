// The date edits as a clerk types in them: the expected form shown before any error, an accepted
// date rewritten in that form, and the standard editing shortcuts in the two filtered edits.

#include "formfixture.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/formatters.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class DateForm : public DetachedForm {
protected:
    void SetUp() override
    {
        DetachedForm::SetUp();
        form->show();
        QApplication::setActiveWindow(form);
        QApplication::processEvents();
    }
    static QString thisYear()
    {
        uint16_t year = 0, month = 0, day = 0;
        rtl::DecodeDate(rtl::Date(), year, month, day);
        return QString::number(year);
    }
    // Types `text` into `edit` and Tabs away, as a user does.
    void typeAndLeave(QLineEdit *edit, const QString &text)
    {
        edit->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Tab);
        QApplication::processEvents();
    }
};

TEST_F(DateForm, EveryDateEditShowsTheExpectedFormBeforeAnyError)
{
    for (QLineEdit *edit : {form->EdtFecInic, form->EdtFecFina, form->EdtFecPago}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_EQ(edit->placeholderText(), u"dd/mm/aaaa"_s);
        EXPECT_EQ(edit->toolTip(), u"Fecha en la forma dd/mm/aaaa, por ejemplo 15/02/"_s + thisYear());
    }
}

TEST_F(DateForm, AnAcceptedDateIsRewrittenInFull)
{
    struct Row {
        const char *name;
        QLineEdit *TFrmNmActva::*edit;
        QString typed, shown;
    };
    const Row rows[] = {
        {"final, day and month", &TFrmNmActva::EdtFecFina, u"15/2"_s, u"15/02/"_s + thisYear()},
        {"payment, one-digit day and month", &TFrmNmActva::EdtFecPago, u"5/3/2026"_s, u"05/03/2026"_s},
        {"initial, day and month", &TFrmNmActva::EdtFecInic, u"1/2"_s, u"01/02/"_s + thisYear()},
        {"final, already in full", &TFrmNmActva::EdtFecFina, u"28/02/2027"_s, u"28/02/2027"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        typeAndLeave(form->*row.edit, row.typed);
        EXPECT_EQ((form->*row.edit)->text(), row.shown);
    }
    EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().first().text.toStdString();
    // A date that does not read keeps the form's own message and the text as typed.
    typeAndLeave(form->EdtFecFina, u"15/"_s);
    ASSERT_EQ(boxes.calls().size(), 1);
    EXPECT_EQ(boxes.calls()[0].text, u"Formato de fecha no válido."_s);
    EXPECT_EQ(form->EdtFecFina->text(), u"15/"_s);
}

TEST_F(DateForm, TheFilteredEditsKeepEveryStandardEditingShortcut)
{
    for (QLineEdit *edit : {form->EdtFecInic, form->EdtFecFina}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        edit->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        edit->setText(u"01/03/2027"_s);
        edit->setCursorPosition(0);

        QTest::keySequence(edit, QKeySequence::SelectAll);
        EXPECT_EQ(edit->selectedText(), u"01/03/2027"_s);
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(edit, QKeySequence::Copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), u"01/03/2027"_s);
        QTest::keySequence(edit, QKeySequence::Cut);
        EXPECT_EQ(edit->text(), u""_s);
        QTest::keySequence(edit, QKeySequence::Undo);
        EXPECT_EQ(edit->text(), u"01/03/2027"_s);
        QGuiApplication::clipboard()->setText(u"15/04/2027"_s);
        QTest::keySequence(edit, QKeySequence::SelectAll);
        QTest::keySequence(edit, QKeySequence::Paste);
        EXPECT_EQ(edit->text(), u"15/04/2027"_s);
        // The filter still cancels a letter typed on its own.
        QTest::keyClick(edit, Qt::Key_X);
        EXPECT_EQ(edit->text(), u"15/04/2027"_s);
    }
}

} // namespace
