// Pseudo-Boolean comparisons: PBNormalization and the comparison encodings.
//
// add_pb_members(kind, body) is called for PBNormalization (its whole body)
// and for each comparison class after its evaluate (its tseytin members).
#include "quarvex/modelling/modelling/modelling.h"

namespace quarvex::modelling {

void add_pb_members(Kind, ClassBuilder&) {}

}  // namespace quarvex::modelling
