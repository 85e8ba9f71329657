import os
import shutil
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


def submit(env, wrapper, out):
    return subprocess.run([SUBMIT, wrapper, "s", "60", "512", "1", out, out.with_suffix(".e"), "scenario",
                           "task", "1", "s"], capture_output=True, text=True, env=env)


@pytest.fixture
def gate(tmp_path):
    """A file the test wrappers wait for; made at the end in any case, so that no job is left waiting."""
    path = tmp_path / "gate"
    yield path
    path.touch()


def snapshot(path):
    if path.is_file():
        return path.read_text()
    return sorted(entry.name for entry in path.iterdir()) if path.is_dir() else None


@pytest.mark.parametrize("target", ["file", "missing", "folder"])
def test_a_done_link_gives_way_to_a_regular_file(tmp_path, target):
    """Neither the submission nor the job writes through a link named done; its target stays as it was."""
    logs = tmp_path / "logs"
    (logs / "output").mkdir(parents=True)
    out, outside = logs / "output" / "0.o", tmp_path / "outside"
    if target == "file":
        outside.write_text(f"{out} 0\nkept\n")  # holds the run's own line: not to be removed there either
    elif target == "folder":
        outside.mkdir()
        (outside / "kept").write_text("kept\n")
    before = snapshot(outside)
    (logs / "done").symlink_to(outside)
    done = submit({**os.environ, "QUARVEX_LOCAL_STATE": str(tmp_path / "state")},
                  make_program(tmp_path / "wrapper"), out)
    assert (done.returncode, done.stderr) == (0, "")
    assert wait_for_lines(logs / "done", 1) == [f"{out} 0"]
    assert not (logs / "done").is_symlink() and (logs / "done").is_file()
    assert snapshot(outside) == before


# An rm that another process races: right after each of the first two removals
# it is used for, a link named done is there again.
RACING_RM = f"""{shutil.which("rm")} "$@" || exit
for count in 1 2; do
  if [ ! -e "$RACE.$count" ]; then : > "$RACE.$count"; ln -s "$OUTSIDE" "$DONE"; break; fi
done"""


@pytest.mark.parametrize("target", ["file", "missing"])
def test_a_done_link_that_appears_meanwhile_is_not_written_through(tmp_path, target):
    """A link that takes the place of done between the job's look at it and its write is not written through."""
    logs, tools = tmp_path / "logs", tmp_path / "tools"
    (logs / "output").mkdir(parents=True)
    tools.mkdir()
    make_program(tools / "rm", RACING_RM)
    out, outside = logs / "output" / "0.o", tmp_path / "outside"
    if target == "file":
        outside.write_text("kept\n")
    done = submit({**os.environ, "QUARVEX_LOCAL_STATE": str(tmp_path / "state"), "RACE": str(tmp_path / "race"),
                   "OUTSIDE": str(outside), "DONE": str(logs / "done"),
                   "PATH": f"{tools}{os.pathsep}{os.environ['PATH']}"},
                  make_program(tmp_path / "wrapper"), out)
    assert (done.returncode, done.stderr) == (0, "")
    assert wait_for_lines(logs / "done", 1) == [f"{out} 0"]
    assert not (logs / "done").is_symlink()
    assert snapshot(outside) == ("kept\n" if target == "file" else None)


@pytest.mark.parametrize("log", ["output", "error"])
@pytest.mark.parametrize("target", ["file", "missing"])
def test_a_log_link_made_while_the_job_waits_is_not_written_through(tmp_path, gate, log, target):
    """A link put at a log name of the run while its job waits for a slot gives way to the run's own log."""
    logs = tmp_path / "logs"
    (logs / "output").mkdir(parents=True)
    env = {**os.environ, "QUARVEX_LOCAL_STATE": str(tmp_path / "state"), "QUARVEX_LOCAL_SLOTS": "1",
           "GATE": str(gate)}
    holder = make_program(tmp_path / "holder", 'echo holds; while [ ! -e "$GATE" ]; do sleep 0.05; done')
    assert submit(env, holder, logs / "output" / "holder.o").returncode == 0
    wait_for_lines(logs / "output" / "holder.o", 1)  # the one slot is taken
    out, outside = logs / "output" / "0.o", tmp_path / "outside"
    assert submit(env, make_program(tmp_path / "wrapper", "echo out; echo err >&2"), out).returncode == 0
    if target == "file":
        outside.write_text("kept\n")
    {"output": out, "error": out.with_suffix(".e")}[log].symlink_to(outside)
    gate.touch()
    wait_for_lines(logs / "done", 2)
    assert snapshot(outside) == ("kept\n" if target == "file" else None)
    for path, text in [(out, "out\n"), (out.with_suffix(".e"), "err\n")]:
        assert not path.is_symlink() and path.read_text() == text


@pytest.mark.parametrize("name", ["0.o", "a b.o", "odd\nname.o"])
def test_submitting_a_run_again_removes_its_earlier_lines(tmp_path, gate, name):
    """Once the submit program is back, the lines of the run's earlier jobs are gone, in place; the lines
    of other runs stay, also that of a run whose log name starts with this one's name and a blank."""
    logs = tmp_path / "logs"
    (logs / "output").mkdir(parents=True)
    out, other = logs / "output" / name, logs / "output" / f"x{name}"
    done_file = logs / "done"
    done_file.write_text(f"{out} 0\n{other} 1\n{out} 3\n{out} 7.o 0\n")
    inode = done_file.stat().st_ino
    wrapper = make_program(tmp_path / "wrapper", 'while [ ! -e "$GATE" ]; do sleep 0.05; done; exit 4')
    done = submit({**os.environ, "QUARVEX_LOCAL_STATE": str(tmp_path / "state"), "GATE": str(gate)},
                  wrapper, out)
    assert (done.returncode, done.stderr) == (0, "")
    kept = f"{other} 1\n{out} 7.o 0\n"
    assert (done_file.read_text(), done_file.stat().st_ino) == (kept, inode)
    gate.touch()
    wait_for_lines(done_file, kept.count("\n") + name.count("\n") + 1)
    assert done_file.read_text() == f"{kept}{out} 4\n"


def test_an_earlier_job_ending_after_the_run_is_submitted_again_adds_no_line(tmp_path, gate):
    """A job still running when its run is submitted again adds no line when it ends. With one slot the
    new job starts only once the earlier one is through, so the new job's line is the last to come."""
    logs = tmp_path / "logs"
    (logs / "output").mkdir(parents=True)
    out, starts = logs / "output" / "0.o", tmp_path / "starts"
    wrapper = make_program(tmp_path / "wrapper", 'echo started >> "$STARTS"\n'
                           '[ "$(wc -l < "$STARTS")" -eq 1 ] || exit 2\n'
                           'while [ ! -e "$GATE" ]; do sleep 0.05; done; exit 1')
    env = {**os.environ, "QUARVEX_LOCAL_STATE": str(tmp_path / "state"), "QUARVEX_LOCAL_SLOTS": "1",
           "STARTS": str(starts), "GATE": str(gate)}
    assert submit(env, wrapper, out).returncode == 0
    wait_for_lines(starts, 1)
    out.unlink()  # what a relaunch with overwrite does before it submits the run again
    assert submit(env, wrapper, out).returncode == 0
    gate.touch()
    assert wait_for_lines(logs / "done", 1) == [f"{out} 2"]
    assert (logs / "done").read_text() == f"{out} 2\n"


def test_a_job_still_waiting_when_its_run_is_submitted_again_never_starts(tmp_path, gate):
    """With one slot taken, a run submitted twice waits twice; only its latest job runs and reports."""
    logs = tmp_path / "logs"
    (logs / "output").mkdir(parents=True)
    starts = tmp_path / "starts"
    wrapper = make_program(tmp_path / "wrapper", 'echo "$1" >> "$STARTS"\n'
                           'while [ ! -e "$GATE" ]; do sleep 0.05; done; exit 5')
    env = {**os.environ, "QUARVEX_LOCAL_STATE": str(tmp_path / "state"), "QUARVEX_LOCAL_SLOTS": "1",
           "STARTS": str(starts), "GATE": str(gate)}

    def submit_run(name, scenario):
        out = logs / "output" / name
        done = subprocess.run([SUBMIT, wrapper, "s", "60", "512", "1", out, out.with_suffix(".e"), scenario,
                               "task", "1", "s"], capture_output=True, text=True, env=env)
        assert (done.returncode, done.stderr) == (0, "")
        return out

    holder = submit_run("0.o", "holder")
    wait_for_lines(starts, 1)  # the one slot is taken
    submit_run("1.o", "first")
    run = submit_run("1.o", "again")
    gate.touch()
    lines = wait_for_lines(logs / "done", 2)
    assert sorted(lines) == sorted([f"{holder} 5", f"{run} 5"])
    end = time.time() + 30  # every job of the test has ended (their command lines name the state folder)
    while subprocess.run(["pgrep", "-f", str(tmp_path / "state")], capture_output=True).returncode == 0:
        assert time.time() < end, "jobs left running"
        time.sleep(0.05)
    assert starts.read_text().splitlines() == ["holder", "again"]
    assert (logs / "done").read_text().count("\n") == 2
    assert not [entry for entry in (tmp_path / "state").iterdir() if entry.name.startswith("run.")]


@pytest.mark.parametrize("selection, kept_tasks", [([], []), (["--task", "1"], [0])])
def test_relaunch_with_overwrite_keeps_no_line_of_the_first_launch(tmp_path, monkeypatch, gate, selection,
                                                                  kept_tasks):
    """While the relaunched runs are still going, done holds only the lines of the runs left as they were."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("PATH", f"{BUILD_BIN}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setenv("QUARVEX_LOCAL_STATE", str(tmp_path / "state"))
    monkeypatch.setenv("GATE", str(gate))
    adaptor = make_program(tmp_path / "adaptor", 'echo "$1" >> "$STARTS"\n'
                           'while [ ! -e "$GATE" ]; do sleep 0.05; done; echo "s SATISFIABLE"')
    for task in ("a.cnf", "b.cnf"):
        Path(task).write_text("p cnf 1 1\n1 0\n")
    runner = SolverRunner(["a.cnf", "b.cnf"], "scenario", str(SUBMIT), ExecutionConstraints(512, 60),
                          solvers={"s": str(adaptor)}, seeds=[0, 1], runsolver=False, unbuffer=False)
    runner.generate_scenario(log=False)
    done_file = Path(runner.logs) / "done"

    def launch(*options, starts):
        monkeypatch.setenv("STARTS", str(tmp_path / starts))
        done = subprocess.run([BUILD_BIN / "quarvex-scenario", "scenario", "launch", *options],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr

    def logs_of(tasks):
        return sorted(str(runner._output_files(i, seed, "s")[0]) for i in tasks for seed in (0, 1))

    gate.touch()
    launch(starts="first")
    first = wait_for_lines(done_file, 4)
    gate.unlink()
    launch("--overwrite", *selection, starts="again")
    kept = sorted(line for line in first if line.rsplit(" ", 1)[0] in logs_of(kept_tasks))
    assert sorted(done_file.read_text().splitlines()) == kept  # the launch's output was read to its end
    wait_for_lines(tmp_path / "again", 4 - 2 * len(kept_tasks))  # every relaunched run has been submitted
    assert sorted(done_file.read_text().splitlines()) == kept
    gate.touch()
    lines = wait_for_lines(done_file, 4)
    assert sorted(line.rsplit(" ", 1)[0] for line in lines) == logs_of([0, 1])
