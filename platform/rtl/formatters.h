#pragma once
// The platform's text conversions and pattern formatters. Errors are EConvertError with the
// platform's own wording; every throwing conversion has a Try form.

#include "platform/rtl/datetime.h"
#include "platform/rtl/formatsettings.h"

#include <QString>
#include <cstdint>

namespace rtl {

// Number patterns: 0 # . , E+ E- e+ e-, up to three sections separated by ';' (positive;negative;zero),
// literals in '...' or "...". Rounds half away from zero to the digits shown.
QString FormatFloat(const QString &format, long double value, const TFormatSettings &fs = FormatSettings());

// Date patterns: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz t tt
// am/pm a/p ampm / : and quoted literals; m after h is minutes.
QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &fs = FormatSettings());

QString DateToStr(TDateTime value, const TFormatSettings &fs = FormatSettings());
QString TimeToStr(TDateTime value, const TFormatSettings &fs = FormatSettings());
QString DateTimeToStr(TDateTime value, const TFormatSettings &fs = FormatSettings()); // time omitted at midnight

// Text read by the short date format's order of day, month and year.
bool TryStrToDate(const QString &text, TDateTime &result, const TFormatSettings &fs = FormatSettings());
TDateTime StrToDate(const QString &text, const TFormatSettings &fs = FormatSettings());
bool TryStrToTime(const QString &text, TDateTime &result, const TFormatSettings &fs = FormatSettings());
TDateTime StrToTime(const QString &text, const TFormatSettings &fs = FormatSettings());
bool TryStrToDateTime(const QString &text, TDateTime &result, const TFormatSettings &fs = FormatSettings());
TDateTime StrToDateTime(const QString &text, const TFormatSettings &fs = FormatSettings());

// General float-to-text: shortest form up to 15 significant digits, exponent for very large or small.
QString FloatToStr(long double value, const TFormatSettings &fs = FormatSettings());
// Currency: four decimals at most, no exponent.
QString CurrToStr(int64_t currencyTimes10000, const TFormatSettings &fs = FormatSettings());

// Decimal integers (leading/trailing blanks refused, optional sign, $hex accepted as the platform does).
bool TryStrToInt(const QString &text, int32_t &result);
int32_t StrToInt(const QString &text);
bool TryStrToInt64(const QString &text, int64_t &result);
int64_t StrToInt64(const QString &text);
// Floating text with the locale's decimal separator, optional exponent.
bool TryStrToFloat(const QString &text, long double &result, const TFormatSettings &fs = FormatSettings());
long double StrToFloat(const QString &text, const TFormatSettings &fs = FormatSettings());

QString IntToStr(int64_t value);

// Rounding helpers of the runtime: Trunc and Frac toward zero, Round ties to even.
int64_t Trunc(long double value);
long double Frac(long double value);
int64_t Round(long double value);

} // namespace rtl
