// A test plug-in that overrides nothing: every operation keeps the
// interface's default.
#include "quarvex/sat/FrameworkInterface/isat.h"

namespace {
class Nothing final : public iSAT {};
}  // namespace

QUARVEX_ISAT_EXPORT const char* name_isat_solver() { return "Nothing"; }
QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() { return new Nothing(); }
QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT* solver) { delete static_cast<Nothing*>(solver); }
