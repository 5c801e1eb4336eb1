#pragma once
// The report's small expression language.
//
// Text templates: literal text with bracketed names, "Página: [PAGE#]", "[CdsRptErrores."TXT_ERRO"]".
// A name is a data field written DataSet."FIELD", a system value (PAGE#, LINE#, DATE, TIME) or a
// report variable answered by the report's value callback. A "[" without its "]" is literal text.
//
// Conditions (highlights): "(<LINE> MOD 2)<>0". Operands are numbers, 'texts', names in <...> or
// [...]; operators, loosest first: OR; AND; NOT; = <> < > <= >=; + -; * / MOD DIV; unary -.
// Comparisons are numeric when both sides read as numbers, otherwise by text. Keywords ignore case.

#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

namespace report {

class ExpressionContext {
public:
    virtual ~ExpressionContext() = default;
    // The value of one bracketed name, without the brackets.
    virtual QVariant value(const QString &name) const = 0;
};

struct TextSegment {
    QString text;
    bool pageNumber = false; // came from [PAGE#]
};

// Expands a template into consecutive segments (literal text and the text of each value).
QVector<TextSegment> expandTemplate(const QString &text, const ExpressionContext &context);

// A condition parsed once and evaluated for every row. An empty condition is always false.
class Condition {
public:
    Condition() = default;
    // Raises EReportError "Expresión no válida: <text>" when the text does not parse.
    static Condition parse(const QString &text);
    bool evaluate(const ExpressionContext &context) const;
    bool isEmpty() const { return !m_root; }

    struct Node;

private:
    std::shared_ptr<const Node> m_root;
};

} // namespace report
