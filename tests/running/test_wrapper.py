import ctypes
import io
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from experiment_folder import make_program
from quarvex.blackbox import ExecutionConstraints
from quarvex.running import runner as runner_module

BUILD_BIN = Path(sys.path[0]).parent / "bin"


def header(task, solver, seed, memory=512, cpu="None", wall=300, slots=1):
    return (f"c ____QUARVEX_INPUT_FILE____: {task}\nc ____QUARVEX_SOLVER____: {solver}\n"
            f"c ____QUARVEX_MEM_MB_PER_SLOT____: {memory} M\nc ____QUARVEX_CPU_TIME_SEC____: {cpu}\n"
            f"c ____QUARVEX_WALL_TIME_SEC____: {wall}\nc ____QUARVEX_SLOTS____: {slots}\n"
            f"c ____QUARVEX_SEED____: {seed}\n").encode()


@pytest.fixture
def scenario(exp):
    def make(solver_body, **changes):
        make_program(exp.root / "alpha.sh", solver_body)
        runner = exp.runner(**changes)
        runner.generate_scenario(log=False)
        return exp.scenario
    return make


class Clock:
    """time.time replaced by a scripted sequence; the last value repeats."""

    def __init__(self, *values):
        self.values = list(values)

    def __call__(self):
        return self.values.pop(0) if len(self.values) > 1 else self.values[0]


@pytest.mark.parametrize("body, stamped, lines", [
    ("printf 'one\\n\\ntwo'", True,
     b"QUARVEX_STDOUT 0 one\nQUARVEX_STDOUT 123 \nQUARVEX_STDOUT -999500 two"),
    ("printf 'one\\n\\ntwo'", False, b"one\n\ntwo"),
    ("printf 'c ____QUARVEX_SOLVER____: x\\n'", False, b"c ____QUARVEX_SOLVER____: x\n"),
    ("exit 3", True, b""),
    pytest.param("head -c 150000 /dev/zero | tr '\\0' a; printf '\\nend'", False, b"a" * 150000 + b"\nend",
                 id="line-longer-than-a-read"),
])
def test_run_log_bytes(exp, scenario, monkeypatch, capsysbinary, body, stamped, lines):
    folder = scenario(body)
    clock = Clock(1000.0009, 1000.0001, 1000.1239, 0.5)
    monkeypatch.setattr(time, "time", clock)
    relative = ".//x/../a.cnf"
    (exp.root / "x").mkdir()
    runner_module._run_params(folder, relative, 7, "alpha", stamped)
    log = capsysbinary.readouterr().out
    program = exp.programs["alpha"]
    assert log == (header("x/../a.cnf", "alpha", 7) + b"c STARTING TIME 1000000\n" +
                   f"c QUARVEX BINARY {program} \n".encode() + lines + b"c QUARVEX END \n")


def test_run_hands_the_black_box_its_settings(exp, scenario, monkeypatch, capsysbinary):
    seen = []
    real = runner_module.SystemBlackBox

    class Recording(real):
        def __init__(self, args, **options):
            seen.append((args, options))
            super().__init__(args, unbuffer=None, runsolver=None)

        def _get_subprocess(self, **options):
            seen.append(options)
            child, command = super()._get_subprocess(**options)
            child.stdout = Reader(child.stdout.detach())  # read through its own readline
            return child, command

    class Reader(io.BufferedReader):
        pass

    monkeypatch.setattr(runner_module, "SystemBlackBox", Recording)
    monkeypatch.setattr(runner_module, "get_program", lambda name, path=None: f"/found/{name}")
    limits = ExecutionConstraints(64, 5, 2.5)
    folder = scenario("echo hi", unbuffer=True, runsolver="", constraints=limits)
    runner_module._run_params(str(folder), "a.cnf", -4, "alpha", 0)
    (args, box_options), run_options = seen
    assert args == [exp.programs["alpha"], real.Instance, real.Seed]
    assert box_options == {"unbuffer": "/found/unbuffer", "runsolver": None}
    assert run_options["instance"] == exp.tasks[0] and run_options["seed"] == -4
    assert run_options["constraints"] == limits and run_options["text"] is False
    assert run_options["stderr"] is runner_module.BlackBoxRedirection.Process
    log = capsysbinary.readouterr().out
    assert log.startswith(header("a.cnf", "alpha", -4, 64, 2.5, 5)) and log.endswith(b" \nhi\nc QUARVEX END \n")


def test_run_refuses_before_writing(exp, scenario, capsysbinary):
    with pytest.raises(ValueError) as raised:
        runner_module._run_params(exp.root, "a.cnf", 1, "alpha", True)
    assert str(raised.value) == "Expected path to scenario folder"
    folder = scenario("echo hi")
    with pytest.raises(KeyError):
        runner_module._run_params(folder, "a.cnf", 1, "gamma", True)
    os.unlink(exp.tasks[2])
    with pytest.raises(AssertionError):
        runner_module._run_params(folder, "a.cnf", 1, "alpha", True)
    assert capsysbinary.readouterr().out == b""


def wrapper(*args, **options):
    return subprocess.run([str(BUILD_BIN / "quarvex-solver-timestamp"), *map(str, args)],
                          capture_output=True, **options)


@pytest.mark.parametrize("body", [
    "echo started; sleep 60 & sleep 60",
    "(sleep 60; echo late) & echo started",  # the solver ends, what it left behind holds the output
])
def test_wall_time_kill_still_gives_a_complete_log(exp, scenario, body):
    folder = scenario(body, constraints=ExecutionConstraints(64, 1))
    began = time.time()
    done = wrapper(folder, "a.cnf", 1, "alpha", timeout=30)
    assert time.time() - began < 15
    lines = done.stdout.decode().splitlines()
    assert done.returncode == 0 and lines[9].endswith(" started") and lines[-1] == "c QUARVEX END "
    assert len(lines) == 11


def test_child_that_closes_its_output_is_waited_for(exp, scenario):
    folder = scenario("echo early; exec >&-; sleep 1")
    began = time.time()
    done = wrapper(folder, "a.cnf", 1, "alpha", timeout=30)
    assert time.time() - began >= 1
    assert done.stdout.decode().splitlines()[-2:][1] == "c QUARVEX END "


@pytest.mark.parametrize("args, message", [
    ((), "error: the following arguments are required: scenario, path, seed, solver\n"),
    (("s", "t", "x", "alpha"), "error: argument seed: invalid int value: 'x'\n"),
    (("s", "t", "1", "alpha", "extra"), "error: unrecognized arguments: extra\n"),
])
def test_wrapper_command_line_errors(args, message):
    done = wrapper(*args, text=True)
    assert done.returncode == 2
    assert done.stderr == message
    assert done.stdout.startswith("usage: quarvex-solver-timestamp") and "Quarvex solver wrapper" in done.stdout
    assert "Seed of the execution run" in done.stdout


def test_no_timestamp_program_and_help():
    done = subprocess.run([str(BUILD_BIN / "quarvex-solver-no-timestamp"), "--help"], capture_output=True,
                          text=True)
    assert done.returncode == 0 and "Path to the scenario" in done.stdout and done.stderr == ""


PIECE = 1 << 20  # the most bytes of solver output that one log line carries


def recorded(pid_file):
    return [int(word) for word in pid_file.read_text().split() if word.isdigit()] if pid_file.exists() else []


def alive(pid_file):
    pids = recorded(pid_file)
    assert pids
    return [pid for pid in pids if os.path.exists(f"/proc/{pid}")]


@pytest.fixture
def pid_file(exp):
    """The file where a solver notes the processes it detaches; any of them still alive is killed at the end."""
    path = exp.root / "pids"
    yield path
    for pid in recorded(path):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


OWN_GROUP = "import os, sys; os.setpgid(0, 0); os.execvp(sys.argv[1], sys.argv[1:])"
HOLDS_OUTPUT = "sleep 30 & echo $! >> {pids}; echo $$ >> {pids}; echo ready >> {pids}; wait; echo late"
BUSY = "exec >/dev/null; echo $$ >> {pids}; echo ready >> {pids}; while :; do :; done"


@pytest.mark.parametrize("detach", ["setsid", f"{sys.executable} -c '{OWN_GROUP}'"], ids=["session", "group"])
@pytest.mark.parametrize("work", [HOLDS_OUTPUT, BUSY], ids=["holds-output", "busy"])
@pytest.mark.parametrize("unbuffer", [False, True], ids=["direct", "unbuffer"])
def test_nothing_the_solver_detaches_outlives_the_run(exp, scenario, pid_file, detach, work, unbuffer):
    # Through unbuffer the detached processes hold the terminal that unbuffer
    # copies from: the run still ends with the solver.
    command = work.format(pids=pid_file)
    folder = scenario(f"{detach} sh -c '{command}' 2>/dev/null &\n"
                      f"until grep -q ready {pid_file} 2>/dev/null; do sleep 0.05; done\necho started",
                      unbuffer=unbuffer)
    done = wrapper(folder, "a.cnf", 1, "alpha", timeout=120)
    lines = done.stdout.decode().splitlines()
    assert done.returncode == 0 and lines[9].startswith("QUARVEX_STDOUT ") and lines[9].endswith(" started")
    assert lines[10:] == ["c QUARVEX END "]
    assert alive(pid_file) == []


def test_wall_time_and_grace_end_a_child_that_runs_on(exp, scenario, pid_file, monkeypatch, capsysbinary):
    # A black box without its own time limit: the wrapper ends the run itself.
    class Unlimited(runner_module.SystemBlackBox):
        def _get_subprocess(self, **options):
            script = f"sleep 30 & echo $! > {pid_file}; echo started; wait; echo late"
            return subprocess.Popen(["sh", "-c", script], stdout=subprocess.PIPE), None

    monkeypatch.setattr(runner_module, "SystemBlackBox", Unlimited)
    folder = scenario("exit 0", constraints=ExecutionConstraints(64, 1))
    runner_module._run_params(folder, "a.cnf", 1, "alpha", False)
    assert capsysbinary.readouterr().out.endswith(b" \nstarted\nc QUARVEX END \n")
    assert alive(pid_file) == []
    subreaper = ctypes.c_int(-1)
    ctypes.CDLL(None).prctl(37, ctypes.byref(subreaper))  # the calling process is no subreaper afterwards
    assert subreaper.value == 0


def pieces(*texts):
    return [text.encode() if isinstance(text, str) else text for text in texts]


@pytest.mark.parametrize("output, expected", [
    pytest.param(b"a" * PIECE + b"\nb", pieces(b"a" * PIECE + b"\n", "b"), id="a-full-piece-stays-whole"),
    pytest.param(b"a" * PIECE, pieces(b"a" * PIECE), id="last-line-of-a-full-piece"),
    pytest.param(b"a" * (PIECE + 1) + b"\n", pieces(b"a" * PIECE + b"\n", "a\n"), id="one-byte-more"),
    pytest.param(b"a" * (2 * PIECE + 3), pieces(b"a" * PIECE + b"\n", b"a" * PIECE + b"\n", "aaa"),
                 id="three-pieces-last-without-line-feed"),
    pytest.param(b"a" * (PIECE - 1) + "\u00e9z\nnext".encode(), pieces(b"a" * (PIECE - 1) + b"\n", "\u00e9z\n", "next"),
                 id="two-byte-character-kept-whole"),
    pytest.param(b"a" * (PIECE - 2) + "\u20ac\n".encode(), pieces(b"a" * (PIECE - 2) + b"\n", "\u20ac\n"),
                 id="three-byte-character-kept-whole"),
    pytest.param(b"a" * (PIECE - 1) + "\U0001d11e\n".encode(), pieces(b"a" * (PIECE - 1) + b"\n", "\U0001d11e\n"),
                 id="four-byte-character-kept-whole"),
    pytest.param(b"a" * (PIECE - 4) + b"\x80" * 8 + b"\n", pieces(b"a" * (PIECE - 4) + b"\x80" * 4 + b"\n", b"\x80" * 4 + b"\n"),
                 id="bytes-that-are-no-character-cut-at-the-limit"),
])
@pytest.mark.parametrize("stamped, through_reader", [(True, False), (False, False), (True, True)],
                         ids=["stamped", "plain", "stamped-script-reader"])
def test_long_lines_pass_in_pieces(exp, scenario, monkeypatch, capsysbinary, output, expected, stamped,
                                   through_reader):
    (exp.root / "payload").write_bytes(output)
    folder = scenario(f"cat {exp.root / 'payload'}")
    if through_reader:
        class Reader(io.BufferedReader):
            pass

        class Reading(runner_module.SystemBlackBox):
            def _get_subprocess(self, **options):
                child, command = super()._get_subprocess(**options)
                child.stdout = Reader(child.stdout.detach())
                return child, command

        monkeypatch.setattr(runner_module, "SystemBlackBox", Reading)
    monkeypatch.setattr(time, "time", lambda: 1000.0)
    runner_module._run_params(folder, "a.cnf", 3, "alpha", stamped)
    log = capsysbinary.readouterr().out
    prefix = b"QUARVEX_STDOUT 0 " if stamped else b""
    lines = b"".join(prefix + piece for piece in expected)
    assert log == (header("a.cnf", "alpha", 3) + b"c STARTING TIME 1000000\n" +
                   f"c QUARVEX BINARY {exp.programs['alpha']} \n".encode() + lines + b"c QUARVEX END \n")


# Starts a program from this small process and reports its exit status and
# peak memory on standard error (a child's peak counts the memory of the
# process it was started from, so it is not started from the test itself).
PEAK_OF_CHILD = ("import os, subprocess, sys; child = subprocess.Popen(sys.argv[1:]); "
                 "_, status, usage = os.wait4(child.pid, 0); child.returncode = os.waitstatus_to_exitcode(status); "
                 "print(child.returncode, usage.ru_maxrss, file=sys.stderr)")


def test_output_without_line_feeds_keeps_the_wrapper_small(exp, scenario):
    size = 300 * PIECE + 5
    folder = scenario(f"head -c {size} /dev/zero | tr '\\0' a")
    measure = subprocess.Popen([sys.executable, "-c", PEAK_OF_CHILD, str(BUILD_BIN / "quarvex-solver-timestamp"),
                                str(folder), "a.cnf", "1", "alpha"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = []
    for line in measure.stdout:
        if line.startswith(b"QUARVEX_STDOUT "):
            text = line.split(b" ", 2)[2]
            lines.append((len(text), text.strip(b"a")))
    status, peak = map(int, measure.communicate(timeout=120)[1].split()[-2:])
    assert status == 0
    assert peak < 100 * 1024  # kilobytes: well below the 300 MB printed
    assert lines == [(PIECE + 1, b"\n")] * 300 + [(5 + len(b"c QUARVEX END \n"), b"c QUARVEX END \n")]



# A solver that detaches a process into a session of its own, notes that
# process, its own and the timeout above it, says "started" and waits.
DETACHES_AND_WAITS = ("setsid sh -c 'echo $$ detached >> {pids}; exec sleep 60' 2>/dev/null &\n"
                      "until grep -q detached {pids} 2>/dev/null; do sleep 0.05; done\n"
                      "echo $$ $PPID ready >> {pids}\necho started\n")


def ignoring_hangups():
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


@pytest.mark.parametrize("sent, ignored, ends_by", [
    ([signal.SIGTERM], False, signal.SIGTERM),
    ([signal.SIGHUP], False, signal.SIGHUP),
    ([signal.SIGHUP, signal.SIGTERM], True, signal.SIGTERM),  # a wrapper started to ignore hangups goes on
], ids=["term", "hup", "hup-ignored"])
@pytest.mark.parametrize("unbuffer", [False, True], ids=["direct", "unbuffer"])
def test_signal_from_outside_ends_the_run(exp, scenario, pid_file, sent, ignored, ends_by, unbuffer):
    folder = scenario(DETACHES_AND_WAITS.format(pids=pid_file) + "sleep 60\necho late", unbuffer=unbuffer)
    run = subprocess.Popen([str(BUILD_BIN / "quarvex-solver-timestamp"), str(folder), "a.cnf", "1", "alpha"],
                           stdout=subprocess.PIPE, preexec_fn=ignoring_hangups if ignored else None)
    log = []
    for line in run.stdout:
        log.append(line)
        if line.rstrip().endswith(b" started"):
            break
    for number in sent:
        run.send_signal(number)
    log += run.stdout.readlines()
    assert run.wait(timeout=60) == -ends_by
    assert log[-1] == b"c QUARVEX END \n" and not any(b"late" in line for line in log)
    assert alive(pid_file) == []


# The wrapper called as a script's function, with a black box that gets
# SIGTERM while it starts the solver (once the solver has noted its processes).
STARTS_THEN_SIGNALLED = textwrap.dedent("""
    import os, signal, sys, time
    from pathlib import Path
    from quarvex.running import runner
    pids = Path(sys.argv[1])

    class StartsThenSignalled(runner.SystemBlackBox):
        def _get_subprocess(self, **options):
            started = super()._get_subprocess(**options)
            while "ready" not in (pids.read_text() if pids.exists() else ""):
                time.sleep(0.05)
            os.kill(os.getpid(), signal.SIGTERM)
            return started

    runner.SystemBlackBox = StartsThenSignalled
    runner._run_params(sys.argv[2], "a.cnf", 1, "alpha", False)
""")


def test_signal_while_the_solver_starts(exp, scenario, pid_file):
    folder = scenario(DETACHES_AND_WAITS.format(pids=pid_file) + "sleep 60\necho late")
    done = subprocess.run([sys.executable, "-c", STARTS_THEN_SIGNALLED, str(pid_file), str(folder)],
                          capture_output=True, timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == -signal.SIGTERM, done.stderr
    assert f"c QUARVEX BINARY {exp.programs['alpha']} \n".encode() in done.stdout
    assert done.stdout.endswith(b"\nc QUARVEX END \n") and b"late" not in done.stdout
    assert alive(pid_file) == []


@pytest.fixture
def noted_terms():
    """SIGTERM handled by the calling script: the signals it got."""
    noted = []
    previous = signal.signal(signal.SIGTERM, lambda number, frame: noted.append(number))
    yield noted
    signal.signal(signal.SIGTERM, previous)


def test_signal_is_handed_to_the_calling_scripts_handler(exp, scenario, pid_file, noted_terms, capsysbinary):
    folder = scenario(DETACHES_AND_WAITS.format(pids=pid_file) + f"kill -TERM {os.getpid()}\nsleep 60\necho late")
    assert runner_module._run_params(folder, "a.cnf", 1, "alpha", False) is None
    assert capsysbinary.readouterr().out.endswith(b" \nstarted\nc QUARVEX END \n")
    assert noted_terms == [signal.SIGTERM] and alive(pid_file) == []
    signal.raise_signal(signal.SIGTERM)  # the script's handling is back in place
    assert noted_terms == [signal.SIGTERM] * 2
