// Modulo totalizer tree, shared by mtotalizer and kmtotalizer.
//
// Every node counts its leaves as c = p q + r with 0 <= r < p: lower digits
// L_1..L_{p-1} in unary for r ("r >= i"), upper digits U_1.. in unary for q,
// and a carry C that is set when the lower digits of the two children add up
// to p or more. With a_0, b_0, A_0, B_0 standing for true, node r over
// children a and b gets, for every pair (i, j):
//   i + j < p:   a_i and b_j imply C or L_{i+j}
//   i + j >= p:  a_i and b_j imply C, and L_{i+j-p}
//   upper:       A_i and B_j imply U_{i+j}; with C they imply U_{i+j+1}.
// Only the upward direction is written. In every model the counted value
// p Q + R (Q, R the lengths of the true prefixes of the digits) is at least
// the number of true leaves, and the counts themselves are a model, which is
// what "at most k" needs: with k = p qk + rk the root gets -U_{qk+1} and
// -U_qk or -L_{rk+1}. A capped tree keeps at most `cap` upper digits per
// node, the last one meaning "q >= cap".
#pragma once

#include "card/card.h"

#include <limits>

namespace card::modulo {

std::uint64_t modulus(std::uint64_t k);

void at_most(std::span<const Literal> x, std::int64_t k, std::size_t cap, VariablePool& pool, ClauseSet& out);

inline constexpr std::size_t uncapped = std::numeric_limits<std::size_t>::max();

}  // namespace card::modulo
