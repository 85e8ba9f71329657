// The defaults of iSAT: every operation but getVersion is "not implemented".
#include "isat.h"

// None of these operations is pure virtual, so a solver that overrides only some of them still
// compiles and can be instantiated; a gap shows up at run time, when the operation is called.
// Throwing also keeps a gap apart from a real answer such as 0, false or UNSAT.
int iSAT::newVar() { throw NotImplementedException("newVar"); }
bool iSAT::addClause(const std::vector<int>&) { throw NotImplementedException("addClause"); }
unsigned int iSAT::getMaxVar() { throw NotImplementedException("getMaxVar"); }
unsigned int iSAT::getNumClauses() { throw NotImplementedException("getNumClauses"); }
// A budget that the solver cannot honour is reported here instead of being silently ignored.
void iSAT::setConflictsBudget(long long) { throw NotImplementedException("setConflictsBudget"); }
void iSAT::setPropagationBudget(long long) { throw NotImplementedException("setPropagationBudget"); }
E_STATE iSAT::solve(const std::vector<int>&) { throw NotImplementedException("solve"); }
bool iSAT::propagate(const std::vector<int>&, std::vector<int>&, int) {
    throw NotImplementedException("propagate");
}
void iSAT::core(std::vector<int>&) { throw NotImplementedException("core"); }
void iSAT::getModel(std::vector<int>&) { throw NotImplementedException("getModel"); }
// Does not fall back on solve(): a solver that overrides only solve() still throws here, and
// likewise in solveHardLimited().
E_STATE iSAT::solveLimit(const std::vector<int>&) { throw NotImplementedException("solveLimit"); }
void iSAT::setIncremental() { throw NotImplementedException("setIncremental"); }
E_STATE iSAT::getPolarity(int) { throw NotImplementedException("getPolarity"); }
void iSAT::unsetVarPolarity(int) { throw NotImplementedException("unsetVarPolarity"); }
void iSAT::setVarPolarity(int, bool) { throw NotImplementedException("setVarPolarity"); }
void iSAT::traceProof(const char*) { throw NotImplementedException("traceProof"); }
void iSAT::interrupt() { throw NotImplementedException("interrupt"); }
void iSAT::clearInterrupt() { throw NotImplementedException("clearInterrupt"); }
E_STATE iSAT::getValue(int) { throw NotImplementedException("getValue"); }
void iSAT::setDecisionVariable(int, bool) { throw NotImplementedException("setDecisionVariable"); }
bool iSAT::isFullModel() { throw NotImplementedException("isFullModel"); }
long iSAT::getNumConflicts() { throw NotImplementedException("getNumConflicts"); }
void iSAT::getLearntClauses(std::vector<std::vector<int>>&) {
    throw NotImplementedException("getLearntClauses");
}
E_STATE iSAT::solveHardLimited(const std::vector<int>&) {
    throw NotImplementedException("solveHardLimited");
}
// Throws without storing or freeing the vector; taking ownership is up to the override.
void iSAT::setStaticHeuristic(std::vector<int>*) { throw NotImplementedException("setStaticHeuristic"); }
void iSAT::enableStaticHeuristic(bool) { throw NotImplementedException("enableStaticHeuristic"); }
void iSAT::getActivities(std::vector<double>&) { throw NotImplementedException("getActivities"); }
iSAT* iSAT::clone() { throw NotImplementedException("clone"); }
// The four overloads are separate virtual slots, so overriding the int one leaves double, bool and
// char* throwing.
void iSAT::set(const char*, int) { throw NotImplementedException("set"); }
void iSAT::set(const char*, double) { throw NotImplementedException("set"); }
void iSAT::set(const char*, bool) { throw NotImplementedException("set"); }
void iSAT::set(const char*, char*) { throw NotImplementedException("set"); }
void iSAT::get(const char*, Parameter&) { throw NotImplementedException("get"); }
// The one default that returns normally. The macro is expanded where this file is compiled, so a
// solver without an override reports the version of the interface code it is linked with.
int iSAT::getVersion() { return QUARVEX_ISAT_VERSION; }
