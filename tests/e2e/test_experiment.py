"""An experiment on this machine from start to end: scenario, local jobs, run logs, tables, scores.

A scenario is written with SolverRunner, listed and launched through the quarvex-scenario command
line; each run goes through the local submit program (scripts/quarvex-local-submit), the
timestamping wrapper and unbuffer into its output log. The logs are read back with parse_scenario,
turned into a run table, scored and verified against the formulas. The SAT leg runs Debian's cadical
and minisat through their adaptors, the Glucose41 program, a solver that lies about its model and
one that sleeps past the wall-time limit; the MaxSAT leg runs a brute-force solver and one that
reports a cost one below its own.

What this does not show: a cluster job system (the jobs run as local processes), runsolver (runs
are limited by the black box's own limits), and the GGA and SMAC tuning back ends.
"""
import itertools
import os
import subprocess
import sys
import time
from pathlib import Path

import pandas as pd
import pytest

from quarvex.blackbox import ExecutionConstraints
from quarvex.running import ParsingInfo, SolverRunner
from quarvex.running.processor import (get_scores, get_scores_solvers, num_solved, par_score, parse_scenario,
                                       verify, virtual_best_solver)
from experiment_folder import wait_for_run_logs
from readme_blocks import run_readme_blocks
from run_tables import run_table

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.path[0]).parent
SUBMIT = ROOT / "scripts" / "quarvex-local-submit"
ADAPTORS = ROOT / "scripts" / "solvers"
BRUTE_FORCE = Path(__file__).resolve().parent / "programs" / "maxsat-bruteforce"
WALL = 5
SEEDS = [1, 2]

# Each CNF holds the unit clause "1 0", so a model that sets variable 1 false is wrong.
CNFS = {"sat-chain.cnf": ("p cnf 4 4\n1 0\n-1 2 0\n-2 3 4 0\n-3 -4 0\n", "SATISFIABLE"),
        "sat-wide.cnf": ("p cnf 5 3\n1 0\n2 3 -4 0\n-5 -1 2 0\n", "SATISFIABLE"),
        "unsat.cnf": ("p cnf 2 4\n1 0\n-1 2 0\n-2 0\n1 2 0\n", "UNSATISFIABLE")}
WCNFS = {"first.wcnf": "p wcnf 4 7 100\n100 1 2 0\n100 -3 -4 0\n5 -1 0\n4 -2 0\n3 3 0\n2 4 0\n6 1 -3 0\n",
         "second.wcnf": "p wcnf 5 7 100\n100 -1 -2 0\n100 3 5 0\n7 1 0\n7 2 0\n3 -3 0\n4 -5 0\n2 4 0\n"}


def program(path, text):
    path.write_text(text)
    path.chmod(0o755)
    return str(path)


def optimum(text):
    """The least cost of a WCNF text, by trying every assignment."""
    lines = [list(map(int, line.split())) for line in text.splitlines()[1:]]
    variables, top = map(int, text.split()[2:5:2])
    best = None
    for values in itertools.product((False, True), repeat=variables):
        unsatisfied = [w for w, *lits in lines if not any(values[abs(l) - 1] == (l > 0) for l in lits[:-1])]
        if all(w < top for w in unsatisfied):
            best = sum(unsatisfied) if best is None else min(best, sum(unsatisfied))
    return best


@pytest.fixture
def local(tmp_path, monkeypatch):
    """The environment of a user on this machine: the build's programs first on PATH."""
    root = tmp_path.resolve()
    monkeypatch.chdir(root)
    env = {**os.environ, "PATH": f"{BUILD / 'bin'}{os.pathsep}{os.environ['PATH']}",
           "PYTHONPATH": str(BUILD / "python"), "QUARVEX_LOCAL_STATE": str(root / "state"),
           "QUARVEX_LOCAL_SLOTS": "8"}
    monkeypatch.setenv("PATH", env["PATH"])
    return root, env


def scenario_command(env, scenario, *args):
    return subprocess.run([BUILD / "bin" / "quarvex-scenario", str(scenario), *args], capture_output=True,
                          text=True, env=env, timeout=60)


def launch_and_wait(env, runner, root):
    listed = scenario_command(env, runner.scenario_dir, "list")
    assert listed.returncode == 0, listed.stderr
    launched = scenario_command(env, runner.scenario_dir, "launch")
    assert launched.returncode == 0, launched.stderr
    runs = len(runner.tasks) * len(runner.seeds) * len(runner.solvers)
    done, end = Path(runner.logs) / "done", time.time() + 120
    while time.time() < end:
        lines = done.read_text().splitlines() if done.exists() else []
        if len(lines) >= runs:
            return
        time.sleep(0.1)
    pytest.fail(f"only {len(lines)} of {runs} runs ended within 120 s")


def check_log(runner, i, seed, solver):
    log = runner._output_files(i, seed, solver)[0].read_text().splitlines()
    limits = runner.constraints
    assert log[:7] == [f"c ____QUARVEX_INPUT_FILE____: {runner.tasks[i]}", f"c ____QUARVEX_SOLVER____: {solver}",
                       f"c ____QUARVEX_MEM_MB_PER_SLOT____: {limits.memory} M",
                       "c ____QUARVEX_CPU_TIME_SEC____: None", f"c ____QUARVEX_WALL_TIME_SEC____: {WALL}",
                       "c ____QUARVEX_SLOTS____: 1", f"c ____QUARVEX_SEED____: {seed}"]
    assert log[7].startswith("c STARTING TIME ") and log[8] == f"c QUARVEX BINARY {runner.solvers[solver]} "
    assert log[-1] == "c QUARVEX END "
    return log[9:-1]


def test_sat_experiment(local):
    root, env = local
    tasks = []
    for name, (text, _) in CNFS.items():
        (root / name).write_text(text)
        tasks.append(str(root / name))
    solvers = {"cadical": str(ADAPTORS / "cadical"), "minisat": str(ADAPTORS / "minisat"),
               "glucose": str(ADAPTORS / "glucose41"),
               "liar": program(root / "liar", "#!/bin/sh\n"
                               "cadical -q --seed=\"$2\" \"$1\" | awk '/^v /{for (i = 2; i <= NF; i++) "
                               "if ($i == \"1\") $i = \"-1\"; else if ($i == \"-1\") $i = \"1\"} {print}'\n"),
               "sleeper": program(root / "sleeper", "#!/bin/sh\nsleep 60\n")}
    runner = SolverRunner(tasks, str(root / "scenario"), str(SUBMIT), ExecutionConstraints(memory=2048, wall_time=WALL),
                          solvers=solvers, seeds=SEEDS, working_dir=str(root), runsolver=False, unbuffer=True)
    runner.generate_scenario(log=False)
    launch_and_wait(env, runner, root)

    for i, seed, solver in itertools.product(range(len(tasks)), SEEDS, solvers):
        output = check_log(runner, i, seed, solver)
        answers = [line.split(" ", 2)[2] for line in output if line.split(" ", 2)[2].startswith("s ")]
        if solver == "sleeper":
            assert answers == []
        else:
            assert answers == ["s " + list(CNFS.values())[i][1]], output

    info = ParsingInfo.from_template(output_format="sat", model_format="competition")
    result = parse_scenario(runner.scenario_dir, info, trim_path="full", add_logs="full", simplify_index=False)
    table = run_table(result)
    assert len(table) == 30 and {"instance", "seed", "solver", "sat", "model", "logs_path"} <= set(table.columns)
    assert set(table["instance"]) == set(tasks)

    solved = num_solved(table)["sat"]
    assert solved.to_dict() == {"cadical": 3.0, "minisat": 3.0, "glucose": 3.0, "liar": 3.0, "sleeper": 0.0}
    scored = par_score(table, "time_sat", 2, 5000)
    assert (scored.loc[scored["solver"] == "sleeper", "par_time_sat"] == 10000).all()

    verified = verify(table)
    honest = verified["solver"].isin(["cadical", "minisat", "glucose"]) & (verified["sat"] == "SATISFIABLE")
    assert verified["verified"].tolist() == honest.tolist() and honest.sum() == 12

    # Clean-up: one task's logs, then the whole log folder.
    logs = Path(runner.logs)
    cleaned = scenario_command(env, runner.scenario_dir, "clean", "--task", "0")
    assert cleaned.returncode == 0, cleaned.stderr
    for i, seed, solver in itertools.product(range(len(tasks)), SEEDS, solvers):
        for path in runner._output_files(i, seed, solver):
            assert path.exists() == (i != 0), path
    assert scenario_command(env, runner.scenario_dir, "clean").returncode == 0
    assert not logs.exists() and Path(runner.scenario_dir, "settings.json").exists()


def test_maxsat_experiment(local):
    root, env = local
    tasks = []
    for name, text in WCNFS.items():
        (root / name).write_text(text)
        tasks.append(str(root / name))
    solvers = {"brute": str(BRUTE_FORCE),
               "liar": program(root / "liar", f"#!/bin/sh\n\"{BRUTE_FORCE}\" \"$1\" \"$2\" | "
                               "awk '/^o /{$2 = $2 - 1} {print}'\n")}
    runner = SolverRunner(tasks, str(root / "scenario"), str(SUBMIT), ExecutionConstraints(memory=2048, wall_time=WALL),
                          solvers=solvers, seeds=[7], working_dir=str(root), runsolver=False, unbuffer=True)
    runner.generate_scenario(log=False)
    launch_and_wait(env, runner, root)
    for i, solver in itertools.product(range(len(tasks)), solvers):
        check_log(runner, i, 7, solver)

    info = ParsingInfo.from_template(output_format="maxsat", model_format="competition")
    table = run_table(parse_scenario(runner.scenario_dir, info, trim_path="full", add_logs="full",
                                     simplify_index=False))
    optima = {str(root / name): optimum(text) for name, text in WCNFS.items()}
    assert all(value >= 2 for value in optima.values())
    expected_cost = [optima[i] - (s == "liar") for i, s in zip(table["instance"], table["solver"])]
    assert table["cost"].tolist() == expected_cost and set(table["sat"]) == {"OPTIMUM FOUND"}
    verified = verify(table)
    assert verified["verified"].tolist() == (verified["solver"] == "brute").tolist()

    # The same figures computed with pandas groupby.
    with_cost = table.dropna(subset=["cost"])
    best = with_cost.groupby("instance", sort=False).apply(
        lambda runs: runs.sort_values(["cost", "time_cost"], kind="stable").iloc[0])[["cost", "time_cost", "solver"]]
    pd.testing.assert_frame_equal(virtual_best_solver(table), best, check_dtype=False, check_names=False)
    cost = table["cost"]
    ratio = table["instance"].map(best["cost"]) / cost
    run_scores = table.assign(score=ratio.where(cost != 0, 1.0).where(cost.notna(), 0.0))
    pairs = run_scores.groupby(["instance", "solver"], sort=False)["score"].mean().reset_index()
    scores = get_scores(table)
    pd.testing.assert_frame_equal(scores, pairs[["score", "solver", "instance"]], check_dtype=False)
    per_solver = pairs.groupby("solver", sort=False)[["score"]].mean()
    pd.testing.assert_frame_equal(get_scores_solvers(table), per_solver, check_dtype=False, check_names=False)
    assert get_scores_solvers(table).loc["liar", "score"] == 1.0


def test_readme_experiment_scores_per_solver(local):
    """The README's experiment as a reader runs it from the checkout: its scenario script, a
    launch, and its scoring script, on one satisfiable and one unsatisfiable instance."""
    root, env = local
    (root / "scripts").symlink_to(ROOT / "scripts")
    (root / "instances").mkdir()
    for name in ("sat-chain.cnf", "unsat.cnf"):
        (root / "instances" / name).write_text(CNFS[name][0])
    run_readme_blocks("from quarvex.blackbox import ExecutionConstraints\nfrom quarvex.running import SolverRunner")
    launched = scenario_command(env, "exp1", "launch")
    assert launched.returncode == 0, launched.stderr
    wait_for_run_logs(root / "exp1" / "logs" / "output", 12, 120)

    _, (par2,), (checked,) = run_readme_blocks("from quarvex.running import ParsingInfo")
    assert isinstance(par2, pd.Series) and sorted(par2.index) == ["cadical", "glucose", "minisat"]
    assert ((par2 >= 0) & (par2 < 300_000)).all()
    assert len(checked) == 12 and set(checked["sat"]) == {"SATISFIABLE", "UNSATISFIABLE"}
    assert checked["verified"].tolist() == (checked["sat"] == "SATISFIABLE").tolist()
