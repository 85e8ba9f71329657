// The Glucose41 plug-in: our CDCL engine (engines/cdcl) behind iSAT.
#include <cstring>
#include <memory>
#include <string>

#include "cdcl/solver.h"
#include "plugin_boundary.h"

namespace {

using quarvex_plugin::at_boundary;
using quarvex_plugin::Exclusive;
using quarvex_plugin::SolverFailure;

// Translates calls on the iSAT interface into calls on a cdcl::Solver that each instance owns.
// Calls such as addClause and solve mark busy_ while they run and check their literals before the
// engine sees them. A solve leaves its answer in the engine, where core, getModel and getValue
// read it later. Interrupts and parameter access go without the mark, so that they can reach a
// running search. Parameters come from one table, which serves lookup, clamping and the listing
// for tuning. On destruction the same mark decides whether the engine is freed or left alone.
constexpr const char* kName = "Glucose41";

// Serves both whole searches and single variables (getValue). Whatever is neither Sat nor Unsat
// becomes UNKNOWN, so a search that stopped early and a variable without a value look alike to the
// caller.
E_STATE to_state(cdcl::Answer answer) {
  switch (answer) {
    case cdcl::Answer::Sat: return SAT;
    case cdcl::Answer::Unsat: return UNSAT;
    default: return UNKNOWN;
  }
}

// The tunable parameters: name, kind, domain, default.
enum class Id { VarDecay, ClauseDecay, RandomVarFreq, RestartK, RestartR, FirstReduce, IncReduce, Seed };
// Bounds and default are doubles for integer parameters too; the largest, 2147483647, is still
// exact in a double. `real` tells the kinds apart: it makes set refuse a double for an integer
// parameter and picks the argument types in the listing.
struct Tunable {
  const char* name;
  Id id;
  bool real;
  double lower, upper, fallback;
};
constexpr Tunable kTunables[] = {
    {"var_decay", Id::VarDecay, true, 0.8, 0.999, 0.95},
    {"clause_decay", Id::ClauseDecay, true, 0.5, 0.9999, 0.999},
    {"random_var_freq", Id::RandomVarFreq, true, 0.0, 1.0, 0.0},
    {"K", Id::RestartK, true, 0.1, 1.0, 0.8},
    {"R", Id::RestartR, true, 1.0, 5.0, 1.4},
    {"first_reduce_db", Id::FirstReduce, false, 100, 1000000, 2000},
    {"inc_reduce_db", Id::IncReduce, false, 0, 100000, 0},
    {"random_seed", Id::Seed, false, 0, 2147483647, 91648253},
};

// Never returns null: an unknown or null key throws, so callers use the result unchecked. Names
// match exactly, including case: "K" is found, "k" is not. The pointer refers to the static table
// and must not be freed.
const Tunable* find_tunable(const char* key) {
  if (key != nullptr)
    for (const Tunable& t : kTunables)
      if (std::strcmp(t.name, key) == 0) return &t;
  throw ParameterNotFoundException(key);
}

class Glucose41 final : public iSAT {
 public:
  using iSAT::set;

  Glucose41() : engine_(new cdcl::Solver()) {}
  // Deep copy, since each destructor deletes its own engine and order. busy_ is left out on
  // purpose of the initializers: clone runs this while the source is marked, and the copy has to
  // start unmarked or it would count as abandoned when destroyed.
  Glucose41(const Glucose41& other)
      : iSAT(other),
        engine_(new cdcl::Solver(*other.engine_)),
        clauses_(other.clauses_),
        static_order_(other.static_order_ ? new std::vector<int>(*other.static_order_) : nullptr) {}
  ~Glucose41() {
    delete engine_;
    delete static_order_;
  }

  // Called by destroy_isat_solver: an instance abandoned inside an operation
  // may have its structures half updated, so they are left alone (leaked).
  bool abandoned() const { return busy_.load(); }
  // Must run before the delete: with both pointers null, the destructor's deletes do nothing.
  void forget() {
    engine_ = nullptr;
    static_order_ = nullptr;
  }

  int newVar() override {
    return at_boundary(kName, "newVar", [&] {
      Exclusive mark(busy_);
      return engine_->new_var();
    });
  }

  bool addClause(const std::vector<int>& clause) override {
    return at_boundary(kName, "addClause", [&] {
      Exclusive mark(busy_);
      quarvex_plugin::check_literals(kName, "a clause", clause);
      const bool result = engine_->add_clause(clause);
      // Reached only when add_clause returned, so a clause that ended in an exception is not
      // counted, while one that made it return false is.
      ++clauses_;
      return result;
    });
  }

  unsigned int getMaxVar() override {
    Exclusive mark(busy_);
    return static_cast<unsigned>(engine_->num_vars());
  }
  unsigned int getNumClauses() override {
    Exclusive mark(busy_);
    return clauses_;
  }

  void setConflictsBudget(long long budget) override {
    Exclusive mark(busy_);
    // Every negative budget is folded into the single value -1, while zero is passed on as a real
    // budget: -7 becomes -1, 0 stays 0.
    engine_->set_conflict_budget(budget < 0 ? -1 : budget);
  }
  void setPropagationBudget(long long budget) override {
    Exclusive mark(busy_);
    engine_->set_propagation_budget(budget < 0 ? -1 : budget);
  }

  E_STATE solve(const std::vector<int>& assumptions) override { return search("solve", assumptions, cdcl::Limit::None); }
  E_STATE solveLimit(const std::vector<int>& assumptions) override {
    return search("solveLimit", assumptions, cdcl::Limit::AtRestart);
  }
  E_STATE solveHardLimited(const std::vector<int>& assumptions) override {
    return search("solveHardLimited", assumptions, cdcl::Limit::Immediate);
  }

  // Any nonzero save_phases counts as true, not just 1.
  bool propagate(const std::vector<int>& assumptions, std::vector<int>& propagated, int save_phases) override {
    return at_boundary(kName, "propagate", [&] {
      Exclusive mark(busy_);
      quarvex_plugin::check_literals(kName, "the assumptions", assumptions);
      return engine_->propagate_assumptions(assumptions, propagated, save_phases != 0);
    });
  }

  void core(std::vector<int>& conflict) override {
    at_boundary(kName, "core", [&] {
      Exclusive mark(busy_);
      // Asks about the latest answer, so a core is handed out only while that answer is Unsat; the
      // caller's vector is then replaced, not extended.
      if (engine_->last_answer() != cdcl::Answer::Unsat) throw IllegalSolverState();
      conflict = engine_->core();
    });
  }

  void getModel(std::vector<int>& model) override {
    at_boundary(kName, "getModel", [&] {
      Exclusive mark(busy_);
      if (engine_->last_answer() != cdcl::Answer::Sat) throw IllegalSolverState();
      const int n = engine_->num_vars();
      // Literals are appended and the vector is not cleared, so a caller that wants only this
      // model passes an empty one. Variable v then sits at index v - 1: with 1 true and 2 false
      // the result is 1, -2.
      model.reserve(static_cast<size_t>(n));
      // A variable the search left open (not a decision variable) is reported false.
      for (int v = 1; v <= n; ++v) model.push_back(engine_->model_value(v) == cdcl::Answer::Sat ? v : -v);
    });
  }

  // Changes no setting; the mark is taken and released again at once.
  void setIncremental() override { Exclusive mark(busy_); }

  E_STATE getPolarity(int var) override {
    Exclusive mark(busy_);
    check(var);
    const int p = engine_->user_polarity(var);
    // The engine's number has three cases: negative means no preference, 0 false, anything else
    // true. They match what the two setters below write: -1, 0 and 1.
    return p < 0 ? UNKNOWN : p ? SAT : UNSAT;
  }
  void unsetVarPolarity(int var) override {
    Exclusive mark(busy_);
    check(var);
    engine_->set_user_polarity(var, -1);
  }
  void setVarPolarity(int var, bool polarity) override {
    Exclusive mark(busy_);
    check(var);
    engine_->set_user_polarity(var, polarity ? 1 : 0);
  }

  void traceProof(const char* path) override {
    at_boundary(kName, "traceProof", [&] {
      Exclusive mark(busy_);
      // The null test comes first, so the engine is never given a null path.
      if (path == nullptr || !engine_->trace_proof(path)) throw FileException(path);
    });
  }

  // Takes no mark, because a running search holds it until it ends and an interrupt has to arrive
  // before that.
  void interrupt() override { engine_->interrupt(); }
  void clearInterrupt() override { engine_->clear_interrupt(); }

  E_STATE getValue(int var) override {
    Exclusive mark(busy_);
    check(var);
    // Unlike getModel, this does not insist on a Sat answer; a variable without a value gives
    // UNKNOWN instead of an exception.
    return to_state(engine_->model_value(var));
  }

  void setDecisionVariable(int var, bool decision) override {
    at_boundary(kName, "setDecisionVariable", [&] {
      Exclusive mark(busy_);
      check(var);
      engine_->set_decision_var(var, decision);
    });
  }

  bool isFullModel() override {
    Exclusive mark(busy_);
    return engine_->model_is_full();
  }

  long getNumConflicts() override { return static_cast<long>(engine_->num_conflicts()); }

  void getLearntClauses(std::vector<std::vector<int>>& clauses) override {
    at_boundary(kName, "getLearntClauses", [&] {
      Exclusive mark(busy_);
      engine_->learnt_clauses(clauses);
    });
  }

  void setStaticHeuristic(std::vector<int>* literals) override {
    std::unique_ptr<std::vector<int>> owned(literals);  // ours from here on, also on failure
    at_boundary(kName, "setStaticHeuristic", [&] {
      Exclusive mark(busy_);
      if (owned == nullptr) throw SolverFailure("%s: no literals given to setStaticHeuristic", kName);
      quarvex_plugin::check_literals(kName, "the static heuristic", *owned);
      const unsigned max_var = static_cast<unsigned>(engine_->num_vars());
      // The sign is dropped before the range check: with 4 variables, -5 is tested as variable 5
      // and is out of range. All literals are checked before the engine's order is touched.
      for (int literal : *owned) quarvex_plugin::check_variable(kName, literal < 0 ? -literal : literal, max_var);
      engine_->set_static_order(*owned);
      // The old list goes only after the engine has accepted the new one. If an earlier step
      // throws, static_order_ still holds the old list and `owned` frees the new one.
      delete static_order_;
      static_order_ = owned.release();
    });
  }

  void enableStaticHeuristic(bool activate) override {
    Exclusive mark(busy_);
    engine_->enable_static_order(activate);
  }

  void getActivities(std::vector<double>& activities) override {
    at_boundary(kName, "getActivities", [&] {
      Exclusive mark(busy_);
      engine_->activities(activities);
    });
  }

  iSAT* clone() override {
    return at_boundary(kName, "clone", [&]() -> iSAT* {
      Exclusive mark(busy_);
      return new Glucose41(*this);
    });
  }

  // Parameters are stored atomically and taken by the next search, so set
  // and get also work while a search runs.
  void set(const char* key, int value) override {
    // An int is accepted for real parameters as well: "R" set to 2 stores 2.0, and "var_decay" set
    // to 1 is clamped to 0.999.
    at_boundary(kName, "set", [&] { store(find_tunable(key), static_cast<double>(value)); });
  }
  void set(const char* key, double value) override {
    at_boundary(kName, "set", [&] {
      const Tunable* t = find_tunable(key);
      if (!t->real) throw IllegalSolverState();  // an integer parameter takes no real value
      store(t, value);
    });
  }
  void set(const char* key, bool) override {
    // The lookup is made only for its exception: an unknown name is reported as not found, a known
    // one as an illegal state.
    find_tunable(key);
    throw IllegalSolverState();  // no parameter of this solver is a flag
  }
  void set(const char* key, char*) override {
    find_tunable(key);
    throw IllegalSolverState();  // nor a text
  }

  void get(const char* key, Parameter& out) override {
    at_boundary(kName, "get", [&] {
      const Tunable* t = find_tunable(key);
      cdcl::Tunables& p = engine_->tunables();
      switch (t->id) {
        case Id::VarDecay: out.set(p.var_decay.load()); break;
        case Id::ClauseDecay: out.set(p.clause_decay.load()); break;
        case Id::RandomVarFreq: out.set(p.random_var_freq.load()); break;
        case Id::RestartK: out.set(p.restart_k.load()); break;
        case Id::RestartR: out.set(p.restart_r.load()); break;
        case Id::FirstReduce: out.set(static_cast<long>(p.first_reduce_db.load())); break;
        case Id::IncReduce: out.set(static_cast<long>(p.inc_reduce_db.load())); break;
        case Id::Seed: out.set(static_cast<long>(p.random_seed.load())); break;
      }
    });
  }

  int getVersion() override { return QUARVEX_ISAT_VERSION; }

 private:
  // The three solve variants differ only in the limit passed here. The mark covers the whole
  // search, from the check of the assumptions to the answer.
  E_STATE search(const char* operation, const std::vector<int>& assumptions, cdcl::Limit limit) {
    return at_boundary(kName, operation, [&] {
      Exclusive mark(busy_);
      quarvex_plugin::check_literals(kName, "the assumptions", assumptions);
      return to_state(engine_->solve(assumptions, limit));
    });
  }

  // The bound is read afresh on each call because newVar raises it.
  void check(int var) const { quarvex_plugin::check_variable(kName, var, static_cast<unsigned>(engine_->num_vars())); }

  void store(const Tunable* t, double value) {
    // NaN compares false with both bounds, so the clamp below would let it through.
    if (value != value) throw IllegalSolverState();  // NaN has no place in a domain
    // Values outside the domain are moved to the nearest bound, not refused: 0.5 for "var_decay"
    // becomes 0.8. A caller that needs the value in force reads it back with get.
    if (value < t->lower) value = t->lower;
    if (value > t->upper) value = t->upper;
    cdcl::Tunables& p = engine_->tunables();
    switch (t->id) {
      case Id::VarDecay: p.var_decay = value; break;
      case Id::ClauseDecay: p.clause_decay = value; break;
      case Id::RandomVarFreq: p.random_var_freq = value; break;
      case Id::RestartK: p.restart_k = value; break;
      case Id::RestartR: p.restart_r = value; break;
      // The casts lose nothing: set refuses doubles for integer parameters, so the value began as
      // an int, and the bounds are whole numbers.
      case Id::FirstReduce: p.first_reduce_db = static_cast<int64_t>(value); break;
      case Id::IncReduce: p.inc_reduce_db = static_cast<int64_t>(value); break;
      case Id::Seed: p.random_seed = static_cast<int64_t>(value); break;
    }
  }

  // Owned; null only between forget and the end of the destructor, so the other methods use it
  // unchecked.
  cdcl::Solver* engine_;
  unsigned clauses_ = 0;
  std::vector<int>* static_order_ = nullptr;  // owned; the engine keeps its own copy
  std::atomic<bool> busy_{false};
};

}  // namespace

QUARVEX_ISAT_EXPORT const char* name_isat_solver() { return kName; }

QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() {
  try {
    return new Glucose41();
  } catch (...) {
    throw SolverFailure("%s: out of memory creating a solver", kName);
  }
}

QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT* solver) {
  // The cast is unchecked, so the pointer has to come from this plug-in's create_isat_solver or
  // clone. A null pointer stays null and is ignored.
  auto* instance = static_cast<Glucose41*>(solver);
  if (instance == nullptr) return;
  if (instance->abandoned()) instance->forget();
  delete instance;
}

QUARVEX_ISAT_EXPORT void configurable_isat_solver(
    std::vector<QuarvexConfigParameter>& parameters) {
  for (const Tunable& t : kTunables) {
    if (t.real) {
      parameters.emplace_back(t.name, t.lower, t.upper, t.fallback);
    } else {
      // The table's doubles are turned into longs so that the argument types tell integer
      // parameters from real ones.
      parameters.emplace_back(t.name, static_cast<long>(t.lower), static_cast<long>(t.upper),
                              static_cast<long>(t.fallback));
    }
  }
}
