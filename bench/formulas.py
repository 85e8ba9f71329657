"""Formula model benchmark: clause intake, DIMACS writing and model checks.

Each figure is printed next to the same work done by the plain-Python code a
user would otherwise write, measured in the same run, as a ratio.
"""

import os
import random
import sys
import tempfile
import time
import tracemalloc

from quarvex.formulas import CNF

N_CLAUSES = int(os.environ.get("QUARVEX_BENCH_CLAUSES", 1_000_000))
N_VARS = 100_000
# Each figure is the best of this many runs, ours and the peer's taking turns,
# so that a burst of load on a shared machine does not decide a ratio.
REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))


def timed(fn, *args):
    start = time.perf_counter()
    result = fn(*args)
    return time.perf_counter() - start, result


def best_pair(ours, plain):
    """Best times (and the last results) of `ours` and `plain`, run in turns."""
    ours_best = plain_best = float("inf")
    for _ in range(REPEATS):
        seconds, ours_result = ours()
        ours_best = min(ours_best, seconds)
        seconds, plain_result = plain()
        plain_best = min(plain_best, seconds)
    return ours_best, ours_result, plain_best, plain_result


def python_add_clauses(clauses):
    stored, max_var = [], 0
    for clause in clauses:
        if not clause:
            raise ValueError("Clause without literals.")
        literals = []
        for lit in clause:
            if not isinstance(lit, int):
                raise ValueError("Unexpected literal %r" % (lit,))
            var = abs(lit)
            if var == 0:
                raise ValueError("Clause cannot contain variable 0.")
            if var > max_var:
                max_var = var
            literals.append(lit)
        stored.append(literals)
    return stored, max_var


def python_write(path, clauses, max_var):
    lines = ["p cnf %d %d" % (max_var, len(clauses))]
    lines.extend(" ".join(map(str, clause)) + " 0" for clause in clauses)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def python_satisfied(clauses, model):
    true_literals = set(model)
    for clause in clauses:
        if not any(lit in true_literals for lit in clause):
            return False
    return True


def row(label, ours, plain, goal):
    ratio = plain / ours if ours else float("inf")
    print("%-26s quarvex %8.3f s   plain Python %8.3f s   speed-up %6.1fx   (goal %s)"
          % (label, ours, plain, ratio, goal))


def peak_of(fn):
    tracemalloc.start()
    fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak


def main():
    rnd = random.Random(12345)
    model = [v if rnd.random() < 0.5 else -v for v in range(1, N_VARS + 1)]
    # Every clause holds one literal of the model, so the check reads all of them.
    clauses = []
    for _ in range(N_CLAUSES):
        clause = [rnd.choice((-1, 1)) * rnd.randint(1, N_VARS) for _ in range(2)]
        clause.append(model[rnd.randint(0, N_VARS - 1)])
        clauses.append(clause)
    print("%d random 3-literal clauses over %d variables (Python %s), best of %d runs"
          % (N_CLAUSES, N_VARS, sys.version.split()[0], REPEATS))

    def ours_add():
        cnf = CNF()
        return timed(cnf.add_clauses, clauses)[0], cnf

    ours_add, cnf, plain_add, (stored, max_var) = best_pair(ours_add, lambda: timed(python_add_clauses, clauses))
    assert cnf.clauses == stored and cnf.max_var() == max_var
    row("add_clauses", ours_add, plain_add, ">= 5x")

    with tempfile.TemporaryDirectory() as folder:
        ours_path = os.path.join(folder, "ours.cnf")
        plain_path = os.path.join(folder, "plain.cnf")

        def fresh(path, fn, *args):
            # Every run writes a new file, as the first one did.
            if os.path.exists(path):
                os.unlink(path)
            return timed(fn, *args)

        ours_write, _, plain_write, _ = best_pair(lambda: fresh(ours_path, cnf.write_dimacs_file, ours_path),
                                                  lambda: fresh(plain_path, python_write, plain_path, stored, max_var))
        with open(ours_path) as a, open(plain_path) as b:
            assert a.read() == b.read()
    row("write_dimacs_file", ours_write, plain_write, ">= 10x")

    ours_check, answer, plain_check, plain_answer = best_pair(lambda: timed(cnf.satisfied, model),
                                                              lambda: timed(python_satisfied, stored, model))
    assert answer is True and plain_answer is True
    row("satisfied (full model)", ours_check, plain_check, "faster")

    del cnf, stored
    build_peak = peak_of(lambda: CNF().add_clauses(clauses))
    copy_peak = peak_of(lambda: [list(clause) for clause in clauses])
    print("%-26s quarvex %8.1f MiB peak   list-of-lists copy %8.1f MiB peak   ratio %.2f   (goal <= 1.5)"
          % ("building from a list", build_peak / 2**20, copy_peak / 2**20, build_peak / copy_peak))


if __name__ == "__main__":
    main()
