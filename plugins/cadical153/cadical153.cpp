// The Cadical153 plug-in: Debian's libcadical 1.5.3 behind iSAT.
//
// libcadical aborts the process when a precondition of its interface is
// violated (wrong state, invalid literal, unknown option, a second proof
// trace...), so every operation checks them first and throws
// IllegalSolverState instead.  A search left by an exception thrown inside
// the library leaves it in its solving state, where most of its calls abort:
// the checks below ask for the state each call needs, not just "not busy".
#include <cadical.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "../glucose41/plugin_boundary.h"

namespace {

using quarvex_plugin::at_boundary;
using quarvex_plugin::Exclusive;
using quarvex_plugin::SolverFailure;

constexpr const char* kName = "Cadical153";

// Options listed for tuning: name, domain, default; flags are bool options.
// Every domain lies within the range the library keeps for the option (it
// clamps a value beyond it), so both bounds read back as they were set.
struct ListedOption {
  const char* name;
  bool flag;
  long lower, upper, fallback;
};
constexpr ListedOption kListed[] = {
    {"seed", false, 0, 2000000000, 0},
    {"restartint", false, 1, 10000, 2},
    {"reduceint", false, 10, 1000000, 300},
    {"phase", true, 0, 1, 1},
    {"elim", true, 0, 1, 1},
    {"walk", true, 0, 1, 1},
    {"lucky", true, 0, 1, 1},
};

const ListedOption* listed(const char* key) {
  for (const ListedOption& o : kListed)
    if (std::strcmp(o.name, key) == 0) return &o;
  return nullptr;
}

// With this option on, the library aborts when a clause or an assumption
// reuses a variable it eliminated; the plug-in never freezes variables, so
// the option would turn ordinary incremental use into an abort.
constexpr const char* kAbortingOption = "checkfrozen";

// The proof file is opened by the plug-in and handed to the library, which
// writes to it but never closes it.  A failed open therefore never reaches the
// library (whose tracing cannot be started twice, even after a failed open).
struct ProofFile {
  std::FILE* file = nullptr;
  ~ProofFile() {
    if (file != nullptr) std::fclose(file);
  }
};

// Connected to the library for the whole life of the instance: the search
// polls it and stops when the flag is up.
class InterruptTerminator final : public CaDiCaL::Terminator {
 public:
  bool terminate() override { return flag.load(std::memory_order_relaxed); }
  std::atomic<bool> flag{false};
};

// Everything an operation may be abandoned in the middle of lives here, so
// that an abandoned instance can be dropped without touching it.
struct Engine {
  ProofFile proof;  // declared first: closed after the library let go of it
  CaDiCaL::Solver solver;
  InterruptTerminator stop;
  int max_var = 0;
  unsigned clauses = 0;
  long long conflict_budget = -1;
  bool inconsistent = false;   // the empty clause is known to follow
  int last = 0;                // 0 unknown, 10 SAT, 20 UNSAT: the last search
  // The answer of the last search is kept here: the library forgets its
  // model and its failed assumptions as soon as a clause is added.
  std::vector<int8_t> model;     // per variable 1..: 1 true, 0 false
  std::vector<int> failed;       // the responsible assumptions, as given
  std::vector<int8_t> polarity;  // per variable: -1 none, 0 false, 1 true

  Engine() {
    solver.set("quiet", 1);  // the library would otherwise print to standard output
    solver.connect_terminator(&stop);
  }
  ~Engine() {
    if (valid()) solver.disconnect_terminator();
  }

  void raise_max(int v) {
    if (v > max_var) max_var = v;
    if (polarity.size() < static_cast<size_t>(max_var) + 1) polarity.resize(static_cast<size_t>(max_var) + 1, -1);
  }
  bool configuring() const { return solver.state() == CaDiCaL::CONFIGURING; }
  bool ready() const { return (solver.state() & CaDiCaL::READY) != 0; }
  bool valid() const { return (solver.state() & CaDiCaL::VALID) != 0; }
  bool satisfied() const { return last == 10; }
  bool unsatisfied() const { return last == 20; }
  bool model_value(int v) const { return static_cast<size_t>(v) < model.size() && model[static_cast<size_t>(v)] != 0; }
  bool known_var(int v) const { return v >= 1 && v <= const_cast<CaDiCaL::Solver&>(solver).vars(); }
};

class Cadical153 final : public iSAT {
 public:
  using iSAT::set;

  Cadical153() : engine_(new Engine()) {}
  explicit Cadical153(Engine* engine) : engine_(engine) {}
  ~Cadical153() { delete engine_; }

  bool abandoned() const { return busy_.load(); }
  void forget() { engine_ = nullptr; }  // the library instance is leaked on purpose

  int newVar() override {
    return at_boundary(kName, "newVar", [&] {
      Exclusive mark(busy_);
      if (engine_->max_var == INT_MAX) throw IllegalSolverState();
      // The library creates variables when they are first used; reserving
      // here would drop a model still being read.
      engine_->raise_max(engine_->max_var + 1);
      return engine_->max_var;
    });
  }

  bool addClause(const std::vector<int>& clause) override {
    return at_boundary(kName, "addClause", [&] {
      Exclusive mark(busy_);
      quarvex_plugin::check_literals(kName, "a clause", clause);
      Engine& e = *engine_;
      if (!e.ready()) throw IllegalSolverState();
      // A clause whose literals are all false at the root (units are
      // propagated as they are added) makes the formula unsatisfiable.
      bool falsified = true;
      for (int literal : clause)
        falsified = falsified && e.known_var(literal < 0 ? -literal : literal) && e.solver.fixed(literal) < 0;
      e.raise_max(quarvex_plugin::greatest_variable(clause));
      for (int literal : clause) e.solver.add(literal);
      e.solver.add(0);
      if (falsified) e.inconsistent = true;
      ++e.clauses;
      return !e.inconsistent;
    });
  }

  unsigned int getMaxVar() override {
    Exclusive mark(busy_);
    return static_cast<unsigned>(engine_->max_var);
  }
  unsigned int getNumClauses() override {
    Exclusive mark(busy_);
    return engine_->clauses;
  }

  void setConflictsBudget(long long budget) override {
    Exclusive mark(busy_);
    engine_->conflict_budget = budget < 0 ? -1 : budget;
  }

  E_STATE solve(const std::vector<int>& assumptions) override { return search("solve", assumptions, false); }
  E_STATE solveLimit(const std::vector<int>& assumptions) override { return search("solveLimit", assumptions, true); }

  void core(std::vector<int>& conflict) override {
    at_boundary(kName, "core", [&] {
      Exclusive mark(busy_);
      Engine& e = *engine_;
      if (!e.unsatisfied()) throw IllegalSolverState();
      conflict = e.failed;
    });
  }

  void getModel(std::vector<int>& model) override {
    at_boundary(kName, "getModel", [&] {
      Exclusive mark(busy_);
      Engine& e = *engine_;
      if (!e.satisfied()) throw IllegalSolverState();
      model.reserve(static_cast<size_t>(e.max_var));
      // Variables created after the search, or never used, are reported false.
      for (int v = 1; v <= e.max_var; ++v) model.push_back(e.model_value(v) ? v : -v);
    });
  }

  E_STATE getPolarity(int var) override {
    Exclusive mark(busy_);
    check(var);
    const int8_t p = engine_->polarity[static_cast<size_t>(var)];
    return p < 0 ? UNKNOWN : p ? SAT : UNSAT;
  }
  void setVarPolarity(int var, bool polarity) override {
    at_boundary(kName, "setVarPolarity", [&] {
      Exclusive mark(busy_);
      check(var);
      if (!engine_->valid()) throw IllegalSolverState();
      engine_->solver.phase(polarity ? var : -var);
      engine_->polarity[static_cast<size_t>(var)] = polarity ? 1 : 0;
    });
  }
  void unsetVarPolarity(int var) override {
    at_boundary(kName, "unsetVarPolarity", [&] {
      Exclusive mark(busy_);
      check(var);
      if (!engine_->valid()) throw IllegalSolverState();
      engine_->solver.unphase(var);
      engine_->polarity[static_cast<size_t>(var)] = -1;
    });
  }

  void traceProof(const char* path) override {
    at_boundary(kName, "traceProof", [&] {
      Exclusive mark(busy_);
      Engine& e = *engine_;
      // The library writes proofs only when asked before any clause, and
      // only into one file.
      if (!e.configuring() || e.proof.file != nullptr) throw IllegalSolverState();
      if (path == nullptr) throw FileException(path);
      std::FILE* file = std::fopen(path, "w");
      if (file == nullptr) throw FileException(path);
      e.proof.file = file;  // kept even if the library refuses it: no retry
      e.solver.set("binary", 0);  // DRAT as text
      if (!e.solver.trace_proof(file, path)) throw FileException(path);
    });
  }

  void interrupt() override { engine_->stop.flag.store(true); }
  void clearInterrupt() override { engine_->stop.flag.store(false); }

  E_STATE getValue(int var) override {
    Exclusive mark(busy_);
    check(var);
    Engine& e = *engine_;
    if (!e.satisfied()) return UNKNOWN;
    return e.model_value(var) ? SAT : UNSAT;
  }

  bool isFullModel() override {
    Exclusive mark(busy_);
    return engine_->satisfied();
  }

  iSAT* clone() override {
    return at_boundary(kName, "clone", [&]() -> iSAT* {
      Exclusive mark(busy_);
      Engine& e = *engine_;
      if (!e.ready()) throw IllegalSolverState();
      std::unique_ptr<Engine> copy(new Engine());
      e.solver.copy(copy->solver);
      copy->max_var = e.max_var;
      copy->clauses = e.clauses;
      copy->conflict_budget = e.conflict_budget;
      copy->inconsistent = e.inconsistent;
      copy->polarity = e.polarity;
      for (size_t v = 1; v < copy->polarity.size(); ++v)
        if (copy->polarity[v] >= 0) copy->solver.phase(copy->polarity[v] ? static_cast<int>(v) : -static_cast<int>(v));
      return new Cadical153(copy.release());
    });
  }

  // Options: any option of the library by name; values outside an option's
  // range are clamped by the library.  They can only be set before the
  // first clause.
  void set(const char* key, int value) override { store(key, value); }
  void set(const char* key, double) override {
    option(key);
    throw IllegalSolverState();  // the library's options are integers
  }
  void set(const char* key, bool value) override { store(key, value ? 1 : 0); }
  void set(const char* key, char*) override {
    option(key);
    throw IllegalSolverState();
  }

  void get(const char* key, Parameter& out) override {
    at_boundary(kName, "get", [&] {
      Exclusive mark(busy_);
      option(key);
      const int value = engine_->solver.get(key);
      const ListedOption* o = listed(key);
      if (o != nullptr && o->flag) {
        out.set(value != 0);
      } else {
        out.set(value);
      }
    });
  }

  int getVersion() override { return QUARVEX_ISAT_VERSION; }

 private:
  static void option(const char* key) {
    if (key == nullptr || !CaDiCaL::Solver::is_valid_option(key)) throw ParameterNotFoundException(key);
  }

  void store(const char* key, int value) {
    at_boundary(kName, "set", [&] {
      Exclusive mark(busy_);
      option(key);
      if (!engine_->configuring()) throw IllegalSolverState();
      if (value != 0 && std::strcmp(key, kAbortingOption) == 0) throw IllegalSolverState();
      engine_->solver.set(key, value);
    });
  }

  E_STATE search(const char* operation, const std::vector<int>& assumptions, bool limited) {
    return at_boundary(kName, operation, [&] {
      Exclusive mark(busy_);
      quarvex_plugin::check_literals(kName, "the assumptions", assumptions);
      Engine& e = *engine_;
      if (!e.ready()) throw IllegalSolverState();
      e.raise_max(quarvex_plugin::greatest_variable(assumptions));
      e.last = 0;
      e.model.clear();
      e.failed.clear();
      if (e.stop.flag.load()) return UNKNOWN;
      for (int a : assumptions) e.solver.assume(a);
      if (limited && e.conflict_budget >= 0)
        e.solver.limit("conflicts", static_cast<int>(std::min<long long>(e.conflict_budget, INT_MAX)));
      const int result = e.solver.solve();
      if (result == 10) {
        const int known = e.solver.vars();
        e.model.assign(static_cast<size_t>(known) + 1, 0);
        for (int v = 1; v <= known; ++v) e.model[static_cast<size_t>(v)] = e.solver.val(v) > 0 ? 1 : 0;
      } else if (result == 20) {
        for (int a : assumptions)
          if (e.solver.failed(a) && std::find(e.failed.begin(), e.failed.end(), a) == e.failed.end())
            e.failed.push_back(a);
        if (e.failed.empty()) e.inconsistent = true;
      }
      e.last = result;
      return result == 10 ? SAT : result == 20 ? UNSAT : UNKNOWN;
    });
  }

  void check(int var) const { quarvex_plugin::check_variable(kName, var, static_cast<unsigned>(engine_->max_var)); }

  Engine* engine_;
  std::atomic<bool> busy_{false};
};

}  // namespace

QUARVEX_ISAT_EXPORT const char* name_isat_solver() { return kName; }

QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() {
  try {
    return new Cadical153();
  } catch (...) {
    throw SolverFailure("%s: out of memory creating a solver", kName);
  }
}

QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT* solver) {
  auto* instance = static_cast<Cadical153*>(solver);
  if (instance == nullptr) return;
  if (instance->abandoned()) instance->forget();
  delete instance;
}

QUARVEX_ISAT_EXPORT void configurable_isat_solver(std::vector<QuarvexConfigParameter>& parameters) {
  for (const ListedOption& o : kListed) {
    if (o.flag) {
      parameters.emplace_back(o.name, o.fallback != 0);
    } else {
      parameters.emplace_back(o.name, o.lower, o.upper, o.fallback);
    }
  }
}
