// A test plug-in without name_isat_solver: discovery must refuse it.
#include "quarvex/sat/FrameworkInterface/isat.h"

namespace {
class Nameless final : public iSAT {};
}  // namespace

QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() { return new Nameless(); }
QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT* solver) { delete static_cast<Nameless*>(solver); }
