// The solver side of the readers' clause sink: hands one hard clause to the
// plug-in. A failure of the exception family comes back as the readers' own
// failure with the same text; anything else passes on to the reader frame.
#ifdef QUARVEX_COREBRIDGE_READERS
#include "ParseAbstract.h"
#include "quarvex/sat/FrameworkInterface/isat.h"

void solver_add_clause(iSAT* solver, const std::vector<int>& literals) {
    try {
        solver->addClause(literals);
    } catch (const QuarvexException& error) {
        throw ReaderFailure(error.what());
    }
}
#endif
