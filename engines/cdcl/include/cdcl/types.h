// Basic vocabulary of the CDCL engine: variables, literals, clause references
// and search answers.
//
// Variables are numbered from 0 inside the engine; a literal packs a variable
// and a sign into one word (2 * var + negative), so that negation is a single
// bit flip and per-literal tables can be indexed directly.  The facade speaks
// signed DIMACS integers (variable v > 0 is engine variable v - 1).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace cdcl {

using Var = uint32_t;
using Lit = uint32_t;
using CRef = uint32_t;  // offset of a clause in the clause arena

constexpr Lit kNoLit = std::numeric_limits<Lit>::max();
constexpr CRef kNoClause = std::numeric_limits<CRef>::max();

inline Lit make_lit(Var v, bool negative) { return (v << 1) | static_cast<Lit>(negative); }
inline Var var_of(Lit l) { return l >> 1; }
inline bool is_negative(Lit l) { return (l & 1u) != 0; }
inline Lit negate(Lit l) { return l ^ 1u; }

// DIMACS conversions; the caller guarantees d != 0 and |d| fits.
inline Lit from_dimacs(int d) {
  return d > 0 ? make_lit(static_cast<Var>(d - 1), false)
               : make_lit(static_cast<Var>(-static_cast<long long>(d) - 1), true);
}
inline int to_dimacs(Lit l) {
  const int v = static_cast<int>(var_of(l)) + 1;
  return is_negative(l) ? -v : v;
}

// Truth values as stored per literal: 1 true, -1 false, 0 unassigned.
constexpr int8_t kTrue = 1;
constexpr int8_t kFalse = -1;
constexpr int8_t kUnassigned = 0;

enum class Answer : int { Unsat = 0, Sat = 1, Unknown = 2 };

}  // namespace cdcl
