// A table-driven LALR(1) parser of the expression grammar.
//
// The tables are built once, from grammar.h, the first time they are asked
// for: LR(0) states with LALR(1) lookaheads, shift/reduce choices settled by
// the precedence table (the level of a rule is that of
// its rightmost token or of its %prec name; a higher level shifts, a lower
// one reduces, on one level "left" reduces, "right" shifts and "nonassoc" is
// an error), reduce/reduce choices by the earlier rule. There are no default
// reductions: every reduction looks at the next token first, so a token that
// cannot follow is found before the rule in front of it is reduced.
//
// Parsing is push-style and keeps its stack on the heap, so nesting depth is
// bounded by memory only:
//
//   Parser<MyActions> parser(actions);
//   for (each token) if (parser.push(kind, value) != Step::SHIFTED) break;
//   if (still fine) parser.finish();
//
// `Actions` supplies the values:
//   using Value = ...;                               // movable
//   bool reduce(Rule rule, Value* rhs, Value& out);  // rhs: the rule's symbols' values
// A false return from reduce() stops the parse (Step::FAILED); the actions
// keep the reason. The value of a token is the caller's (e.g. its text).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "expr/grammar.h"
#include "expr/tokens.h"

namespace expr {

enum class ActionKind : std::uint8_t { ERROR, SHIFT, REDUCE, ACCEPT };

struct Action {
    ActionKind kind = ActionKind::ERROR;
    std::uint16_t target = 0;  // state to shift to, or the rule to reduce
};

struct Tables {
    int state_count = 0;
    std::vector<Action> actions;          // state_count x terminal_count
    std::vector<std::int16_t> gotos;      // state_count x 2 (statement, expr); -1 where none
    int shift_reduce_conflicts = 0;       // settled by precedence or by shifting
    int reduce_reduce_conflicts = 0;

    const Action& action(int state, TokenKind kind) const {
        return actions[static_cast<std::size_t>(state) * terminal_count + static_cast<std::size_t>(kind)];
    }
    int go_to(int state, Symbol nonterminal) const {
        return gotos[static_cast<std::size_t>(state) * 2 + (nonterminal - SYMBOL_STATEMENT)];
    }
};

// Built on the first call; thread-safe.
const Tables& tables();

enum class Step : std::uint8_t {
    SHIFTED,       // the token was taken; give the next one
    ACCEPTED,      // the end was taken and the text is a statement
    SYNTAX_ERROR,  // the token cannot come here; nothing of it was taken
    FAILED,        // an action failed
};

template <typename Actions>
class Parser {
public:
    using Value = typename Actions::Value;

    explicit Parser(Actions& actions) : actions_(actions), tables_(tables()) { states_.push_back(0); }

    // Reduces what the token allows, then shifts it.
    Step push(TokenKind kind, Value value) {
        for (;;) {
            const Action& action = tables_.action(states_.back(), kind);
            switch (action.kind) {
            case ActionKind::SHIFT:
                states_.push_back(action.target);
                values_.push_back(std::move(value));
                return Step::SHIFTED;
            case ActionKind::REDUCE:
                if (!reduce(static_cast<Rule>(action.target))) return Step::FAILED;
                break;
            case ActionKind::ACCEPT:
                return Step::ACCEPTED;
            case ActionKind::ERROR:
                return Step::SYNTAX_ERROR;
            }
        }
    }

    // The end of the input: reduces down to `statement` (running its action)
    // and accepts, or reports the error.
    Step finish() { return push(TokenKind::END, Value()); }

    std::size_t depth() const { return values_.size(); }

private:
    bool reduce(Rule rule) {
        const RuleInfo& r = info(rule);
        const std::size_t base = values_.size() - static_cast<std::size_t>(r.length);
        Value result{};
        if (!actions_.reduce(rule, values_.data() + base, result)) return false;
        values_.resize(base);
        states_.resize(states_.size() - static_cast<std::size_t>(r.length));
        values_.push_back(std::move(result));
        states_.push_back(static_cast<std::uint16_t>(tables_.go_to(states_.back(), r.lhs)));
        return true;
    }

    Actions& actions_;
    const Tables& tables_;
    std::vector<std::uint16_t> states_;
    std::vector<Value> values_;
};

}  // namespace expr
