"""A small experiment folder for the runner's tests: tasks, solver programs, a submit program."""
import time

from quarvex.blackbox import ExecutionConstraints
from quarvex.running import SolverRunner


def wait_for_run_logs(output_folder, runs, seconds):
    """Waits until `runs` output logs in `output_folder` end with the wrapper's end line, and
    returns them; fails with how many did when `seconds` have passed."""
    logs, end = [], time.time() + seconds
    while time.time() < end:
        logs = sorted(output_folder.glob("*.o"))
        if len(logs) == runs and all(log.read_text().endswith("c QUARVEX END \n") for log in logs):
            return logs
        time.sleep(0.1)
    raise AssertionError(f"{len(logs)} of {runs} runs ended within {seconds} s")


def make_program(path, body="exit 0"):
    path.write_text(f"#!/bin/sh\n{body}\n")
    path.chmod(0o755)
    return path


class Experiment:
    """A folder with three tasks, two solver programs and a submit program."""

    def __init__(self, root):
        self.root = root
        self.tasks = []
        for name in ("a.cnf", "b.cnf", "c.cnf"):
            (root / name).write_text("p cnf 1 1\n1 0\n")
            self.tasks.append(str(root / name))
        self.programs = {name: str(make_program(root / f"{name}.sh")) for name in ("alpha", "beta")}
        self.submit = str(make_program(root / "submit.sh"))
        self.scenario = root / "scenario"

    def settings(self, **changes):
        settings = dict(tasks=list(self.tasks), scenario_dir=str(self.scenario), submit_file=self.submit,
                        constraints=ExecutionConstraints(memory=512, wall_time=300), solvers=dict(self.programs),
                        seeds=[1, 2], unbuffer=False, runsolver=False)
        settings.update(changes)
        return settings

    def runner(self, **changes):
        return SolverRunner(**self.settings(**changes))
