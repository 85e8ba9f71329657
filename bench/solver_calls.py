"""Crossing the solver boundary: add_clauses throughput against pycryptosat,
and the cost of the SIGINT guard of a long call.

    make bench        (or: QUARVEX_BUILD=build /usr/bin/python3 bench/solver_calls.py)

Our side runs against the test plug-in Noop, whose operations do nothing, so
what is measured is the conversion of the clauses and the calls into the
plug-in. The peer is Debian's python3-pycryptosat, Solver.add_clauses on the
same clauses (its solver does real work on each clause, so the ratio is an
upper bound of the peer's pure conversion speed).
"""
import os
import random
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(ROOT, "build"))
os.environ["QUARVEX_SOLVERS"] = os.path.join(BUILD, "testing-plugins", "noop")
sys.path.insert(0, os.path.join(BUILD, "python"))

from quarvex.sat import corebridge  # noqa: E402

CLAUSES = 1_000_000
VARIABLES = 100_000
REPEATS = 3


def best_of(function, repeats=REPEATS):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def clause_bench():
    rng = random.Random(7)
    clauses = [[rng.choice((-1, 1)) * rng.randint(1, VARIABLES) for _ in range(3)] for _ in range(CLAUSES)]
    literals = 3 * CLAUSES
    ours = best_of(lambda: corebridge.Noop().add_clauses(clauses))
    print(f"add_clauses, {CLAUSES} clauses of 3 literals")
    print(f"  quarvex Noop       {literals / ours / 1e6:8.1f} M literals/s")
    try:
        import pycryptosat
    except ImportError:
        print("  pycryptosat        not installed (python3-cryptominisat); no ratio")
        return
    def peer():
        solver = pycryptosat.Solver()
        solver.add_clauses(clauses)
    theirs = best_of(peer)
    print(f"  pycryptosat        {literals / theirs / 1e6:8.1f} M literals/s")
    print(f"  ratio quarvex/peer {theirs / ours:8.2f}   (goal >= 1.0)")


def guard_bench():
    solver = corebridge.Noop()
    calls = 200_000

    def many(method):
        def run():
            for _ in range(calls):
                method()
        return run

    solve = best_of(many(solver.solve)) / calls * 1e9
    max_var = best_of(many(solver.max_var)) / calls * 1e9
    print(f"guarded solve() against unguarded max_var(), {calls} calls each")
    print(f"  solve()   {solve:8.0f} ns/call")
    print(f"  max_var() {max_var:8.0f} ns/call")
    print(f"  guard     {solve - max_var:8.0f} ns/call (the SIGINT frame: two handler swaps and the jump context)")
    print(f"  ratio solve/max_var {solve / max_var:6.2f}")


if __name__ == "__main__":
    clause_bench()
    guard_bench()
