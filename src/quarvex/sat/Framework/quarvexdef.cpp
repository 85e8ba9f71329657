// PyiSAT: construction, deallocation and every method of the solver type,
// with the SIGINT handler and the jump buffer of the guarded long calls.
//
// Each method checks the cancelled flag, parses its arguments (replacing the
// interpreter's parse error with its own message), converts them before any
// plug-in call, calls one iSAT operation inside a boundary frame and
// converts the answer.
#include <dlfcn.h>
#include <pthread.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "configparametergetter.h"
#include "parametergetter.h"
#include "parametersetter.h"
#include "quarvexdec.h"
#include "quarvexsignals.h"
#include "tools.h"

#ifdef QUARVEX_COREBRIDGE_READERS
#include "utils_module.h"
#endif

// ---------------------------------------------------------------- the jump

// The target of the jump out of an interrupted plug-in call. Only the main
// thread saves into it.
sigjmp_buf environment;

namespace {

// Set right after the jump context is saved and cleared right after the
// plug-in call returns: the handler jumps only while it is set.
volatile sig_atomic_t environment_armed = 0;
// The thread that armed the jump (the main thread).
pthread_t jump_thread;

}  // namespace

// Set when a SIGINT came during the guarded call but the jump had to wait
// for the plug-in to leave a runtime routine; the call then ends as
// interrupted even if it returns before the retry lands.
volatile sig_atomic_t interrupt_pending = 0;

// Leaves the running plug-in call by jumping back into run_guarded(). A signal that finds the jump
// unarmed is dropped, one delivered to another thread is sent on to the thread that saved the
// context, and one that comes at a bad moment is noted in interrupt_pending and tried again later.
extern "C" void sigint_handler(int signal_number, siginfo_t*, void* context) {
    if (!environment_armed) return;
    if (!pthread_equal(pthread_self(), jump_thread)) {
        // The jump is only valid on the thread that saved the context.
        pthread_kill(jump_thread, signal_number);
        return;
    }
    if (!quarvex_jump_is_safe(context)) {
        interrupt_pending = 1;
        if (quarvex_retry_later()) return;
    }
    // Disarmed before the jump, so that a further SIGINT cannot jump a second time into a context
    // already used. The -1 makes sigsetjmp return nonzero, which is how run_guarded() tells the
    // landing from the first pass.
    environment_armed = 0;
    siglongjmp(environment, -1);
}

namespace {

const char* const kCancelled = "Interrupted solver cannot be called again";
const char* const kOutOfRange = "Expected variable in range [1, numVars]";

// The cast holds because the record starts with solver_struct, which in turn starts with
// PyObject_HEAD.
inline PyAbstractSolver* as_solver(PyObject* self) { return reinterpret_cast<PyAbstractSolver*>(self); }

// Returns true, with TypeError set, for a solver whose long call was abandoned by the jump. The
// plug-in was then left in the middle of its work, so its state can no longer be relied on for
// another call.
inline bool refuse_cancelled(PyAbstractSolver* self) {
    if (!self->cancelled) return false;
    PyErr_SetString(PyExc_TypeError, kCancelled);
    return true;
}

// The null result lets a caller set the error and leave in a single return statement.
inline PyObject* type_error(const char* message) {
    PyErr_SetString(PyExc_TypeError, message);
    return nullptr;
}

// Replaces a parse or conversion error with the method's own message,
// keeping MemoryError as it is.
inline PyObject* bad_arguments(const char* message) {
    if (memory_error_pending()) return nullptr;
    PyErr_Clear();
    return type_error(message);
}

// Boundary frame for the short calls, made with the interpreter lock held and no SIGINT jump.
// Under this frame kind a ParameterNotFoundException becomes TypeError and not KeyError.
template <class Call>
inline bool operation(PyAbstractSolver* self, Call&& call) {
    return quarvex_frame(Frame::solver_operation, Py_TYPE(self), std::forward<Call>(call));
}

// 1 <= var <= getMaxVar(), else TypeError.
bool check_variable(PyAbstractSolver* self, int var) {
    // With a maximum of 5, variable 5 passes while 6, 0 and -1 are refused. The sign is tested
    // before the cast, since -1 cast to unsigned would be larger than any maximum. False always
    // comes with an exception set, either from the plug-in or from the range check.
    unsigned int max_var = 0;
    if (!operation(self, [&] { max_var = self->solver->getMaxVar(); })) return false;
    if (var > 0 && max_var >= static_cast<unsigned int>(var)) return true;
    PyErr_SetString(PyExc_TypeError, kOutOfRange);
    return false;
}

// An answer that is neither UNSAT nor SAT comes back as None, so a script must tell None from
// False.
PyObject* state_to_python(E_STATE state) {
    if (state == UNSAT) Py_RETURN_FALSE;
    if (state == SAT) Py_RETURN_TRUE;
    Py_RETURN_NONE;
}

// ------------------------------------------------------- guarded long calls

enum class Outcome { returned, raised };

// Runs `work(context)` without the interpreter lock; on the main thread a
// SIGINT abandons it by the jump. Kept out of line so that the frame that
// saves the jump context holds nothing but what is set before it.
__attribute__((noinline)) Outcome run_guarded(PyAbstractSolver* self, void (*work)(void*),
                                              void* context) {
    // Python-level state is prepared by the callers and only plain C++ data goes through
    // `context`. Off the main thread no jump is saved or armed, so the call there runs until the
    // plug-in returns or throws.
    const bool main_thread = quarvex_is_main_thread();
    if (main_thread) {
        // Both must be set before the jump is armed: the handler compares its own thread with
        // jump_thread, and a leftover interrupt_pending from an earlier call would make this one
        // count as interrupted.
        jump_thread = pthread_self();
        interrupt_pending = 0;
    }
    struct sigaction previous;
    const bool installed = set_siginit_solve(sigint_handler, environment, &previous);
    // From here to PyEval_RestoreThread other interpreter threads may run, so neither this code
    // nor `work` may touch interpreter objects or set an exception. That is why failures below are
    // recorded first and raised later.
    PyThreadState* const thread_state = PyEval_SaveThread();
    if (main_thread) {
        // The second argument saves the signal mask as well. The jump leaves from inside a signal
        // handler, where SIGINT is normally blocked; restoring the mask lets a later Ctrl-C arrive
        // again.
        if (sigsetjmp(environment, 1) != 0) {
            // The handler disarmed the jump before it came here.
            quarvex_cancel_retry();
            // The lock must be held again before the exception is set. The plug-in's own frames
            // were skipped without running their destructors, which is why the solver is cancelled
            // and not offered for another try.
            PyEval_RestoreThread(thread_state);
            if (installed) free_sigint_solve(previous);
            self->cancelled = true;
            PyErr_SetString(PyExc_TypeError, "Interrupted solver with KeyboardInterrupt");
            return Outcome::raised;
        }
        // Armed only after the context is saved, because a jump before that would use an unset or
        // outdated buffer.
        environment_armed = 1;
    }
    // 0 returned, 1 NotImplementedException, 2 other family member, 3 foreign.
    volatile int failure = 0;
    // Keeps the text of what(), since the exception object is gone by the time the lock is held
    // and the interpreter error can be set.
    std::string message;
    try {
        work(context);
    } catch (const NotImplementedException& error) {
        // Disarmed first in each handler, so that a SIGINT cannot jump away while the exception is
        // being handled or its message copied.
        if (main_thread) environment_armed = 0;
        failure = 1;
        message = error.what();
    } catch (const QuarvexException& error) {
        if (main_thread) environment_armed = 0;
        failure = 2;
        message = error.what();
    } catch (...) {
        if (main_thread) environment_armed = 0;
        failure = 3;
    }
    // The flag is cleared before the retry is called off: a retry signal that still lands in
    // between finds the jump unarmed and does nothing.
    if (main_thread) {
        environment_armed = 0;
        quarvex_cancel_retry();
    }
    PyEval_RestoreThread(thread_state);
    if (installed) free_sigint_solve(previous);
    // A foreign exception is left out, so that it still reaches the fatal stop below even when
    // Ctrl-C was pressed. For the other results the interruption wins, and an answer or an error
    // message already obtained is discarded.
    if (main_thread && interrupt_pending && failure != 3) {
        // Ctrl-C came while the plug-in was inside the runtime and the call
        // ended before the jump could be taken: it still counts as interrupted.
        self->cancelled = true;
        PyErr_SetString(PyExc_TypeError, "Interrupted solver with KeyboardInterrupt");
        return Outcome::raised;
    }
    switch (failure) {
        case 0: return Outcome::returned;
        case 1: PyErr_SetString(PyExc_NotImplementedError, message.c_str()); break;
        case 2: PyErr_SetString(PyExc_TypeError, message.c_str()); break;
        // Does not return, so the Outcome below is reached only with an interpreter exception set.
        default: quarvex_fatal_stop(Py_TYPE(self));
    }
    return Outcome::raised;
}

enum class SolveKind { solve, limited, hard_limited };

// Arguments and answer of one solve, bundled to pass through the single void pointer of
// run_guarded(). The vector belongs to the frame of guarded_solve(), which the jump does not skip,
// so it is freed normally after an interruption too.
struct SolveWork {
    iSAT* solver;
    SolveKind kind;
    const std::vector<int>* assumptions;
    E_STATE answer;
};

// Runs without the interpreter lock and lets plug-in exceptions pass through to the handlers in
// run_guarded().
void solve_work(void* context) {
    SolveWork& w = *static_cast<SolveWork*>(context);
    switch (w.kind) {
        case SolveKind::solve: w.answer = w.solver->solve(*w.assumptions); break;
        case SolveKind::limited: w.answer = w.solver->solveLimit(*w.assumptions); break;
        case SolveKind::hard_limited: w.answer = w.solver->solveHardLimited(*w.assumptions); break;
    }
}

// Common body of solve, solve_limited and solve_hard_limited, which differ only in the iSAT
// operation chosen by `kind`. The assumptions are turned into a C++ vector first, because the
// guarded part may not read interpreter objects.
PyObject* guarded_solve(PyObject* self_object, PyObject* args, PyObject* kwargs, SolveKind kind) {
    PyAbstractSolver* self = as_solver(self_object);
    if (refuse_cancelled(self)) return nullptr;
    static const char* keywords[] = {"assumptions", nullptr};
    PyObject* given = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O", const_cast<char**>(keywords), &given))
        return bad_arguments("parameter must be an int list.");
    std::vector<int> assumptions;
    // Without the argument the vector stays empty and the plug-in is asked to solve with no
    // assumptions.
    if (given != nullptr && !Get_Int_Vect_Form_Python_To_C(given, assumptions))
        return bad_arguments("parameter must be an int list.");
    SolveWork work{self->solver, kind, &assumptions, UNKNOWN};
    if (run_guarded(self, solve_work, &work) != Outcome::returned) return nullptr;
    return state_to_python(work.answer);
}

// Like SolveWork, but with an output vector as well: the plug-in fills `propagated`, which the
// calling method owns and converts after the lock is held again.
struct PropagateWork {
    iSAT* solver;
    const std::vector<int>* assumptions;
    std::vector<int>* propagated;
    int save_phases;
    bool result;
};

void propagate_work(void* context) {
    PropagateWork& w = *static_cast<PropagateWork*>(context);
    w.result = w.solver->propagate(*w.assumptions, *w.propagated, w.save_phases);
}

// One batch of clauses and the scratch vector used to pass them on. The vector is owned by the
// caller, so that its storage is made before the guarded call and released after it, even when the
// jump cuts the batch short.
struct AddClausesWork {
    iSAT* solver;
    const ClauseBlock* clauses;
    std::vector<int>* clause;  // the clause being handed over
};

// Walks the flat literal array through its start offsets. Literals {1, -2, 3} with starts {0, 2,
// 3} are handed over as [1, -2] and then [3], so `starts` needs one entry more than there are
// clauses. The bool from addClause is not collected; add_clauses returns None.
void add_clauses_work(void* context) {
    AddClausesWork& w = *static_cast<AddClausesWork*>(context);
    const ClauseBlock& block = *w.clauses;
    const int* literals = block.literals.data();
    const std::size_t count = block.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Refills the same vector each time, so a clause that fits its capacity is copied without
        // an allocation.
        w.clause->assign(literals + block.starts[i], literals + block.starts[i + 1]);
        w.solver->addClause(*w.clause);
    }
}

// ------------------------------------------------------------------ methods

#define SOLVER_SELF                                   \
    PyAbstractSolver* self = as_solver(self_object); \
    if (refuse_cancelled(self)) return nullptr

// SOLVER_SELF, here and in the methods below, declares `self` and returns null at once for a
// cancelled solver, so it has to come before any use of the plug-in.
PyObject* PyAbstractSolver_NewVar(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    int var = 0;
    if (!operation(self, [&] { var = self->solver->newVar(); })) return nullptr;
    return PyLong_FromLong(var);
}

// Converts the whole list before the first addClause, so a malformed clause anywhere in it leaves
// the solver unchanged. An interruption or plug-in exception in the middle of the batch is
// different: clauses handed over before it are not taken back.
PyObject* PyAbstractSolver_AddClauses(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    PyObject* given = nullptr;
    if (!PyArg_ParseTuple(args, "O", &given)) return bad_arguments("parameter must be a list of integers list.");
    ClauseBlock clauses;
    // The converter's own exception is passed on here and not replaced by a message of this
    // method.
    if (!Get_Vector_Of_Ints_Vector_From_Python_To_C(given, clauses)) return nullptr;
    std::vector<int> clause;
    try {
        // Room for 64 literals is taken outside the guarded call, where lack of memory becomes
        // MemoryError. Inside it, std::bad_alloc would count as a foreign exception and end the
        // process.
        clause.reserve(64);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    AddClausesWork work{self->solver, &clauses, &clause};
    if (run_guarded(self, add_clauses_work, &work) != Outcome::returned) return nullptr;
    Py_RETURN_NONE;
}

// Adds one clause with the lock held and without the SIGINT jump, unlike add_clauses, and reports
// the plug-in's bool to the script.
PyObject* PyAbstractSolver_AddClause(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    PyObject* given = nullptr;
    std::vector<int> clause;
    // The conversion runs only when parsing succeeded, so `given` is never read while still null.
    if (!PyArg_ParseTuple(args, "O", &given) || !Get_Int_Vect_Form_Python_To_C(given, clause))
        return bad_arguments("parameter must be an int list.");
    bool added = false;
    if (!operation(self, [&] { added = self->solver->addClause(clause); })) return nullptr;
    return PyBool_FromLong(added);
}

PyObject* PyAbstractSolver_Solve(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded_solve(self, args, kwargs, SolveKind::solve);
}

// Differs from solve only in reaching iSAT::solveLimit.
PyObject* PyAbstractSolver_SolveLimited(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded_solve(self, args, kwargs, SolveKind::limited);
}

PyObject* PyAbstractSolver_SolveHardLimited(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded_solve(self, args, kwargs, SolveKind::hard_limited);
}

PyObject* PyAbstractSolver_MaxVar(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    unsigned int count = 0;
    if (!operation(self, [&] { count = self->solver->getMaxVar(); })) return nullptr;
    // The unsigned conversion keeps counts above the range of int positive.
    PyObject* result = PyLong_FromUnsignedLong(count);
    if (result == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "Error occurred while parsing the number of variables.");
    }
    return result;
}

PyObject* PyAbstractSolver_NumClauses(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    unsigned int count = 0;
    if (!operation(self, [&] { count = self->solver->getNumClauses(); })) return nullptr;
    PyObject* result = PyLong_FromUnsignedLong(count);
    if (result == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "Error occurred while parsing the number of clauses.");
    }
    return result;
}

// The plug-in fills a local vector inside the frame, and the interpreter list is built from it
// only after the call succeeded.
PyObject* PyAbstractSolver_Model(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    std::vector<int> model;
    if (!operation(self, [&] { self->solver->getModel(model); })) return nullptr;
    return Get_Vect_Int_From_C_To_Python(&model);
}

// Returns the pair (result, propagated literals). It goes through run_guarded() like the solve
// methods, so Ctrl-C on the main thread can abandon it and cancel the solver.
PyObject* PyAbstractSolver_Propagate(PyObject* self_object, PyObject* args, PyObject* kwargs) {
    SOLVER_SELF;
    static const char* keywords[] = {"assumptions", "save_phases", nullptr};
    const char* message = "parameter must be list of integers [assumptions] and an integer.";
    PyObject* given = nullptr;
    int save_phases = 0;
    std::vector<int> assumptions;
    // The assumptions are required here, while save_phases may be left out and is then 0.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i", const_cast<char**>(keywords), &given,
                                     &save_phases) ||
        !Get_Int_Vect_Form_Python_To_C(given, assumptions))
        return bad_arguments(message);
    std::vector<int> propagated;
    PropagateWork work{self->solver, &assumptions, &propagated, save_phases, false};
    if (run_guarded(self, propagate_work, &work) != Outcome::returned) return nullptr;
    PyObject* literals = Get_Vect_Int_From_C_To_Python(&propagated);
    if (literals == nullptr) return nullptr;
    PyObject* result = PyTuple_New(2);
    if (result == nullptr) {
        Py_DECREF(literals);
        return nullptr;
    }
    // PyTuple_SET_ITEM takes over the references, so `literals` must not be released once it is in
    // the tuple.
    PyTuple_SET_ITEM(result, 0, PyBool_FromLong(work.result));
    PyTuple_SET_ITEM(result, 1, literals);
    return result;
}

// Shared body of the two budget setters. The iSAT member function is a template argument, so each
// setter below is its own instance with the same parsing and error message.
template <void (iSAT::*Budget)(long long)>
PyObject* set_budget(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    long long budget = 0;
    // A value that does not fit a long long also ends in this TypeError, since bad_arguments()
    // replaces the overflow error.
    if (!PyArg_ParseTuple(args, "L", &budget)) return bad_arguments("parameter must be an int.");
    if (!operation(self, [&] { (self->solver->*Budget)(budget); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_SetConfBudget(PyObject* self, PyObject* args) {
    return set_budget<&iSAT::setConflictsBudget>(self, args);
}

PyObject* PyAbstractSolver_SetPropBudget(PyObject* self, PyObject* args) {
    return set_budget<&iSAT::setPropagationBudget>(self, args);
}

// Copies out the literals that the plug-in's core() puts in the vector; an exception from it
// leaves no partial list behind.
PyObject* PyAbstractSolver_Core(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    std::vector<int> conflict;
    if (!operation(self, [&] { self->solver->core(conflict); })) return nullptr;
    return Get_Vect_Int_From_C_To_Python(&conflict);
}

PyObject* PyAbstractSolver_SetIncremental(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    if (!operation(self, [&] { self->solver->setIncremental(); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_GetPolarity(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    int var = 0;
    if (!PyArg_ParseTuple(args, "i", &var)) return bad_arguments("parameter must be an integer.");
    // The range check comes before the plug-in call in every method that takes a variable, so the
    // plug-in sees only numbers from 1 to its own maximum.
    if (!check_variable(self, var)) return nullptr;
    E_STATE polarity = UNKNOWN;
    if (!operation(self, [&] { polarity = self->solver->getPolarity(var); })) return nullptr;
    // SAT stands for a positive polarity, UNKNOWN for none, and whatever remains is reported as
    // False.
    if (polarity == SAT) Py_RETURN_TRUE;
    if (polarity == UNKNOWN) Py_RETURN_NONE;
    Py_RETURN_FALSE;
}

PyObject* PyAbstractSolver_SetPolarity(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    int var = 0, polarity = 0;
    // The "p" format takes any object by its truth value, so 1 and True set the same polarity.
    if (!PyArg_ParseTuple(args, "ip", &var, &polarity))
        return bad_arguments("parameters must be an integer and a boolean value.");
    if (!check_variable(self, var)) return nullptr;
    if (!operation(self, [&] { self->solver->setVarPolarity(var, polarity != 0); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_UnsetPolarity(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    int var = 0;
    if (!PyArg_ParseTuple(args, "i", &var)) return bad_arguments("parameter must be an integer.");
    if (!check_variable(self, var)) return nullptr;
    if (!operation(self, [&] { self->solver->unsetVarPolarity(var); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_TraceProof(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    const char* path = nullptr;
    // The characters belong to the argument string and stay valid for the length of this call. The
    // "s" format refuses None and text with a null character inside.
    if (!PyArg_ParseTuple(args, "s", &path)) return bad_arguments("parameter must be file name.");
    if (!operation(self, [&] { self->solver->traceProof(path); })) return nullptr;
    Py_RETURN_NONE;
}

// Of use from a second interpreter thread: a long call gives up the lock in run_guarded(), so this
// method can run while the solve is still going on.
PyObject* PyAbstractSolver_Interrupt(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    if (!operation(self, [&] { self->solver->interrupt(); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_ClearInterrupt(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    if (!operation(self, [&] { self->solver->clearInterrupt(); })) return nullptr;
    Py_RETURN_NONE;
}

// Reads one variable of the assignment. Unlike get_polarity, the remaining case after UNKNOWN and
// UNSAT is reported as True.
PyObject* PyAbstractSolver_Value(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    int var = 0;
    if (!PyArg_ParseTuple(args, "i", &var)) return bad_arguments("parameter must be an integer.");
    if (!check_variable(self, var)) return nullptr;
    E_STATE value = UNKNOWN;
    if (!operation(self, [&] { value = self->solver->getValue(var); })) return nullptr;
    if (value == UNKNOWN) Py_RETURN_NONE;
    if (value == UNSAT) Py_RETURN_FALSE;
    Py_RETURN_TRUE;
}

PyObject* PyAbstractSolver_SetDecisionVar(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    int var = 0, decision = 0;
    // When the second argument is left out, the plug-in gets false.
    if (!PyArg_ParseTuple(args, "i|p", &var, &decision))
        return bad_arguments("parameter must be an integer and optionally a boolean value.");
    if (!check_variable(self, var)) return nullptr;
    if (!operation(self, [&] { self->solver->setDecisionVariable(var, decision != 0); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_IsFullModel(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    bool full = false;
    if (!operation(self, [&] { full = self->solver->isFullModel(); })) return nullptr;
    return PyBool_FromLong(full);
}

PyObject* PyAbstractSolver_NumConflicts(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    long count = 0;
    if (!operation(self, [&] { count = self->solver->getNumConflicts(); })) return nullptr;
    return PyLong_FromLong(count);
}

// The nested vectors are the plug-in's copy of its clauses, so the lists built from them do not
// change as solving goes on.
PyObject* PyAbstractSolver_LearntClauses(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    std::vector<std::vector<int>> clauses;
    if (!operation(self, [&] { self->solver->getLearntClauses(clauses); })) return nullptr;
    return Get_Vector_Of_Ints_Vector_From_C_To_Python(clauses);
}

// Checks every literal and then passes a heap vector to the plug-in, which takes it over. Until
// the hand-over the unique_ptr owns it, so each early return frees it.
PyObject* PyAbstractSolver_SetStaticHeuristic(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    PyObject* given = nullptr;
    if (!PyArg_ParseTuple(args, "O", &given)) return bad_arguments("parameter must be a list of integers.");
    std::unique_ptr<std::vector<int>> literals(new (std::nothrow) std::vector<int>());
    if (!literals) return PyErr_NoMemory();
    if (!Get_Int_Vect_Form_Python_To_C(given, *literals)) return nullptr;
    for (const int literal : *literals) {
        unsigned int max_var = 0;
        if (!operation(self, [&] { max_var = self->solver->getMaxVar(); })) return nullptr;
        // Widened before negating, because the smallest int has no positive counterpart in int.
        // With a maximum of 4, the literal -4 gives 4 and passes, while -5 and 0 are refused.
        const long long magnitude = literal < 0 ? -static_cast<long long>(literal) : literal;
        if (literal == 0 || magnitude > static_cast<long long>(max_var)) return type_error(kOutOfRange);
    }
    // The plug-in keeps the vector once it accepted it.
    std::vector<int>* handed = literals.get();
    bool not_implemented = false;
    const bool ok = operation(self, [&] {
        try {
            self->solver->setStaticHeuristic(handed);
        } catch (const NotImplementedException&) {
            // Notes the one failure after which the vector still belongs here, then rethrows so
            // that the frame raises NotImplementedError as usual.
            not_implemented = true;
            throw;
        }
    });
    // Ownership is given up on success and also after any other exception of the family, since
    // freeing a vector that the plug-in had already stored would leave it with a dangling pointer.
    if (!not_implemented) literals.release();
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_EnableStaticHeuristic(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    int activate = 1;
    // Called without an argument, the method switches the heuristic on; 0 switches it off.
    if (!PyArg_ParseTuple(args, "|i", &activate)) return bad_arguments("parameter must be a boolean value.");
    if (!operation(self, [&] { self->solver->enableStaticHeuristic(activate != 0); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAbstractSolver_GetActivities(PyObject* self_object, PyObject*) {
    SOLVER_SELF;
    std::vector<double> activities;
    if (!operation(self, [&] { self->solver->getActivities(activities); })) return nullptr;
    return Get_Vect_Double_From_C_To_Python(&activities);
}

// A new object of `type` around `instance`; on failure the instance is
// handed back to the plug-in and TypeError "Error creating Solver" raised.
PyObject* wrap_instance(PyTypeObject* type, iSAT* instance, destroy_isat_solver_t destroy) {
    // tp_alloc returns an object with one reference and its extra fields zeroed. The caller passes
    // ownership of `instance` with the call: either the new object holds it or it is destroyed
    // here, so callers need no clean-up after a null result.
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        try {
            destroy(instance);
        } catch (...) {
            quarvex_fatal_stop(type);
        }
        PyErr_Clear();
        return type_error("Error creating Solver");
    }
    PyAbstractSolver* solver = as_solver(object);
    solver->cancelled = false;
    // Both fields must name the same instance: code that knows only solver_struct reads the first,
    // the methods here the second.
    solver->solverstruct.isat = instance;
    solver->solver = instance;
    return object;
}

// Looks the function up by name at each call and gives null when there is no handle or no such
// symbol. A null handle must not reach dlsym, which with glibc would take it as the default search
// scope and might find the symbol of another library.
destroy_isat_solver_t destroy_function(void* handle) {
    return handle == nullptr ? nullptr
                             : reinterpret_cast<destroy_isat_solver_t>(dlsym(handle, "destroy_isat_solver"));
}

PyObject* PyAbstractSolver_Clone(PyObject* self_object, PyObject*) {
    PyAbstractSolver* self = as_solver(self_object);
    int version = 0;
    // The version is asked before the cancelled flag is looked at, so on an older plug-in that
    // error is the one reported even for a cancelled solver.
    if (!operation(self, [&] { version = self->solver->getVersion(); })) return nullptr;
    // Version 2 is refused here, version 3 goes on; clone() must not be called on an instance that
    // reports less.
    if (version < 3) return type_error("This solver does not support this method (implemented interface is older)");
    if (refuse_cancelled(self)) return nullptr;
    PyTypeObject* type = Py_TYPE(self);
    // Looked up before cloning, so that no copy is made that could not be destroyed again.
    destroy_isat_solver_t destroy = destroy_function(get_quarvex_solver_handler(type));
    if (destroy == nullptr) return type_error("the solver's plug-in has no destroy_isat_solver");
    iSAT* copy = nullptr;
    if (!operation(self, [&] { copy = self->solver->clone(); })) return nullptr;
    if (copy == nullptr) return type_error("the solver's plug-in returned no clone");
    return wrap_instance(type, copy, destroy);
}

// The argument tuple itself serves as the (key, value) pair, so a wrong number of arguments is
// caught by setParameter().
PyObject* PyAbstractSolver_Set(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    return ParameterSetter::setParameter(self, args);
}

PyObject* PyAbstractSolver_Get(PyObject* self_object, PyObject* args) {
    SOLVER_SELF;
    Parameter parameter;
    const char* key = nullptr;
    if (!PyArg_ParseTuple(args, "s", &key)) return bad_arguments("parameter must be a string.");
    // The parameter_read frame makes an unknown key a KeyError, as a failed dictionary lookup
    // would be.
    if (!quarvex_frame(Frame::parameter_read, Py_TYPE(self), [&] { self->solver->get(key, parameter); }))
        return nullptr;
    return ParameterGetter::getParameter(parameter);
}

// A class method: `cls` is the solver type itself, so no instance is created and there is no
// cancelled flag to check. The result is {"params": {name: description, ...}}, filled from the
// list that the plug-in's exported function supplies.
PyObject* PyAbstractSolver_GetConfig(PyObject* cls, PyObject*) {
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
    void* handle = get_quarvex_solver_handler(type);
    configurable_isat_solver_t describe =
        handle == nullptr ? nullptr
                          : reinterpret_cast<configurable_isat_solver_t>(dlsym(handle, "configurable_isat_solver"));
    if (describe == nullptr)
        return type_error("ERROR loading the configuration. List of options not available. ");
    std::vector<QuarvexConfigParameter> parameters;
    if (!quarvex_frame(Frame::solver_operation, type, [&] { describe(parameters); })) return nullptr;
    PyObject* params = PyDict_New();
    if (params == nullptr) return nullptr;
    for (const QuarvexConfigParameter& listed : parameters) {
        PyObject* description = nullptr;
        try {
            const QuarvexConfigParameter copy(listed);
            description = ConfigParameterGetter::getDescription(copy);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        }
        // A null description already has its exception set and counts as a failed insertion, so
        // both cases share the clean-up below. If two entries had the same name, the later
        // description would replace the earlier one.
        const int failed = description == nullptr ? -1 : PyDict_SetItemString(params, listed.getName(), description);
        Py_XDECREF(description);
        if (failed) {
            Py_DECREF(params);
            return nullptr;
        }
    }
    PyObject* config = PyDict_New();
    // Unlike PyList_SET_ITEM, this call takes its own reference, so `params` is released on both
    // paths.
    if (config == nullptr || PyDict_SetItemString(config, "params", params) != 0) {
        Py_XDECREF(config);
        Py_DECREF(params);
        return nullptr;
    }
    Py_DECREF(params);
    return config;
}

// The interpreter calls a method with three arguments when its entry carries METH_KEYWORDS, so
// each use of this cast needs that flag. The step through void (*)(void) keeps compilers from
// warning about the mismatched function types.
#define KEYWORD_METHOD(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function))

// Solver classes derived from PyiSAT inherit this table. The all-null last entry marks its end and
// must stay last.
PyMethodDef PyAbstractSolver_methods[] = {
    {"new_var", PyAbstractSolver_NewVar, METH_NOARGS, "Create a new variable."},
    {"add_clauses", PyAbstractSolver_AddClauses, METH_VARARGS, "Adds a list of clauses."},
    {"add_clause", PyAbstractSolver_AddClause, METH_VARARGS, "Adds a new clauses."},
    // ---- readers: the solver methods load_cnf and load_wcnf go here ----
#ifdef QUARVEX_COREBRIDGE_READERS
    QUARVEX_UTILS_SOLVER_METHODS,
#endif
    // ----------------------------------------------------------------------
    {"solve", KEYWORD_METHOD(PyAbstractSolver_Solve), METH_VARARGS | METH_KEYWORDS,
     "Search for a model that respects a given set of assumptions."},
    {"max_var", PyAbstractSolver_MaxVar, METH_NOARGS, "Return the number of vars."},
    {"num_clauses", PyAbstractSolver_NumClauses, METH_NOARGS, "Return the current number of clauses."},
    {"model", PyAbstractSolver_Model, METH_NOARGS, "Return the model description."},
    {"propagate", KEYWORD_METHOD(PyAbstractSolver_Propagate), METH_VARARGS | METH_KEYWORDS,
     "Propagate method description."},
    {"set_conf_budget", PyAbstractSolver_SetConfBudget, METH_VARARGS, "Set conflicts budget method description."},
    {"set_prop_budget", PyAbstractSolver_SetPropBudget, METH_VARARGS, "Set propagation budget method description."},
    {"solve_limited", KEYWORD_METHOD(PyAbstractSolver_SolveLimited), METH_VARARGS | METH_KEYWORDS,
     "Solve limited method description."},
    {"core", PyAbstractSolver_Core, METH_NOARGS, "Core method description."},
    {"set_incremental", PyAbstractSolver_SetIncremental, METH_NOARGS, "Set incremental method description."},
    {"get_polarity", PyAbstractSolver_GetPolarity, METH_VARARGS, "Get polarity method description."},
    {"set_polarity", PyAbstractSolver_SetPolarity, METH_VARARGS, "Set polarity method description."},
    {"unset_polarity", PyAbstractSolver_UnsetPolarity, METH_VARARGS, "Set polarity method description."},
    {"trace_proof", PyAbstractSolver_TraceProof, METH_VARARGS, "Trace proof method description."},
    {"interrupt", PyAbstractSolver_Interrupt, METH_NOARGS, "Interrupt method description."},
    {"clear_interrupt", PyAbstractSolver_ClearInterrupt, METH_NOARGS, "Trace proof method description."},
    {"value", PyAbstractSolver_Value, METH_VARARGS, "Get variable value method description."},
    {"set_decision_var", PyAbstractSolver_SetDecisionVar, METH_VARARGS, "Set decision variable method description."},
    {"is_full_model", PyAbstractSolver_IsFullModel, METH_NOARGS, "Is Full assignment method description."},
    {"num_conflicts", PyAbstractSolver_NumConflicts, METH_NOARGS, "Get number of conflicts method description."},
    {"learnt_clauses", PyAbstractSolver_LearntClauses, METH_NOARGS, "Get learnt clauses method description."},
    {"solve_hard_limited", KEYWORD_METHOD(PyAbstractSolver_SolveHardLimited), METH_VARARGS | METH_KEYWORDS,
     "Search for a model that respects a given set of assumptions, within strict budget."},
    {"set_static_heuristic", PyAbstractSolver_SetStaticHeuristic, METH_VARARGS,
     "Set a static heuristic through a list of pairs (variable, bool)."},
    {"enable_static_heuristic", PyAbstractSolver_EnableStaticHeuristic, METH_VARARGS, "Activate the static heuristic."},
    {"get_activities", PyAbstractSolver_GetActivities, METH_NOARGS, "Get activities of the variables."},
    {"clone", PyAbstractSolver_Clone, METH_NOARGS, "Clones the solver."},
    {"set", PyAbstractSolver_Set, METH_VARARGS, "Set the parameter given as a key equal to given value."},
    {"get", PyAbstractSolver_Get, METH_VARARGS, "Get the parameter associated with the given key."},
    {"get_config", PyAbstractSolver_GetConfig, METH_NOARGS | METH_CLASS, "Return the solver configuration."},
    {nullptr, nullptr, 0, nullptr},
};

// ------------------------------------------------ construction and release

const char* type_name(PyTypeObject* type) { return type->tp_name != nullptr ? type->tp_name : "?"; }

// Creates the plug-in instance, wraps it and then applies each keyword argument as a parameter;
// positional arguments are not looked at. The handle is searched for exactly this type, so PyiSAT
// itself or a class derived in a script is refused unless it has an entry of its own.
PyObject* PyAbstractSolver_New(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    void* handle = get_quarvex_solver_handler(type);
    if (handle == nullptr)
        return PyErr_Format(PyExc_TypeError,
                            "%s has no solver plug-in of its own: only the solver classes of "
                            "quarvex.sat.corebridge can be instantiated",
                            type_name(type));
    auto create = reinterpret_cast<create_isat_solver_t>(dlsym(handle, "create_isat_solver"));
    if (create == nullptr)
        return PyErr_Format(PyExc_TypeError, "the plug-in of %s does not export create_isat_solver",
                            type_name(type));
    // Both functions are found before create() runs, so an instance that exists can also be given
    // back.
    destroy_isat_solver_t destroy = destroy_function(handle);
    if (destroy == nullptr)
        return PyErr_Format(PyExc_TypeError, "the plug-in of %s does not export destroy_isat_solver",
                            type_name(type));
    iSAT* instance = nullptr;
    if (!quarvex_frame(Frame::solver_operation, type, [&] { instance = create(); })) return nullptr;
    if (instance == nullptr)
        return PyErr_Format(PyExc_TypeError, "create_isat_solver of %s returned no solver", type_name(type));
    PyObject* object = wrap_instance(type, instance, destroy);
    // wrap_instance() has already destroyed the instance and set the error.
    if (object == nullptr) return nullptr;
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        // Parameters are set in the order of the keywords. For example, a keyword argument seed=7
        // becomes the pair ("seed", 7) and reaches set(key, int), just as the set method would do
        // it. The key and value are borrowed from kwargs; the packed tuple holds references of its
        // own.
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            PyObject* item = PyTuple_Pack(2, key, value);
            PyObject* done = item == nullptr ? nullptr : ParameterSetter::setParameter(as_solver(object), item);
            Py_XDECREF(item);
            if (done == nullptr) {
                // The first refused parameter ends construction: dropping the only reference runs
                // the dealloc below, which destroys the instance together with the settings
                // already made.
                Py_DECREF(object);
                return nullptr;
            }
            Py_DECREF(done);
        }
    }
    return object;
}

// Gives the instance back to the library that made it, then frees the object. A cancelled solver
// takes the same path.
void PyAbstractSolver_Dealloc(PyObject* self_object) {
    PyAbstractSolver* self = as_solver(self_object);
    PyTypeObject* type = Py_TYPE(self_object);
    if (self->solverstruct.isat != nullptr) {
        destroy_isat_solver_t destroy = destroy_function(get_quarvex_solver_handler(type));
        if (destroy != nullptr) {
            try {
                destroy(self->solverstruct.isat);
            } catch (...) {
                // A dealloc has no way to report an exception to its caller, so one that escapes
                // destroy() ends the process.
                quarvex_fatal_stop(type);
            }
        }
        self->solverstruct.isat = nullptr;
        self->solver = nullptr;
    }
    // The class whose dealloc this is: a class derived in a script runs the
    // interpreter's own dealloc first, which releases the reference to a
    // heap type itself only when this base is not a heap type.
    PyTypeObject* base = type;
    while (base->tp_dealloc != PyAbstractSolver_Dealloc) base = base->tp_base;
    // Instances of a heap type hold a reference to their type, which the dealloc has to drop; a
    // static type needs no such release.
    const bool release_type = (base->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0;
    // `type` was read at the start because the object's memory is gone after this line. The type
    // is released last, since tp_free is still read from it here.
    type->tp_free(self_object);
    if (release_type) Py_DECREF(type);
}

}  // namespace

// Filled in field by field when the library is loaded. The object header has no type yet and
// inherited slots are empty, so PyType_Ready must run on it before use.
PyTypeObject PyAbstractSolver_Type = [] {
    PyTypeObject type{PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "PyiSAT";
    type.tp_basicsize = sizeof(PyAbstractSolver);
    type.tp_itemsize = 0;
    type.tp_dealloc = PyAbstractSolver_Dealloc;
    // Makes solver objects unhashable: hash() raises TypeError, and they cannot be dictionary keys
    // or set members.
    type.tp_hash = PyObject_HashNotImplemented;
    // The base-type flag is what allows the plug-in classes to derive from PyiSAT.
    type.tp_flags = Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_VERSION_TAG;
    type.tp_doc = "Abstract Solver";
    type.tp_methods = PyAbstractSolver_methods;
    type.tp_new = PyAbstractSolver_New;
    return type;
}();
