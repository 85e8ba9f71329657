// A test plug-in whose operations do nothing: what the benchmarks measure
// against is the cost of crossing the boundary.
#include "quarvex/sat/FrameworkInterface/isat.h"

namespace {
class Noop final : public iSAT {
public:
    bool addClause(const std::vector<int>&) override { return true; }
    unsigned int getMaxVar() override { return 0; }
    E_STATE solve(const std::vector<int>&) override { return UNKNOWN; }
};
}  // namespace

QUARVEX_ISAT_EXPORT const char* name_isat_solver() { return "Noop"; }
QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() { return new Noop(); }
QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT* solver) { delete static_cast<Noop*>(solver); }
