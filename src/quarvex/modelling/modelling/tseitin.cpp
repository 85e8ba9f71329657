// Tseitin encodings of the Boolean leaves and connectives.
//
// add_tseitin_members(kind, body) is called while each class body is built,
// where that class's encoding members stand: for Expression `tseytin_operands`
// (before Expression.tseytin, which refuses); for BoolConstant, Bool, And,
// Or, Not, If and Iff `tseytin`; for Xor `tseytin` then `_as_complete_tree`.
// Until the encodings are written the classes keep the refusing tseytin of
// Expression.
#include "quarvex/modelling/modelling/modelling.h"

namespace quarvex::modelling {

void add_tseitin_members(Kind, ClassBuilder&) {}

}  // namespace quarvex::modelling
