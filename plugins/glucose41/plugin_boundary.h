// Helpers shared by the bundled solver plug-ins for the rules of the iSAT
// boundary: only the QuarvexException family may leave an operation, an
// operation that cannot run beside a running search refuses at once, and an
// instance abandoned inside an operation is recognisable at destruction.
#pragma once

#include <atomic>
#include <climits>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "quarvex/sat/FrameworkInterface/isat.h"

namespace quarvex_plugin {

// A failure with its own text.  The text lives in a fixed buffer so that
// reporting an allocation failure cannot itself allocate.
class SolverFailure : public QuarvexException {
 public:
  template <class... Args>
  explicit SolverFailure(const char* format, Args... args) {
    std::snprintf(text_, sizeof(text_), format, args...);
  }
  const char* what() const noexcept override { return text_; }

 private:
  char text_[240];
};

// Runs `body`, letting the exception family through and turning anything
// else into a SolverFailure naming the solver and the operation.
template <class Body>
decltype(auto) at_boundary(const char* solver, const char* operation, Body&& body) {
  try {
    return body();
  } catch (const QuarvexException&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw SolverFailure("%s: out of memory in %s", solver, operation);
  } catch (const std::exception& error) {
    throw SolverFailure("%s: %s failed: %s", solver, operation, error.what());
  } catch (...) {
    throw SolverFailure("%s: %s failed", solver, operation);
  }
}

// Marks an instance as inside an operation for the lifetime of the object.
// A second operation that needs the instance to itself (one running on another
// thread while a search runs) is refused with IllegalSolverState, never waits.
// A mark that is never cleared means the operation was abandoned by a jump.
class Exclusive {
 public:
  explicit Exclusive(std::atomic<bool>& mark) : mark_(mark) {
    bool expected = false;
    if (!mark_.compare_exchange_strong(expected, true, std::memory_order_acquire)) throw IllegalSolverState();
  }
  ~Exclusive() { mark_.store(false, std::memory_order_release); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  std::atomic<bool>& mark_;
};

// Literal checks: 0 and INT_MIN are never literals.
inline void check_literals(const char* solver, const char* what, const std::vector<int>& literals) {
  for (int literal : literals) {
    if (literal == 0) throw SolverFailure("%s: literal 0 in %s", solver, what);
    if (literal == INT_MIN) throw SolverFailure("%s: literal %d out of range in %s", solver, literal, what);
  }
}

inline int greatest_variable(const std::vector<int>& literals) {
  int greatest = 0;
  for (int literal : literals) {
    const int v = literal < 0 ? -literal : literal;
    if (v > greatest) greatest = v;
  }
  return greatest;
}

inline void check_variable(const char* solver, int var, unsigned max_var) {
  if (var < 1 || static_cast<unsigned>(var) > max_var)
    throw SolverFailure("%s: variable %d out of range [1, %u]", solver, var, max_var);
}

}  // namespace quarvex_plugin
