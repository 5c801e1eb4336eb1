/*
 * Clicks a date picker with the mouse and checks the order in which its handlers and its calendar
 * run. The fixture fixes the clock and swaps the calendar for a chooser that records the date it
 * was opened on and returns the answer a test has set. On a click, the mouse-down handler writes
 * the seed into the picker, the chooser receives that date, and the click handler reads the picked
 * day back. These steps append to one event list, so comparing it checks both order and values.
 */
#include "host/qsfecha.h"

#include "host/application.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/formatters.h"
#include "platform/rtl/exception.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Pins the date format and today's date, and answers the calendar with a fixed day.
class DatePicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TDateTime counts days, so the added 0.5 makes it noon on 15/03/2024.
        rtl::setClock([] { return rtl::EncodeDate(2024, 3, 15) + 0.5; });
        previous = TQsFecha::setChooser([this](TQsFecha *, rtl::TDateTime initial) -> std::optional<rtl::TDateTime> {
            events.push_back("calendar " + rtl::DateToStr(initial).toStdString());
            return answer;
        });
        // Seeding here, not before the click, shows that the calendar reads the text after this
        // handler has run.
        picker.OnMouseDown = [this](QObject *sender, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
            EXPECT_EQ(sender, &picker);
            EXPECT_EQ(button, Qt::LeftButton);
            events.push_back("mousedown");
            picker.setFecha(seed);
        };
        picker.OnClick = [this](QObject *sender) {
            EXPECT_EQ(sender, &picker);
            events.push_back("click " + picker.Fecha().toStdString());
        };
    }
    void TearDown() override
    {
        // The chooser is static and the installed lambda holds this fixture's address, so it must
        // be replaced before the fixture is destroyed.
        TQsFecha::setChooser(previous);
        rtl::setClock({});
    }

    // Declared before the picker, so these settings are in force while it is constructed and until
    // after it is destroyed.
    rtl::ScopedFormatSettings settings{rtl::TFormatSettings::invariant()};
    TQsFecha picker;
    TQsFecha::Chooser previous;
    QString seed;
    // Empty stands for a calendar closed without a choice.
    std::optional<rtl::TDateTime> answer;
    std::vector<std::string> events;
};

TEST_F(DatePicker, MouseDownSeedsBeforeTheCalendarAndClickSeesThePickedDay)
{
    seed = u"31/01/2023"_s;
    answer = rtl::EncodeDate(2023, 2, 27);
    QTest::mouseClick(&picker, Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"mousedown", "calendar 31/01/2023", "click 27/02/2023"}));
    EXPECT_EQ(picker.Fecha(), u"27/02/2023"_s);
}

TEST_F(DatePicker, TextThatIsNotADateOpensTheCalendarOnToday)
{
    seed = u"no es fecha"_s;
    answer = rtl::EncodeDate(2024, 3, 1);
    QTest::mouseClick(&picker, Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"mousedown", "calendar 15/03/2024", "click 01/03/2024"}));
}

TEST_F(DatePicker, DismissedCalendarKeepsTheTextAndRunsNoClick)
{
    seed = u"05/05/2020"_s;
    answer.reset();
    QTest::mouseClick(&picker, Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"mousedown", "calendar 05/05/2020"}));
    EXPECT_EQ(picker.Fecha(), u"05/05/2020"_s);
}

TEST_F(DatePicker, FailingHandlerEndsInTheErrorDisplay)
{
    MessageBoxCapture capture;
    answer = rtl::EncodeDate(2023, 2, 27);
    // Replaces the recording handler. The exception must end in one captured box and not escape
    // through the click into the test.
    picker.OnClick = [](QObject *) { throw rtl::EConvertError(u"Formato de fecha no válido."_s); };
    seed = u"01/01/2023"_s;
    QTest::mouseClick(&picker, Qt::LeftButton);
    ASSERT_EQ(capture.calls().size(), 1);
    EXPECT_EQ(capture.calls()[0].text, u"Formato de fecha no válido."_s);
    EXPECT_EQ(capture.calls()[0].icon, MessageIcon::Stop);
}

} // namespace
