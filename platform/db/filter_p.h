#pragma once
// Private to platform/db: the client-side filter of a dataset.
//
// A filter is comparisons of a field with a literal, joined by AND and OR (AND binds tighter) and
// grouped by parentheses: "cod_pais > 0", "(tip = 'C' OR tip = 'D') AND valor >= 10.5".
//  - field: a name (letters, digits, '_'; letter case ignored) or any text in brackets, [Mi campo];
//  - operator: = <> < > <= >=;
//  - literal: a number with '.' as decimal point, or text in single quotes ('' is one quote).
// A literal is read as the field's type: a number or a quoted number for numeric fields, a quoted
// date in the short date format (or a day number) for dates, 'True' / 'False' or a number for
// Booleans; a number compared with a text field compares its digits as text. Text compares by
// UTF-16 units, letter case counting. A null value fails every comparison. Anything else raises
// EDatabaseError `Filtro no válido "<filter>": <what is wrong>`.

#include "platform/db/datapacket.h"

#include <vector>

namespace db::detail {

class FilterExpression {
public:
    FilterExpression() = default; // lets every record through

    // A blank text gives the empty filter.
    static FilterExpression parse(const QString &text, const QVector<FieldDef> &fields, const QString &componentName);

    bool isEmpty() const { return m_nodes.empty(); }
    bool matches(const QVector<rtl::Variant> &record) const;
    bool matches(const RecordStore &records, int row) const;

    enum class Op { Eq, Ne, Lt, Gt, Le, Ge };
    enum class Domain { Text, Number, Boolean, Date, Any };
    struct Node {
        enum Kind { And, Or, Compare } kind = Compare;
        std::vector<int> children; // And / Or
        int field = -1;            // Compare
        Op op = Op::Eq;
        Domain domain = Domain::Any;
        QString text;
        long double number = 0;
        rtl::Variant literal; // Domain::Any
    };

private:
    friend class FilterParser;
    template <typename Values>
    bool eval(int node, const Values &valueOf) const;
    std::vector<Node> m_nodes;
    int m_root = -1;
};

} // namespace db::detail
