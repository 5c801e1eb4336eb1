// The expression language of templates and highlight conditions.

#include "platform/report/exception.h"
#include "platform/report/expression.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace report;

namespace {

// Checks how conditions are parsed and evaluated and how templates are expanded, using tables of
// cases and a context backed by a hash. A condition is parsed first and then evaluated against a
// context that supplies the value of each name; a template is expanded in one call with the same
// kind of context. Syntax errors have to surface while parsing, and arithmetic errors only once
// values are known.
class Values : public ExpressionContext {
public:
    QHash<QString, QVariant> values;
    // A name without a value comes back as visible text, for example "?LINE?", so a failed lookup
    // shows up in the compared result.
    QVariant value(const QString &name) const override { return values.value(name, QStringLiteral("?%1?").arg(name)); }
};

TEST(Condition, EvaluatesTheRowShadingRuleAndItsNeighbours)
{
    struct Case {
        const char *expression;
        int line;
        bool expected;
    };
    const Case cases[] = {
        {"(<LINE> MOD 2)<>0", 1, true},
        {"(<LINE> MOD 2)<>0", 2, false},
        {"(<LINE> MOD 2)<>0", 3, true},
        {"(<LINE> MOD 2)<>0", 10, false},
        {"[LINE] mod 3 = 0", 9, true},
        {"NOT (<LINE> > 3) AND <LINE> >= 2", 2, true},
        {"NOT (<LINE> > 3) AND <LINE> >= 2", 4, false},
        {"<LINE> = 1 OR <LINE> = 5", 5, true},
        {"<LINE> * 2 - 1 DIV 1 = 7", 4, true},
        {"-<LINE> < 0", 1, true},
        {"'abc' = 'abc'", 1, true},
        {"'abc' <> 'abd'", 1, true},
        {"TRUE", 1, true},
        {"7 / 2 = 3.5", 1, true},
    };
    for (const Case &c : cases) {
        Values context;
        context.values.insert(QStringLiteral("LINE"), c.line);
        const Condition condition = Condition::parse(QLatin1String(c.expression));
        EXPECT_EQ(condition.evaluate(context), c.expected) << c.expression << " line " << c.line;
    }
    // An empty condition is valid and evaluates to false, even with no values to look up.
    EXPECT_FALSE(Condition::parse(QString()).evaluate(Values()));
}

TEST(Condition, ReportsWhatItCannotReadOrCompute)
{
    // A bare word such as WHAT is rejected while parsing, because names need brackets. Division by
    // zero depends on evaluation, so that expression parses first.
    const struct {
        const char *expression;
        const char *message;
        bool atParse;
    } cases[] = {
        {"(<LINE> MOD 2", "Expresión no válida: (<LINE> MOD 2", true},
        {"<LINE> MOD", "Expresión no válida: <LINE> MOD", true},
        {"<LINE 1", "Expresión no válida: <LINE 1", true},
        {"1 ? 2", "Expresión no válida: 1 ? 2", true},
        {"WHAT", "Expresión no válida: WHAT", true},
        {"<LINE> MOD 0", "División por cero", false},
    };
    for (const auto &c : cases) {
        Values context;
        context.values.insert(QStringLiteral("LINE"), 1);
        try {
            const Condition condition = Condition::parse(QString::fromUtf8(c.expression));
            // Reached only when parsing succeeded, so a case marked as a parse error fails here.
            EXPECT_FALSE(c.atParse) << c.expression;
            condition.evaluate(context);
            ADD_FAILURE() << c.expression;
        } catch (const EReportError &error) {
            // A syntax error repeats the whole expression in its message; the division error does
            // not.
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(Template, ReplacesBracketedNamesAndMarksThePageNumber)
{
    Values context;
    // Names are looked up as written between the brackets, including the '#' here and the dot and
    // quotes below.
    context.values.insert(QStringLiteral("PAGE#"), 7);
    context.values.insert(QStringLiteral("CdsRptErrores.\"TXT_ERRO\""), QStringLiteral("<b>E1</b>"));
    context.values.insert(QStringLiteral("gStCodUsua"), QStringLiteral("ADMIN"));
    // The page number gets a segment of its own with the flag set, while other values merge with
    // the text around them into one segment. Blanks inside the brackets are ignored, a bracket
    // that is never closed stays as text, and an empty template gives no segments.
    const struct {
        const char *text;
        QVector<std::pair<QString, bool>> segments;
    } cases[] = {
        {"Página: [PAGE#]", {{QStringLiteral("Página: "), false}, {QStringLiteral("7"), true}}},
        {"[CdsRptErrores.\"TXT_ERRO\"]", {{QStringLiteral("<b>E1</b>"), false}}},
        {"Usuario: [gStCodUsua] ([ gStCodUsua ])", {{QStringLiteral("Usuario: ADMIN (ADMIN)"), false}}},
        {"sin cierre [gStCodUsua", {{QStringLiteral("sin cierre [gStCodUsua"), false}}},
        {"", {}},
    };
    for (const auto &c : cases) {
        const QVector<TextSegment> segments = expandTemplate(QString::fromUtf8(c.text), context);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(segments.size(), c.segments.size()) << c.text;
        for (int i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].text, c.segments[i].first) << c.text;
            EXPECT_EQ(segments[i].pageNumber, c.segments[i].second) << c.text;
        }
    }
}

} // namespace
