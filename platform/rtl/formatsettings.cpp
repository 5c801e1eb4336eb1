#include "platform/rtl/formatsettings.h"

#include "platform/rtl/formatsettings_p.h"

#include <QByteArray>

namespace rtl {

namespace {

bool isQtFieldLetter(QChar c)
{
    switch (c.unicode()) {
    case 'd':
    case 'M':
    case 'y':
    case 'h':
    case 'H':
    case 'm':
    case 's':
    case 'z':
    case 'a':
    case 'A':
    case 'p':
    case 'P':
    case 't': return true;
    default: return false;
    }
}

// Length of the run of `c` starting at `i`.
qsizetype runLength(const QString &text, qsizetype i)
{
    qsizetype j = i;
    while (j < text.size() && text.at(j) == text.at(i))
        ++j;
    return j - i;
}

// Qt's date/time pattern language to the platform's: M -> m (month), m -> n (minute), H -> h,
// AP/ap/A/a -> ampm (the locale's AM/PM texts), t (time zone) dropped. Quoted literals stay quoted
// ('' is Qt's literal quote). `separator` (when not null) becomes the platform's placeholder
// `placeholder` ('/' for the date separator, ':' for the time separator).
QString translatePattern(const QString &qt, QChar separator, QChar placeholder)
{
    QString out;
    out.reserve(qt.size() + 4);
    for (qsizetype i = 0; i < qt.size();) {
        const QChar c = qt.at(i);
        if (c == u'\'') {
            if (i + 1 < qt.size() && qt.at(i + 1) == u'\'') {
                out += QStringLiteral("\"'\"");
                i += 2;
                continue;
            }
            const qsizetype end = qt.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? qt.size() : end + 1;
            out += qt.mid(i, stop - i);
            i = stop;
            continue;
        }
        const qsizetype n = runLength(qt, i);
        switch (c.unicode()) {
        case 'd': out += QString(n, u'd'); break;
        case 'M': out += QString(n, u'm'); break;
        case 'y': out += n >= 3 ? QStringLiteral("yyyy") : QStringLiteral("yy"); break;
        case 'h':
        case 'H': out += n >= 2 ? QStringLiteral("hh") : QStringLiteral("h"); break;
        case 'm': out += n >= 2 ? QStringLiteral("nn") : QStringLiteral("n"); break;
        case 's': out += n >= 2 ? QStringLiteral("ss") : QStringLiteral("s"); break;
        case 'z': out += n >= 2 ? QStringLiteral("zzz") : QStringLiteral("z"); break;
        case 'a':
        case 'A':
            // "AP", "ap", "A" and "a" all stand for the locale's marker.
            out += QStringLiteral("ampm");
            if (i + 1 < qt.size() && (qt.at(i + 1) == u'p' || qt.at(i + 1) == u'P')) {
                i += 2;
                continue;
            }
            i += 1;
            continue;
        case 't': break;
        default:
            if (!separator.isNull() && c == separator)
                out += QString(n, placeholder);
            else
                out += QString(n, c);
            break;
        }
        i += n;
    }
    // A dropped time zone leaves its brackets behind in some locales ("H:mm:ss (t)").
    out.remove(QStringLiteral("()"));
    return out.trimmed();
}

// The first character between two fields of a pattern that is neither a field letter, a quote nor
// a blank: the locale's separator (for example '.' in "dd.MM.yy"). A blank is taken only when the
// pattern has nothing else between its fields.
QChar firstSeparator(const QString &qt, QChar fallback)
{
    QChar blank;
    bool afterField = false;
    bool quoted = false;
    for (const QChar c : qt) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (isQtFieldLetter(c)) {
            afterField = true;
            continue;
        }
        if (!afterField)
            continue;
        if (c == u' ' || c == QChar(0x00A0)) {
            if (blank.isNull())
                blank = c;
            continue;
        }
        return c;
    }
    return blank.isNull() ? fallback : blank;
}

// The numeric short date: day, month and year fields joined by the separator placeholder '/', in
// the locale's order. Month names become numbers and two-digit years four digits (a payroll date
// is never shown with an ambiguous century); quoted text and trailing separators are dropped so
// that StrToDate reads back what DateToStr writes.
QString shortDatePattern(const QString &qt)
{
    QString out;
    bool quoted = false;
    bool pendingSeparator = false;
    for (qsizetype i = 0; i < qt.size();) {
        const QChar c = qt.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (quoted) {
            ++i;
            continue;
        }
        if (c == u'd' || c == u'M' || c == u'y') {
            const qsizetype n = runLength(qt, i);
            if (pendingSeparator && !out.isEmpty())
                out += u'/';
            pendingSeparator = false;
            if (c == u'd')
                out += n >= 2 ? QStringLiteral("dd") : QStringLiteral("d");
            else if (c == u'M')
                out += n == 1 ? QStringLiteral("m") : QStringLiteral("mm");
            else
                out += QStringLiteral("yyyy");
            i += n;
            continue;
        }
        pendingSeparator = true;
        ++i;
    }
    return out;
}

QStringList englishNames(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *n : names)
        list << QString::fromLatin1(n);
    return list;
}

} // namespace

TFormatSettings detail::initialFormatSettings()
{
    const QByteArray name = qgetenv("QANTOR_LOCALE");
    if (!name.isEmpty())
        return TFormatSettings::fromLocale(QLocale(QString::fromLocal8Bit(name)));
    return TFormatSettings::fromLocale(QLocale::system());
}

TFormatSettings TFormatSettings::invariant()
{
    TFormatSettings fs;
    fs.DecimalSeparator = u'.';
    fs.ThousandSeparator = u',';
    fs.DateSeparator = u'/';
    fs.TimeSeparator = u':';
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.LongDateFormat = QStringLiteral("dd mmmm yyyy");
    fs.ShortTimeFormat = QStringLiteral("hh:nn");
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    fs.TimeAMString = QStringLiteral("AM");
    fs.TimePMString = QStringLiteral("PM");
    fs.ShortMonthNames = englishNames({"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"});
    fs.LongMonthNames = englishNames({"January", "February", "March", "April", "May", "June", "July", "August", "September",
                                      "October", "November", "December"});
    fs.ShortDayNames = englishNames({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"});
    fs.LongDayNames = englishNames({"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
    fs.TwoDigitYearCenturyWindow = 50;
    return fs;
}

TFormatSettings TFormatSettings::fromLocale(const QLocale &locale)
{
    // Qt's "C" locale writes dates with month names ("d MMM yyyy"); the invariant settings are the
    // numeric form of the same conventions.
    if (locale.language() == QLocale::C)
        return invariant();

    TFormatSettings fs;
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    fs.DecimalSeparator = decimal.isEmpty() ? QChar(u'.') : decimal.at(0);
    fs.ThousandSeparator = group.isEmpty() ? QChar() : group.at(0);

    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    fs.DateSeparator = firstSeparator(shortDate, u'/');
    fs.ShortDateFormat = shortDatePattern(shortDate);
    if (fs.ShortDateFormat.isEmpty())
        fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.LongDateFormat = translatePattern(locale.dateFormat(QLocale::LongFormat), fs.DateSeparator, u'/');

    const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    fs.TimeSeparator = firstSeparator(shortTime, u':');
    fs.ShortTimeFormat = translatePattern(shortTime, fs.TimeSeparator, u':');
    fs.LongTimeFormat = translatePattern(locale.timeFormat(QLocale::LongFormat), fs.TimeSeparator, u':');
    fs.TimeAMString = locale.amText();
    fs.TimePMString = locale.pmText();

    for (int m = 1; m <= 12; ++m) {
        fs.ShortMonthNames << locale.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames << locale.monthName(m, QLocale::LongFormat);
    }
    // Qt counts Monday as 1 and Sunday as 7; the platform's lists start on Sunday.
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d;
        fs.ShortDayNames << locale.dayName(qtDay, QLocale::ShortFormat);
        fs.LongDayNames << locale.dayName(qtDay, QLocale::LongFormat);
    }
    fs.TwoDigitYearCenturyWindow = 50;
    return fs;
}

TFormatSettings &FormatSettings()
{
    // Filled once, thread-safely, on first use; afterwards only setFormatSettings changes it.
    static TFormatSettings settings = detail::initialFormatSettings();
    return settings;
}

void setFormatSettings(const TFormatSettings &settings)
{
    // Not locked: the settings change at start-up and in tests, never while other threads format.
    FormatSettings() = settings;
}

} // namespace rtl
