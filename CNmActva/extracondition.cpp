#include "CNmActva/extracondition.h"

QString trimControl(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size() - 1;
    while (first <= last && text[first].unicode() <= 32)
        ++first;
    while (last >= first && text[last].unicode() <= 32)
        --last;
    return text.mid(first, last - first + 1);
}

ExtraCondition parseExtraCondition(const QString &parameter)
{
    constexpr QChar blank = u' ';
    constexpr QChar quote = u'"';

    ExtraCondition result;
    QString p = parameter;
    // Each pass takes one token off the front of p. A pass always ends inside the loop over p: when
    // p holds neither blank nor quote, the token gathered at its last character equals p trimmed.
    while (!trimControl(p).isEmpty()) {
        QString t;
        for (qsizetype i = 0; i < p.size(); ++i) {
            const QChar c = p[i];
            if (c != blank && c != quote)
                t += c;
            if (c == blank || trimControl(t) == trimControl(p)) {
                result.tokens.append(trimControl(t));
                if (!t.isEmpty()) {
                    const qsizetype at = p.indexOf(t);
                    if (at >= 0)
                        p.remove(at, t.size());
                }
                p = trimControl(p);
                break;
            }
            if (c == quote) {
                // p's first character goes, which is the quote only when the quote starts the
                // token: a quote inside a token loses the token's first character.
                p.remove(0, 1);
                const qsizetype closing = p.indexOf(quote);
                t = closing >= 0 ? p.left(closing) : QString();
                result.tokens.append(trimControl(t));
                if (closing >= 0)
                    p = p.mid(closing + 1);
                p = trimControl(p);
                break;
            }
        }
    }

    for (const QString &token : std::as_const(result.tokens))
        if (token.toUpper().startsWith(QLatin1String("AND")))
            result.condition = token;
    return result;
}
