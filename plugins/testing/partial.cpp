// Test plug-ins that load but cannot make usable solvers: built once per
// flaw (PARTIAL_NO_CREATE, PARTIAL_NO_DESTROY, PARTIAL_NULL_CREATE).
#include "quarvex/sat/FrameworkInterface/isat.h"

namespace {
class Partial final : public iSAT {
public:
    unsigned int getMaxVar() override { return 0; }
};
}  // namespace

QUARVEX_ISAT_EXPORT const char* name_isat_solver() { return PARTIAL_NAME; }

#ifndef PARTIAL_NO_CREATE
QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() {
#ifdef PARTIAL_NULL_CREATE
    return nullptr;
#else
    return new Partial();
#endif
}
#endif

#ifndef PARTIAL_NO_DESTROY
QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT* solver) { delete static_cast<Partial*>(solver); }
#endif
