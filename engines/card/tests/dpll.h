// A small DPLL with unit propagation, enough to decide the auxiliary
// variables of an encoding once its inputs are fixed.
#pragma once

#include "card/card.h"

#include <vector>

namespace card::testing {

// Satisfiable: the clauses together with the unit literals `fixed`.
bool satisfiable(const ClauseSet& clauses, const std::vector<Literal>& fixed);

}  // namespace card::testing
