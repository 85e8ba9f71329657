"""The single-run wrapper next to a shell pipeline doing the same copying.

Copy: the solver is `cat` of a pre-generated file of 10^6 lines; the wrapper
(quarvex-solver-timestamp, no unbuffer, no runsolver) writes the run log to a
file, timestamping and flushing every line. Peer in the same run:
`cat file | grep --line-buffered '' > file2`, which also writes each line with
a system call of its own. Goal: wrapper time <= 2x the peer's (best of three).

Idle: the scenario's unbuffer program prints one line, closes its standard
output and runs the rest of its command (a solver sleeping 2 s) with output to
/dev/null, so the wrapper sees its output end while the child still runs.
Goal: the wrapper's CPU time <= 5% of the 2 s (a spinning read loop would use
all of them). The CPU time of a wrapper whose solver ends at once is printed
beside it (interpreter start and imports).
"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))

from quarvex.blackbox import ExecutionConstraints  # noqa: E402
from quarvex.running import SolverRunner  # noqa: E402

WRAPPER = os.path.join(BUILD, "bin", "quarvex-solver-timestamp")
LINES = 10 ** 6


def program(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as file:
        file.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def scenario(folder, name, solvers, task, **settings):
    runner = SolverRunner([task], os.path.join(folder, name), program(folder, "submit", "exit 0"),
                          ExecutionConstraints(memory=1024, wall_time=600), solvers=solvers,
                          runsolver=False, **settings)
    runner.generate_scenario(log=False)
    return runner.scenario_dir


def best_of_three(run):
    times = []
    for _ in range(3):
        began = time.perf_counter()
        run()
        times.append(time.perf_counter() - began)
    return min(times)


def wrapper_cpu(scenario_dir, task, solver):
    """CPU seconds (user + system) of one wrapper process and what it waited for."""
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen([WRAPPER, scenario_dir, task, "1", solver], stdout=sink)
        _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    assert child.returncode == 0
    return usage.ru_utime + usage.ru_stime


def main():
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "lines.txt")
        with open(data, "w") as file:
            for i in range(LINES):
                file.write(f"v {i} {-i - 1} {i + 2} 0\n")
        cat = program(folder, "cat", 'exec cat "$1"')
        copy = scenario(folder, "copy", {"cat": cat}, data, unbuffer=False)
        log = os.path.join(folder, "log")
        peer_out = os.path.join(folder, "peer")

        def run_wrapper():
            with open(log, "wb") as out:
                subprocess.run([WRAPPER, copy, data, "1", "cat"], stdout=out, check=True)

        def run_peer():
            subprocess.run(["bash", "-c", 'cat "$1" | grep --line-buffered "" > "$2"', "peer", data, peer_out],
                           check=True)

        wrapper_time = best_of_three(run_wrapper)
        peer_time = best_of_three(run_peer)
        with open(log, "rb") as file:
            copied = sum(1 for line in file if line.startswith(b"QUARVEX_STDOUT "))
        assert copied == LINES, copied
        print(f"copy of {LINES} lines: wrapper {wrapper_time:.3f} s, cat | grep --line-buffered {peer_time:.3f} s, "
              f"ratio {wrapper_time / peer_time:.2f} (goal <= 2.00)")

        quiet = program(folder, "quiet-unbuffer", 'echo "one line"\nexec "$@" >/dev/null')
        sleeper = program(folder, "sleeper", "sleep 2")
        instant = program(folder, "instant", "exit 0")
        idle = scenario(folder, "idle", {"sleeper": sleeper, "instant": instant}, data, unbuffer=quiet)
        idle_cpu = min(wrapper_cpu(idle, data, "sleeper") for _ in range(3))
        start_cpu = min(wrapper_cpu(idle, data, "instant") for _ in range(3))
        print(f"idle child of 2 s: wrapper CPU {idle_cpu:.3f} s = {idle_cpu / 2 * 100:.1f}% of 2 s (goal <= 5%); "
              f"a solver that ends at once: {start_cpu:.3f} s, so the waiting itself: "
              f"{max(idle_cpu - start_cpu, 0) / 2 * 100:.1f}% of 2 s")


if __name__ == "__main__":
    main()
