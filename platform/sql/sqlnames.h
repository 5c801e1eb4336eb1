#pragma once
// What may be spliced into a statement's text where a value cannot be bound: names of tables and
// columns, and the item list of an ORDER BY clause. Each check is a small grammar of its own, so
// that what the database products accept as a name passes and nothing that could end the statement,
// start a comment or add a query to it does.
//
//   IsIdentifier("GN_DLOGE")            true      IsIdentifier("RMT_AÑO")              true
//   IsIdentifier("\"Nombre Completo\"") true      IsIdentifier("T; DROP TABLE T")      false
//   IsOrderList("UPPER(NOM) DESC NULLS LAST, 2")  true
//   IsOrderList("A, (SELECT 1)")                  false

#include <QString>

namespace sql {

// A name, qualified by up to two more ("esquema.tabla", "base.esquema.tabla"), each part one of:
// - plain: a letter of any alphabet or '_' first, then letters, marks, the digits 0-9, '_', '$', '#';
// - quoted: "..." with "" standing for a quote inside;
// - bracketed (SQL Server): [...] with ]] standing for ']' inside.
// A part holds 1 to 128 characters and no control character; no blanks around the dots.
bool IsIdentifier(const QString &text);

// The items of an ORDER BY clause, separated by commas (blanks anywhere between the words):
//   item  := term [COLLATE name] [ASC | DESC] [NULLS FIRST | NULLS LAST]
//   term  := column number | name (as IsIdentifier) | name "(" [arg {"," arg}] ")"
//   arg   := term | number | '...' (text, '' for a quote inside, no backslash)
// Keywords ignore letter case. A function call nests 16 deep at most and the whole list holds 4,000
// characters at most; beyond either it is refused. Anything else is refused: ';', comments (--,
// /* */), parentheses that hold anything but arguments (a subquery), operators, an empty list.
bool IsOrderList(const QString &text);

} // namespace sql
