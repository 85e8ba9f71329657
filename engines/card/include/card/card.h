// Cardinality constraints as clauses.
//
// Every encoding works on integer literals in the DIMACS convention (a
// non-zero int, negative for a negated variable) and numbers its fresh
// variables upwards from a given top variable. A constraint over n literals
// counts entries, so a repeated literal counts twice and a literal beside its
// negation counts once each.
//
// encode() settles the trivial bounds itself (no clause, unit clauses, the
// single clause "not all of them", or the empty clause for an impossible
// bound) and hands every other "at most k" to the family chosen; "at least k"
// is "at most n - k" of the negations, and "exactly k" is both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace card {

using Literal = std::int32_t;

// Greatest variable the engine numbers (literals are 32-bit signed).
inline constexpr std::int64_t max_variable = INT32_MAX;

enum class Encoding : int {
    seqcounter = 0,
    pairwise = 1,
    sortnetwrk = 2,
    cardnetwrk = 3,
    bitwise = 4,
    ladder = 5,
    totalizer = 6,
    mtotalizer = 7,
    kmtotalizer = 8,
};
inline constexpr int encoding_count = 9;

enum class Comparator { at_most, at_least, exactly };

std::string_view encoding_name(Encoding encoding);

// True for the families that only encode "at most one".
bool encodes_only_at_most_one(Encoding encoding);

// A clause list stored flat: clause i is literals[ends[i-1] .. ends[i]).
class ClauseSet {
public:
    void add(std::initializer_list<Literal> clause) {
        literals_.insert(literals_.end(), clause.begin(), clause.end());
        ends_.push_back(literals_.size());
    }
    // Open clauses are built with push() and closed with close().
    void push(Literal literal) { literals_.push_back(literal); }
    void close() { ends_.push_back(literals_.size()); }
    void append(const ClauseSet& other);

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::span<const Literal> operator[](std::size_t i) const {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return {literals_.data() + begin, ends_[i] - begin};
    }
    std::size_t literal_count() const { return literals_.size(); }
    void reserve(std::size_t clauses, std::size_t literals) {
        ends_.reserve(clauses);
        literals_.reserve(literals);
    }

private:
    std::vector<Literal> literals_;
    std::vector<std::size_t> ends_;
};

// Hands out fresh variables above the top variable it was given.
class VariablePool {
public:
    explicit VariablePool(std::int64_t top) : top_(top) {}
    Literal fresh() {
        if (top_ >= max_variable) throw std::overflow_error("fresh variable beyond the literal range");
        return static_cast<Literal>(++top_);
    }
    std::int64_t top() const { return top_; }

private:
    std::int64_t top_;
};

// The combination (family, comparator, bound) has no encoding.
class UnsupportedBound : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Encoded {
    ClauseSet clauses;
    std::int64_t top = 0;  // greatest variable after the encoding
};

// Encodes `comparator bound` over `literals`; fresh variables start at
// top + 1. Throws UnsupportedBound for an "at most one" family asked for a
// bound it cannot state, std::overflow_error when fresh variables would leave
// the literal range.
Encoded encode(Comparator comparator, std::span<const Literal> literals, std::int64_t bound,
               std::int64_t top, Encoding encoding);

// Size in clauses that the family's file states for "at most k" of n
// literals, 1 <= k < n (k == 1 for the "at most one" families).
std::uint64_t textbook_clauses(Encoding encoding, std::uint64_t n, std::uint64_t k);

// The families, each for 1 <= k < n - 1 (the "at most one" ones for k == 1).
// They add clauses to `out` and draw fresh variables from `pool`.
void seqcounter_at_most(std::span<const Literal> literals, std::int64_t k, VariablePool& pool, ClauseSet& out);
void pairwise_at_most_one(std::span<const Literal> literals, ClauseSet& out);
void sortnetwrk_at_most(std::span<const Literal> literals, std::int64_t k, VariablePool& pool, ClauseSet& out);
void cardnetwrk_at_most(std::span<const Literal> literals, std::int64_t k, VariablePool& pool, ClauseSet& out);
void bitwise_at_most_one(std::span<const Literal> literals, VariablePool& pool, ClauseSet& out);
void ladder_at_most_one(std::span<const Literal> literals, VariablePool& pool, ClauseSet& out);
void totalizer_at_most(std::span<const Literal> literals, std::int64_t k, VariablePool& pool, ClauseSet& out);
void mtotalizer_at_most(std::span<const Literal> literals, std::int64_t k, VariablePool& pool, ClauseSet& out);
void kmtotalizer_at_most(std::span<const Literal> literals, std::int64_t k, VariablePool& pool, ClauseSet& out);

std::uint64_t seqcounter_size(std::uint64_t n, std::uint64_t k);
std::uint64_t pairwise_size(std::uint64_t n);
std::uint64_t sortnetwrk_size(std::uint64_t n, std::uint64_t k);
std::uint64_t cardnetwrk_size(std::uint64_t n, std::uint64_t k);
std::uint64_t bitwise_size(std::uint64_t n);
std::uint64_t ladder_size(std::uint64_t n);
std::uint64_t totalizer_size(std::uint64_t n, std::uint64_t k);
std::uint64_t mtotalizer_size(std::uint64_t n, std::uint64_t k);
std::uint64_t kmtotalizer_size(std::uint64_t n, std::uint64_t k);

// Totalizer whose outputs allow any bound from 0 to `upper_bound` (capped at
// n - 1): the clauses state no bound, and the unit clause -outputs[k] makes
// it "at most k".
struct IncrementalTotalizer {
    ClauseSet clauses;
    std::vector<Literal> outputs;
    std::int64_t top = 0;
};
IncrementalTotalizer build_incremental_totalizer(std::span<const Literal> literals, std::int64_t upper_bound,
                                                 std::int64_t top);

}  // namespace card
