/*
 * Checks the scanner, the generated tables and the push parser, mostly by running short texts
 * through all three. The helper parse() feeds scanned tokens to a Parser whose actions print the
 * tree and log each reduction, so a test can compare grouping, error position and the exact
 * actions run. Table-driven suites cover precedence and syntax errors; separate tests cover
 * failing actions and very deep nesting.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expr/grammar.h"
#include "expr/lexer.h"
#include "expr/parser.h"
#include "expr/tokens.h"

using namespace expr;

namespace {

// Actions that write the tree with every grouping made explicit: binary
// rules as "(l op r)", unary ones as "(~x)" / "(-x)", a parenthesised group
// as "[x]", leaves as their text. Every reduction is logged.
struct Printer {
    using Value = std::string;
    // Holds the rules in the order they ran, which is bottom-up and left to right.
    std::vector<Rule> reduced;
    std::string statement;
    // Has no effect until failing is set, so a default Printer accepts every rule.
    Rule fail_on = Rule::STATEMENT;
    bool failing = false;

    bool reduce(Rule rule, Value* rhs, Value& out) {
        // Returning before the log entry keeps the refused rule out of `reduced`.
        if (failing && rule == fail_on) return false;
        reduced.push_back(rule);
        const RuleInfo& r = info(rule);
        if (rule == Rule::STATEMENT) {
            // Kept here because Parser reports only a Step and never hands out the value on its
            // stack.
            statement = rhs[0];
            out = rhs[0];
        } else if (rule == Rule::GROUP) {
            // Must come before the length test: a group has three symbols too, and would otherwise
            // print its parentheses as operands around an operator.
            out = "[" + rhs[1] + "]";
        } else if (r.length == 3) {
            // The middle value is the operator's own text, since parse() pushes each token with
            // the text it matched.
            out = "(" + rhs[0] + " " + rhs[1] + " " + rhs[2] + ")";
        } else if (r.length == 2) {
            out = "(" + rhs[0] + rhs[1] + ")";
        } else {
            out = rhs[0];
        }
        return true;
    }
};

// At most one of tree and error is filled; `reduced` is filled in either case.
struct Outcome {
    std::string tree;   // the statement, when accepted
    std::string error;  // "at N" for a token, "at end", or "failed"
    std::vector<Rule> reduced;
};

// The printer is taken by value so a test can preset a failure. The parser refers to this local
// copy, and the results are read from it after the loop.
Outcome parse(std::string_view text, Printer printer = Printer()) {
    Parser<Printer> parser(printer);
    Outcome outcome;
    std::size_t position = 0;
    for (;;) {
        const Lexeme lexeme = scan(text, position);
        // Moves on before the skip below; otherwise a newline run or an illegal character would be
        // scanned again forever.
        position = lexeme.end;
        if (lexeme.kind == LexemeKind::NEWLINES || lexeme.kind == LexemeKind::ILLEGAL) continue;
        const bool end = lexeme.kind == LexemeKind::END;
        const Step step = end ? parser.finish()
                              : parser.push(lexeme.token, std::string(text.substr(lexeme.begin, lexeme.end - lexeme.begin)));
        if (step == Step::SHIFTED) continue;
        if (step == Step::ACCEPTED) outcome.tree = printer.statement;
        // The position is where the refused token begins, not where the scan started: for `x y` it
        // is 2, past the blank.
        if (step == Step::SYNTAX_ERROR) outcome.error = end ? "at end" : "at " + std::to_string(lexeme.begin);
        if (step == Step::FAILED) outcome.error = "failed";
        break;
    }
    outcome.reduced = printer.reduced;
    return outcome;
}

// Collects kinds and texts of tokens only; newline runs and illegal characters are stepped over
// without a trace.
std::vector<std::pair<TokenKind, std::string>> tokens(std::string_view text) {
    std::vector<std::pair<TokenKind, std::string>> out;
    for (std::size_t position = 0;;) {
        const Lexeme lexeme = scan(text, position);
        if (lexeme.kind == LexemeKind::END) return out;
        if (lexeme.kind == LexemeKind::TOKEN)
            out.emplace_back(lexeme.token, std::string(text.substr(lexeme.begin, lexeme.end - lexeme.begin)));
        position = lexeme.end;
    }
}

using TK = TokenKind;

// Each case has a spot where longest-match scanning or a missing lookahead would differ. In `-->`
// the first `-` is followed by another `-`, so it is MINUS and the rest is IF; `<-` lacks its `>`
// and splits into LT and MINUS; `IMPLIE` falls short of the word and is a NAME.
TEST(ExprScanner, FirstMatchingPatternWins) {
    using Expected = std::vector<std::pair<TokenKind, std::string>>;
    const std::vector<std::pair<std::string_view, Expected>> cases = {
        {"ORDER", {{TK::ORAL, "OR"}, {TK::NAME, "DER"}}},
        {"TrueFalse", {{TK::TRUE, "True"}, {TK::FALSE, "False"}}},
        {"xOR x_AND_y", {{TK::NAME, "xOR"}, {TK::NAME, "x_AND_y"}}},
        {"IMPLIE", {{TK::NAME, "IMPLIE"}}},
        {"<->=<=>", {{TK::IFF, "<->"}, {TK::LTEQ, "<="}, {TK::GT, ">"}}},
        {"--> <-", {{TK::MINUS, "-"}, {TK::IF, "->"}, {TK::LT, "<"}, {TK::MINUS, "-"}}},
        {"***==>", {{TK::POWER, "**"}, {TK::TIMES, "*"}, {TK::EQUALS, "=="}, {TK::GT, ">"}}},
        {"2x 007", {{TK::NUMBER, "2"}, {TK::NAME, "x"}, {TK::NUMBER, "007"}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tokens(text), expected) << text;
}

TEST(ExprScanner, BlanksNewlinesAndIllegalCharacters) {
    // The blank splits the newlines into runs of 2 and 1. Then `=` alone, the carriage return, `$`
    // and `_` are illegal one by one, as an underscore can continue a name but not start one. The
    // last byte is above ASCII and may be negative as a plain char.
    const std::string_view text = " \t\n\n \n=\r$_x\x80";
    std::vector<std::pair<LexemeKind, std::size_t>> seen;  // kind, length
    for (std::size_t position = 0;;) {
        const Lexeme lexeme = scan(text, position);
        if (lexeme.kind == LexemeKind::END) break;
        seen.emplace_back(lexeme.kind, lexeme.end - lexeme.begin);
        position = lexeme.end;
    }
    const std::vector<std::pair<LexemeKind, std::size_t>> expected = {
        {LexemeKind::NEWLINES, 2}, {LexemeKind::NEWLINES, 1}, {LexemeKind::ILLEGAL, 1}, {LexemeKind::ILLEGAL, 1},
        {LexemeKind::ILLEGAL, 1},  {LexemeKind::ILLEGAL, 1},  {LexemeKind::TOKEN, 1},   {LexemeKind::ILLEGAL, 1},
    };
    EXPECT_EQ(seen, expected);
}

TEST(ExprScanner, DigitsBeyondAsciiWhenTheCallerSaysSo) {
    const std::u32string text = U"\u0663\u0664x\u00e9";
    auto arabic_indic = [](std::uint32_t c) { return c >= 0x660 && c <= 0x669; };
    // The two Arabic-Indic digits form one NUMBER that stops at `x`. Without the predicate the
    // first is illegal, and with it the accented letter at index 3 still is.
    const Lexeme number = scan(text.data(), text.size(), 0, arabic_indic);
    EXPECT_EQ(number.kind, LexemeKind::TOKEN);
    EXPECT_EQ(number.token, TK::NUMBER);
    EXPECT_EQ(number.end, 2u);
    EXPECT_EQ(scan(text.data(), text.size(), 0).kind, LexemeKind::ILLEGAL);
    EXPECT_EQ(scan(text.data(), text.size(), 3, arabic_indic).kind, LexemeKind::ILLEGAL);
}

TEST(ExprTables, EveryConflictIsShiftReduce) {
    const Tables& t = tables();
    // Binary rules such as `expr + expr` are ambiguous by themselves, so a count of zero would
    // mean the conflicts were no longer being detected or settled.
    EXPECT_GT(t.shift_reduce_conflicts, 0);
    EXPECT_EQ(t.reduce_reduce_conflicts, 0);
}

class ExprShapes : public ::testing::TestWithParam<std::pair<std::string_view, std::string_view>> {};

TEST_P(ExprShapes, GroupingFollowsThePrecedenceTable) {
    const auto& [text, tree] = GetParam();
    const Outcome outcome = parse(text);
    EXPECT_EQ(outcome.error, "") << text;
    EXPECT_EQ(outcome.tree, tree) << text;
}

// Several rows differ from C: `a & b == c` groups the `&` first, and `x < y -> z` puts the arrow
// inside the comparison. Square brackets mark parentheses from the text, round ones the grouping
// the parser chose.
INSTANTIATE_TEST_SUITE_P(
    Table, ExprShapes,
    ::testing::Values(
        std::pair{"x + y <= 2", "((x + y) <= 2)"}, std::pair{"a & b == c", "((a & b) == c)"},
        std::pair{"a -> b == c", "((a -> b) == c)"}, std::pair{"x < y -> z", "(x < (y -> z))"},
        std::pair{"a <-> b -> c", "(a <-> (b -> c))"}, std::pair{"a -> b <-> c", "((a -> b) <-> c)"},
        std::pair{"a -> b -> c", "((a -> b) -> c)"}, std::pair{"a IMPLIES b -> c", "((a IMPLIES b) -> c)"},
        std::pair{"a <-> b <-> c", "((a <-> b) <-> c)"}, std::pair{"a + b | c", "(a + (b | c))"},
        std::pair{"2 * a & b", "(2 * (a & b))"}, std::pair{"a | b + c", "((a | b) + c)"},
        std::pair{"a | b ^ c & d", "(a | (b ^ (c & d)))"}, std::pair{"a AND b OR c", "((a AND b) OR c)"},
        std::pair{"a & b AND c", "((a & b) AND c)"}, std::pair{"a OR b ^ c", "(a OR (b ^ c))"},
        std::pair{"~x & y", "((~x) & y)"}, std::pair{"-x * y", "((-x) * y)"}, std::pair{"-x ** 2", "(-(x ** 2))"},
        std::pair{"~x ** 2", "(~(x ** 2))"}, std::pair{"2 ** 3 ** 2", "(2 ** (3 ** 2))"},
        std::pair{"- a - b", "((-a) - b)"}, std::pair{"x - - y", "(x - (-y))"}, std::pair{"~ - x", "(~(-x))"},
        std::pair{"a + b * c - d / e", "((a + (b * c)) - (d / e))"}, std::pair{"a ^ b ^ c", "((a ^ b) ^ c)"},
        std::pair{"(a & b) & c", "([(a & b)] & c)"}, std::pair{"x & ~y -> z", "((x & (~y)) -> z)"},
        std::pair{"2 * a + b <= 2", "(((2 * a) + b) <= 2)"}, std::pair{"True | False", "(True | False)"},
        std::pair{"((x))", "[[x]]"}));

struct ErrorCase {
    std::string_view text;
    std::string_view error;
    std::vector<Rule> reduced;  // the actions that ran before the error was found
};

class ExprErrors : public ::testing::TestWithParam<ErrorCase> {};

// Comparing the log as well as the position pins down when an error is noticed, which matters to
// actions with side effects.
TEST_P(ExprErrors, FoundBeforeTheReductionsTheyForbid) {
    const ErrorCase& c = GetParam();
    const Outcome outcome = parse(c.text);
    EXPECT_EQ(outcome.error, c.error) << c.text;
    EXPECT_EQ(outcome.reduced, c.reduced) << c.text;
    EXPECT_EQ(outcome.tree, "") << c.text;
}

// In `x / 2 y` the NUMBER is never reduced, because a name cannot follow an expression. In `x / 2
// )` it is, and DIVIDE too: the merged LALR states also serve inside parentheses, so `)` is a
// valid lookahead until the statement level refuses it.
INSTANTIATE_TEST_SUITE_P(
    Table, ExprErrors,
    ::testing::Values(
        ErrorCase{"", "at end", {}}, ErrorCase{" \n\t ", "at end", {}},
        ErrorCase{"x / 2 )", "at 6", {Rule::NAME, Rule::NUMBER, Rule::DIVIDE}},
        ErrorCase{"(x / 2", "at end", {Rule::NAME, Rule::NUMBER, Rule::DIVIDE}},
        ErrorCase{"x / 2 y", "at 6", {Rule::NAME}},
        ErrorCase{"x / 2 (", "at 6", {Rule::NAME}},
        ErrorCase{"x < 3 / 2 < 2", "at 10", {Rule::NAME, Rule::NUMBER, Rule::NUMBER, Rule::DIVIDE}},
        ErrorCase{"a == b < c", "at 7", {Rule::NAME, Rule::NAME}},
        ErrorCase{"x (", "at 2", {}}, ErrorCase{"x ~", "at 2", {}}, ErrorCase{"True x", "at 5", {}},
        ErrorCase{")", "at 0", {}}, ErrorCase{"( )", "at 2", {}}, ErrorCase{"~", "at end", {}},
        ErrorCase{"x &", "at end", {Rule::NAME}}, ErrorCase{"ANDx & y", "at 0", {}},
        ErrorCase{"x y", "at 2", {}}));

TEST(ExprParser, AFailingActionStopsTheParse) {
    Printer printer;
    printer.failing = true;
    printer.fail_on = Rule::PLUS;
    const Outcome outcome = parse("a * b + c + d", printer);
    EXPECT_EQ(outcome.error, "failed");
    // The first `+` reduces `a * b`, the second reduces `c` and then tries PLUS, which fails and
    // so is not logged.
    const std::vector<Rule> ran = {Rule::NAME, Rule::NAME, Rule::TIMES, Rule::NAME};
    EXPECT_EQ(outcome.reduced, ran);
}

TEST(ExprParser, DeepNestingUsesNoNativeRecursion) {
    // Deep enough that a parser recursing once per level would be likely to overflow a usual
    // native stack.
    constexpr int depth = 200000;
    for (std::string_view wrap : {"(", "~", "-"}) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += wrap;
        text += "x";
        if (wrap == "(") text += std::string(depth, ')');
        struct Counter {
            using Value = int;
            // Values are plain ints that carry nothing, so the load is on the parser's own stacks
            // rather than on growing text.
            bool reduce(Rule, Value*, Value& out) {
                out = 0;
                return true;
            }
        } counter;
        Parser<Counter> parser(counter);
        Step step = Step::SHIFTED;
        // Any step other than SHIFTED ends the loop, so an early error shows up in the check below
        // instead of hanging.
        for (std::size_t position = 0; step == Step::SHIFTED;) {
            const Lexeme lexeme = scan(text, position);
            position = lexeme.end;
            step = lexeme.kind == LexemeKind::END ? parser.finish() : parser.push(lexeme.token, 0);
        }
        EXPECT_EQ(step, Step::ACCEPTED) << wrap;
    }
    std::string chain = "x";
    // The arrow is left-associative, so each one reduces the pair before it and the stack stays
    // shallow; this covers length where the loop above covers depth.
    for (int i = 0; i < depth; ++i) chain += "->x";
    EXPECT_EQ(parse(chain).error, "");
}

}  // namespace
