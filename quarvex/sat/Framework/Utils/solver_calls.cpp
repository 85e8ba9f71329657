// The one place where the readers call into a plug-in.
#include <string>
#include <vector>

#include "ParseAbstract.h"
#include "quarvex/sat/FrameworkInterface/isat.h"
#include "quarvex/sat/FrameworkInterface/pyexceptions.h"

void solver_add_clause(iSAT* solver, const std::vector<int>& literals) {
    try {
        solver->addClause(literals);  // its result is not used by the readers
    } catch (const QuarvexException& error) {
        // NotImplementedException included: inside a read, every failure of
        // the family is reported by its text.
        throw ReaderFailure(error.what());
    }
}
