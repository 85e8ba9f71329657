import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from experiment_folder import make_program
from quarvex.blackbox import ExecutionConstraints
from quarvex.running import SolverRunner

ROOT = Path(__file__).resolve().parents[2]
SUBMIT = ROOT / "scripts" / "quarvex-local-submit"
BUILD_BIN = Path(sys.path[0]).parent / "bin"


def wait_for_lines(path, count, deadline=30):
    end = time.time() + deadline
    while time.time() < end:
        if path.exists() and len(path.read_text().splitlines()) >= count:
            return path.read_text().splitlines()
        time.sleep(0.05)
    raise AssertionError(f"{path} did not reach {count} lines")


@pytest.mark.parametrize("count", [0, 10, 12])
def test_argument_count(tmp_path, count):
    done = subprocess.run([SUBMIT, *["x"] * count], capture_output=True, text=True,
                          env={**os.environ, "QUARVEX_LOCAL_STATE": str(tmp_path / "state")})
    assert done.returncode == 2 and "11 arguments" in done.stderr
    assert not (tmp_path / "state").exists()


def test_jobs_detach_share_slots_and_report(tmp_path):
    state = tmp_path / "deep" / "state"
    wrapper = make_program(tmp_path / "wrapper", 'echo "start $(date +%s.%N)" >> "$RECORD"\n'
                           'printf "%s|" "$@"; cat; echo "to stderr" >&2; sleep 0.3\n'
                           'echo "end $(date +%s.%N)" >> "$RECORD"; exit 3')
    env = {**os.environ, "QUARVEX_LOCAL_STATE": str(state), "QUARVEX_LOCAL_SLOTS": "1",
           "RECORD": str(tmp_path / "record")}
    tricky = 'a b "$(touch pwned)" * $HOME'
    logs = tmp_path / "logs"
    (logs / "output").mkdir(parents=True)
    (logs / "error").mkdir()
    began = time.time()
    for run in range(3):
        done = subprocess.run([SUBMIT, wrapper, "solver", "300.0", "512", "1", logs / "output" / f"{run}.o",
                               logs / "error" / f"{run}.e", "scenario", tricky, str(run), "solver"],
                              capture_output=True, text=True, env=env, stdin=subprocess.PIPE)
        assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert time.time() - began < 0.9  # none waited for its job
    finished = wait_for_lines(logs / "done", 3)
    assert sorted(finished) == [f"{logs / 'output' / f'{run}.o'} 3" for run in range(3)]
    for run in range(3):
        assert (logs / "output" / f"{run}.o").read_text() == f"scenario|{tricky}|{run}|solver|"
        assert (logs / "error" / f"{run}.e").read_text() == "to stderr\n"
    assert not (tmp_path / "pwned").exists()
    events = sorted((float(t), kind) for kind, t in (line.split() for line in (tmp_path / "record").read_text().splitlines()))
    assert [kind for _, kind in events] == ["start", "end"] * 3  # one slot: never two at once


@pytest.mark.parametrize("first, second", [("one", "two"), ("odd\nname/", "two"), ("nested/logs", "nested")])
def test_each_experiment_lists_its_own_ended_runs(tmp_path, first, second):
    """The done lines of two experiments sharing the machine's slots go to their own log folders."""
    env = {**os.environ, "QUARVEX_LOCAL_STATE": str(tmp_path / "state"), "QUARVEX_LOCAL_SLOTS": "2"}
    wrapper = make_program(tmp_path / "wrapper", "exit 0")
    expected = {}
    for logs, runs in [(tmp_path / first, 2), (tmp_path / second, 1)]:
        (logs / "output").mkdir(parents=True, exist_ok=True)
        for run in range(runs):
            out = logs / "output" / f"{run}.o"
            done = subprocess.run([SUBMIT, wrapper, "s", "60", "512", "1", out, logs / f"{run}.e", "scenario",
                                   "task", "1", "s"], capture_output=True, text=True, env=env)
            assert done.returncode == 0, done.stderr
            expected.setdefault(logs / "done", []).extend(f"{out} 0".split("\n"))  # a name may hold a line feed
    for done_file, lines in expected.items():
        assert sorted(wait_for_lines(done_file, len(lines))) == sorted(lines)
    assert not (tmp_path / "state" / "done").exists()


def test_launch_through_the_local_submit_program(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("PATH", f"{BUILD_BIN}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setenv("QUARVEX_LOCAL_STATE", str(tmp_path / "state"))
    Path("sat.cnf").write_text("p cnf 3 2\n1 -2 0\n2 3 0\n")
    Path("unsat.cnf").write_text("p cnf 1 2\n1 0\n-1 0\n")
    solvers = {name: str(ROOT / "scripts" / "solvers" / name) for name in ("cadical", "minisat", "glucose41")}
    runner = SolverRunner(["sat.cnf", "unsat.cnf"], "scenario", str(SUBMIT), ExecutionConstraints(512, 60),
                          solvers=solvers, seeds=[0, -3], runsolver=False, unbuffer=False)
    runner.generate_scenario(log=False)
    done = subprocess.run([BUILD_BIN / "quarvex-scenario", "scenario", "launch"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    wait_for_lines(Path(runner.logs) / "done", 12)
    assert not (tmp_path / "state" / "done").exists()
    for i, answer in enumerate(["s SATISFIABLE", "s UNSATISFIABLE"]):
        for seed in (0, -3):
            for solver in solvers:
                log = runner._output_files(i, seed, solver)[0].read_text().splitlines()
                assert log[-1] == "c QUARVEX END "
                assert any(line.endswith(answer) for line in log), log
