// At-most-one encodings over plain literals.
#include "encoders.h"

#include <cmath>
#include <deque>

namespace quarvex::pb::detail {

namespace {

// This needs no fresh variables but writes n(n-1)/2 clauses, 10 for five literals, so the other
// encodings here call it on small groups only.
void pairwise(const std::vector<Lit>& x, Clauses& out) {
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i + 1; j < x.size(); ++j) out.add({-x[i], -x[j]});
}

// Smallest number of bits that gives `count` groups distinct codes: 5 groups need 3 bits, and a
// single group needs 0, in which case binary_codes adds no clause.
int bits_for(std::size_t count) {
    int bits = 0;
    while ((std::size_t{1} << bits) < count) ++bits;
    return bits;
}

// x_i implies the binary code of its group; two true literals in different
// groups would need two codes at once.
void binary_codes(const std::vector<std::vector<Lit>>& groups, Clauses& out, AuxVars& aux) {
    const int bits = bits_for(groups.size());
    std::vector<Lit> code(bits);
    for (Lit& b : code) b = aux.fresh();
    // With three groups, a literal of group 2 (binary 10) gets {-x, -code[0]} and {-x, code[1]}.
    // Literals of the same group agree on every bit, so nothing here keeps them apart; the caller
    // has to exclude such pairs itself.
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (Lit x : groups[g])
            for (int b = 0; b < bits; ++b) out.add({-x, ((g >> b) & 1u) ? code[b] : -code[b]});
}

void nested(std::vector<Lit> x, Clauses& out, AuxVars& aux) {
    // amo(x1..xn) = amo(x1, x2, x3, y) & amo(-y, x4, ..., xn)
    std::deque<Lit> rest(x.begin(), x.end());
    // Each pass takes three literals off the front and puts -y back, so the queue shrinks by two.
    // If one of the three is true, `head` forces y false, and the true -y then stands for it among
    // the remaining literals. Seven literals go 7, 5, 3 with two fresh variables.
    while (rest.size() > 4) {
        Lit y = aux.fresh();
        std::vector<Lit> head{rest[0], rest[1], rest[2], y};
        rest.erase(rest.begin(), rest.begin() + 3);
        pairwise(head, out);
        rest.push_front(-y);
    }
    pairwise(std::vector<Lit>(rest.begin(), rest.end()), out);
}

void sequential(const std::vector<Lit>& x, Clauses& out, AuxVars& aux) {
    // s_i: one of x_1..x_i is true.
    Lit previous = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (previous) out.add({-previous, -x[i]});
        // No later literal would read an s for the last x, so none is made; n literals cost n - 1
        // fresh variables.
        if (i + 1 == x.size()) break;
        Lit s = aux.fresh();
        out.add({-x[i], s});
        if (previous) out.add({-previous, s});
        previous = s;
    }
}

void commander(std::vector<Lit> x, Clauses& out, AuxVars& aux) {
    constexpr std::size_t group = 3;
    // Each round replaces the literals by one representative per group of three: 10 literals form
    // groups of 3, 3, 3 and 1, leaving 4 for the closing pairwise step.
    while (x.size() > group + 1) {
        std::vector<Lit> commanders;
        for (std::size_t start = 0; start < x.size(); start += group) {
            std::vector<Lit> part(x.begin() + start, x.begin() + std::min(x.size(), start + group));
            pairwise(part, out);
            // A leftover literal can represent itself, which saves a variable and a clause.
            if (part.size() == 1) {
                commanders.push_back(part[0]);
                continue;
            }
            Lit c = aux.fresh();
            // One direction is enough: a true member forces c, and two groups with true members
            // then clash in a later round. An unneeded c can simply be set false.
            for (Lit l : part) out.add({-l, c});
            commanders.push_back(c);
        }
        x.swap(commanders);
    }
    pairwise(x, out);
}

void bimander(const std::vector<Lit>& x, Clauses& out, AuxVars& aux) {
    const std::size_t group = 2;
    std::vector<std::vector<Lit>> groups;
    for (std::size_t start = 0; start < x.size(); start += group) {
        groups.emplace_back(x.begin() + start, x.begin() + std::min(x.size(), start + group));
        // The binary codes separate only different groups, so each pair inside a group is excluded
        // here.
        pairwise(groups.back(), out);
    }
    binary_codes(groups, out, aux);
}

void product(const std::vector<Lit>& x, Clauses& out, AuxVars& aux) {
    std::vector<std::vector<Lit>> work{x};
    while (!work.empty()) {
        std::vector<Lit> y = std::move(work.back());
        work.pop_back();
        if (y.size() <= 4) {
            pairwise(y, out);
            continue;
        }
        // The literals are laid out on a grid with rows * cols >= n, so i / cols stays below rows.
        // Ten literals give 4 rows and 3 columns, and literal 7 lands in row 2, column 1. Two
        // distinct literals differ in row or column, so at-most-one over both sets of variables is
        // sufficient; those sets go back on the work list until they have at most four members.
        const std::size_t rows = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(y.size()))));
        const std::size_t cols = (y.size() + rows - 1) / rows;
        std::vector<Lit> row_vars(rows), col_vars(cols);
        for (Lit& v : row_vars) v = aux.fresh();
        for (Lit& v : col_vars) v = aux.fresh();
        for (std::size_t i = 0; i < y.size(); ++i) {
            out.add({-y[i], row_vars[i / cols]});
            out.add({-y[i], col_vars[i % cols]});
        }
        work.push_back(std::move(row_vars));
        work.push_back(std::move(col_vars));
    }
}

}  // namespace

void encode_at_most_one(int selector, const std::vector<Lit>& x, Clauses& out, AuxVars& aux) {
    if (x.size() <= 1) return;
    switch (selector) {
        case AMO_PAIRWISE: pairwise(x, out); break;
        case AMO_BINARY: {
            std::vector<std::vector<Lit>> groups;
            for (Lit l : x) groups.push_back({l});
            binary_codes(groups, out, aux);
            break;
        }
        case AMO_NESTED: nested(x, out, aux); break;
        case AMO_BDD: sequential(x, out, aux); break;
        case AMO_COMMANDER: commander(x, out, aux); break;
        case AMO_BIMANDER: bimander(x, out, aux); break;
        case AMO_KPRODUCT: product(x, out, aux); break;
        default:  // AMO_BEST
            if (x.size() <= 5) pairwise(x, out);
            else nested(x, out, aux);
            break;
    }
}

}  // namespace quarvex::pb::detail
