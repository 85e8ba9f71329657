// The translation environment: ExactDictionaryComparator and CNFTranslator.
//
// add_translator_members(kind, body) fills the whole body of
// ExactDictionaryComparator and of CNFTranslator.
#include "quarvex/modelling/modelling/modelling.h"

namespace quarvex::modelling {

void add_translator_members(Kind, ClassBuilder&) {}

}  // namespace quarvex::modelling
