// iSAT: the interface a SAT-solver plug-in implements (interface version 3).
//
// A plug-in is a shared library that exports, under these plain C names:
//
//   const char* name_isat_solver();          required: the display name, the name
//                                             the solver class gets in
//                                             quarvex.solvers.sat; it must stay
//                                             valid for the life of the process
//   iSAT* create_isat_solver();              required: a new, independent instance
//   void destroy_isat_solver(iSAT* solver);  required: frees an instance made by
//                                             create_isat_solver or by clone()
//   void configurable_isat_solver(std::vector<QuarvexConfigParameter>& out);
//                                             optional: appends the tunable
//                                             parameters (see configparameter.h)
//
// The file is found in a directory of QUARVEX_SOLVERS (any name ending in
// ".so", any case, not hidden); the class is named after the file stem (the
// name up to its first '.'), the module attribute after name_isat_solver().
//
// A minimal plug-in:
//
//   #include "quarvex/sat/FrameworkInterface/isat.h"
//
//   class MySolver final : public iSAT {     // final: it is deleted as MySolver
//   public:
//       using iSAT::set;                       // keep the overloads not overridden
//       bool addClause(const std::vector<int>& clause) override { ... }
//       E_STATE solve(const std::vector<int>& assumptions) override { ... }
//       ...
//   };
//
//   QUARVEX_ISAT_EXPORT const char* name_isat_solver() { return "MySolver"; }
//   QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() { return new MySolver(); }
//   QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT* s) { delete static_cast<MySolver*>(s); }
//
// and in CMake: quarvex_plugin(<target> MySolver SOURCES ... LIBS quarvex_isat_sdk).
//
// Rules every operation follows:
// - Override only what the solver supports; every default throws
//   NotImplementedException with the operation's name (all four set
//   overloads use "set"), which scripts see as NotImplementedError
//   "Not implemented exception: <name>". getVersion() returns 3.
// - Report failures by throwing the QuarvexException family only
//   (pyexceptions.h); any other exception ends the interpreter process.
// - Literals are non-zero ints; variable v is 1..getMaxVar(), -v its
//   negation. The core checks variable arguments of getPolarity,
//   setVarPolarity, unsetVarPolarity, getValue, setDecisionVariable and
//   setStaticHeuristic against getMaxVar() before calling them.
// - Vectors passed in belong to the caller for the duration of the call,
//   except the one given to setStaticHeuristic, which the solver keeps and
//   frees. Out-parameters arrive empty; fill them.
// - solve, solveLimit, solveHardLimited and propagate run without the
//   interpreter lock; another thread may meanwhile call interrupt() (and
//   any other operation but those four) on the same instance. On the main
//   thread, Ctrl-C abandons these four (and addClause when called from
//   add_clauses) by a non-local jump: no destructor of the abandoned frames
//   runs, and afterwards the core calls nothing on the instance but
//   getVersion() and destroy_isat_solver.
// - The key of set/get, and the string value of the char* set overload, are
//   valid only during the call: copy what you keep.
//
// ABI: the slot order of the virtual functions below, the enumerator values
// and the export names are fixed. There is no virtual destructor: an
// instance is only ever released by its own library's destroy_isat_solver.
// Build plug-ins with the same C++ standard library as the core.
#pragma once

#include <vector>

#include "configparameter.h"
#include "parameter.h"
#include "pyexceptions.h"

// The interface version described here.
#define QUARVEX_ISAT_VERSION 3

// Marks one of the four exports of a plug-in (plain C name, visible even
// when the library is built with hidden visibility).
#define QUARVEX_ISAT_EXPORT extern "C" __attribute__((visibility("default")))

// The answer of a search or of a per-variable query.
enum E_STATE {
    UNSAT = 0,   // False for scripts
    SAT = 1,     // True
    UNKNOWN = 2  // None
};
static_assert(sizeof(E_STATE) == 4, "E_STATE is a 4-byte enumeration");

class iSAT {
public:
    //                                                                        slot
    // A fresh variable (getMaxVar() + 1 for most solvers).
    virtual int newVar();                                                  //  0
    // Adds a clause; false once the formula is known unsatisfiable.
    virtual bool addClause(const std::vector<int>& clause);                //  1
    virtual unsigned int getMaxVar();                                      //  2
    virtual unsigned int getNumClauses();                                  //  3
    // Budgets for solveLimit / solveHardLimited.
    virtual void setConflictsBudget(long long budget);                     //  4
    virtual void setPropagationBudget(long long budget);                   //  5
    virtual E_STATE solve(const std::vector<int>& assumptions);            //  6
    // Unit propagation of the assumptions; fills the literals assigned,
    // false on a conflict. save_phases comes from the script (0 by default).
    virtual bool propagate(const std::vector<int>& assumptions, std::vector<int>& propagated,
                           int save_phases);                               //  7
    // The assumptions responsible for the last UNSAT answer.
    virtual void core(std::vector<int>& conflict);                         //  8
    virtual void getModel(std::vector<int>& model);                        //  9
    virtual E_STATE solveLimit(const std::vector<int>& assumptions);       // 10
    virtual void setIncremental();                                         // 11
    virtual E_STATE getPolarity(int var);                                  // 12
    virtual void unsetVarPolarity(int var);                                // 13
    virtual void setVarPolarity(int var, bool polarity);                   // 14
    virtual void traceProof(const char* path);                             // 15
    // Asks a running search to stop; may be called from another thread.
    virtual void interrupt();                                              // 16
    virtual void clearInterrupt();                                         // 17
    virtual E_STATE getValue(int var);                                     // 18
    virtual void setDecisionVariable(int var, bool decision);              // 19
    virtual bool isFullModel();                                            // 20
    virtual long getNumConflicts();                                        // 21
    virtual void getLearntClauses(std::vector<std::vector<int>>& clauses); // 22
    virtual E_STATE solveHardLimited(const std::vector<int>& assumptions); // 23
    // Takes ownership of the heap vector `literals` (allocated with new).
    virtual void setStaticHeuristic(std::vector<int>* literals);           // 24
    virtual void enableStaticHeuristic(bool activate);                     // 25
    virtual void getActivities(std::vector<double>& activities);          // 26
    // A new independent instance that destroy_isat_solver can release.
    virtual iSAT* clone();                                                 // 27
    // Parameters. An unknown key throws ParameterNotFoundException(key).
    virtual void set(const char* key, int value);                          // 28
    virtual void set(const char* key, double value);                       // 29
    virtual void set(const char* key, bool value);                         // 30
    virtual void set(const char* key, char* value);                        // 31
    virtual void get(const char* key, Parameter& out);                     // 32
    // The interface version implemented; clone() is refused below 3.
    virtual int getVersion();                                              // 33

protected:
    iSAT() = default;
    iSAT(const iSAT&) = default;
    iSAT& operator=(const iSAT&) = default;
    // Not virtual and not public: instances are released by the plug-in.
    ~iSAT() = default;
};

// The types of the exports, as the core looks them up.
extern "C" {
typedef const char* (*name_isat_solver_t)();
typedef iSAT* (*create_isat_solver_t)();
typedef void (*destroy_isat_solver_t)(iSAT*);
}
typedef void (*configurable_isat_solver_t)(std::vector<QuarvexConfigParameter>&);
