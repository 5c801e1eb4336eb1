// Period entry: leaving a date edit (derived dates, the invalid-date message and the focus), the
// key filter of the initial and final dates, the three date pickers, and the query parameters the
// form gives the selection.

#include "formfixture.h"

#include "host/qsdbqbe.h"
#include "host/qsfecha.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/formatters.h"
#include "platform/rtl/formatsettings.h"

#include <QLineEdit>
#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The box expected for a failure. Tests compare the whole call, so caption, icon and flags must
// match as well as the text.
MessageBoxCall errorBox(const QString &text)
{
    return {Application->Title, text, MessageIcon::Stop, MB_OK | MB_ICONSTOP};
}

// Drives the edits by real focus changes and key presses, so that their exit handlers run as they
// do for a user.
class PeriodEntry : public DetachedForm {
protected:
    void SetUp() override
    {
        DetachedForm::SetUp();
        form->show();
        // Without an active window Qt reports no focus widget and sends the edits no focus events,
        // so no exit would run.
        QApplication::setActiveWindow(form);
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The chooser is shared by all pickers and the tests' lambdas capture local variables by
        // reference, so it must be cleared before another test could call it.
        TQsFecha::setChooser({});
        DetachedForm::TearDown();
    }

    // Into `edit` (which leaves the edit that had the focus), its text replaced by `text`, then
    // Tab away from it, as a user types a date and moves on.
    void enter(QLineEdit *edit)
    {
        // Moving here runs the exit check of the edit that had the focus. If that one holds an
        // invalid date, the focus goes back to it and this edit is not entered.
        edit->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
    void leave(QLineEdit *edit, const QString &text)
    {
        enter(edit);
        // Setting the text sends no key presses, so the key filter does not see it and texts such
        // as "abc" reach the exit check.
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Tab);
        QApplication::processEvents();
    }
    // A date that every exit accepts, for edits a test has to pass through without a message.
    static inline const QString Valid = u"01/01/2000"_s;
    void setDates(const QString &inicial, const QString &fin, const QString &pago)
    {
        // No focus moves here, so no exit runs and nothing is derived from the initial date.
        form->EdtFecInic->setText(inicial);
        form->EdtFecFina->setText(fin);
        form->EdtFecPago->setText(pago);
    }
};

TEST_F(PeriodEntry, LeavingTheInitialDateProposesTheFinalAndPaymentDates)
{
    struct Row {
        const char *name;
        QString inicial, fin, pago;
    };
    // The final date is one month later, cut to that month's length, minus a day: 31/01/2023 gives
    // 28/02/2023 and then 27/02/2023, while 2024 gives 29/02 and then 28/02. The payment date is
    // the last day of the initial date's month, so 10/12/2023 gives 31/12/2023.
    const Row rows[] = {
        {"first of a 31-day month", u"01/03/2023"_s, u"31/03/2023"_s, u"31/03/2023"_s},
        {"31 January, common year", u"31/01/2023"_s, u"27/02/2023"_s, u"31/01/2023"_s},
        {"31 January, leap year", u"31/01/2024"_s, u"28/02/2024"_s, u"31/01/2024"_s},
        {"mid-month", u"15/06/2023"_s, u"14/07/2023"_s, u"30/06/2023"_s},
        {"December into January", u"10/12/2023"_s, u"09/01/2024"_s, u"31/12/2023"_s},
        {"31 March into April", u"31/03/2023"_s, u"29/04/2023"_s, u"31/03/2023"_s},
        {"short text read by the format", u"5/2/2023"_s, u"04/03/2023"_s, u"28/02/2023"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's results, and makes the edit that now has the focus valid so
        // that the next move can leave it.
        setDates(Valid, Valid, Valid);
        leave(form->EdtFecInic, row.inicial);
        EXPECT_EQ(form->EdtFecFina->text(), row.fin);
        EXPECT_EQ(form->EdtFecPago->text(), row.pago);
    }
    EXPECT_TRUE(boxes.calls().isEmpty());
}

TEST_F(PeriodEntry, LeavingTheOtherDatesOnlyValidates)
{
    // Leaving the initial date 01/05/2023 would propose 31/05/2023 for both other dates. 20/05 and
    // 25/05 differ from that, so a proposal made on the wrong exit would show.
    setDates(u"01/05/2023"_s, u"20/05/2023"_s, u"25/05/2023"_s);
    leave(form->EdtFecFina, u"20/05/2023"_s);
    leave(form->EdtFecPago, u"25/05/2023"_s);
    EXPECT_EQ(form->EdtFecInic->text(), u"01/05/2023"_s);
    EXPECT_EQ(form->EdtFecFina->text(), u"20/05/2023"_s);
    EXPECT_EQ(form->EdtFecPago->text(), u"25/05/2023"_s);
    EXPECT_TRUE(boxes.calls().isEmpty());
}

TEST_F(PeriodEntry, AnInvalidDateKeepsTheFocusAndSaysSo)
{
    struct Row {
        const char *name;
        // A pointer to member, applied to the form inside the loop, so that one table can cover
        // all three edits.
        QLineEdit *TFrmNmActva::*edit;
        QString text;
    };
    const Row rows[] = {
        {"initial, letters", &TFrmNmActva::EdtFecInic, u"abc"_s},
        {"initial, impossible day", &TFrmNmActva::EdtFecInic, u"30/02/2023"_s},
        {"final, empty", &TFrmNmActva::EdtFecFina, QString()},
        {"payment, month 13", &TFrmNmActva::EdtFecPago, u"01/13/2023"_s},
        // A lone number is a day without its month: no date.
        {"final, a lone digit", &TFrmNmActva::EdtFecFina, u"1"_s},
        {"initial, a lone day", &TFrmNmActva::EdtFecInic, u"15"_s},
        {"payment, a lone day", &TFrmNmActva::EdtFecPago, u"31"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row left the focus in an edit with a bad text; this makes it valid again.
        // The dates also agree with each other: leaving 01/05/2023 proposes 31/05/2023 twice, so
        // moving between edits changes nothing.
        setDates(u"01/05/2023"_s, u"31/05/2023"_s, u"31/05/2023"_s);
        QLineEdit *edit = form->*row.edit;
        enter(edit);
        // Entering the edit has left another one; only messages from the exit under test should
        // count.
        boxes.clear();
        leave(edit, row.text);
        EXPECT_EQ(boxes.calls(), QVector<MessageBoxCall>{errorBox(u"Formato de fecha no válido."_s)});
        EXPECT_EQ(QApplication::focusWidget(), edit);
        // A failed exit derives nothing.
        if (edit != form->EdtFecFina) {
            // Skipped for the final edit, which holds the row's invalid text at this point.
            EXPECT_EQ(form->EdtFecFina->text(), u"31/05/2023"_s);
        }
    }
}

// When the first edit takes the focus back, the second loses it and its own exit runs with a bad
// text. That must neither show a second message nor pull the focus over.
TEST_F(PeriodEntry, TwoInvalidDatesSayItOnceAndKeepTheFocusWhereItWas)
{
    struct Row {
        const char *name;
        QLineEdit *TFrmNmActva::*from;
        QLineEdit *TFrmNmActva::*to;
    };
    // Each edit is once the one left and once the one clicked.
    const Row rows[] = {
        {"final to payment", &TFrmNmActva::EdtFecFina, &TFrmNmActva::EdtFecPago},
        {"payment to initial", &TFrmNmActva::EdtFecPago, &TFrmNmActva::EdtFecInic},
        {"initial to final", &TFrmNmActva::EdtFecInic, &TFrmNmActva::EdtFecFina},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setDates(Valid, Valid, Valid);
        // Entered while all three dates are valid; the bad texts are set afterwards, since they
        // would block this move.
        enter(form->*row.from);
        (form->*row.from)->setText(u"31/02/2023"_s);
        (form->*row.to)->setText(u"99/99/2023"_s);
        boxes.clear();
        (form->*row.to)->setFocus(Qt::MouseFocusReason); // a click on the other invalid edit
        QApplication::processEvents();
        EXPECT_EQ(boxes.calls(), QVector<MessageBoxCall>{errorBox(u"Formato de fecha no válido."_s)});
        // The focus is back in the edit that was left, not in the one clicked.
        EXPECT_EQ(QApplication::focusWidget(), form->*row.from);
        // Corrected, the edit lets the focus go.
        (form->*row.from)->setText(u"28/02/2023"_s);
        boxes.clear();
        (form->*row.to)->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        // Leaving depends only on the text of the edit being left, so the move succeeds once that
        // is corrected.
        EXPECT_EQ(QApplication::focusWidget(), form->*row.to);
        EXPECT_TRUE(boxes.calls().isEmpty());
        (form->*row.to)->setText(Valid);
    }
}

TEST_F(PeriodEntry, KeyFilterOfTheInitialAndFinalDates)
{
    struct Row {
        const char *name;
        QChar key;
        bool allowed;
    };
    const Row rows[] = {
        {"digit 0", u'0', true},
        {"digit 9", u'9', true},
        {"date separator", u'/', true},
        {"bell", QChar(7), true},
        {"backspace", QChar(8), true},
        {"tab", QChar(9), true},
        {"carriage return", QChar(13), true},
        {"letter", u'a', false},
        {"capital letter", u'Z', false},
        {"dash", u'-', false},
        {"dot", u'.', false},
        {"blank", u' ', false},
        {"line feed", QChar(10), false},
        {"paste (control V)", QChar(22), false},
        {"escape", QChar(27), false},
        {"superscript two", QChar(0xB2), false},
        {"arabic-indic digit", QChar(0x0663), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QChar inicial = row.key, fin = row.key;
        form->EdtFecInicKeyPress(form->EdtFecInic, inicial);
        form->EdtFecFinaKeyPress(form->EdtFecFina, fin);
        EXPECT_EQ(inicial, row.allowed ? row.key : QChar());
        EXPECT_EQ(fin, row.allowed ? row.key : QChar());
    }
}

TEST_F(PeriodEntry, TheKeyFilterFollowsTheUserDateSeparator)
{
    rtl::TFormatSettings dashed = rtl::TFormatSettings::invariant();
    dashed.DateSeparator = u'-';
    // Has to be a named local, so that it lives through both handler calls below; an unnamed
    // temporary would be gone at the end of its line.
    const rtl::ScopedFormatSettings scope(dashed);
    QChar dash = u'-', slash = u'/';
    form->EdtFecInicKeyPress(form->EdtFecInic, dash);
    form->EdtFecInicKeyPress(form->EdtFecInic, slash);
    EXPECT_EQ(dash, u'-');
    // The slash passes in the table of the test above; with a dash as the separator it is refused.
    EXPECT_EQ(slash, QChar());
}

TEST_F(PeriodEntry, TypingALetterChangesOnlyThePaymentDate)
{
    struct Row {
        const char *name;
        QLineEdit *TFrmNmActva::*edit;
        QString after;
    };
    // The same four keys go to each edit. The initial and final edits drop the x and keep "1/5",
    // while the payment edit has no such filter and keeps it. That row is last, so its text is
    // never left and checked.
    const Row rows[] = {
        {"initial", &TFrmNmActva::EdtFecInic, u"1/5"_s},
        {"final", &TFrmNmActva::EdtFecFina, u"1/5"_s},
        {"payment", &TFrmNmActva::EdtFecPago, u"1x/5"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QLineEdit *edit = form->*row.edit;
        // From the second row on, this also leaves an edit holding "1/5", a day and month without
        // a year, which must pass without a message too.
        enter(edit);
        edit->clear();
        QTest::keyClicks(edit, u"1x/5"_s);
        EXPECT_EQ(edit->text(), row.after);
    }
    EXPECT_TRUE(boxes.calls().isEmpty()); // nothing is said until the edit is left
}

TEST_F(PeriodEntry, PickersSeedFromTheirEditAndWriteBackWithoutDerivingDates)
{
    // The calendar answers with the day it was opened on, plus `days` (none: dismissed).
    std::optional<int> days;
    rtl::TDateTime openedOn = 0;
    TQsFecha::setChooser([&](TQsFecha *, rtl::TDateTime initial) -> std::optional<rtl::TDateTime> {
        openedOn = initial;
        if (!days)
            return std::nullopt;
        return initial + *days;
    });
    const rtl::TDateTime today = rtl::Date();

    struct Row {
        const char *name;
        TQsFecha *TFrmNmActva::*picker;
        QLineEdit *TFrmNmActva::*edit;
        QString editText;
        std::optional<int> days;
        rtl::TDateTime opened; // the day the calendar opens on
        QString after;         // the edit afterwards
    };
    const Row rows[] = {
        {"initial, valid date", &TFrmNmActva::QsFecInic, &TFrmNmActva::EdtFecInic, u"10/04/2023"_s, 2,
         rtl::EncodeDate(2023, 4, 10), u"12/04/2023"_s},
        {"initial, invalid text opens on today", &TFrmNmActva::QsFecInic, &TFrmNmActva::EdtFecInic, u"zz"_s, 0, today,
         rtl::DateToStr(today)},
        {"final, valid date", &TFrmNmActva::QsFecFina, &TFrmNmActva::EdtFecFina, u"30/04/2023"_s, -1,
         rtl::EncodeDate(2023, 4, 30), u"29/04/2023"_s},
        {"final, dismissed", &TFrmNmActva::QsFecFina, &TFrmNmActva::EdtFecFina, u"30/04/2023"_s, std::nullopt,
         rtl::EncodeDate(2023, 4, 30), u"30/04/2023"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setDates(u"01/01/2020"_s, u"31/01/2020"_s, u"31/01/2020"_s);
        (form->*row.edit)->setText(row.editText);
        const QString pagoBefore = form->EdtFecPago->text();
        const QString finBefore = form->EdtFecFina->text();
        days = row.days;
        QTest::mouseClick(form->*row.picker, Qt::LeftButton);
        EXPECT_EQ(openedOn, row.opened);
        EXPECT_EQ((form->*row.edit)->text(), row.after);
        // No exit ran: the other dates stay.
        EXPECT_EQ(form->EdtFecPago->text(), pagoBefore);
        if (row.edit != &TFrmNmActva::EdtFecFina) {
            EXPECT_EQ(form->EdtFecFina->text(), finBefore);
        }
    }
    EXPECT_TRUE(boxes.calls().isEmpty());
}

TEST_F(PeriodEntry, ThePaymentPickerIsNotSeededAndCopiesItsText)
{
    // A value the picker can't be opened on here, so the check below also fails if the chooser is
    // never called.
    rtl::TDateTime openedOn = -1;
    TQsFecha::setChooser([&](TQsFecha *, rtl::TDateTime initial) -> std::optional<rtl::TDateTime> {
        openedOn = initial;
        return rtl::EncodeDate(2023, 8, 31);
    });
    form->EdtFecPago->setText(u"15/03/2023"_s);
    form->QsFecPago->setFecha(u"01/08/2023"_s); // what it held before; the edit does not replace it
    QTest::mouseClick(form->QsFecPago, Qt::LeftButton);
    // The edit says 15/03/2023 and the picker held 01/08/2023; opening on the latter shows that
    // the edit was not read.
    EXPECT_EQ(openedOn, rtl::EncodeDate(2023, 8, 1));
    EXPECT_EQ(form->EdtFecPago->text(), u"31/08/2023"_s);

    // The text is copied as the picker holds it, without reading it as a date.
    form->QsFecPago->setFecha(u"no es fecha"_s);
    // Called directly, because a real click would open the calendar and its answer would replace
    // the text under test.
    form->QsFecPagoClick(form->QsFecPago);
    EXPECT_EQ(form->EdtFecPago->text(), u"no es fecha"_s);
}

TEST_F(PeriodEntry, QueryParametersFromTheThreeDates)
{
    struct Row {
        const char *name;
        QString inicial, fin, pago;
        rtl::TDateTime desde, hasta, corte;
    };
    const rtl::TDateTime lastMs = rtl::EncodeTime(23, 59, 59, 999);
    const Row rows[] = {
        {"payment in January", u"01/01/2024"_s, u"31/01/2024"_s, u"31/01/2024"_s, rtl::EncodeDate(2024, 1, 1),
         rtl::EncodeDate(2024, 1, 31), rtl::EncodeDate(2023, 12, 31) + lastMs},
        {"payment in March of a leap year", u"01/03/2024"_s, u"31/03/2024"_s, u"15/03/2024"_s, rtl::EncodeDate(2024, 3, 1),
         rtl::EncodeDate(2024, 3, 31), rtl::EncodeDate(2024, 2, 29) + lastMs},
        {"payment on the first of a month", u"10/05/2023"_s, u"09/06/2023"_s, u"01/07/2023"_s, rtl::EncodeDate(2023, 5, 10),
         rtl::EncodeDate(2023, 6, 9), rtl::EncodeDate(2023, 6, 30) + lastMs},
    };
    db::TParams &params = DtmNmActva->QryNmActva.Params();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setDates(row.inicial, row.fin, row.pago);
        form->QSDBQbe1SetupParametros();
        EXPECT_EQ(params.ParamByName(u"FEC_PAGD"_s)->AsDateTime(), row.desde);
        EXPECT_EQ(params.ParamByName(u"FEC_PAGH"_s)->AsDateTime(), row.hasta);
        EXPECT_EQ(params.ParamByName(u"FEC_IPER"_s)->AsDateTime(), row.corte);
        for (const char *name : {"FEC_PAGD", "FEC_PAGH", "FEC_IPER"}) {
            EXPECT_EQ(params.ParamByName(QString::fromLatin1(name))->DataType(), db::TFieldType::ftDateTime) << name;
            EXPECT_EQ(params.ParamByName(QString::fromLatin1(name))->Value().type(), rtl::varDate) << name;
        }
    }
    // The cut-off is the last displayed millisecond of the day.
    EXPECT_EQ(rtl::FormatDateTime(u"dd/mm/yyyy hh:nn:ss.zzz"_s, params.ParamByName(u"FEC_IPER"_s)->AsDateTime()),
              u"30/06/2023 23:59:59.999"_s);
}

TEST_F(PeriodEntry, QueryParametersStopAtTheFirstInvalidDate)
{
    struct Row {
        const char *name;
        QString inicial, fin, pago;
        QString message;
    };
    const Row rows[] = {
        {"all invalid", u"x"_s, u"y"_s, u"z"_s, u"Debe establecer un valor válido de fecha inicial"_s},
        {"initial empty", QString(), u"31/01/2024"_s, u"31/01/2024"_s,
         u"Debe establecer un valor válido de fecha inicial"_s},
        {"final and payment invalid", u"01/01/2024"_s, u"31/02/2024"_s, u"z"_s,
         u"Debe establecer un valor válido de fecha final"_s},
        {"payment invalid", u"01/01/2024"_s, u"31/01/2024"_s, u"31-01-2024"_s,
         u"Debe establecer un valor válido de fecha de pago"_s},
        {"final a lone digit", u"01/01/2024"_s, u"1"_s, u"31/01/2024"_s,
         u"Debe establecer un valor válido de fecha final"_s},
        {"payment a lone day", u"01/01/2024"_s, u"31/01/2024"_s, u"15"_s,
         u"Debe establecer un valor válido de fecha de pago"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setDates(row.inicial, row.fin, row.pago);
        boxes.clear();
        // Through the query button, which shows the failure and leaves the selection closed.
        form->QSDBQbe1->SetDataset(&DtmNmActva->QryNmActva);
        form->QSDBQbe1->click();
        EXPECT_EQ(boxes.calls(), QVector<MessageBoxCall>{errorBox(row.message)});
        EXPECT_FALSE(DtmNmActva->QryNmActva.Active());
    }
}

} // namespace
