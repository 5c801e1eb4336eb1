#include "platform/db/filter_p.h"

#include "platform/db/dberror.h"
#include "platform/db/fielddefs.h"
#include "platform/db/fieldvalue_p.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <charconv>

namespace db::detail {

namespace {

// Parentheses nest at most this deep: enough for any hand-written filter, and the parser's
// recursion stays bounded whatever the text.
constexpr int MaxNesting = 64;

// The member op has a meaning for Compare tokens only; text is filled for names, keywords, numbers
// and quoted texts, without the quotes or brackets.
struct Token {
    enum Type { Name, Number, Text, Compare, LParen, RParen, And, Or, End } type = End;
    QString text;
    int pos = 0; // 1-based position in the filter
    FilterExpression::Op op = FilterExpression::Op::Eq;
};

bool isNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Locale-independent reading of a whole text as a number ('.' as decimal point).
bool readNumber(const QString &text, long double &result)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty())
        return false;
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    // from_chars reads a leading minus but rejects a plus, so "+5" needs its sign skipped.
    if (*begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, result);
    // Requiring ptr to reach the end rejects trailing characters, as in "1,5", where reading stops
    // at the comma. A number too large for the type fails through ec.
    return ec == std::errc() && ptr == end;
}

} // namespace

class FilterParser {
public:
    FilterParser(const QString &text, const QVector<FieldDef> &fields, const QString &componentName)
        : m_text(text), m_fields(fields), m_component(componentName)
    {
    }

    FilterExpression run()
    {
        tokenize();
        // The expression returned here has no nodes; matches accepts any record when the root is
        // negative.
        if (m_tokens.size() == 1) // only End: a blank filter
            return FilterExpression();
        m_expr.m_root = parseOr(0);
        // parseOr stops at the first token it can't use, so leftovers show up here: "A = 1)" fails
        // at position 6 and "A = 1 B = 2" at position 7.
        if (peek().type != Token::End)
            fail(QString::fromUtf8("texto inesperado en la posición %1").arg(peek().pos));
        return std::move(m_expr);
    }

private:
    [[noreturn]] void fail(const QString &detail) const
    {
        DatabaseError(QString::fromUtf8("Filtro no válido \"%1\": %2").arg(m_text, detail), m_component);
    }

    void tokenize()
    {
        const int n = int(m_text.size());
        int i = 0;
        while (i < n) {
            const QChar c = m_text[i];
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token t;
            t.pos = i + 1;
            if (c == u'(' || c == u')') {
                t.type = c == u'(' ? Token::LParen : Token::RParen;
                ++i;
            } else if (c == u'=' || c == u'<' || c == u'>') {
                i = readComparison(i, t);
            } else if (c == u'\'') {
                i = readTextToken(i, t);
            } else if (c == u'[') {
                i = readBracketedName(i, t);
            } else if (c.isDigit() || c == u'.' || c == u'-' || c == u'+') {
                i = readNumberToken(i, t);
            } else if (isNameStart(c)) {
                i = readWord(i, t);
            } else {
                fail(QString::fromUtf8("carácter '%1' no válido en la posición %2").arg(c).arg(t.pos));
            }
            m_tokens.push_back(t);
        }
        Token end;
        end.type = Token::End;
        end.pos = n + 1;
        m_tokens.push_back(end);
    }

    // The readers of one token each: the token starts at i; they return where the next one may.

    // = <> < <= > >=
    int readComparison(int i, Token &t) const
    {
        const int n = int(m_text.size());
        const QChar c = m_text[i];
        const QChar next = i + 1 < n ? m_text[i + 1] : QChar();
        using Op = FilterExpression::Op;
        t.type = Token::Compare;
        if (c == u'=') {
            t.op = Op::Eq;
            return i + 1;
        }
        if (c == u'<' && next == u'>') {
            t.op = Op::Ne;
            return i + 2;
        }
        if (next == u'=') {
            t.op = c == u'<' ? Op::Le : Op::Ge;
            return i + 2;
        }
        t.op = c == u'<' ? Op::Lt : Op::Gt;
        return i + 1;
    }

    // 'text', a doubled quote standing for one.
    int readTextToken(int i, Token &t) const
    {
        const int n = int(m_text.size());
        t.type = Token::Text;
        ++i;
        for (;;) {
            if (i >= n)
                fail(QString::fromUtf8("falta la comilla de cierre del texto que empieza en la posición %1").arg(t.pos));
            if (m_text[i] == u'\'') {
                if (i + 1 < n && m_text[i + 1] == u'\'') {
                    t.text += u'\'';
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            t.text += m_text[i++];
        }
    }

    // [a name with any characters but the closing bracket]
    int readBracketedName(int i, Token &t) const
    {
        t.type = Token::Name;
        const int close = int(m_text.indexOf(u']', i + 1));
        if (close < 0)
            fail(QString::fromUtf8("falta el corchete de cierre del nombre que empieza en la posición %1").arg(t.pos));
        t.text = m_text.mid(i + 1, close - i - 1);
        return close + 1;
    }

    // A signed decimal number with an optional exponent; no name character may follow it.
    int readNumberToken(int i, Token &t) const
    {
        const int n = int(m_text.size());
        t.type = Token::Number;
        int j = i;
        if (m_text[j] == u'-' || m_text[j] == u'+')
            ++j;
        const int digitsStart = j;
        while (j < n && m_text[j].isDigit())
            ++j;
        if (j < n && m_text[j] == u'.') {
            ++j;
            while (j < n && m_text[j].isDigit())
                ++j;
        }
        const bool hasDigits = j > digitsStart && !(j == digitsStart + 1 && m_text[digitsStart] == u'.');
        if (hasDigits && j < n && (m_text[j] == u'e' || m_text[j] == u'E')) {
            int k = j + 1;
            if (k < n && (m_text[k] == u'-' || m_text[k] == u'+'))
                ++k;
            if (k < n && m_text[k].isDigit()) {
                while (k < n && m_text[k].isDigit())
                    ++k;
                j = k;
            }
        }
        if (!hasDigits || (j < n && isNameChar(m_text[j])))
            fail(QString::fromUtf8("número no válido en la posición %1").arg(t.pos));
        t.text = m_text.mid(i, j - i);
        return j;
    }

    // A name, or the words AND and OR in any case.
    int readWord(int i, Token &t) const
    {
        const int n = int(m_text.size());
        int j = i + 1;
        while (j < n && isNameChar(m_text[j]))
            ++j;
        t.text = m_text.mid(i, j - i);
        if (t.text.compare(u"AND", Qt::CaseInsensitive) == 0)
            t.type = Token::And;
        else if (t.text.compare(u"OR", Qt::CaseInsensitive) == 0)
            t.type = Token::Or;
        else
            t.type = Token::Name;
        return j;
    }

    const Token &peek() const { return m_tokens[m_next]; }
    // The references stay valid while parsing because m_tokens no longer grows once tokenize has
    // finished; parseComparison holds three of them at a time.
    const Token &take() { return m_tokens[m_next++]; }

    // Returns an index, since a pointer to a node would be lost when the vector grows. Children
    // are added before their parent, so a child's index is always the lower one.
    int addNode(FilterExpression::Node node)
    {
        m_expr.m_nodes.push_back(std::move(node));
        return int(m_expr.m_nodes.size()) - 1;
    }

    // "A = 1 OR B = 2 AND C = 3" stores the comparisons as nodes 0, 1 and 2, the And over 1 and 2
    // as node 3, and the Or over 0 and 3 as node 4. A lone operand is returned without a wrapping
    // node, and a chain of ORs becomes one node with several children.
    int parseOr(int depth)
    {
        const int first = parseAnd(depth);
        if (peek().type != Token::Or)
            return first;
        FilterExpression::Node node;
        node.kind = FilterExpression::Node::Or;
        node.children.push_back(first);
        while (peek().type == Token::Or) {
            take();
            node.children.push_back(parseAnd(depth));
        }
        return addNode(std::move(node));
    }

    int parseAnd(int depth)
    {
        const int first = parsePrimary(depth);
        if (peek().type != Token::And)
            return first;
        FilterExpression::Node node;
        node.kind = FilterExpression::Node::And;
        node.children.push_back(first);
        while (peek().type == Token::And) {
            take();
            node.children.push_back(parsePrimary(depth));
        }
        return addNode(std::move(node));
    }

    int parsePrimary(int depth)
    {
        if (peek().type == Token::LParen) {
            // The depth grows with open parentheses only, because AND and OR chains are read by
            // loops. The 64th nested parenthesis arrives with depth 63 and passes; the 65th fails.
            if (depth >= MaxNesting)
                fail(QString::fromUtf8("demasiados paréntesis anidados en la posición %1").arg(peek().pos));
            take();
            const int inner = parseOr(depth + 1);
            if (peek().type != Token::RParen)
                fail(QString::fromUtf8("falta un paréntesis de cierre en la posición %1").arg(peek().pos));
            take();
            // Parentheses leave no node of their own; they only decide which operands the inner
            // index groups.
            return inner;
        }
        return parseComparison();
    }

    int parseComparison()
    {
        using Domain = FilterExpression::Domain;
        const Token &name = take();
        if (name.type != Token::Name)
            fail(QString::fromUtf8("se esperaba un nombre de campo en la posición %1").arg(name.pos));
        const int field = indexOfField(m_fields, name.text);
        if (field < 0)
            fail(QString::fromUtf8("el campo '%1' no existe").arg(name.text));
        const FieldDef &def = m_fields[field];

        const Token &op = take();
        if (op.type != Token::Compare)
            fail(QString::fromUtf8("se esperaba un operador de comparación (=, <>, <, >, <=, >=) en la posición %1")
                     .arg(op.pos));
        const Token &literal = take();
        if (literal.type != Token::Number && literal.type != Token::Text)
            fail(QString::fromUtf8("se esperaba un número o un texto entre comillas en la posición %1").arg(literal.pos));

        FilterExpression::Node node;
        node.field = field;
        node.op = op.op;
        const bool isNumber = literal.type == Token::Number;
        const auto badValue = [&] {
            fail(QString::fromUtf8("el valor '%1' no es válido para el campo '%2'").arg(literal.text, def.name));
        };
        if (isTextType(def.type)) {
            node.domain = Domain::Text;
            node.text = literal.text;
        } else if (isNumericType(def.type)) {
            node.domain = Domain::Number;
            if (!readNumber(literal.text, node.number))
                badValue();
        } else if (def.type == TFieldType::ftBoolean) {
            node.domain = Domain::Boolean;
            if (isNumber) {
                if (!readNumber(literal.text, node.number))
                    badValue();
                node.number = node.number != 0 ? 1 : 0;
            } else if (literal.text.compare(u"True", Qt::CaseInsensitive) == 0) {
                node.number = 1;
            } else if (literal.text.compare(u"False", Qt::CaseInsensitive) == 0) {
                node.number = 0;
            } else {
                badValue();
            }
        } else if (isDateType(def.type)) {
            node.domain = Domain::Date;
            if (isNumber) {
                if (!readNumber(literal.text, node.number))
                    badValue();
            } else {
                rtl::TDateTime d = 0;
                if (!rtl::TryStrToDateTime(literal.text, d))
                    badValue();
                node.number = d;
            }
        } else if (isBlobType(def.type)) {
            fail(QString::fromUtf8("el campo '%1' no se puede comparar en un filtro").arg(def.name));
        } else {
            node.domain = Domain::Any;
            long double number = 0;
            if (isNumber && readNumber(literal.text, number))
                node.literal = rtl::Variant(number);
            else
                node.literal = rtl::Variant(literal.text);
        }
        return addNode(std::move(node));
    }

    const QString &m_text;
    const QVector<FieldDef> &m_fields;
    const QString &m_component;
    std::vector<Token> m_tokens;
    size_t m_next = 0;
    FilterExpression m_expr;
};

FilterExpression FilterExpression::parse(const QString &text, const QVector<FieldDef> &fields, const QString &componentName)
{
    return FilterParser(text, fields, componentName).run();
}

bool FilterExpression::matches(const QVector<rtl::Variant> &record) const
{
    return m_root < 0 || eval(m_root, [&record](int field) { return record[field]; });
}

bool FilterExpression::matches(const RecordStore &records, int row) const
{
    return m_root < 0 || eval(m_root, [&records, row](int field) { return records.value(row, field); });
}

namespace {

template <typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Comparisons in all domains are first reduced to a negative, zero or positive result, so this one
// switch gives the operators their meaning for every type.
bool apply(FilterExpression::Op op, int cmp)
{
    using Op = FilterExpression::Op;
    switch (op) {
    case Op::Eq: return cmp == 0;
    case Op::Ne: return cmp != 0;
    case Op::Lt: return cmp < 0;
    case Op::Gt: return cmp > 0;
    case Op::Le: return cmp <= 0;
    case Op::Ge: return cmp >= 0;
    }
    return false;
}

} // namespace

// `valueOf(field)`: the record's value of a field.
template <typename Values>
bool FilterExpression::eval(int index, const Values &valueOf) const
{
    const Node &node = m_nodes[index];
    switch (node.kind) {
    case Node::And:
        for (int child : node.children)
            if (!eval(child, valueOf))
                return false;
        return true;
    case Node::Or:
        for (int child : node.children)
            if (eval(child, valueOf))
                return true;
        return false;
    case Node::Compare: break;
    }
    const rtl::Variant value = valueOf(node.field);
    if (value.isNull() || value.isEmpty())
        return false;
    switch (node.domain) {
    case Domain::Text: {
        const int cmp = QString::compare(value.toString(), node.text, Qt::CaseSensitive);
        return apply(node.op, cmp < 0 ? -1 : (cmp > 0 ? 1 : 0));
    }
    case Domain::Number: return apply(node.op, threeWay(value.toExtended(), node.number));
    case Domain::Boolean: return apply(node.op, threeWay<long double>(value.toBool() ? 1 : 0, node.number));
    case Domain::Date: return apply(node.op, threeWay<long double>(value.toDate(), node.number));
    case Domain::Any: try { return apply(node.op, value < node.literal ? -1 : (node.literal < value ? 1 : 0));
        } catch (const rtl::Exception &) {
            return false; // a text that does not read as the literal's number matches nothing
        }
    }
    return false;
}

} // namespace db::detail
