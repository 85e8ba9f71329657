// Pseudo-Boolean constraints to clauses.
//
// A constraint is a sum of weighted literals (DIMACS convention: a non-zero
// integer, negative for a negated variable) compared with one or two bounds.
// The engine normalises it first (negative weights become positive ones on
// the negated literal, zero weights and repeated literals are folded, weights
// above the bound are cut) and then hands the remaining constraint to the
// encoding chosen by the configuration.  Fresh variables come from an
// AuxVars counter, strictly above every variable the caller uses.
//
// Weights and bounds are 128-bit integers; arithmetic on them is checked and
// a result outside that range throws std::overflow_error.  A literal 0
// throws std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace quarvex::pb {

using Lit = std::int64_t;
using Weight = __int128;

enum class Comparator : int { leq = 0, geq = 1, both = 2 };

// Encoder selectors. The numbering is part of the Python module's surface.
enum Selector : int {
    PB_BEST = 0,
    PB_BDD = 1,
    PB_SWC = 2,
    PB_SORTINGNETWORKS = 3,
    PB_ADDER = 4,
    PB_BINARY_MERGE = 5,
    AMO_BEST = 10,
    AMO_NESTED = 11,
    AMO_BDD = 12,
    AMO_BIMANDER = 13,
    AMO_COMMANDER = 14,
    AMO_KPRODUCT = 15,
    AMO_BINARY = 16,
    AMO_PAIRWISE = 17,
    AMK_BEST = 20,
    AMK_BDD = 21,
    AMK_CARD = 22,
};

bool is_pb_selector(int value);
bool is_amo_selector(int value);
bool is_amk_selector(int value);

struct Config {
    int pb = PB_BEST;
    int amo = AMO_BEST;
    int amk = AMK_BEST;
};

struct Term {
    Lit lit;
    Weight weight;
};

// Clauses stored back to back: clause i is lits[ends[i-1] .. ends[i]).
class Clauses {
public:
    void add(std::initializer_list<Lit> clause) { add(clause.begin(), clause.size()); }
    void add(const std::vector<Lit>& clause) { add(clause.data(), clause.size()); }
    void add(const Lit* clause, std::size_t size) {
        lits_.insert(lits_.end(), clause, clause + size);
        ends_.push_back(lits_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::size_t begin_of(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
    std::size_t end_of(std::size_t i) const { return ends_[i]; }
    const std::vector<Lit>& lits() const { return lits_; }
    std::vector<Lit> clause(std::size_t i) const {
        return std::vector<Lit>(lits_.begin() + begin_of(i), lits_.begin() + end_of(i));
    }
    void clear() {
        lits_.clear();
        ends_.clear();
    }

private:
    std::vector<Lit> lits_;
    std::vector<std::size_t> ends_;
};

// Hands out fresh variables counting up from the first free one.
class AuxVars {
public:
    explicit AuxVars(Lit first_free) : next_(first_free) {}
    Lit fresh();
    Lit next() const { return next_; }
    // The greatest variable handed out, or first_free - 1 when none was.
    Lit biggest() const { return next_ - 1; }

private:
    Lit next_;
};

// Puts into `out` clauses satisfiable together with an assignment of the
// literals exactly when the sum meets the bound (leq: sum <= bound, geq:
// sum >= bound, both: sum == bound).
void encode(const std::vector<Term>& terms, Comparator comparator, Weight bound, const Config& config,
            Clauses& out, AuxVars& aux);

// lower <= sum <= upper.
void encode_range(const std::vector<Term>& terms, Weight upper, Weight lower, const Config& config,
                  Clauses& out, AuxVars& aux);

// What an incremental constraint keeps for its later steps: the
// normalisation and the literals of the encoding's outputs.
struct IncrementalState {
    enum Kind : int { unsatisfiable = 0, at_most_one = 1, thresholds = 2, binary_sum = 3 };
    int kind = unsatisfiable;
    Weight shift = 0;        // original sum = normalised sum + shift
    Weight upper = 0;        // normalised at-most bound, at most `total`
    Weight lower = 0;        // normalised at-least bound, at least 0
    Weight total = 0;        // greatest value the normalised sum can take
    std::vector<Lit> lits;   // at_most_one: the literals
    // outputs[i] is true exactly when sum >= levels[i] (ascending).  Only
    // the sums the weights can reach get a level: "sum >= v" is then the
    // output of the least level at or above v.
    std::vector<Weight> levels;
    std::vector<Lit> outputs;
    std::vector<Lit> bits;     // binary_sum: the bits of the sum, least significant first
};

// The most cells (counter cells, sorter wires times depth, adder outputs
// times bits) an incremental structure may need.  A structure beyond it
// grows with the bound; its initial encoding throws std::length_error
// naming the encoding and the bound before anything is built.
constexpr std::size_t kIncrementalCellLimit = std::size_t{1} << 24;

// Initial clauses of lower <= sum <= upper (either bound may be absent).
// Normalised as `encode` is: a literal whose weight is above the at-most
// bound gets a unit clause and stays out of the structure, which is sized by
// the sums that the remaining weights can reach, never by a larger bound.
IncrementalState encode_incremental(const std::vector<Term>& terms, std::optional<Weight> upper,
                                    std::optional<Weight> lower, bool single_clause_steps,
                                    const Config& config, Clauses& out, AuxVars& aux);

// Clauses that, with the initial ones alone, restrict the sum to at most /
// at least `bound` (in the caller's units, before normalisation).
void encode_step_leq(const IncrementalState& state, Weight bound, Clauses& out, AuxVars& aux);
void encode_step_geq(const IncrementalState& state, Weight bound, Clauses& out, AuxVars& aux);

}  // namespace quarvex::pb
