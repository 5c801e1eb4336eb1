#include "platform/report/expression.h"

#include "platform/report/exception.h"

#include <cmath>

namespace report {

// Values other than the page number are merged into the literal around them, so segments split
// only at PAGE#. With PAGE# equal to 3, "Página: [PAGE#] de 9" gives "Página: ", then "3" marked
// as the page number, then " de 9". Inserted values are not scanned for brackets again.
QVector<TextSegment> expandTemplate(const QString &text, const ExpressionContext &context)
{
    QVector<TextSegment> segments;
    QString literal;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('['), pos);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0) {
            literal += QStringView(text).mid(pos);
            break;
        }
        literal += QStringView(text).mid(pos, open - pos);
        const QString name = text.mid(open + 1, close - open - 1).trimmed();
        const QString value = context.value(name).toString();
        if (name.compare(QLatin1String("PAGE#"), Qt::CaseInsensitive) == 0) {
            // The pending literal goes out before the page number to keep reading order, and an
            // empty one adds no segment.
            if (!literal.isEmpty())
                segments.append({literal, false});
            literal.clear();
            segments.append({value, true});
        } else {
            literal += value;
        }
        pos = close + 1;
    }
    if (!literal.isEmpty())
        segments.append({literal, false});
    return segments;
}

// ---- conditions ---------------------------------------------------------------------------------

struct Condition::Node {
    enum Op { Literal, Name, Neg, Not, Or, And, Eq, Ne, Lt, Gt, Le, Ge, Add, Sub, Mul, Div, Mod, IntDiv };
    Op op = Literal;
    QVariant literal;
    QString name;
    // Leaves have no children, and Neg and Not set only a. Nodes are const once linked, so copies
    // of a Condition can share one tree.
    std::shared_ptr<const Node> a, b;
};

namespace {

using Node = Condition::Node;
using NodePtr = std::shared_ptr<const Node>;

struct Token {
    enum Kind { End, Number, Text, Name, Word, Symbol } kind = End;
    QString text;
};

class Parser {
public:
    explicit Parser(const QString &source) : m_source(source) { advance(); }

    NodePtr parseAll()
    {
        NodePtr root = parseOr();
        // Leftover tokens are an error. In "1 < 2 < 3" the comparison takes one operator, and the
        // second "<" is still waiting here.
        if (m_token.kind != Token::End)
            fail();
        return root;
    }

private:
    [[noreturn]] void fail() const { throw EReportError(QStringLiteral("Expresión no válida: %1").arg(m_source)); }

    void advance()
    {
        const QString &s = m_source;
        while (m_pos < s.size() && s[m_pos].isSpace())
            ++m_pos;
        // Cleared before the end test, so running out of text leaves a token of kind End.
        m_token = {};
        if (m_pos >= s.size())
            return;
        const QChar c = s[m_pos];
        // Takes the text up to the closing character and moves past it; a missing closer fails the
        // whole expression.
        const auto until = [&](QChar end) {
            const qsizetype stop = s.indexOf(end, m_pos + 1);
            if (stop < 0)
                fail();
            QString inner = s.mid(m_pos + 1, stop - m_pos - 1);
            m_pos = stop + 1;
            return inner;
        };
        if (c.isDigit()) {
            const qsizetype start = m_pos;
            // Dots are accepted freely here, so "1.2.3" becomes one token and is refused when
            // parseUnary converts it to a number.
            while (m_pos < s.size() && (s[m_pos].isDigit() || s[m_pos] == QLatin1Char('.')))
                ++m_pos;
            m_token = {Token::Number, s.mid(start, m_pos - start)};
        } else if (c == QLatin1Char('\'')) {
            m_token = {Token::Text, until(QLatin1Char('\''))};
        } else if (c == QLatin1Char('[')) {
            m_token = {Token::Name, until(QLatin1Char(']')).trimmed()};
        } else if (c == QLatin1Char('<') && m_pos + 1 < s.size() && s[m_pos + 1].isLetter()) {
            // A "<" directly before a letter opens a name, while "<" before a space or a digit is
            // the comparison operator.
            m_token = {Token::Name, until(QLatin1Char('>')).trimmed()};
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            const qsizetype start = m_pos;
            while (m_pos < s.size() && (s[m_pos].isLetterOrNumber() || s[m_pos] == QLatin1Char('_')))
                ++m_pos;
            m_token = {Token::Word, s.mid(start, m_pos - start).toUpper()};
        } else {
            static const char *const twoChar[] = {"<>", "<=", ">="};
            // Two-character operators are tried first; otherwise "<>" would be split into "<" and
            // ">".
            for (const char *op : twoChar)
                if (QStringView(s).mid(m_pos, 2) == QLatin1String(op)) {
                    m_token = {Token::Symbol, QString::fromLatin1(op)};
                    m_pos += 2;
                    return;
                }
            if (!QStringLiteral("=<>+-*/()").contains(c))
                fail();
            m_token = {Token::Symbol, QString(c)};
            ++m_pos;
        }
    }

    // Consumes the token only on a match, which lets callers try one operator after another. Words
    // were upper-cased by advance, so keywords are passed in capitals.
    bool accept(Token::Kind kind, const char *text)
    {
        if (m_token.kind == kind && m_token.text == QLatin1String(text)) {
            advance();
            return true;
        }
        return false;
    }

    static NodePtr make(Node::Op op, NodePtr a, NodePtr b = {})
    {
        auto node = std::make_shared<Node>();
        node->op = op;
        node->a = std::move(a);
        node->b = std::move(b);
        return node;
    }

    NodePtr parseOr()
    {
        NodePtr left = parseAnd();
        while (accept(Token::Word, "OR"))
            left = make(Node::Or, left, parseAnd());
        return left;
    }

    NodePtr parseAnd()
    {
        NodePtr left = parseNot();
        while (accept(Token::Word, "AND"))
            left = make(Node::And, left, parseNot());
        return left;
    }

    NodePtr parseNot()
    {
        // The operand is again a NOT or a whole comparison, so NOT 1 = 2 means NOT (1 = 2).
        if (accept(Token::Word, "NOT"))
            return make(Node::Not, parseNot());
        return parseComparison();
    }

    NodePtr parseComparison()
    {
        NodePtr left = parseSum();
        static const std::pair<const char *, Node::Op> ops[] = {{"=", Node::Eq},  {"<>", Node::Ne}, {"<=", Node::Le},
                                                                {">=", Node::Ge}, {"<", Node::Lt},  {">", Node::Gt}};
        for (const auto &[text, op] : ops)
            if (accept(Token::Symbol, text))
                return make(op, left, parseSum());
        return left;
    }

    NodePtr parseSum()
    {
        NodePtr left = parseProduct();
        for (;;) {
            if (accept(Token::Symbol, "+"))
                left = make(Node::Add, left, parseProduct());
            else if (accept(Token::Symbol, "-"))
                left = make(Node::Sub, left, parseProduct());
            else
                return left;
        }
    }

    NodePtr parseProduct()
    {
        NodePtr left = parseUnary();
        // Looping groups from the left: 100 / 10 / 2 gives 5, where recursion on the right operand
        // would give 20.
        for (;;) {
            if (accept(Token::Symbol, "*"))
                left = make(Node::Mul, left, parseUnary());
            else if (accept(Token::Symbol, "/"))
                left = make(Node::Div, left, parseUnary());
            else if (accept(Token::Word, "MOD"))
                left = make(Node::Mod, left, parseUnary());
            else if (accept(Token::Word, "DIV"))
                left = make(Node::IntDiv, left, parseUnary());
            else
                return left;
        }
    }

    NodePtr parseUnary()
    {
        if (accept(Token::Symbol, "-"))
            return make(Node::Neg, parseUnary());
        if (accept(Token::Symbol, "(")) {
            NodePtr inner = parseOr();
            if (!accept(Token::Symbol, ")"))
                fail();
            return inner;
        }
        auto node = std::make_shared<Node>();
        switch (m_token.kind) {
        case Token::Number: {
            bool ok = false;
            node->literal = m_token.text.toDouble(&ok);
            if (!ok)
                fail();
            break;
        }
        case Token::Text: node->literal = m_token.text; break;
        case Token::Name:
            node->op = Node::Name;
            node->name = m_token.text;
            break;
        case Token::Word:
            if (m_token.text == QLatin1String("TRUE") || m_token.text == QLatin1String("FALSE"))
                node->literal = m_token.text == QLatin1String("TRUE");
            else
                fail();
            break;
        default: fail();
        }
        advance();
        return node;
    }

    const QString &m_source;
    qsizetype m_pos = 0;
    Token m_token;
};

bool asNumber(const QVariant &value, double &number)
{
    if (value.typeId() == QMetaType::Bool) {
        number = value.toBool() ? 1 : 0;
        return true;
    }
    bool ok = false;
    number = value.toDouble(&ok);
    return ok;
}

// A value that does not read as a number counts as 0, so an empty field or plain text is false in
// a condition.
double number(const QVariant &value)
{
    double n = 0;
    asNumber(value, n);
    return n;
}

int compare(const QVariant &a, const QVariant &b)
{
    double x = 0, y = 0;
    // Both sides must be numeric to compare as numbers: "10" is above "9", but "A10" is below "A9"
    // because text goes character by character, with case significant.
    if (asNumber(a, x) && asNumber(b, y))
        return x < y ? -1 : (x > y ? 1 : 0);
    return QString::compare(a.toString(), b.toString());
}

QVariant evaluate(const Node &node, const ExpressionContext &context)
{
    const auto lhs = [&] { return evaluate(*node.a, context); };
    const auto rhs = [&] { return evaluate(*node.b, context); };
    switch (node.op) {
    case Node::Literal: return node.literal;
    case Node::Name: return context.value(node.name);
    case Node::Neg: return -number(lhs());
    case Node::Not: return number(lhs()) == 0;
    // The right side is skipped when the left decides. With N equal to 0, "[N] <> 0 AND 10 / [N] >
    // 1" is false and the division is not reached.
    case Node::Or: return number(lhs()) != 0 || number(rhs()) != 0;
    case Node::And: return number(lhs()) != 0 && number(rhs()) != 0;
    case Node::Eq: return compare(lhs(), rhs()) == 0;
    case Node::Ne: return compare(lhs(), rhs()) != 0;
    case Node::Lt: return compare(lhs(), rhs()) < 0;
    case Node::Gt: return compare(lhs(), rhs()) > 0;
    case Node::Le: return compare(lhs(), rhs()) <= 0;
    case Node::Ge: return compare(lhs(), rhs()) >= 0;
    case Node::Add: return number(lhs()) + number(rhs());
    case Node::Sub: return number(lhs()) - number(rhs());
    case Node::Mul: return number(lhs()) * number(rhs());
    case Node::Div: {
        const double d = number(rhs());
        if (d == 0)
            throw EReportError(QStringLiteral("División por cero"));
        return number(lhs()) / d;
    }
    case Node::Mod:
    case Node::IntDiv: {
        // Integer operators truncate their operands as the original report language does.
        const auto x = static_cast<long long>(std::trunc(number(lhs())));
        const auto y = static_cast<long long>(std::trunc(number(rhs())));
        // Tested after truncation, so a divisor of 0.5 counts as zero. Signs follow C++: -7 DIV 2
        // is -3 and -7 MOD 2 is -1.
        if (y == 0)
            throw EReportError(QStringLiteral("División por cero"));
        return double(node.op == Node::Mod ? x % y : x / y);
    }
    }
    return {};
}

} // namespace

Condition Condition::parse(const QString &text)
{
    Condition condition;
    // Blank text leaves the root null, which evaluate reads as false.
    if (!text.trimmed().isEmpty())
        condition.m_root = Parser(text).parseAll();
    return condition;
}

bool Condition::evaluate(const ExpressionContext &context) const
{
    // The namespace is spelled out because the member evaluate hides the free function of the same
    // name.
    return m_root && number(report::evaluate(*m_root, context)) != 0;
}

} // namespace report
