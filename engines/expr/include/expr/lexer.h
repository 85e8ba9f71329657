// Scanning the expression text language, one lexeme at a time.
//
// The scanner is stateless: `scan(text, position)` skips blanks and tabs and
// says what starts there: a token, a run of newlines, an illegal character or
// the end. The caller keeps the position, the line count and whatever it does
// about newlines and illegal characters, so it can hand them to someone else
// (a user's action) and go on from wherever that leaves the position.
//
// Text is a sequence of code units of any width (bytes, UTF-16 or UTF-32 code
// points); only ASCII has meaning, except for digits: the NUMBER pattern
// admits every decimal digit, and `Digits` says which code points above ASCII
// are one (by default none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "expr/tokens.h"

namespace expr {

enum class LexemeKind : std::uint8_t {
    TOKEN,     // `token` from `begin` to `end`
    NEWLINES,  // a run of newline characters from `begin` to `end`
    ILLEGAL,   // one character that no pattern matches, at `begin`
    END,       // nothing but blanks and tabs from the position on
};

struct Lexeme {
    LexemeKind kind;
    TokenKind token;  // for TOKEN
    std::size_t begin;
    std::size_t end;
};

struct AsciiDigits {
    bool operator()(std::uint32_t) const noexcept { return false; }
};

namespace detail {

inline bool ascii_letter(std::uint32_t c) noexcept { return (c | 0x20u) >= 'a' && (c | 0x20u) <= 'z'; }
inline bool ascii_digit(std::uint32_t c) noexcept { return c >= '0' && c <= '9'; }

// A code unit as an unsigned code point (plain char may be signed).
template <typename Char>
constexpr std::uint32_t unit(Char c) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
}

template <typename Char>
bool starts_with(const Char* text, std::size_t length, std::size_t at, std::string_view word) noexcept {
    if (length - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (unit(text[at + i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

}  // namespace detail

template <typename Char, typename Digits = AsciiDigits>
Lexeme scan(const Char* text, std::size_t length, std::size_t position, Digits is_other_digit = Digits()) {
    constexpr std::uint32_t no_character = 0xFFFFFFFFu;  // past the end (above every code point)
    using detail::ascii_digit;
    using detail::ascii_letter;
    auto at = [&](std::size_t i) -> std::uint32_t { return i < length ? detail::unit(text[i]) : no_character; };
    auto digit = [&](std::uint32_t c) { return ascii_digit(c) || (c > 0x7F && c != no_character && is_other_digit(c)); };

    while (position < length && (at(position) == ' ' || at(position) == '\t')) ++position;
    if (position >= length) return {LexemeKind::END, TokenKind::END, position, position};

    const std::size_t begin = position;
    auto token = [&](TokenKind kind, std::size_t size) { return Lexeme{LexemeKind::TOKEN, kind, begin, begin + size}; };
    auto word = [&](std::string_view w) { return detail::starts_with(text, length, begin, w); };
    const std::uint32_t c = at(begin);

    // The five words come before NAME, each a prefix test.
    if (c == 'A' && word("AND")) return token(TokenKind::ANDAL, 3);
    if (c == 'O' && word("OR")) return token(TokenKind::ORAL, 2);
    if (c == 'T' && word("True")) return token(TokenKind::TRUE, 4);
    if (c == 'F' && word("False")) return token(TokenKind::FALSE, 5);
    if (c == 'I' && word("IMPLIES")) return token(TokenKind::IMPLIES, 7);
    if (ascii_letter(c)) {
        std::size_t end = begin + 1;
        while (end < length && (ascii_letter(at(end)) || ascii_digit(at(end)) || at(end) == '_')) ++end;
        return {LexemeKind::TOKEN, TokenKind::NAME, begin, end};
    }
    if (digit(c)) {
        std::size_t end = begin + 1;
        while (end < length && digit(at(end))) ++end;
        return {LexemeKind::TOKEN, TokenKind::NUMBER, begin, end};
    }
    const std::uint32_t next = at(begin + 1);
    switch (c) {
    case '~': return token(TokenKind::NOT, 1);
    case '&': return token(TokenKind::AND, 1);
    case '^': return token(TokenKind::XOR, 1);
    case '|': return token(TokenKind::OR, 1);
    case '-': return next == '>' ? token(TokenKind::IF, 2) : token(TokenKind::MINUS, 1);
    case '<':
        if (next == '-' && at(begin + 2) == '>') return token(TokenKind::IFF, 3);
        return next == '=' ? token(TokenKind::LTEQ, 2) : token(TokenKind::LT, 1);
    case '=':
        if (next == '=') return token(TokenKind::EQUALS, 2);
        break;
    case '>': return next == '=' ? token(TokenKind::GTEQ, 2) : token(TokenKind::GT, 1);
    case '+': return token(TokenKind::PLUS, 1);
    case '*': return next == '*' ? token(TokenKind::POWER, 2) : token(TokenKind::TIMES, 1);
    case '/': return token(TokenKind::DIVIDE, 1);
    case '(': return token(TokenKind::LPAREN, 1);
    case ')': return token(TokenKind::RPAREN, 1);
    case '\n': {
        std::size_t end = begin + 1;
        while (end < length && at(end) == '\n') ++end;
        return {LexemeKind::NEWLINES, TokenKind::END, begin, end};
    }
    default: break;
    }
    return {LexemeKind::ILLEGAL, TokenKind::END, begin, begin + 1};
}

template <typename Digits = AsciiDigits>
Lexeme scan(std::string_view text, std::size_t position, Digits is_other_digit = Digits()) {
    return scan(text.data(), text.size(), position, is_other_digit);
}

}  // namespace expr
