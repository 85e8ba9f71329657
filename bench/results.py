"""Result processing benchmark: the result table of a scenario and the scores of a run table.

1. parse_scenario on a scenario of 1,000 and one of 10,000 tasks (one seed, one
   solver, one run log each). Goal: the time for 10,000 tasks at most 12 times
   the time for 1,000 (the work grows with the number of logs, not faster).
2. num_solved, par_score and get_scores_solvers on a run table of 50,000 rows,
   against the same figures computed with vectorised pandas (groupby) in the
   same run; the results are compared. Goal: at most 2x the pandas time.

Each time is the best of three, ours and the peer's taking turns.
"""

import os
import sys
import tempfile
import time
import warnings

import numpy as np
import pandas as pd

from quarvex.blackbox import ExecutionConstraints
from quarvex.running import ParsingInfo, SolverRunner
from quarvex.running.processor import get_scores_solvers, num_solved, par_score, parse_scenario

REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))
SMALL = int(os.environ.get("QUARVEX_BENCH_TASKS", 1000))
ROWS = int(os.environ.get("QUARVEX_BENCH_RUN_ROWS", 50_000))


def best_of(fn, *args):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = fn(*args)
        best = min(best, time.perf_counter() - start)
    return best, result


def make_scenario(root, tasks):
    os.makedirs(root)
    program = os.path.join(root, "solver")
    with open(program, "w") as out:
        out.write("#!/bin/sh\nexit 0\n")
    os.chmod(program, 0o755)
    paths = []
    for i in range(tasks):
        path = os.path.join(root, "task%05d.cnf" % i)
        with open(path, "w") as out:
            out.write("p cnf 1 1\n1 0\n")
        paths.append(path)
    runner = SolverRunner(tasks=paths, scenario_dir=os.path.join(root, "scenario"), submit_file=program,
                          constraints=ExecutionConstraints(memory=512, wall_time=60), solvers={"solver": program},
                          seeds=[1], unbuffer=False, runsolver=False, working_dir=root)
    runner.generate_scenario(log=False)
    runner._verify_output_folders()
    for i, task in enumerate(paths):
        with open(runner._output_files(i, 1, "solver")[0], "w") as out:
            out.write("c ____QUARVEX_INPUT_FILE____: %s\nc STARTING TIME 1\nc QUARVEX BINARY %s \n"
                      "QUARVEX_STDOUT 4 c solving\nQUARVEX_STDOUT 9 s SATISFIABLE\nQUARVEX_STDOUT 9 v 1 0\n"
                      "c QUARVEX END \n" % (task, program))
    return runner.scenario_dir


def scenario_scaling():
    info = ParsingInfo.from_template(output_format="sat", model_format="competition")
    with tempfile.TemporaryDirectory() as folder:
        small = make_scenario(os.path.join(folder, "small"), SMALL)
        large = make_scenario(os.path.join(folder, "large"), 10 * SMALL)
        small_time, small_table = best_of(parse_scenario, small, info)
        large_time, large_table = best_of(parse_scenario, large, info)
    assert len(small_table) == SMALL and len(large_table) == 10 * SMALL
    ratio = large_time / small_time
    print("parse_scenario: %d tasks %.3f s, %d tasks %.3f s; ratio %.1f (goal <= 12)"
          % (SMALL, small_time, 10 * SMALL, large_time, ratio))
    return ratio <= 12


def run_table(rows):
    rng = np.random.default_rng(7)
    instances = rows // 15
    table = pd.DataFrame({"instance": ["i%d" % k for k in rng.integers(0, instances, rows)],
                          "solver": rng.choice(["glucose", "cadical", "minisat", "kissat", "lingeling"], rows),
                          "seed": rng.integers(1, 4, rows),
                          "cost": rng.integers(0, 50, rows).astype(float),
                          "time_cost": rng.integers(0, 5000, rows).astype(float)})
    unsolved = rng.random(rows) < 0.2
    table.loc[unsolved, "cost"] = np.nan
    table.loc[unsolved, "time_cost"] = np.nan
    table["sat"] = np.where(unsolved, None, "SATISFIABLE")
    return table


def ours(table):
    return (num_solved(table)["sat"], par_score(table, "time_cost", 2, 3000)["par_time_cost"],
            get_scores_solvers(table)["score"])


def grouped(table):
    solved = table.assign(answered=table["sat"].notna())
    shares = solved.groupby(["solver", "instance"], sort=False)["answered"].mean()
    solved_per_solver = shares.groupby(level=0, sort=False).sum()

    time_cost = table["time_cost"]
    penalised = pd.Series(np.where(time_cost.isna() | (time_cost > 3000), 2 * 3000, time_cost), index=table.index)

    with_cost = table.dropna(subset=["cost"])
    best = with_cost["cost"].astype(int).groupby(with_cost["instance"], sort=False).min()
    best_of_run = table["instance"].map(best)
    cost = table["cost"]
    score = np.where(cost == 0, 1.0, np.where(cost.isna(), 0.0, np.where(best_of_run.notna(), best_of_run / cost, 1.0)))
    pairs = table.assign(score=score).groupby(["instance", "solver"], sort=False)["score"].mean()
    per_solver = pairs.groupby(level=1, sort=False).mean()
    return solved_per_solver, penalised, per_solver


def scores_speed():
    table = run_table(ROWS)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours_time = plain_time = float("inf")
        for _ in range(REPEATS):
            start = time.perf_counter()
            mine = ours(table)
            ours_time = min(ours_time, time.perf_counter() - start)
            start = time.perf_counter()
            peer = grouped(table)
            plain_time = min(plain_time, time.perf_counter() - start)
    for got, expected in zip(mine, peer):
        expected = expected.reindex(got.index)
        if not np.allclose(got.to_numpy(dtype=float), expected.to_numpy(dtype=float), rtol=1e-12, atol=0):
            sys.exit("the scores differ from the pandas figures")
    ratio = ours_time / plain_time
    print("num_solved + par_score + get_scores_solvers on %d rows: %.3f s; pandas groupby: %.3f s; ratio %.2f "
          "(goal <= 2)" % (ROWS, ours_time, plain_time, ratio))
    return ratio <= 2


def main():
    results = [scenario_scaling(), scores_speed()]
    print("goals %s" % ("met" if all(results) else "missed"))


if __name__ == "__main__":
    main()
