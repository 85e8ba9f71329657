// The SIGINT guard of the long solver calls.
//
// While a guarded call of the main thread runs inside the plug-in, SIGINT
// goes to a handler that leaves the plug-in by a jump back into the call.
// The jump is allowed only while the call is actually inside the plug-in
// (the armed flag); a SIGINT outside that window is dropped while our
// handler is installed, and answered by the interpreter's own handler
// before and after.
#pragma once

#include <Python.h>

#include <csetjmp>

// True on the process's main thread (kernel thread id == process id). The
// answer is computed once per thread.
bool quarvex_is_main_thread();

// Main thread: clears `buffer`, installs `handler` for SIGINT and returns
// the handler installed before. Other threads: nothing, returns null.
PyOS_sighandler_t set_siginit_solve(PyOS_sighandler_t handler, sigjmp_buf buffer);

// Main thread: installs `previous` again for SIGINT. Other threads: nothing.
void free_sigint_solve(PyOS_sighandler_t previous);
