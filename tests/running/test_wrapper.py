import io
import json
import os
import subprocess
import sys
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
