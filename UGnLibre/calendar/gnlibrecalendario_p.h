#pragma once
// Details shared by the calendar sources; not part of the library's interface.

#include <QChar>

namespace gnlibre_detail {

// Unit letters of the date and time steppers ignore case the way the original platform's UpCase
// does: only 'a'..'z' change, so a letter such as U+017F (long s) is no 'S'.
constexpr char16_t upcase(QChar letter)
{
    const char16_t c = letter.unicode();
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

} // namespace gnlibre_detail
