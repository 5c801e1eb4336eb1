// Format settings: the invariant set, the translation of a Qt locale into the platform's pattern
// language, and where the process-wide settings come from.

#include "platform/rtl/formatsettings.h"
#include "platform/rtl/formatsettings_p.h"
#include "platform/rtl/formatters.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rtl;

// Failure messages show texts, not UTF-16 code units.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

TEST(FormatSettings, InvariantIsDayMonthYearWithEnglishNames)
{
    const TFormatSettings fs = TFormatSettings::invariant();
    EXPECT_EQ(fs.ShortDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(fs.DateSeparator, u'/');
    EXPECT_EQ(fs.TimeSeparator, u':');
    EXPECT_EQ(fs.DecimalSeparator, u'.');
    EXPECT_EQ(fs.ThousandSeparator, u',');
    ASSERT_EQ(fs.LongMonthNames.size(), 12);
    ASSERT_EQ(fs.ShortDayNames.size(), 7);
    // The lists count from 0, so December is at 11 and Sunday at 0.
    EXPECT_EQ(fs.LongMonthNames.at(11), "December");
    EXPECT_EQ(fs.ShortDayNames.at(0), "Sun");
    // The added 0.75 is three quarters of a day, hence 18:00:00.
    EXPECT_EQ(FormatDateTime("ddd d mmm yyyy hh:nn:ss", EncodeDate(2017, 12, 31) + 0.75, fs), "Sun 31 Dec 2017 18:00:00");
}

// The last column joins two results with '|', so one text shows whether patterns, separators and
// markers work together and not just one by one.
struct LocaleRow {
    const char *locale;
    const char *shortDate;
    char16_t dateSeparator;
    char16_t decimalSeparator;
    char16_t thousandSeparator;
    const char *shortTime;
    const char *written; // 31 December 2017 at 15:30:05 with "c", and 1234567.891 with "#,##0.00"
};

// Two-digit years of a locale's short form widen to four digits; 12-hour locales write the
// locale's markers through "ampm".
const LocaleRow kLocales[] = {
    {"es_CO", "d/mm/yyyy", u'/', u',', u'.', "h:nn ampm", "31/12/2017 3:30:05 p.\u00a0m.|1.234.567,89"},
    {"en_US", "m/d/yyyy", u'/', u'.', u',', "h:nn ampm", "12/31/2017 3:30:05 PM|1,234,567.89"},
    {"de_DE", "dd/mm/yyyy", u'.', u',', u'.', "hh:nn", "31.12.2017 15:30:05|1.234.567,89"},
    {"en_GB", "dd/mm/yyyy", u'/', u'.', u',', "hh:nn", "31/12/2017 15:30:05|1,234,567.89"},
    {"nl_NL", "dd/mm/yyyy", u'-', u',', u'.', "hh:nn", "31-12-2017 15:30:05|1.234.567,89"},
    {"ja_JP", "yyyy/mm/dd", u'/', u'.', u',', "h:nn", "2017/12/31 15時30分05秒|1,234,567.89"},
};

TEST(FormatSettings, FromLocaleTranslatesQtsPatterns)
{
    const TDateTime moment = EncodeDate(2017, 12, 31) + EncodeTime(15, 30, 5, 0);
    for (const LocaleRow &row : kLocales) {
        SCOPED_TRACE(row.locale);
        const TFormatSettings fs = TFormatSettings::fromLocale(QLocale(QString::fromLatin1(row.locale)));
        EXPECT_EQ(fs.ShortDateFormat, QString::fromUtf8(row.shortDate));
        EXPECT_EQ(fs.DateSeparator, row.dateSeparator);
        EXPECT_EQ(fs.DecimalSeparator, row.decimalSeparator);
        EXPECT_EQ(fs.ThousandSeparator, row.thousandSeparator);
        EXPECT_EQ(fs.ShortTimeFormat, QString::fromUtf8(row.shortTime));
        EXPECT_EQ(DateTimeToStr(moment, fs) + u'|' + FormatFloat("#,##0.00", 1234567.891L, fs),
                  QString::fromUtf8(row.written));
    }
}

TEST(FormatSettings, FromLocaleTakesNamesAndMarkersFromTheLocale)
{
    const TFormatSettings es = TFormatSettings::fromLocale(QLocale(QStringLiteral("es_CO")));
    ASSERT_EQ(es.LongMonthNames.size(), 12);
    ASSERT_EQ(es.LongDayNames.size(), 7);
    EXPECT_EQ(es.LongMonthNames.at(0), "enero");
    EXPECT_EQ(es.LongDayNames.at(0), "domingo"); // Sunday first, as the platform counts
    EXPECT_EQ(es.LongDayNames.at(3), QString::fromUtf8("miércoles"));
    EXPECT_EQ(es.TimeAMString, QString::fromUtf8("a.\u00a0m."));
    // Six d's select the long date format, so this line also checks that the words between the
    // parts came over from the locale as literals.
    EXPECT_EQ(FormatDateTime("dddddd", EncodeDate(2017, 5, 10), es), QString::fromUtf8("miércoles, 10 de mayo de 2017"));

    // Qt's C locale writes month names in its short date; the settings stay numeric.
    const TFormatSettings c = TFormatSettings::fromLocale(QLocale::c());
    EXPECT_EQ(c.ShortDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(c.DecimalSeparator, u'.');
}

TEST(FormatSettings, EveryLocalesShortDateReadsBackWhatItWrites)
{
    struct PinnedClock {
        PinnedClock()
        {
            setClock([] { return EncodeDate(2017, 6, 15); });
        }
        ~PinnedClock() { setClock({}); }
    } pinned;
    for (const char *name : {"es_CO", "es_ES", "en_US", "en_GB", "de_DE", "fr_FR", "fi_FI", "hu_HU", "ko_KR", "ja_JP",
                             "nl_NL", "sv_SE", "pt_BR", "it_IT"}) {
        SCOPED_TRACE(name);
        const TFormatSettings fs = TFormatSettings::fromLocale(QLocale(QString::fromLatin1(name)));
        for (TDateTime d = EncodeDate(1, 1, 1); d <= EncodeDate(9999, 12, 31); d += 3653.3) {
            const TDateTime day = DatePart(d);
            TDateTime back = -1;
            ASSERT_TRUE(TryStrToDate(DateToStr(day, fs), back, fs)) << DateToStr(day, fs).toStdString();
            ASSERT_EQ(back, day) << DateToStr(day, fs).toStdString();
        }
        long double number = 0;
        ASSERT_TRUE(TryStrToFloat(FloatToStr(-1234.5L, fs), number, fs));
        EXPECT_EQ(number, -1234.5L);
    }
}

// Puts the variable back as it was found. The flag tells a variable that was unset from one that
// was set but empty, which the saved text alone could not.
class EnvironmentLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *saved = std::getenv("QANTOR_LOCALE");
        m_had = saved != nullptr;
        // The text is copied because a later setenv may invalidate the pointer that getenv
        // returned.
        if (m_had)
            m_saved = saved;
    }
    void TearDown() override
    {
        if (m_had)
            setenv("QANTOR_LOCALE", m_saved.c_str(), 1);
        else
            unsetenv("QANTOR_LOCALE");
    }

private:
    bool m_had = false;
    std::string m_saved;
};

// The initial settings are computed anew on each call, so changing the variable between calls is
// enough to see de_DE, then en_US, then the system's locale.
TEST_F(EnvironmentLocale, QantorLocaleOverridesTheSystemLocale)
{
    setenv("QANTOR_LOCALE", "de_DE", 1);
    TFormatSettings fs = detail::initialFormatSettings();
    EXPECT_EQ(fs.DecimalSeparator, u',');
    EXPECT_EQ(fs.DateSeparator, u'.');
    EXPECT_EQ(fs.LongMonthNames.value(0), "Januar");

    setenv("QANTOR_LOCALE", "en_US", 1);
    fs = detail::initialFormatSettings();
    EXPECT_EQ(fs.ShortDateFormat, "m/d/yyyy");

    unsetenv("QANTOR_LOCALE");
    fs = detail::initialFormatSettings();
    // The machine's own locale is not known here, so the expected value is derived from it instead
    // of being written out.
    EXPECT_EQ(fs.ShortDateFormat, TFormatSettings::fromLocale(QLocale::system()).ShortDateFormat);
    EXPECT_EQ(fs.DecimalSeparator, TFormatSettings::fromLocale(QLocale::system()).DecimalSeparator);
}

TEST(FormatSettings, ScopedSettingsPinAndRestoreTheProcessWideOnes)
{
    const QString before = FormatSettings().ShortDateFormat;
    TFormatSettings pinned = TFormatSettings::invariant();
    pinned.ShortDateFormat = "yyyy/mm/dd";
    // The separator differs from the '/' in the pattern on purpose: the text 2017-12-31 can come
    // out just if both pinned fields are used.
    pinned.DateSeparator = u'-';
    {
        // The inner block ends the pin before the last check, which compares with the format read
        // at the start of the test.
        ScopedFormatSettings scope(pinned);
        EXPECT_EQ(FormatSettings().ShortDateFormat, "yyyy/mm/dd");
        EXPECT_EQ(DateToStr(EncodeDate(2017, 12, 31)), "2017-12-31"); // the default argument follows
    }
    EXPECT_EQ(FormatSettings().ShortDateFormat, before);
}

} // namespace
