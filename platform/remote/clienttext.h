#pragma once
// Texts a client sent, made safe to put in a reply or a log line: control characters written as
// escapes (so a name holding a line break cannot forge a second log line) and the length cut, so
// a client cannot make the server echo or log megabytes.

#include <QString>

#include <algorithm>

namespace remote {

// Default length kept of a client text quoted in an error reply or a log line.
constexpr int kClientTextChars = 64;

// `text` with every control character (C0, DEL, C1, line and paragraph separators) escaped as
// \n, \r, \t or \u{XXXX}, and, when longer than `maxChars` characters, cut there and followed by
// "… (N caracteres)" with the full length.
QString clientText(const QString &text, int maxChars = kClientTextChars);

namespace detail {

inline bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace detail

inline QString clientText(const QString &text, int maxChars)
{
    QString out;
    const qsizetype kept = std::min<qsizetype>(text.size(), std::max(maxChars, 0));
    out.reserve(kept + 16);
    for (qsizetype i = 0; i < kept; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!detail::isControl(c)) {
            out += QChar(c);
            continue;
        }
        switch (c) {
        case u'\n': out += QLatin1StringView("\\n"); break;
        case u'\r': out += QLatin1StringView("\\r"); break;
        case u'\t': out += QLatin1StringView("\\t"); break;
        default: out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0')); break;
        }
    }
    if (kept < text.size())
        out += QStringLiteral("… (%1 caracteres)").arg(text.size());
    return out;
}

} // namespace remote
