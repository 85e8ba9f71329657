/*
 * Decides whether clauses have a model that agrees with some fixed literals. The entry point
 * builds a table of values indexed by variable and enters the fixed literals; the recursive search
 * then propagates unit clauses until nothing changes and branches on a literal still open. Each
 * call owns its table, so a failed branch is dropped without undoing anything.
 */
#include "dpll.h"

#include <cstdlib>

namespace card::testing {

namespace {

// value[v]: 0 unassigned, 1 true, -1 false.
int value_of(const std::vector<signed char>& value, Literal l) {
    const int v = value[static_cast<std::size_t>(std::abs(l))];
    return l > 0 ? v : -v;
}

void assign(std::vector<signed char>& value, Literal l) {
    value[static_cast<std::size_t>(std::abs(l))] = l > 0 ? 1 : -1;
}

bool search(const ClauseSet& clauses, std::vector<signed char> value) {
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t c = 0; c < clauses.size(); ++c) {
            Literal unassigned = 0;
            int open = 0;
            bool satisfied = false;
            for (Literal l : clauses[c]) {
                const int v = value_of(value, l);
                if (v > 0) {
                    satisfied = true;
                    break;
                }
                // A literal repeated back to back counts once, so {2, 2} still propagates as a
                // unit.
                if (v == 0 && unassigned != l) {
                    ++open;
                    unassigned = l;
                }
            }
            if (satisfied) continue;
            // Every literal is false, which is also the case for an empty clause.
            if (open == 0) return false;
            if (open == 1) {
                assign(value, unassigned);
                changed = true;
            }
        }
    }
    for (std::size_t c = 0; c < clauses.size(); ++c) {
        for (Literal l : clauses[c]) {
            if (value_of(value, l) != 0) continue;
            std::vector<signed char> branch = value;
            assign(branch, l);
            if (search(clauses, std::move(branch))) return true;
            // The first branch failed, so l must be false here and the second branch alone
            // decides.
            assign(value, -l);
            return search(clauses, std::move(value));
        }
    }
    // No literal is open and propagation found no false clause, so all are satisfied.
    return true;
}

}  // namespace

bool satisfiable(const ClauseSet& clauses, const std::vector<Literal>& fixed) {
    std::size_t top = 0;
    for (std::size_t c = 0; c < clauses.size(); ++c)
        for (Literal l : clauses[c]) top = std::max<std::size_t>(top, std::abs(l));
    for (Literal l : fixed) top = std::max<std::size_t>(top, std::abs(l));
    std::vector<signed char> value(top + 1, 0);
    for (Literal l : fixed) {
        if (value_of(value, l) < 0) return false;
        assign(value, l);
    }
    return search(clauses, std::move(value));
}

}  // namespace card::testing
