// Holds the interpreter's cycle collector back for a scope. Loops that create
// millions of acyclic objects (clause lists, new expression nodes) would
// otherwise trigger collections that walk the whole, growing structure again
// and again. The state found on entry comes back on exit; cycles that
// callbacks make meanwhile are collected afterwards.
#pragma once

#include <Python.h>

namespace quarvex::native {

class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool was_enabled_;
};

}  // namespace quarvex::native
