#pragma once
// The platform's text conversions and pattern formatters. Errors are EConvertError with the
// platform's own wording; every throwing conversion has a Try form.

#include "platform/rtl/datetime.h"
#include "platform/rtl/formatsettings.h"

#include <QString>
#include <cstdint>

namespace rtl {

// Number patterns: 0 # . , E+ E- e+ e-, up to three sections separated by ';' (positive;negative;zero),
// literals in '...' or "...". Rounds half away from zero to the digits shown, on the 17 digits the
// platform prints of the value (so the double nearest 0.105 gives "0.11" with "0.00"). The section
// is chosen by the value's sign before rounding, and only the first writes a minus sign: "0" gives
// "-0" for -0.4, "0;(0)" gives "(0)". Values the pattern cannot show (18 digits or more before the
// point, infinities, NaN) and empty sections take FloatToStr's form. A fourth ';' raises Exception
// "Invalid float format".
QString FormatFloat(const QString &format, long double value, const TFormatSettings &fs = FormatSettings());

// Date patterns: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz t tt f
// am/pm a/p ampm / : and quoted literals, letters in either case; m right after an h token is
// minutes; am/pm and a/p write the marker in the pattern's own case, ampm the locale's texts;
// other characters are written as they stand. An 'a' that starts none of the markers raises
// EConvertError "Illegal character in format string". An empty pattern is "c".
QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &fs = FormatSettings());

QString DateToStr(TDateTime value, const TFormatSettings &fs = FormatSettings());
QString TimeToStr(TDateTime value, const TFormatSettings &fs = FormatSettings());
QString DateTimeToStr(TDateTime value, const TFormatSettings &fs = FormatSettings()); // time omitted at midnight

// Text read by the short date format's order of day, month and year, numbers separated by the
// date separator; a missing year (and month) is the current one, two-digit years fall in the
// century window. Errors: "\"abc\" is not a valid date format", "Invalid date" for an impossible
// date, "\"abc\" is not a valid time". A date-time is the date, blanks, then the time; the Try
// form accepts exactly what the throwing one accepts.
bool TryStrToDate(const QString &text, TDateTime &result, const TFormatSettings &fs = FormatSettings());
TDateTime StrToDate(const QString &text, const TFormatSettings &fs = FormatSettings());
bool TryStrToTime(const QString &text, TDateTime &result, const TFormatSettings &fs = FormatSettings());
TDateTime StrToTime(const QString &text, const TFormatSettings &fs = FormatSettings());
bool TryStrToDateTime(const QString &text, TDateTime &result, const TFormatSettings &fs = FormatSettings());
TDateTime StrToDateTime(const QString &text, const TFormatSettings &fs = FormatSettings());

// General float-to-text: up to 15 significant digits, fixed notation for decimal exponents -5 to
// 14 ("0.00001", "123456789012345"), otherwise "1.5E-10", "1E15"; "+Inf", "-Inf", "Nan".
QString FloatToStr(long double value, const TFormatSettings &fs = FormatSettings());
// Currency: four decimals at most, no exponent.
QString CurrToStr(int64_t currencyTimes10000, const TFormatSettings &fs = FormatSettings());

// Integers as the platform's Val reads them: blanks and tabs before an optional sign, then decimal
// digits or a base prefix ($ x 0x hexadecimal, & octal, % binary); nothing may follow. A decimal
// text outside the type's range is refused; a hexadecimal, octal or binary one fills the word
// ("$FFFFFFFF" is -1). Errors: "\"abc\" is an invalid integer".
bool TryStrToInt(const QString &text, int32_t &result);
int32_t StrToInt(const QString &text);
bool TryStrToInt64(const QString &text, int64_t &result);
int64_t StrToInt64(const QString &text);
// Floating text with the locale's decimal separator (a '.' is refused when it is not the
// separator, and so is any thousands separator), blanks around it, optional exponent; "Inf" and
// "Nan" read as such. Errors: "\"abc\" is an invalid float".
bool TryStrToFloat(const QString &text, long double &result, const TFormatSettings &fs = FormatSettings());
long double StrToFloat(const QString &text, const TFormatSettings &fs = FormatSettings());

QString IntToStr(int64_t value);

// Rounding helpers of the runtime: Trunc and Frac toward zero, Round ties to even.
int64_t Trunc(long double value);
long double Frac(long double value);
int64_t Round(long double value);

} // namespace rtl
