/*
 * Puts a temporary SIGINT handler in place on the main thread and decides, from within a signal
 * handler, whether the interrupted code may be abandoned. set_siginit_solve comes first, because
 * it fills the table of runtime code ranges and creates the retry timer that the signal-side
 * functions then use. quarvex_jump_is_safe checks the interrupted address against that table, and
 * quarvex_retry_later starts the timer for another attempt. Afterwards quarvex_cancel_retry stops
 * the timer and free_sigint_solve puts the former handler back.
 */
#include "quarvexsignals.h"

#include <link.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

bool quarvex_is_main_thread() {
    static thread_local int is_main = -1;
    if (is_main < 0) is_main = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid() ? 1 : 0;
    return is_main == 1;
}

namespace {

// Executable segments of the runtime libraries, where a jump is not taken.
struct Range {
    std::uintptr_t begin, end;
};
constexpr int kMaxRanges = 32;
Range runtime_code[kMaxRanges];
int runtime_ranges = 0;

// The one-shot timer that sends SIGINT to the main thread again.
timer_t retry_timer;
bool have_retry_timer = false;
volatile sig_atomic_t retry_armed = 0;

bool is_runtime_library(const char* path) {
    if (path == nullptr) return false;
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    static const char* const names[] = {"libc.so", "ld-linux", "libstdc++.so", "libgcc_s.so", "libpthread.so"};
    for (const char* name : names)
        if (std::strncmp(base, name, std::strlen(name)) == 0) return true;
    return false;
}

int collect_runtime_code(dl_phdr_info* info, size_t, void*) {
    if (!is_runtime_library(info->dlpi_name)) return 0;
    for (int i = 0; i < info->dlpi_phnum && runtime_ranges < kMaxRanges; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        // p_vaddr is relative to where the object was loaded; adding dlpi_addr gives an address
        // that compares with a program counter.
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        runtime_code[runtime_ranges++] = Range{begin, begin + segment.p_memsz};
    }
    return 0;
}

// Once, on the main thread with the interpreter lock held.
void prepare() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    // Walked here and not in the handler, since dl_iterate_phdr takes a loader lock.
    dl_iterate_phdr(collect_runtime_code, nullptr);
    sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGINT;
    // Aims the signal at this thread alone; a process-wide SIGINT could be delivered to another
    // thread.
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    have_retry_timer = timer_create(CLOCK_MONOTONIC, &event, &retry_timer) == 0;
}

const Range* runtime_range_of(std::uintptr_t pc) {
    for (int i = 0; i < runtime_ranges; ++i)
        if (pc >= runtime_code[i].begin && pc < runtime_code[i].end) return &runtime_code[i];
    return nullptr;
}

}  // namespace

bool set_siginit_solve(quarvex_sigint_handler handler, sigjmp_buf buffer, struct sigaction* previous) {
    if (!quarvex_is_main_thread()) return false;
    prepare();
    std::memset(buffer, 0, sizeof(sigjmp_buf));
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESTART: a blocking wait ends with EINTR
    // SIGINT itself still stays blocked while the handler runs, as SA_NODEFER is not set.
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, previous) == 0;
}

void free_sigint_solve(const struct sigaction& previous) { sigaction(SIGINT, &previous, nullptr); }

bool quarvex_jump_is_safe(void* context) {
#if defined(__x86_64__) || defined(__aarch64__)
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    const std::uintptr_t pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    // The kernel leaves a negative errno in this register, before the C library turns it into -1
    // and errno.
    const long result = static_cast<long>(uc->uc_mcontext.gregs[REG_RAX]);
    constexpr std::uintptr_t kSyscallLength = 2;
#else
    const std::uintptr_t pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
    const long result = static_cast<long>(uc->uc_mcontext.regs[0]);
    constexpr std::uintptr_t kSyscallLength = 4;
#endif
    const Range* range = runtime_range_of(pc);
    if (range == nullptr) return true;
    // Inside the runtime only a wait that the signal cut short (the system
    // call returns EINTR to the instruction after it) is left safely: a
    // call that merely completed, like the allocator's mmap, may hold a lock.
    if (result != -EINTR || pc < range->begin + kSyscallLength) return false;
    // The bound just checked keeps this read inside the segment: with begin 0x1000 and a 2-byte
    // instruction, pc 0x1001 was already refused.
    const unsigned char* code = reinterpret_cast<const unsigned char*>(pc - kSyscallLength);
#if defined(__x86_64__)
    return code[0] == 0x0f && code[1] == 0x05;  // syscall
#else
    std::uint32_t instruction;
    std::memcpy(&instruction, code, sizeof instruction);
    return instruction == 0xd4000001u;  // svc #0
#endif
#else
    (void)context;
    return true;
#endif
}

bool quarvex_retry_later() {
    if (!have_retry_timer) return false;
    itimerspec when;
    std::memset(&when, 0, sizeof when);
    when.it_value.tv_nsec = 200 * 1000;  // 0.2 ms
    // Set before the timer starts, so quarvex_cancel_retry cannot miss a running timer.
    retry_armed = 1;
    return timer_settime(retry_timer, 0, &when, nullptr) == 0;
}

void quarvex_cancel_retry() {
    if (!retry_armed) return;
    retry_armed = 0;
    itimerspec never;
    // A zero it_value disarms the timer; after it has fired this changes nothing.
    std::memset(&never, 0, sizeof never);
    timer_settime(retry_timer, 0, &never, nullptr);
}
