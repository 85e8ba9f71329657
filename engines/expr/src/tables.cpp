// Building the LALR(1) tables of the expression grammar.
//
// LR(0) states first (kernels of items, closed on demand), then the
// lookaheads of each kernel item by propagation to a fixpoint: a state's
// closure spreads the lookaheads of its kernel to the items it adds, and
// every item carries its lookaheads along its goto. That gives the LALR(1)
// lookaheads, the same as building the LR(1) states and merging those with
// equal cores. The grammar has no empty rules, so FIRST of a non-empty
// symbol string is FIRST of its first symbol.
#include "expr/parser.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace expr {
namespace {

using Mask = std::uint32_t;  // a set of terminals
// A terminal's bit is its TokenKind value, so END, the 26th terminal, is bit 25; a terminal
// numbered 32 or more would make the shifts below undefined.
static_assert(terminal_count <= 32);

// Rule `rule_count` is the added start rule: START -> statement.
constexpr int start_rule = rule_count;

// Symbols share one numbering, with terminals below terminal_count and nonterminals from there up.
// The right side is trimmed to its real length, so a dot equal to rhs.size() means the rule is
// complete.
struct Production {
    int lhs;
    std::vector<int> rhs;
};

// A production's index is its rule number: it becomes the target of a REDUCE action, which Parser
// casts back to Rule. The order of rule_table must therefore be kept, with the start rule appended
// last to land on start_rule.
std::vector<Production> productions() {
    std::vector<Production> all;
    for (const RuleInfo& r : rule_table)
        all.push_back({r.lhs, std::vector<int>(r.rhs.begin(), r.rhs.begin() + r.length)});
    // The start rule's left side is symbol_count, one past the grammar's own symbols, which is why
    // the per-symbol arrays have symbol_count + 1 entries.
    all.push_back({symbol_count, {SYMBOL_STATEMENT}});
    return all;
}

bool is_terminal(int symbol) { return symbol < terminal_count; }

struct Item {
    int rule;
    int dot;
    // Ordering by rule, then dot, lets kernels be sorted, freed of duplicates and used as map
    // keys.
    auto operator<=>(const Item&) const = default;
};

struct Level {
    int level;
    Associativity associativity;
};

// The level is the row's index in precedence_table, so later rows bind tighter. A name in no row
// gives nullopt, which leaves a shift/reduce choice at shift.
std::optional<Level> level_of(std::string_view name) {
    for (std::size_t i = 0; i < precedence_table.size(); ++i) {
        const PrecedenceLevel& level = precedence_table[i];
        for (int j = 0; j < level.size; ++j)
            if (level.names[j] == name) return Level{static_cast<int>(i), level.associativity};
    }
    return std::nullopt;
}

class Builder {
public:
    // The order matters: lookahead propagation reads both the FIRST sets and the finished states,
    // and rules_ must be filled before any of them.
    Builder() : rules_(productions()) {
        compute_first();
        build_states();
        compute_lookaheads();
    }

    Tables tables() const;

private:
    void compute_first() {
        first_.assign(symbol_count + 1, 0);
        for (int t = 0; t < terminal_count; ++t) first_[t] = Mask{1} << t;
        // Repeats until a pass adds nothing, since a rule may start with a nonterminal whose own
        // set is still growing. Sets only gain bits, so the loop ends.
        for (bool changed = true; changed;) {
            changed = false;
            for (const Production& p : rules_) {
                const Mask before = first_[p.lhs];
                first_[p.lhs] |= first_[p.rhs.front()];
                changed |= first_[p.lhs] != before;
            }
        }
    }

    // Returns the kernel followed by a dot-0 item for each rule of every nonterminal that stands
    // right after a dot, directly or through an added item. Keeping the kernel in front, in its
    // own order, is what lets compute_lookaheads() use one index for both lists.
    std::vector<Item> closure(const std::vector<Item>& kernel) const {
        std::vector<Item> items = kernel;
        std::vector<bool> added(symbol_count + 1, false);
        // The list grows while it is walked, so this goes by index; push_back may invalidate
        // iterators and references into items.
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Production& p = rules_[items[i].rule];
            if (items[i].dot >= static_cast<int>(p.rhs.size())) continue;
            const int next = p.rhs[items[i].dot];
            if (is_terminal(next) || added[next]) continue;
            added[next] = true;
            for (int r = 0; r < static_cast<int>(rules_.size()); ++r)
                if (rules_[r].lhs == next) items.push_back({r, 0});
        }
        return items;
    }

    void build_states() {
        std::map<std::vector<Item>, int> index;
        // State 0 is the start state, the one Parser puts on its stack first.
        kernels_.push_back({{start_rule, 0}});
        index[kernels_[0]] = 0;
        for (std::size_t s = 0; s < kernels_.size(); ++s) {
            State state;
            state.items = closure(kernels_[s]);
            std::map<int, std::vector<Item>> by_symbol;
            for (const Item& item : state.items) {
                const Production& p = rules_[item.rule];
                if (item.dot < static_cast<int>(p.rhs.size()))
                    by_symbol[p.rhs[item.dot]].push_back({item.rule, item.dot + 1});
            }
            for (auto& [symbol, kernel] : by_symbol) {
                // Equal item sets must compare equal as map keys, whatever order the closure
                // produced them in; otherwise one state would be created several times and the
                // outer loop might not end.
                std::sort(kernel.begin(), kernel.end());
                kernel.erase(std::unique(kernel.begin(), kernel.end()), kernel.end());
                // The number offered is the index the kernel will get, so a fresh kernel has to be
                // appended at once. An existing kernel yields its old number instead.
                auto [it, fresh] = index.try_emplace(kernel, static_cast<int>(kernels_.size()));
                if (fresh) kernels_.push_back(kernel);
                state.go_to[symbol] = it->second;
            }
            states_.push_back(std::move(state));
        }
    }

    // Lookaheads of every closure item of every state.
    void compute_lookaheads() {
        lookaheads_.resize(states_.size());
        for (std::size_t s = 0; s < states_.size(); ++s) lookaheads_[s].assign(states_[s].items.size(), 0);
        // Only the end of the input can follow the whole statement; every other lookahead grows
        // from this bit and the FIRST sets.
        lookaheads_[0][0] = Mask{1} << static_cast<int>(TokenKind::END);
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t s = 0; s < states_.size(); ++s) {
                const State& state = states_[s];
                std::vector<Mask>& la = lookaheads_[s];
                // Within the state: kernel lookaheads spread to the added items.
                for (bool inner = true; inner;) {
                    inner = false;
                    for (std::size_t i = 0; i < state.items.size(); ++i) {
                        const Production& p = rules_[state.items[i].rule];
                        const int dot = state.items[i].dot;
                        if (dot >= static_cast<int>(p.rhs.size()) || is_terminal(p.rhs[dot])) continue;
                        // What can follow the nonterminal after the dot. With the dot before the
                        // left operand of `expr + expr` that is just PLUS; before the right
                        // operand nothing is left in the rule, so the item's own lookaheads pass
                        // on.
                        const Mask follow = dot + 1 < static_cast<int>(p.rhs.size()) ? first_[p.rhs[dot + 1]] : la[i];
                        for (std::size_t j = 0; j < state.items.size(); ++j) {
                            if (state.items[j].dot != 0 || rules_[state.items[j].rule].lhs != p.rhs[dot]) continue;
                            if ((la[j] | follow) != la[j]) {
                                la[j] |= follow;
                                inner = true;
                            }
                        }
                    }
                }
                // Along the gotos: into the kernel items of the target states.
                for (std::size_t i = 0; i < state.items.size(); ++i) {
                    const Production& p = rules_[state.items[i].rule];
                    if (state.items[i].dot >= static_cast<int>(p.rhs.size())) continue;
                    const int target = state.go_to.at(p.rhs[state.items[i].dot]);
                    const Item advanced{state.items[i].rule, state.items[i].dot + 1};
                    const std::vector<Item>& kernel = kernels_[target];
                    // The search always succeeds, because build_states() made the target's kernel
                    // from these same advanced items.
                    const std::size_t k = static_cast<std::size_t>(
                        std::find(kernel.begin(), kernel.end(), advanced) - kernel.begin());
                    Mask& into = lookaheads_[target][k];  // kernel items open the closure list
                    if ((into | la[i]) != into) {
                        into |= la[i];
                        // Only a change that crosses into a kernel calls for another pass: the
                        // inner loop has already settled this state, and its added items depend on
                        // nothing but its kernel and FIRST.
                        changed = true;
                    }
                }
            }
        }
    }

    struct State {
        std::vector<Item> items;   // kernel first, then the added items
        std::map<int, int> go_to;  // symbol -> state
    };

    std::vector<Production> rules_;
    std::vector<Mask> first_;
    std::vector<std::vector<Item>> kernels_;
    std::vector<State> states_;
    // Indexed by state, then by position in that state's items.
    std::vector<std::vector<Mask>> lookaheads_;
};

Tables Builder::tables() const {
    Tables t;
    t.state_count = static_cast<int>(states_.size());
    // Cells start as ERROR, so a token with neither a shift nor a reduction in a state is a syntax
    // error there.
    t.actions.assign(static_cast<std::size_t>(t.state_count) * terminal_count, Action{});
    t.gotos.assign(static_cast<std::size_t>(t.state_count) * 2, -1);

    auto token_level = [](int terminal) {
        return terminal == static_cast<int>(TokenKind::END) ? std::nullopt
                                                            : level_of(name_of(static_cast<TokenKind>(terminal)));
    };
    // A rule's %prec name overrides its rightmost token. The start rule is answered first because
    // rule_table has no entry for it.
    auto rule_level = [&](int rule) -> std::optional<Level> {
        if (rule == start_rule) return std::nullopt;
        const RuleInfo& r = rule_table[rule];
        if (!r.prec.empty()) return level_of(r.prec);
        for (int i = r.length - 1; i >= 0; --i)
            if (is_terminal(r.rhs[i])) return token_level(r.rhs[i]);
        return std::nullopt;
    };

    for (int s = 0; s < t.state_count; ++s) {
        const State& state = states_[s];
        // Shifts go in before reductions, so the loop below can recognise a shift/reduce conflict
        // by finding a SHIFT already in the cell.
        for (const auto& [symbol, target] : state.go_to) {
            if (is_terminal(symbol))
                t.actions[s * terminal_count + symbol] = {ActionKind::SHIFT, static_cast<std::uint16_t>(target)};
            else
                t.gotos[s * 2 + (symbol - SYMBOL_STATEMENT)] = static_cast<std::int16_t>(target);
        }
        // Reductions, in rule order so that the earlier rule keeps a reduce/reduce tie.
        std::vector<std::pair<int, Mask>> completed;
        for (std::size_t i = 0; i < state.items.size(); ++i) {
            const Item& item = state.items[i];
            if (item.dot == static_cast<int>(rules_[item.rule].rhs.size()))
                completed.push_back({item.rule, lookaheads_[s][i]});
        }
        std::sort(completed.begin(), completed.end());
        std::vector<bool> reduced(terminal_count, false);
        for (const auto& [rule, mask] : completed) {
            for (int a = 0; a < terminal_count; ++a) {
                if (!(mask >> a & 1)) continue;
                Action& action = t.actions[s * terminal_count + a];
                if (rule == start_rule) {
                    action = {ActionKind::ACCEPT, 0};
                    continue;
                }
                // Tested before the cell itself, so a later rule can neither replace the earlier
                // one nor refill a cell that NONASSOC has turned into an error.
                if (reduced[a]) {
                    ++t.reduce_reduce_conflicts;
                    continue;
                }
                reduced[a] = true;
                const Action reduce{ActionKind::REDUCE, static_cast<std::uint16_t>(rule)};
                if (action.kind != ActionKind::SHIFT) {
                    action = reduce;
                    continue;
                }
                ++t.shift_reduce_conflicts;
                const std::optional<Level> token = token_level(a);
                const std::optional<Level> by_rule = rule_level(rule);
                if (!token || !by_rule) continue;  // unsettled: shift
                // In `a * b + c` the PLUS is below the TIMES rule, so the product is reduced
                // first; in `a + b * c` the TIMES is above the PLUS rule and the shift stays.
                if (token->level < by_rule->level) {
                    action = reduce;
                } else if (token->level == by_rule->level) {
                    // On one level, `a ^ b ^ c` reduces the left pair, while `a == b < c` clears
                    // the cell and fails at `<`. RIGHT matches neither branch and keeps the shift,
                    // so `2 ** 3 ** 2` groups to the right.
                    if (token->associativity == Associativity::LEFT) action = reduce;
                    else if (token->associativity == Associativity::NONASSOC) action = Action{};
                }
            }
        }
    }
    return t;
}

}  // namespace

// The returned reference stays valid until static objects are destroyed, so every Parser can hold
// it instead of a copy.
const Tables& tables() {
    static const Tables built = Builder().tables();
    return built;
}

}  // namespace expr
