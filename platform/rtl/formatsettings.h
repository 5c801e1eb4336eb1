#pragma once
// Locale settings the formatters and conversions read: filled once from the system locale, or from
// the locale named by the environment variable QANTOR_LOCALE (for example "es_CO" or "en_US").

#include <QChar>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace rtl {

struct TFormatSettings {
    QChar DecimalSeparator = '.';
    QChar ThousandSeparator = ',';
    QChar DateSeparator = '/';
    QChar TimeSeparator = ':';
    QString ShortDateFormat = "dd/mm/yyyy"; // pattern language of FormatDateTime
    QString LongDateFormat = "dd mmmm yyyy";
    QString ShortTimeFormat = "hh:nn";
    QString LongTimeFormat = "hh:nn:ss";
    QString TimeAMString = "AM";
    QString TimePMString = "PM";
    QStringList ShortMonthNames; // 12 entries
    QStringList LongMonthNames;
    QStringList ShortDayNames; // 7 entries, Sunday first
    QStringList LongDayNames;
    int TwoDigitYearCenturyWindow = 50;

    // Settings of a Qt locale translated to the platform's pattern language.
    static TFormatSettings fromLocale(const QLocale &locale);
    // Fixed, machine-independent settings: English names, day/month/year, '/' ':' '.' ','.
    static TFormatSettings invariant();
};

// The process-wide settings. First use fills them from QANTOR_LOCALE or the system locale.
TFormatSettings &FormatSettings();
void setFormatSettings(const TFormatSettings &settings);

// Replaces the process-wide settings for a scope (tests pin the locale with it).
class ScopedFormatSettings {
public:
    explicit ScopedFormatSettings(const TFormatSettings &settings) : m_saved(FormatSettings())
    {
        setFormatSettings(settings);
    }
    ~ScopedFormatSettings() { setFormatSettings(m_saved); }
    ScopedFormatSettings(const ScopedFormatSettings &) = delete;
    ScopedFormatSettings &operator=(const ScopedFormatSettings &) = delete;

private:
    TFormatSettings m_saved;
};

} // namespace rtl
