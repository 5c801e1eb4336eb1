#include "CNmActva/extracondition.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// name must be unique in its table and hold only letters, digits and underscores, because
// GoogleTest builds the test name from it. condition is the last token that begins with "and" in
// any letter case, or empty when there is none.
struct Row {
    const char *name;
    QString parameter;
    QStringList tokens;
    QString condition;
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class ExtraConditionParser : public ::testing::TestWithParam<Row> {};

TEST_P(ExtraConditionParser, SplitsTokensAndKeepsTheLastAndCondition)
{
    const Row &row = GetParam();
    const ExtraCondition parsed = parseExtraCondition(row.parameter);
    // Both checks are EXPECT, so a wrong token list does not hide a wrong condition.
    EXPECT_EQ(parsed.tokens, row.tokens);
    EXPECT_EQ(parsed.condition, row.condition);
}

// Rows were checked against a Pascal transcription of the same passes run with fpc.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtraConditionParser,
    ::testing::Values(
        Row{"program_token_and_quoted_condition",
            u"QNmActva \"AND NM_ENCAR.COD_EMPL > 100\""_s,
            {u"QNmActva"_s, u"AND NM_ENCAR.COD_EMPL > 100"_s},
            u"AND NM_ENCAR.COD_EMPL > 100"_s},
        Row{"second_of_two_quoted_conditions_wins",
            u"X \"AND A = 1\" \"and B = 2\""_s,
            {u"X"_s, u"AND A = 1"_s, u"and B = 2"_s},
            u"and B = 2"_s},
        Row{"unquoted_condition_splits_at_blanks",
            u"QNmActva AND A = 1"_s,
            {u"QNmActva"_s, u"AND"_s, u"A"_s, u"="_s, u"1"_s},
            u"AND"_s},
        Row{"word_starting_with_and_counts", u"QNmActva ANDAMIO"_s, {u"QNmActva"_s, u"ANDAMIO"_s}, u"ANDAMIO"_s},
        Row{"no_and_token_empties_the_condition", u"QNmActva OTRO"_s, {u"QNmActva"_s, u"OTRO"_s}, QString()},
        Row{"leading_blanks_give_an_empty_first_token",
            u"  QNmActva \"AND X\""_s,
            {QString(), u"QNmActva"_s, u"AND X"_s},
            u"AND X"_s},
        Row{"unclosed_quote_gives_empty_token_then_plain_tokens",
            u"\"AND X = 1"_s,
            {QString(), u"AND"_s, u"X"_s, u"="_s, u"1"_s},
            u"AND"_s},
        Row{"empty_quoted_group_gives_empty_token", u"A \"\" B"_s, {u"A"_s, QString(), u"B"_s}, QString()},
        Row{"quote_inside_token_drops_its_first_character", u"ab\"cd\""_s, {u"b"_s, u"d"_s}, QString()},
        Row{"tab_does_not_separate", u"A\tB AND"_s, {u"A\tB"_s, u"AND"_s}, u"AND"_s},
        Row{"quoted_group_is_trimmed_and_text_after_it_read_on",
            u"\"  AND X  \" resto"_s,
            {u"AND X"_s, u"resto"_s},
            u"AND X"_s},
        Row{"trailing_control_characters_are_trimmed", u"QNmActva\t\r\n"_s, {u"QNmActva"_s}, QString()},
        Row{"condition_keeps_its_own_letter_case",
            u"p \"aNd cod_empl = 5\""_s,
            {u"p"_s, u"aNd cod_empl = 5"_s},
            u"aNd cod_empl = 5"_s}),
    [](const auto &info) { return std::string(info.param.name); });

struct TrimRow {
    const char *name;
    QString text;
    QString trimmed;
};

class TrimControl : public ::testing::TestWithParam<TrimRow> {};

TEST_P(TrimControl, RemovesCodesUpTo32AtBothEndsOnly)
{
    EXPECT_EQ(trimControl(GetParam().text), GetParam().trimmed);
}

// The limit is the code, not the kind of character: 0x1f (31) and the blank (32) go, while 0x7f
// (127) and the no-break space (160) stay, although QString::trimmed would remove the latter.
INSTANTIATE_TEST_SUITE_P(Cases, TrimControl,
                         ::testing::Values(TrimRow{"blanks_and_controls", u" \t\x01 a b\r\n"_s, u"a b"_s},
                                           TrimRow{"only_controls", u"\x1f \x7f"_s, u"\x7f"_s},
                                           TrimRow{"nothing_to_trim", u"x"_s, u"x"_s},
                                           TrimRow{"no_break_space_is_kept", u"\u00a0x"_s, u"\u00a0x"_s}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
