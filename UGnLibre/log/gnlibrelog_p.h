#pragma once
// What the log sources share privately.

#include <QString>

namespace gnlibre::detail {

// The text without the blanks and control characters (everything up to U+0020) at both ends, as the
// platform's Trim removes them.
inline QString trimBlanks(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace gnlibre::detail
