// A test plug-in that the loader cannot load: it needs a data symbol that
// no library defines (data symbols are bound at load time).
#include "quarvex/sat/FrameworkInterface/isat.h"

extern "C" int quarvex_testing_symbol_defined_nowhere;

QUARVEX_ISAT_EXPORT const char* name_isat_solver() {
    return quarvex_testing_symbol_defined_nowhere ? "Unloadable" : "Unloadable!";
}
QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() { return nullptr; }
QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT*) {}
