// Operator methods of Expression, operand merging and flattening, constant
// folding and tree rewriting.
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"

namespace quarvex::modelling {

void add_operator_members(ClassBuilder&) {}
void add_rewriting_members(ClassBuilder&) {}
void add_distribution_member(ClassBuilder&) {}
void add_folding_member(ClassBuilder&) {}
void add_abelian_merging_members(ClassBuilder&) {}
void add_leaf_map_tree(ClassBuilder&) {}
void add_operate(Kind, ClassBuilder&) {}

}  // namespace quarvex::modelling
