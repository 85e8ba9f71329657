"""Process-wide SIGINT against guarded solver calls, many times over, in a
child process that is always killed at the end: every Ctrl-C must end the
call (never hang the process), whichever thread the kernel hands it to."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

BUILD = os.environ.get("QUARVEX_BUILD") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
SOLVERS = os.path.join(BUILD, "testing-plugins", "scripted") + ":" + \
    os.path.join(BUILD, "python", "quarvex", "sat", "plugins")
INTERRUPTED = "Interrupted solver with KeyboardInterrupt"

CHILD = """
import os, random, select, signal, sys, threading, time
from quarvex.sat.corebridge import Scripted, Glucose41

solver_kind, sender, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
random.seed(rounds)

def pigeonhole(holes):
    p = lambda i, j: i * holes + j + 1
    clauses = [[p(i, j) for j in range(holes)] for i in range(holes + 1)]
    clauses += [[-p(i, j), -p(k, j)] for j in range(holes) for i in range(holes + 1) for k in range(i + 1, holes + 1)]
    return clauses

HARD = pigeonhole(10)

def make():
    if solver_kind == "glucose":
        s = Glucose41()
        s.add_clauses(HARD)
    else:
        s = Scripted()
        s.set("block", True)
        s.set("answer", 2)  # a call ended by interrupt() answers unknown, as Glucose41 does
    return s

outcomes = {}
for _ in range(rounds):
    s = make()
    if solver_kind == "scripted" and sender in ("helper", "busy_helper"):
        notify_read, notify_write = os.pipe()
        s.set("notify_fd", notify_write)
    started, finished = threading.Event(), threading.Event()
    other = Scripted() if sender == "busy_helper" else None

    def wait_until_inside():
        # A Ctrl-C in the short windows around the plug-in call is dropped, so
        # these senders wait until the call is surely in the plug-in.
        deadline = time.monotonic() + 5
        if solver_kind == "glucose":
            while s.num_conflicts() == 0 and time.monotonic() < deadline:
                time.sleep(0.0002)
        else:
            select.select([notify_read], [], [], 5)
            os.read(notify_read, 64)

    def kill():
        started.wait()
        if sender == "edge":
            time.sleep(random.random() * 0.0003)  # just before, in or just after the call
        else:
            wait_until_inside()
            time.sleep(random.random() * 0.002)
        os.kill(os.getpid(), signal.SIGINT)
        # A Ctrl-C in the windows around the plug-in call is dropped: end the call.
        if sender == "edge" and not finished.wait(2):
            s.interrupt()

    def helper():
        if sender == "outside":
            return
        if other is None:
            return kill()
        # This thread sits in a guarded call of its own while it sends the signal.
        other.set("block", True)
        killer = threading.Thread(target=kill)
        killer.start()
        other.solve()
        killer.join()

    thread = threading.Thread(target=helper)
    thread.start()
    try:
        if sender == "outside":
            print("ready", flush=True)
        started.set()
        if sender == "outside":
            s.set("notify_fd", 1)
        outcome = "returned %r" % (s.solve(),)
    except TypeError as error:
        outcome = str(error)
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    finished.set()
    if other is not None:
        other.interrupt()
    thread.join()
    outcomes[outcome] = outcomes.get(outcome, 0) + 1
    if solver_kind == "scripted" and sender in ("helper", "busy_helper"):
        os.close(notify_read)
        os.close(notify_write)
    del s
print(sorted(outcomes.items()), flush=True)
"""


def child(tmp_path, *args):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD), *map(str, args)], cwd=tmp_path,
                            env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"), QUARVEX_SOLVERS=SOLVERS),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process, timeout=20):
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("the child hung after a SIGINT")
    finally:
        process.kill()
        process.wait()
    assert (process.returncode, err) == (0, "")
    return eval(out.splitlines()[-1])


@pytest.mark.parametrize("solver, sender, rounds", [
    ("scripted", "helper", 150),
    ("glucose", "helper", 150),
    ("scripted", "busy_helper", 100),
    ("glucose", "busy_helper", 100),
])
def test_process_wide_sigint_from_a_thread_always_interrupts(tmp_path, solver, sender, rounds):
    assert finish(child(tmp_path, solver, sender, rounds)) == [(INTERRUPTED, rounds)]


@pytest.mark.parametrize("solver", ["scripted", "glucose"])
def test_sigint_around_the_call_never_hangs(tmp_path, solver):
    # Before the call the interpreter answers; during it the call is
    # interrupted; in the short windows around the plug-in call it is dropped.
    outcomes = dict(finish(child(tmp_path, solver, "edge", 200)))
    assert sum(outcomes.values()) == 200
    assert set(outcomes) <= {INTERRUPTED, "KeyboardInterrupt", "returned None", "returned False"}


def test_sigint_from_outside_the_process(tmp_path):
    rounds = 100
    process = child(tmp_path, "scripted", "outside", rounds)
    try:
        for _ in range(rounds):
            assert process.stdout.readline() == "ready\n"
            assert process.stdout.readline() == "blocking\n"
            process.send_signal(signal.SIGINT)
    except BaseException:
        process.kill()
        process.wait()
        raise
    assert finish(process) == [(INTERRUPTED, rounds)]
