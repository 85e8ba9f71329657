// The tokens of the expression text language.
//
// The kinds are listed in the order their patterns are tried: the first
// pattern that matches at a position wins, even where a later one would match
// more text. That order is what makes the five words prefixes (ORDER is OR
// then DER) and every two- or three-character operator win over its prefix.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace expr {

enum class TokenKind : std::uint8_t {
    ANDAL,
    ORAL,
    TRUE,
    FALSE,
    IMPLIES,
    NAME,
    NUMBER,
    NOT,
    AND,
    XOR,
    OR,
    IF,
    IFF,
    EQUALS,
    LTEQ,
    LT,
    GTEQ,
    GT,
    PLUS,
    MINUS,
    POWER,
    TIMES,
    DIVIDE,
    LPAREN,
    RPAREN,
    END,  // end of the input; not a token of the text
};

inline constexpr int token_kind_count = 25;          // END excluded
inline constexpr int terminal_count = token_kind_count + 1;

struct TokenInfo {
    std::string_view name;     // the token's name, e.g. "NAME"
    std::string_view pattern;  // its pattern in the host's regular-expression syntax
    std::string_view text;     // the fixed text it matches; empty for NAME and NUMBER
};

inline constexpr std::array<TokenInfo, token_kind_count> token_table{{
    {"ANDAL", "AND", "AND"},
    {"ORAL", "OR", "OR"},
    {"TRUE", "True", "True"},
    {"FALSE", "False", "False"},
    {"IMPLIES", "IMPLIES", "IMPLIES"},
    {"NAME", "[a-zA-Z][_a-zA-Z0-9]*", ""},
    {"NUMBER", "\\d+", ""},
    {"NOT", "\\~", "~"},
    {"AND", "&", "&"},
    {"XOR", "\\^", "^"},
    {"OR", "\\|", "|"},
    {"IF", "->", "->"},
    {"IFF", "<->", "<->"},
    {"EQUALS", "==", "=="},
    {"LTEQ", "<=", "<="},
    {"LT", "<", "<"},
    {"GTEQ", ">=", ">="},
    {"GT", ">", ">"},
    {"PLUS", "\\+", "+"},
    {"MINUS", "-", "-"},
    {"POWER", "\\*\\*", "**"},
    {"TIMES", "\\*", "*"},
    {"DIVIDE", "/", "/"},
    {"LPAREN", "\\(", "("},
    {"RPAREN", "\\)", ")"},
}};

// The pattern of newline runs, tried after every token pattern; what it
// matches is skipped (and counted as lines).
inline constexpr std::string_view newline_pattern = "\\n+";

// Characters skipped between tokens.
inline constexpr std::string_view ignored_characters = " \t";

inline constexpr const TokenInfo& info(TokenKind kind) {
    return token_table[static_cast<std::size_t>(kind)];
}

// "END" for the end marker.
inline constexpr std::string_view name_of(TokenKind kind) {
    return kind == TokenKind::END ? std::string_view("END") : info(kind).name;
}

}  // namespace expr
