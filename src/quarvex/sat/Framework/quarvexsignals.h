// The SIGINT guard of the long solver calls.
//
// While a guarded call of the main thread runs inside the plug-in, SIGINT
// goes to a handler that leaves the plug-in by a jump back into the call.
// The jump is allowed only while the call is actually inside the plug-in
// (the armed flag); a SIGINT outside that window is dropped while our
// handler is installed, and answered by the interpreter's own handler
// before and after.
//
// A jump must never leave a C or C++ runtime routine half done: the
// allocator, stdio and the dynamic loader hold process-wide locks inside,
// and abandoning them there hangs the next caller (any thread) for good.
// So the handler jumps only when the interrupted instruction lies outside
// the runtime libraries, or when the thread was waiting in an interrupted
// system call; otherwise it asks for the signal again a moment later
// (a one-shot timer aimed at the main thread) and lets the routine finish.
#pragma once

#include <Python.h>

#include <csetjmp>
#include <csignal>

// True on the process's main thread (kernel thread id == process id). The
// answer is computed once per thread.
bool quarvex_is_main_thread();

// The handler type of the guard (it needs the interrupted context).
using quarvex_sigint_handler = void (*)(int, siginfo_t*, void*);

// Main thread: clears `buffer`, installs `handler` for SIGINT and keeps the
// disposition installed before in `previous`; true when it did so. Other
// threads: nothing, returns false.
bool set_siginit_solve(quarvex_sigint_handler handler, sigjmp_buf buffer, struct sigaction* previous);

// Installs `previous` again for SIGINT (call only after a true answer).
void free_sigint_solve(const struct sigaction& previous);

// Signal handler use (async-signal-safe): true when the thread interrupted
// in `context` may be left by the jump now.
bool quarvex_jump_is_safe(void* context);

// Signal handler use (async-signal-safe): sends SIGINT to the main thread
// again shortly; false when no retry can be arranged.
bool quarvex_retry_later();

// Main thread, after the guarded call: withdraws a retry not yet sent.
void quarvex_cancel_retry();
