#include "platform/db/datapacketbuilder_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace db::packet {

namespace {

// The decoded text of a tag: grown by hand, since a vector's resize would clear what is about to be
// written and its push_back checks its room at every unit.
class Units {
public:
    void clear() { m_size = 0; }
    size_t size() const { return m_size; }
    const char16_t *data() const { return m_data.get(); }
    // Room for `n` more units at the end, returned; they count as written.
    char16_t *extend(size_t n)
    {
        if (m_size + n > m_capacity) {
            const size_t capacity = std::max(m_size + n, 2 * m_capacity + 256);
            std::unique_ptr<char16_t[]> bigger(new char16_t[capacity]);
            if (m_size)
                std::memcpy(bigger.get(), m_data.get(), m_size * sizeof(char16_t));
            m_data = std::move(bigger);
            m_capacity = capacity;
        }
        char16_t *at = m_data.get() + m_size;
        m_size += n;
        return at;
    }
    void push_back(char16_t u) { *extend(1) = u; }

private:
    std::unique_ptr<char16_t[]> m_data;
    size_t m_size = 0, m_capacity = 0;
};

// The fast reader: the packets this system writes, and any other packet that keeps to the same
// plain shape (UTF-8, self-closing FIELD and ROW elements, no comments, no DTD, no text between
// elements, no namespaces), straight from the bytes, about four times as fast as QXmlStreamReader.
// At anything outside that shape it gives up (returns false) before its builder has seen the
// element concerned, and the packet is read again by the general reader, so that every packet
// reads the same and every XML error is QXmlStreamReader's.
class FastReader {
public:
    FastReader(const QByteArray &xml, PacketBuilder &builder)
        : m_p(xml.constData()), m_end(xml.constData() + xml.size()), m_builder(builder)
    {
    }

    bool run()
    {
        // QXmlStreamReader reports badly encoded bytes as soon as it decodes them, which may be
        // long before it reaches them: only text that is UTF-8 throughout is read here.
        if (!wholeUtf8())
            return false;
        if (!prolog())
            return false;
        blanks();
        if (!literal("<DATAPACKET") || !tag() || m_selfClosing)
            return false;
        bool haveMetadata = false;
        for (;;) {
            blanks();
            if (literal("</DATAPACKET>"))
                break;
            if (literal("<METADATA>")) {
                if (haveMetadata || !metadata())
                    return false;
                haveMetadata = true;
            } else if (literal("<ROWDATA")) {
                if (!tag())
                    return false;
                m_builder.beginRows();
                if (!m_selfClosing && !rows())
                    return false;
            } else {
                return false;
            }
        }
        blanks();
        return m_p == m_end;
    }

private:
    bool literal(const char *text)
    {
        const size_t n = std::strlen(text);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, text, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void blanks()
    {
        while (m_p < m_end && isBlank(*m_p))
            ++m_p;
    }

    // Only the declarations this system and the platform write.
    bool prolog()
    {
        if (m_end - m_p < 2 || std::memcmp(m_p, "<?", 2) != 0)
            return true;
        return literal("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>")
               || literal("<?xml version=\"1.0\" standalone=\"yes\"?>")
               || literal("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") || literal("<?xml version=\"1.0\"?>");
    }

    bool metadata()
    {
        blanks();
        if (literal("<FIELDS/>")) {
            m_builder.beginFields();
        } else if (literal("<FIELDS>")) {
            m_builder.beginFields();
            for (;;) {
                blanks();
                if (literal("</FIELDS>"))
                    break;
                if (!literal("<FIELD") || !tag() || !m_selfClosing)
                    return false;
                m_builder.field(m_attributes);
            }
        } else {
            return false;
        }
        blanks();
        if (literal("<PARAMS")) {
            if (!tag() || !m_selfClosing)
                return false;
            blanks();
        }
        return literal("</METADATA>");
    }

    bool rows()
    {
        for (;;) {
            blanks();
            if (literal("</ROWDATA>"))
                return true;
            if (!literal("<ROW") || !tag() || !m_selfClosing)
                return false;
            m_builder.row(m_attributes);
        }
    }

    // The attributes and the end of a start tag whose name was just read: ` a="v" ...` then
    // `/>` or `>`. Fills m_attributes; false outside the plain shape.
    bool tag()
    {
        m_attributes.clear();
        m_text.clear();
        m_spans.clear();
        for (;;) {
            const char *before = m_p;
            blanks();
            if (m_p < m_end && *m_p == '/') {
                ++m_p;
                if (!literal(">"))
                    return false;
                m_selfClosing = true;
                break;
            }
            if (m_p < m_end && *m_p == '>') {
                ++m_p;
                m_selfClosing = false;
                break;
            }
            if (m_p == before) // attributes must be separated by blanks
                return false;
            if (!attribute())
                return false;
        }
        // Views are made once the text buffer has stopped growing.
        for (const Span &span : m_spans)
            m_attributes.push_back({QStringView(m_text.data() + span.name, span.nameLength),
                                    QStringView(m_text.data() + span.value, span.valueLength)});
        return true;
    }

    static bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool attribute()
    {
        const char *name = m_p;
        if (m_p == m_end || !isNameStart(*m_p))
            return false;
        while (m_p < m_end && isNameChar(*m_p))
            ++m_p;
        const qsizetype nameLength = m_p - name;
        // xml* names are reserved (xmlns declares namespaces and is no attribute at all).
        if (nameLength >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l')
            return false;
        for (const Span &other : m_spans) // a repeated attribute is an XML error
            if (other.nameLength == nameLength && other.raw[0] == name[0]
                && std::memcmp(other.raw, name, size_t(nameLength)) == 0)
                return false;
        blanks();
        if (!literal("="))
            return false;
        blanks();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
            return false;
        const char quote = *m_p++;
        Span span;
        span.raw = name;
        span.name = qsizetype(m_text.size());
        span.nameLength = nameLength;
        char16_t *const units = m_text.extend(size_t(nameLength));
        for (qsizetype i = 0; i < nameLength; ++i)
            units[i] = char16_t(name[i]);
        span.value = qsizetype(m_text.size());
        if (!value(quote))
            return false;
        span.valueLength = qsizetype(m_text.size()) - span.value;
        m_spans.push_back(span);
        return true;
    }

    static bool isXmlChar(char32_t u)
    {
        return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD)
               || (u >= 0x10000 && u <= 0x10FFFF);
    }

    void push(char32_t u)
    {
        if (u >= 0x10000) {
            m_text.push_back(QChar::highSurrogate(u));
            m_text.push_back(QChar::lowSurrogate(u));
        } else {
            m_text.push_back(char16_t(u));
        }
    }

    // Whether eight bytes are all printable ASCII other than the quote, '&' and '<' (`quotes`: the
    // quote in every byte).
    static bool plainAscii(uint64_t word, uint64_t quotes)
    {
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        const auto hasZero = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
        if (word & highs)
            return false;
        // With no high bits, a byte below 0x20 is one that subtracting 0x20 makes borrow.
        if (((word - 0x20 * ones) & ~word & highs) != 0)
            return false;
        return !hasZero(word ^ quotes) && !hasZero(word ^ ('&' * ones)) && !hasZero(word ^ ('<' * ones));
    }

    // An attribute value up to its closing quote, decoded and normalised as XML requires: line
    // ends and blanks become spaces, references become their characters.
    bool value(char quote)
    {
        while (m_p < m_end) {
            // A run of printable ASCII that needs no decoding, widened at once: eight bytes at a
            // time while none of them is special.
            const char *run = m_p;
            const uint64_t quotes = 0x0101010101010101ull * static_cast<unsigned char>(quote);
            while (m_end - m_p >= 8) {
                uint64_t word;
                std::memcpy(&word, m_p, 8);
                if (!plainAscii(word, quotes))
                    break;
                m_p += 8;
            }
            while (m_p < m_end) {
                const unsigned char b = static_cast<unsigned char>(*m_p);
                if (b < 0x20 || b >= 0x80 || b == static_cast<unsigned char>(quote) || b == '&' || b == '<')
                    break;
                ++m_p;
            }
            if (m_p > run) {
                char16_t *const units = m_text.extend(size_t(m_p - run));
                for (qsizetype i = 0; i < m_p - run; ++i)
                    units[i] = char16_t(static_cast<unsigned char>(run[i]));
                if (m_p == m_end)
                    break;
            }
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == static_cast<unsigned char>(quote)) {
                ++m_p;
                return true;
            }
            if (c < 0x80) {
                ++m_p;
                if (c == '<')
                    return false;
                if (c == '&') {
                    if (!reference())
                        return false;
                } else if (c == '\r') {
                    if (m_p < m_end && *m_p == '\n')
                        ++m_p; // CR LF is one line end
                    m_text.push_back(u' ');
                } else if (c == '\n' || c == '\t') {
                    m_text.push_back(u' ');
                } else if (c < 0x20) {
                    return false;
                } else {
                    m_text.push_back(char16_t(c));
                }
                continue;
            }
            char32_t u;
            if (!utf8(u) || !isXmlChar(u))
                return false;
            push(u);
        }
        return false;
    }

    bool wholeUtf8() const
    {
        for (const char *p = m_p; p < m_end;) {
            // Eight ASCII bytes at a time: the common case.
            if (m_end - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                if (!(word & 0x8080808080808080ull)) {
                    p += 8;
                    continue;
                }
            }
            if (static_cast<unsigned char>(*p) < 0x80) {
                ++p;
                continue;
            }
            char32_t u;
            if (!utf8(p, u))
                return false;
        }
        return true;
    }

    bool utf8(char32_t &u) { return utf8(m_p, u); }

    // One UTF-8 sequence at `p`, strictly: no overlong forms, no surrogates, nothing above
    // U+10FFFF. Moves `p` past it.
    bool utf8(const char *&p, char32_t &u) const
    {
        const unsigned char lead = static_cast<unsigned char>(*p);
        int extra;
        char32_t min;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            min = 0x80;
            u = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            min = 0x800;
            u = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            min = 0x10000;
            u = lead & 0x07;
        } else {
            return false;
        }
        if (m_end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            const unsigned char next = static_cast<unsigned char>(p[i]);
            if ((next & 0xC0) != 0x80)
                return false;
            u = (u << 6) | (next & 0x3F);
        }
        if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            return false;
        p += extra + 1;
        return true;
    }

    // After '&': a predefined entity or a character reference.
    bool reference()
    {
        static constexpr struct {
            const char *name;
            char16_t c;
        } entities[] = {{"amp;", u'&'}, {"lt;", u'<'}, {"gt;", u'>'}, {"quot;", u'"'}, {"apos;", u'\''}};
        for (const auto &e : entities)
            if (literal(e.name)) {
                m_text.push_back(e.c);
                return true;
            }
        if (!literal("#"))
            return false;
        const bool hex = literal("x");
        char32_t u = 0;
        int digits = 0;
        while (m_p < m_end && *m_p != ';') {
            const char c = *m_p++;
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            u = u * (hex ? 16 : 10) + char32_t(d);
            if (u > 0x10FFFF || ++digits > 8)
                return false;
        }
        if (!literal(";") || digits == 0 || !isXmlChar(u))
            return false;
        push(u);
        return true;
    }

    struct Span {
        const char *raw = nullptr; // the name in the input, to find repeated attributes
        qsizetype name = 0, nameLength = 0, value = 0, valueLength = 0;
    };

    const char *m_p;
    const char *const m_end;
    PacketBuilder &m_builder;
    bool m_selfClosing = false;
    Units m_text; // names and decoded values of the current tag
    std::vector<Span> m_spans;
    Attributes m_attributes;
};

} // namespace

bool readPlainPacket(const QByteArray &xml, PacketBuilder &builder)
{
    return FastReader(xml, builder).run();
}

} // namespace db::packet
