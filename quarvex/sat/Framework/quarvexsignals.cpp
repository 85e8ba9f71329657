/*
 * Swaps the SIGINT handler around a solver call; what set_siginit_solve returns must be handed to
 * free_sigint_solve.
 */
#include "quarvexsignals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

bool quarvex_is_main_thread() {
    // -1 means not asked yet, so later calls on a thread skip the system call.
    static thread_local int is_main = -1;
    if (is_main < 0) is_main = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid() ? 1 : 0;
    return is_main == 1;
}

PyOS_sighandler_t set_siginit_solve(PyOS_sighandler_t handler, sigjmp_buf buffer) {
    if (!quarvex_is_main_thread()) return nullptr;
    std::memset(buffer, 0, sizeof(sigjmp_buf));
    return PyOS_setsig(SIGINT, handler);
}

void free_sigint_solve(PyOS_sighandler_t previous) {
    if (!quarvex_is_main_thread()) return;
    PyOS_setsig(SIGINT, previous);
}
