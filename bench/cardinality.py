"""Cardinality encodings: at most k of n literals, through CardEnc.atmost, with
the clauses handed over to the interpreter as lists of lists of ints.

Rows: k = 10 for n = 1,000, 10,000 and 100,000 with every encoding that takes
k > 1; k = n/2 up to n = 100,000 for sortnetwrk and cardnetwrk and up to 10,000
for mtotalizer and kmtotalizer; the "at most one" encodings (pairwise up to
n = 3,000). Each row prints clauses, fresh variables and the time of the call
next to the size stated for the encoding, and the bare cost of building that
many clause lists of the same lengths in the interpreter (ratio call / bare).

Peer in the same run: a plain-Python sequential counter emitting the same
clauses as seqcounter (checked equal on the first size), ratio peer / engine.

Goals: every call within 1.5x of the bare list-building cost; the engine's
sequential counter at least 10x faster than the plain-Python one.

Timings are the best of a few rounds with the cyclic garbage collector paused,
for the engine and the peers alike. A row whose stated size is beyond
QUARVEX_BENCH_MAX_CLAUSES (default 60 million) is not run; its size is printed.
"""
import gc
import math
import os
import sys
import time
from collections import Counter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))

from quarvex.encoders.pb.extern.card import CardEnc, EncType  # noqa: E402

MAX_CLAUSES = int(os.environ.get("QUARVEX_BENCH_MAX_CLAUSES", str(60_000_000)))


def log2_ceil(n):
    return max(0, math.ceil(math.log2(n))) if n > 1 else 0


def batcher(p):
    return p if p < 2 else ((p * p - p + 4) << (p - 2)) - 1


# The sizes each encoding's source states for at most k of n (1 <= k < n).
def textbook(name, n, k):
    if name == "seqcounter":
        return 2 * n * k + n - 3 * k - 1
    if name == "pairwise":
        return n * (n - 1) // 2
    if name == "bitwise":
        return n * log2_ceil(n)
    if name == "ladder":
        return 3 * n - 4
    if name == "sortnetwrk":
        return 3 * batcher(log2_ceil(n)) + 1
    if name == "cardnetwrk":
        q = log2_ceil(k + 1)
        b = 1 << q
        blocks = -(-n // b)
        return 3 * (blocks * batcher(q) + (blocks - 1) * (q * b + 1)) + 1
    if name == "totalizer":
        return 3 * n * (k + 1) + n * log2_ceil(n) + 1
    p = max(2, math.isqrt(k) + 1)  # ceil(sqrt(k + 1))
    small = 4 * n * (p + log2_ceil(n) + 6) + 2
    if name == "mtotalizer":
        return 8 * n * n // (p * p) + small
    return small


def python_seqcounter(lits, k, top):
    """Sequential counter in plain Python, the same clauses in the same order."""
    clauses = []
    n = len(lits)
    previous = list(range(top + 1, top + k + 1))
    top += k
    clauses.append([-lits[0], previous[0]])
    for j in range(1, k):
        clauses.append([-previous[j]])
    for i in range(1, n - 1):
        current = list(range(top + 1, top + k + 1))
        top += k
        x = lits[i]
        clauses.append([-x, current[0]])
        clauses.append([-previous[0], current[0]])
        for j in range(1, k):
            clauses.append([-x, -previous[j - 1], current[j]])
            clauses.append([-previous[j], current[j]])
        clauses.append([-x, -previous[k - 1]])
        previous = current
    clauses.append([-lits[n - 1], -previous[k - 1]])
    return clauses, top


def bare_lists(lengths):
    """The same number of lists of the same lengths, built from fresh ints."""
    parts = []
    for length, count in lengths.items():
        if length == 1:
            parts.append([[-v] for v in range(1, count + 1)])
        elif length == 2:
            parts.append([[-v, v] for v in range(1, count + 1)])
        elif length == 3:
            parts.append([[-v, -v, v] for v in range(1, count + 1)])
        elif length == 4:
            parts.append([[-v, -v, -v, v] for v in range(1, count + 1)])
        else:
            parts.append([list(range(v, v + length)) for v in range(1, count + 1)])
    return parts


def best_time(function, rounds):
    best = math.inf
    result = None
    for _ in range(rounds):
        result = None
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            result = function()
            best = min(best, time.perf_counter() - start)
        finally:
            gc.enable()
    return best, result


def rows():
    for n in (1_000, 10_000, 100_000):
        for name in ("seqcounter", "sortnetwrk", "cardnetwrk", "totalizer", "mtotalizer", "kmtotalizer"):
            yield name, n, 10
    for n in (1_000, 10_000, 100_000):
        for name in ("sortnetwrk", "cardnetwrk"):
            yield name, n, n // 2
    for n in (1_000, 10_000):
        for name in ("mtotalizer", "kmtotalizer"):
            yield name, n, n // 2
    for n in (1_000, 3_000):
        yield "pairwise", n, 1
    for n in (1_000, 10_000, 100_000):
        for name in ("bitwise", "ladder"):
            yield name, n, 1


def main():
    header = (f"{'encoding':<12}{'n':>8}{'k':>7}{'clauses':>11}{'textbook':>12}{'fresh vars':>11}"
              f"{'call s':>9}{'bare s':>9}{'call/bare':>10}")
    print(header)
    print("-" * len(header))
    worst = 0.0
    counter_rows = []
    for name, n, k in rows():
        stated = textbook(name, n, k)
        if stated > MAX_CLAUSES:
            print(f"{name:<12}{n:>8}{k:>7}{'not run':>11}{stated:>12}")
            continue
        lits = list(range(1, n + 1))
        encoding = getattr(EncType, name)
        rounds = 3 if stated < 2_000_000 else 1
        call_time, result = best_time(
            lambda: CardEnc.atmost(lits=lits, bound=k, top_id=n, encoding=encoding), rounds)
        clauses = len(result.clauses)
        fresh = result.nv - n
        lengths = Counter(len(c) for c in result.clauses)
        if name == "seqcounter":
            if n == 1_000:
                assert python_seqcounter(lits, k, n) == (result.clauses, result.nv)
            counter_rows.append((n, k, call_time))
        del result
        bare_time, bare = best_time(lambda: bare_lists(lengths), rounds)
        del bare
        ratio = call_time / bare_time
        worst = max(worst, ratio)
        print(f"{name:<12}{n:>8}{k:>7}{clauses:>11}{stated:>12}{fresh:>11}"
              f"{call_time:>9.3f}{bare_time:>9.3f}{ratio:>10.2f}")
    print()
    print(f"{'plain-Python sequential counter':<34}{'n':>8}{'k':>7}{'python s':>10}{'engine s':>10}{'python/engine':>15}")
    slowest = math.inf
    for n, k, engine_time in counter_rows:
        lits = list(range(1, n + 1))
        python_time, clauses = best_time(lambda: python_seqcounter(lits, k, n), 3 if n < 100_000 else 1)
        del clauses
        slowest = min(slowest, python_time / engine_time)
        print(f"{'':<34}{n:>8}{k:>7}{python_time:>10.3f}{engine_time:>10.3f}{python_time / engine_time:>15.1f}")
    print()
    print(f"worst call/bare ratio {worst:.2f} (goal <= 1.5): {'met' if worst <= 1.5 else 'NOT met'}")
    print(f"least python/engine ratio {slowest:.1f} (goal >= 10): {'met' if slowest >= 10 else 'NOT met'}")


if __name__ == "__main__":
    main()
