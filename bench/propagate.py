"""Unit propagation benchmark: `propagate` of a large random 3-CNF under a few
assumptions, end to end (bulk add_clauses into the plug-in, propagation in the
plug-in, building the reduced CNF), next to loading the same clauses into a
Glucose41 solver alone, in the same run.

Goal: propagation end to end takes at most 2x the time of the load alone.
"""

import gc
import os
import random
import sys
import time

from quarvex.formulas import CNF
from quarvex.solvers.preprocessors import propagate
from quarvex.solvers.sat import Glucose41

N_CLAUSES = int(os.environ.get("QUARVEX_BENCH_CLAUSES", 1_000_000))
N_VARS = int(N_CLAUSES * 0.3)
REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))
GOAL = 2.0


def timed(fn):
    gc.collect()
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def random_formula(rnd):
    formula = CNF()
    clauses = []
    for _ in range(N_CLAUSES):
        clause = rnd.sample(range(1, N_VARS + 1), 3)
        clauses.append([v if rnd.random() < 0.5 else -v for v in clause])
    formula.add_clauses(clauses)
    return formula


def load_only(formula):
    solver = Glucose41()
    solver.add_clauses(formula.clauses)
    return solver


def main():
    rnd = random.Random(7)
    formula = random_formula(rnd)
    assumptions = [v if rnd.random() < 0.5 else -v for v in rnd.sample(range(1, N_VARS + 1), 5)]
    ours_best = load_best = float("inf")
    result = None
    for _ in range(REPEATS):
        seconds, result = timed(lambda: propagate(formula, assumptions))
        ours_best = min(ours_best, seconds)
        seconds, solver = timed(lambda: load_only(formula))
        del solver
        load_best = min(load_best, seconds)
    kept = len(result.clauses) if isinstance(result, CNF) else result
    ratio = ours_best / load_best
    print("propagate %d clauses, %d vars, %d assumptions: %.3f s; kept %s clauses"
          % (N_CLAUSES, N_VARS, len(assumptions), ours_best, kept))
    print("Glucose41 add_clauses alone: %.3f s" % load_best)
    print("ratio propagate / load: %.2f (goal <= %.1f) %s" % (ratio, GOAL, "ok" if ratio <= GOAL else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
