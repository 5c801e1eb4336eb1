#include "platform/sql/sqlnames.h"

namespace sql {

namespace {

constexpr qsizetype kMaxNamePart = 128; // SQL Server and Oracle's limit; PostgreSQL's is lower
constexpr qsizetype kMaxOrderList = 4000;
// Bounds the recursion of term(), which calls itself for a nested function call, so the text
// cannot decide how much stack is used.
constexpr int kMaxDepth = 16;
constexpr int kMaxParts = 3;

// A left-to-right reader of the text; every rule advances the position only when it matched.
class Reader {
public:
    explicit Reader(const QString &text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }

    void blanks()
    {
        while (!atEnd() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    bool take(char16_t c)
    {
        if (atEnd() || m_text.at(m_pos) != c)
            return false;
        ++m_pos;
        return true;
    }

    // A qualified name: up to kMaxParts parts joined by dots.
    bool name()
    {
        const qsizetype start = m_pos;
        for (int part = 0; part < kMaxParts; ++part) {
            if (!namePart()) {
                m_pos = start;
                return false;
            }
            // Without a dot the name ends here. With one, another part must follow: "a." fails in
            // the next round, and "a.b.c." uses up the loop and fails below it.
            if (!take(u'.'))
                return true;
        }
        m_pos = start; // a dot after the last allowed part
        return false;
    }

    // A keyword as a whole word (ASCII letters, any case).
    bool keyword(QLatin1StringView word)
    {
        if (m_pos + word.size() > m_text.size())
            return false;
        if (QStringView(m_text).mid(m_pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        // Without this test "ASCII" would match as ASC with "II" left over.
        if (m_pos + word.size() < m_text.size() && isNameChar(m_text.at(m_pos + word.size())))
            return false;
        m_pos += word.size();
        return true;
    }

    // One item of an ORDER BY list.
    bool orderItem()
    {
        if (!term(0))
            return false;
        // Each clause after the term needs its blank; a clause that does not follow leaves the
        // blank for the caller (before a comma or the end).
        auto clause = [this](auto &&rule) {
            const qsizetype start = m_pos;
            blanks();
            if (m_pos != start && rule())
                return true;
            m_pos = start;
            return false;
        };
        // The three clauses are optional, so their results are dropped, but their order is fixed:
        // in "A DESC COLLATE X" the COLLATE stays unread and IsOrderList then refuses the text.
        clause([this] {
            if (!keyword(QLatin1StringView("COLLATE")))
                return false;
            const qsizetype before = m_pos;
            blanks();
            return m_pos != before && name();
        });
        clause([this] { return keyword(QLatin1StringView("ASC")) || keyword(QLatin1StringView("DESC")); });
        clause([this] {
            if (!keyword(QLatin1StringView("NULLS")))
                return false;
            const qsizetype before = m_pos;
            blanks();
            return m_pos != before && (keyword(QLatin1StringView("FIRST")) || keyword(QLatin1StringView("LAST")));
        });
        return true;
    }

private:
    static bool isNameStart(char32_t c) { return c == u'_' || QChar::isLetter(c); }
    static bool isNameChar(char32_t c)
    {
        return isNameStart(c) || QChar::isMark(c) || (c >= u'0' && c <= u'9') || c == u'$' || c == u'#';
    }
    // Looks at a single UTF-16 unit, the one right behind a word or number. Half of a surrogate
    // pair counts as a name character, so the word is taken as going on and the match is refused.
    static bool isNameChar(QChar c) { return isNameChar(char32_t(c.unicode())) || c.isSurrogate(); }

    // The code point at the position and its length in UTF-16 units (0 at the end or on a lone
    // surrogate, which no rule accepts).
    char32_t peek(qsizetype &length) const
    {
        length = 0;
        if (atEnd())
            return 0;
        const QChar c = m_text.at(m_pos);
        if (!c.isSurrogate()) {
            length = 1;
            return c.unicode();
        }
        if (c.isHighSurrogate() && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1).isLowSurrogate()) {
            length = 2;
            return QChar::surrogateToUcs4(c, m_text.at(m_pos + 1));
        }
        return 0;
    }

    // Reads one part, plain or quoted, and restores the position on failure. Plain parts are
    // counted in code points and quoted ones in UTF-16 units, so a letter outside the BMP counts
    // once in the former and twice in the latter.
    bool namePart()
    {
        const qsizetype start = m_pos;
        qsizetype length = 0;
        const char32_t first = peek(length);
        if (length == 0)
            return false;
        if (first == u'"' || first == u'[') {
            const char16_t close = first == u'"' ? u'"' : u']';
            ++m_pos;
            qsizetype inside = 0;
            for (;;) {
                if (atEnd() || inside > kMaxNamePart) {
                    m_pos = start;
                    return false;
                }
                const QChar c = m_text.at(m_pos++);
                if (c == close) {
                    // In "a""b" the second quote finds a third behind it, so one quote is counted
                    // and the name goes on; inside ends at 3.
                    if (take(close)) { // doubled: the character itself
                        ++inside;
                        continue;
                    }
                    break;
                }
                if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                    m_pos = start;
                    return false;
                }
                ++inside;
            }
            if (inside == 0 || inside > kMaxNamePart) {
                m_pos = start;
                return false;
            }
            return true;
        }
        if (!isNameStart(first))
            return false;
        m_pos += length;
        qsizetype count = 1;
        for (;;) {
            const char32_t c = peek(length);
            if (length == 0 || !isNameChar(c))
                break;
            m_pos += length;
            ++count;
        }
        if (count > kMaxNamePart) {
            m_pos = start;
            return false;
        }
        return true;
    }

    bool number()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && m_text.at(m_pos) >= u'0' && m_text.at(m_pos) <= u'9')
            ++m_pos;
        if (m_pos == start)
            return false;
        if (!atEnd() && isNameChar(m_text.at(m_pos))) { // "1A" is neither
            m_pos = start;
            return false;
        }
        return true;
    }

    // A number as a function argument may have decimals ("ROUND(A, 2.5)").
    bool decimal()
    {
        const qsizetype start = m_pos;
        if (!number())
            return false;
        // "2.5" is read as 2, the dot and 5; "2." fails as a whole, with the position back before
        // the 2.
        if (take(u'.') && !number()) {
            m_pos = start;
            return false;
        }
        return true;
    }

    bool text()
    {
        const qsizetype start = m_pos;
        if (!take(u'\''))
            return false;
        for (;;) {
            if (atEnd()) {
                m_pos = start;
                return false;
            }
            const QChar c = m_text.at(m_pos++);
            if (c == u'\'') {
                if (take(u'\''))
                    continue;
                return true;
            }
            // A backslash escapes the quote where a server reads C-style escapes: refused.
            if (c == u'\\' || c.unicode() < 0x20) {
                m_pos = start;
                return false;
            }
        }
    }

    bool term(int depth)
    {
        if (number())
            return true;
        const qsizetype start = m_pos;
        if (!name())
            return false;
        const qsizetype afterName = m_pos;
        blanks();
        if (!take(u'(')) {
            // Gives back the blanks, which orderItem() must still see in front of COLLATE, ASC,
            // DESC or NULLS.
            m_pos = afterName;
            return true;
        }
        // Depth starts at 0, so calls at depths 0 to 15 pass, 16 in all; a plain name at depth 16
        // has already returned above.
        if (depth >= kMaxDepth) {
            m_pos = start;
            return false;
        }
        blanks();
        if (take(u')'))
            return true;
        for (;;) {
            blanks();
            // decimal() has to come before term(), which would take the 2 of "2.5" as a whole
            // number and leave ".5" where only a comma or a parenthesis may follow.
            if (!(text() || decimal() || term(depth + 1))) {
                m_pos = start;
                return false;
            }
            blanks();
            if (take(u')'))
                return true;
            if (!take(u',')) {
                m_pos = start;
                return false;
            }
        }
    }

    // A reference, not a copy: the text must outlive the reader, as the parameters of the two
    // functions below do.
    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

bool IsIdentifier(const QString &text)
{
    Reader reader(text);
    return reader.name() && reader.atEnd();
}

bool IsOrderList(const QString &text)
{
    if (text.size() > kMaxOrderList)
        return false;
    Reader reader(text);
    for (;;) {
        reader.blanks();
        // Runs again after each comma, so an empty text and a trailing comma, as in "A,", both
        // fail here for want of an item.
        if (!reader.orderItem())
            return false;
        reader.blanks();
        if (reader.atEnd())
            return true;
        if (!reader.take(u','))
            return false;
    }
}

} // namespace sql
