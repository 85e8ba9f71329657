// The grammar of the expression text language and its precedence table.
//
// One start symbol, `statement`, made of one `expr`; `expr` has 25
// alternatives. The grammar is ambiguous on purpose: the precedence table
// settles every shift/reduce choice by the levels and associativities below.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "expr/tokens.h"

namespace expr {

// Rules in definition order; the action of each is the caller's.
enum class Rule : std::uint8_t {
    STATEMENT,     // statement : expr
    PLUS,          // expr : expr PLUS expr
    AND,           // expr : expr AND expr
    XOR,           // expr : expr XOR expr
    OR,            // expr : expr OR expr
    ANDAL,         // expr : expr ANDAL expr
    ORAL,          // expr : expr ORAL expr
    MINUS,         // expr : expr MINUS expr
    NOT,           // expr : NOT expr
    TIMES,         // expr : expr TIMES expr
    DIVIDE,        // expr : expr DIVIDE expr
    POWER,         // expr : expr POWER expr
    EQUALS,        // expr : expr EQUALS expr
    LTEQ,          // expr : expr LTEQ expr
    LT,            // expr : expr LT expr
    GTEQ,          // expr : expr GTEQ expr
    GT,            // expr : expr GT expr
    IF,            // expr : expr IF expr
    IMPLIES,       // expr : expr IMPLIES expr
    IFF,           // expr : expr IFF expr
    UMINUS,        // expr : MINUS expr %prec UMINUS
    GROUP,         // expr : LPAREN expr RPAREN
    NUMBER,        // expr : NUMBER
    TRUE,          // expr : TRUE
    FALSE,         // expr : FALSE
    NAME,          // expr : NAME
};

inline constexpr int rule_count = 26;

// Grammar symbols: the terminals are the TokenKind values (END included),
// then the two nonterminals.
enum Symbol : std::uint8_t {
    SYMBOL_STATEMENT = terminal_count,
    SYMBOL_EXPR,
    symbol_count,
};

enum class Associativity : std::uint8_t { LEFT, RIGHT, NONASSOC };

struct PrecedenceLevel {
    Associativity associativity;
    // Token names of the level; "UMINUS" is a level name, not a token.
    std::array<std::string_view, 5> names;
    int size;
};

// Loosest first.
inline constexpr std::array<PrecedenceLevel, 11> precedence_table{{
    {Associativity::NONASSOC, {"EQUALS", "LTEQ", "LT", "GTEQ", "GT"}, 5},
    {Associativity::LEFT, {"IFF"}, 1},
    {Associativity::LEFT, {"IF", "IMPLIES"}, 2},
    {Associativity::LEFT, {"PLUS", "MINUS"}, 2},
    {Associativity::LEFT, {"TIMES", "DIVIDE"}, 2},
    {Associativity::LEFT, {"OR", "ORAL"}, 2},
    {Associativity::LEFT, {"XOR"}, 1},
    {Associativity::LEFT, {"AND", "ANDAL"}, 2},
    {Associativity::RIGHT, {"UMINUS"}, 1},
    {Associativity::RIGHT, {"NOT"}, 1},
    {Associativity::RIGHT, {"POWER"}, 1},
}};

struct RuleInfo {
    Symbol lhs;
    std::array<std::uint8_t, 3> rhs;  // symbols
    int length;
    std::string_view text;            // the rule as written, e.g. "expr PLUS expr"
    std::string_view prec;            // an explicit %prec level name, or empty
};

inline constexpr std::uint8_t T(TokenKind kind) { return static_cast<std::uint8_t>(kind); }
inline constexpr std::uint8_t E = SYMBOL_EXPR;

inline constexpr std::array<RuleInfo, rule_count> rule_table{{
    {SYMBOL_STATEMENT, {E}, 1, "expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::PLUS), E}, 3, "expr PLUS expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::AND), E}, 3, "expr AND expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::XOR), E}, 3, "expr XOR expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::OR), E}, 3, "expr OR expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::ANDAL), E}, 3, "expr ANDAL expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::ORAL), E}, 3, "expr ORAL expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::MINUS), E}, 3, "expr MINUS expr", ""},
    {SYMBOL_EXPR, {T(TokenKind::NOT), E}, 2, "NOT expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::TIMES), E}, 3, "expr TIMES expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::DIVIDE), E}, 3, "expr DIVIDE expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::POWER), E}, 3, "expr POWER expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::EQUALS), E}, 3, "expr EQUALS expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::LTEQ), E}, 3, "expr LTEQ expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::LT), E}, 3, "expr LT expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::GTEQ), E}, 3, "expr GTEQ expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::GT), E}, 3, "expr GT expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::IF), E}, 3, "expr IF expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::IMPLIES), E}, 3, "expr IMPLIES expr", ""},
    {SYMBOL_EXPR, {E, T(TokenKind::IFF), E}, 3, "expr IFF expr", ""},
    {SYMBOL_EXPR, {T(TokenKind::MINUS), E}, 2, "MINUS expr", "UMINUS"},
    {SYMBOL_EXPR, {T(TokenKind::LPAREN), E, T(TokenKind::RPAREN)}, 3, "LPAREN expr RPAREN", ""},
    {SYMBOL_EXPR, {T(TokenKind::NUMBER)}, 1, "NUMBER", ""},
    {SYMBOL_EXPR, {T(TokenKind::TRUE)}, 1, "TRUE", ""},
    {SYMBOL_EXPR, {T(TokenKind::FALSE)}, 1, "FALSE", ""},
    {SYMBOL_EXPR, {T(TokenKind::NAME)}, 1, "NAME", ""},
}};

inline constexpr const RuleInfo& info(Rule rule) { return rule_table[static_cast<std::size_t>(rule)]; }

}  // namespace expr
