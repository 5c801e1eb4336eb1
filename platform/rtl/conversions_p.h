#pragma once
// What the runtime's formatters and readers share: the character classes they test, the trim the
// readers apply, the formatters' output buffer, and the general float-to-text form the number
// formatter falls back to.

#include <QChar>
#include <QString>
#include <QVarLengthArray>

namespace rtl::detail {

// Internal linkage: each file that includes these gets its own copy, inlined and optimised with
// its callers as when they were written in the file itself.
namespace {

constexpr bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
constexpr char16_t upperAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

// Output buffer of the formatters: one allocation when the QString is made, none before.
class TextBuffer {
public:
    explicit TextBuffer(qsizetype expected) { m_buf.reserve(expected); }
    void add(char16_t c) { m_buf.append(c); }
    void add(QChar c) { m_buf.append(c.unicode()); }
    void add(const QChar *text, qsizetype n)
    {
        for (qsizetype i = 0; i < n; ++i)
            m_buf.append(text[i].unicode());
    }
    void add(const QString &text) { add(text.constData(), text.size()); }
    // The value zero-padded on the left to at least `width` digits.
    void addNumber(unsigned value, int width)
    {
        char16_t digits[12];
        int n = 0;
        do {
            digits[n++] = char16_t(u'0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = n; i < width; ++i)
            m_buf.append(u'0');
        while (n > 0)
            m_buf.append(digits[--n]);
    }
    QString toString() const { return QString(reinterpret_cast<const QChar *>(m_buf.constData()), m_buf.size()); }

private:
    QVarLengthArray<char16_t, 128> m_buf;
};

// Characters up to the blank, trimmed from both ends of a text the readers take.
inline bool isTrimmed(char16_t c)
{
    return c <= u' ';
}

inline QString trimmed(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isTrimmed(text.at(b).unicode()))
        ++b;
    while (e > b && isTrimmed(text.at(e - 1).unicode()))
        --e;
    return text.mid(b, e - b);
}

} // namespace

// 15 significant digits; fixed notation for decimal exponents -5..14, otherwise d.dddE[-]x with
// trailing zeros, a '+' and leading exponent zeros removed; "+Inf", "-Inf", "Nan".
QString generalFloat(long double value, QChar decimalSeparator);

} // namespace rtl::detail
