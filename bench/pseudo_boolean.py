"""Pseudo-Boolean encodings: sizes against the textbook sizes, and the cost
of a small call through pypblib.pblib against the engine called from C++."""
import gc
import math
import os
import random
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))
from pypblib import pblib  # noqa: E402

LIMIT = 5 * 10 ** 7
FIRST_FREE = 61  # the small constraints use variables 1..60


def batcher_sort(n):
    """Comparators of Batcher's odd-even merge sort on n wires (n p (p - 1) / 4 + n - 1)."""
    if n < 2:
        return 0
    p = math.ceil(math.log2(n))
    return n * p * (p - 1) // 4 + n - 1


def batcher_merge(n):
    """Comparators of an odd-even merge of two sorted halves of n wires in total."""
    if n < 2:
        return 0
    p = math.ceil(math.log2(n))
    return n * (p - 1) // 2 + 1


def radix_levels(weights, bound):
    levels = max(1, bound.bit_length())
    offset = (1 << levels) - (bound + 1)
    carries, out = 0, []
    for i in range(levels):
        bucket = sum(1 for w in weights if (w >> i) & 1) + ((offset >> i) & 1)
        out.append((bucket, carries))
        carries = (bucket + carries) // 2
    return out


def textbook(name, weights, bound):
    n = len(weights)
    if name == "bdd":
        return 2 * n * (bound + 1)
    if name == "swc":
        return n * (2 * bound + 1)
    if name == "sortingnetworks":
        return 3 * sum(batcher_sort(b + c) for b, c in radix_levels(weights, bound))
    if name == "binarymerge":
        return 3 * sum(batcher_sort(b) + batcher_merge(b + c) for b, c in radix_levels(weights, bound))
    if name == "adder":
        bits = sum(bin(w).count("1") for w in weights)
        width = sum(weights).bit_length()
        return 14 * bits + width * width
    if name == "best":
        return min(textbook(other, weights, bound) for other in ("bdd", "binarymerge"))
    if name == "card":
        block = 1 << math.ceil(math.log2(bound + 1))
        blocks = math.ceil(n / block)
        return 3 * (blocks * batcher_sort(block) + (blocks - 1) * batcher_merge(2 * block))
    raise KeyError(name)


def encode(weights, comparator, bound, setter, selector):
    config = pblib.PBConfig()
    getattr(config, setter)(selector)
    lits = list(range(1, len(weights) + 1))
    constraint = pblib.PBConstraint([pblib.WeightedLit(l, w) for l, w in zip(lits, weights)], comparator, bound)
    db = pblib.VectorClauseDatabase(config)
    aux = pblib.AuxVarManager(len(lits) + 1)
    start = time.perf_counter()
    pblib.Pb2cnf(config).encode(constraint, db, aux)
    return len(db.get_clauses()), aux.get_biggest_returned_auxvar() - len(lits), time.perf_counter() - start


def sizes():
    big = list(range(1, 1001))
    small = list(range(1, 101))
    runs = [
        ("sortingnetworks", big, "set_PB_Encoder", pblib.PB_SORTINGNETWORKS),
        ("adder", big, "set_PB_Encoder", pblib.PB_ADDER),
        ("binarymerge", big, "set_PB_Encoder", pblib.PB_BINARY_MERGE),
        ("best", big, "set_PB_Encoder", pblib.PB_BEST),
        ("bdd", small, "set_PB_Encoder", pblib.PB_BDD),
        ("swc", small, "set_PB_Encoder", pblib.PB_SWC),
        ("card", [1] * 10000, "set_AMK_Encoder", pblib.AMK_CARD),
        ("bdd", [1] * 10000, "set_AMK_Encoder", pblib.AMK_BDD),
    ]
    print("%-16s %7s %9s %12s %12s %7s %9s" % ("encoding", "n", "bound", "clauses", "textbook", "ratio", "seconds"))
    for name, weights, setter, selector in runs:
        bound = 10 if setter == "set_AMK_Encoder" else sum(weights) // 2
        book = textbook("bdd" if setter == "set_AMK_Encoder" and name == "bdd" else name, weights, bound)
        if book > LIMIT:
            print("%-16s %7d %9d %12s %12d %7s   skipped (textbook size above %d)"
                  % (name, len(weights), bound, "-", book, "-", LIMIT))
            continue
        clauses, _, seconds = encode(weights, pblib.LEQ, bound, setter, selector)
        print("%-16s %7d %9d %12d %12d %7.2f %9.3f" % (name, len(weights), bound, clauses, book, clauses / book,
                                                        seconds))


def small_calls():
    rng = random.Random(7)
    cases = []
    for _ in range(10000):
        n = rng.randint(5, 20)
        lits = rng.sample(range(1, FIRST_FREE), n)
        lits = [l if rng.random() < 0.7 else -l for l in lits]
        weights = [rng.randint(1, 9) for _ in lits]
        cases.append((weights, lits, sum(weights) // 2))
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for weights, lits, bound in cases:
            f.write("%d %d %s\n" % (bound, len(lits), " ".join("%d %d" % wl for wl in zip(weights, lits))))
        path = f.name
    try:
        peer = os.path.join(BUILD, "bench", "pb_direct")
        if not os.path.exists(peer):
            peer = os.path.join(BUILD, "bench", "pb_bench_direct")
        # Both sides keep every call's clauses (the module in its clause
        # databases); the peer is also timed dropping them at once.
        direct_us, direct_clauses = subprocess.run([peer, path, "3", str(FIRST_FREE)], check=True,
                                                   capture_output=True, text=True).stdout.split()
        dropped_us, _ = subprocess.run([peer, path, "3", str(FIRST_FREE), "drop"], check=True,
                                       capture_output=True, text=True).stdout.split()
    finally:
        os.unlink(path)
    config = pblib.PBConfig()
    encoder = pblib.Pb2cnf(config)
    constraints = [pblib.PBConstraint([pblib.WeightedLit(l, w) for l, w in zip(lits, weights)], pblib.LEQ, bound)
                   for weights, lits, bound in cases]
    best = None
    for _ in range(3):
        work = [(c, pblib.VectorClauseDatabase(config), pblib.AuxVarManager(FIRST_FREE)) for c in constraints]
        gc.disable()  # as timeit does: the collector would walk every clause list made so far
        start = time.perf_counter()
        for c, db, aux in work:
            encoder.encode(c, db, aux)
        elapsed = time.perf_counter() - start
        gc.enable()
        best = elapsed if best is None else min(best, elapsed)
        clauses = sum(len(db.get_clauses()) for _, db, _ in work)
    module_us = best * 1e6 / len(cases)
    print()
    print("10000 small constraints (5 to 20 literals, PB_BEST):")
    print("  module  %8.2f us per call, %d clauses" % (module_us, clauses))
    print("  C++     %8.2f us per call, %s clauses (%.2f us when the clauses are dropped at once)"
          % (float(direct_us), direct_clauses, float(dropped_us)))
    print("  ratio module / C++: %.2f (goal: at most 1.50)" % (module_us / float(direct_us)))


if __name__ == "__main__":
    sizes()
    small_calls()
