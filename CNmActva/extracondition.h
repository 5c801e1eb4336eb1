#pragma once
// The extra parameter of the load is a command-line-like text: tokens separated by blanks, a group
// in double quotes counting as one token. The host uses it to pass one extra selection condition,
// a token that begins with AND, among program tokens:
//
//     QNmActva "AND NM_ENCAR.COD_EMPL > 100"   ->  tokens {QNmActva, AND NM_ENCAR.COD_EMPL > 100},
//                                                  condition "AND NM_ENCAR.COD_EMPL > 100"
//
// The split keeps the host product's tokenizer behaviour pass for pass, quirks included, because
// hosts in the field already pass texts that depend on it:
//  - text that starts with blanks gives an empty first token;
//  - an unquoted condition is split at its blanks, so only its first word is the condition;
//  - any token whose upper-case form starts with AND counts (ANDAMIO too); the last one wins;
//  - a quote with no closing quote gives an empty token, the rest is read as ordinary tokens;
//  - a quote in the middle of a token drops the token's first character and restarts there
//    (ab"cd" gives b and d);
//  - a tab does not separate tokens; trimming removes every character up to code 32.
// Positions were 16-bit signed counts in the host product; texts beyond 32,767 characters were
// outside its range and are simply processed here.

#include <QString>
#include <QStringList>

struct ExtraCondition {
    QString condition;  // the last token that begins with AND, as written; empty when none does
    QStringList tokens; // every token in order, trimmed, without quotes
};

ExtraCondition parseExtraCondition(const QString &parameter);

// Removes leading and trailing characters whose code is 32 or less (blanks and control characters).
QString trimControl(const QString &text);
