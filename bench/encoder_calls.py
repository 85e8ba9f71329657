"""Per-call overhead of Encoder.at_most_k, next to the same encodings asked of the
components directly in the same run.

100,000 calls over 3 to 10 literals with bounds below the count, in the shape the
modelling module produces: without weights, with unit weights, and with weights
(cardinality component for the first two, pseudo-Boolean component for the
third). The direct peer makes the very calls the API makes: CardEnc.atmost with
the default encoding, or the pblib sequence (weighted literals, constraint,
variable manager, configuration, database, Pb2cnf.encode).

Goal: the API layer adds at most 20% per call (ratio <= 1.20).
"""
import os
import random
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))

from quarvex.encoders.pb import Encoder  # noqa: E402
from quarvex.encoders.pb.extern.card import CardEnc, EncType  # noqa: E402
from pypblib import pblib  # noqa: E402

CALLS = int(os.environ.get("QUARVEX_BENCH_CALLS", "100000"))
ROUNDS = 3


def make_calls(seed, kind):
    rng = random.Random(seed)
    calls = []
    for _ in range(CALLS):
        size = rng.randint(3, 10)
        variables = rng.sample(range(1, 60), size)
        literals = [v if rng.random() < 0.5 else -v for v in variables]
        bound = rng.randint(0, size - 1)
        if kind == "none":
            weights = None
        elif kind == "unit":
            weights = [1] * size
        else:
            weights = [rng.randint(1, 9) for _ in range(size)]
            weights[0] = max(2, weights[0])
            bound = rng.randint(0, sum(weights) - 1)
        calls.append((literals, bound, weights, 100))
    return calls


def through_api(calls):
    at_most_k = Encoder.at_most_k
    for literals, bound, weights, max_var in calls:
        at_most_k(literals=literals, bound=bound, weights=weights, max_var=max_var)


def direct_cardinality(calls):
    atmost = CardEnc.atmost
    seqcounter = EncType.seqcounter
    for literals, bound, weights, max_var in calls:
        result = atmost(lits=literals, bound=bound, top_id=max_var, encoding=seqcounter)
        (result.nv, result.clauses)


def direct_pseudo_boolean(calls):
    for literals, bound, weights, max_var in calls:
        wls = [pblib.WeightedLit(l, w) for l, w in zip(literals, weights)]
        constraint = pblib.PBConstraint(wls, pblib.LEQ, bound)
        manager = pblib.AuxVarManager(max_var + 1)
        config = pblib.PBConfig()
        config.set_PB_Encoder(pblib.PB_BEST)
        database = pblib.VectorClauseDatabase(config)
        pblib.Pb2cnf(config).encode(constraint, database, manager)
        (manager.get_biggest_returned_auxvar(), database.get_clauses())


def timed(function, calls):
    best = float("inf")
    for _ in range(ROUNDS):
        start = time.perf_counter()
        function(calls)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    print("Encoder.at_most_k: {} calls per case, best of {} rounds".format(CALLS, ROUNDS))
    print("{:<14} {:>12} {:>12} {:>8}".format("weights", "api us/call", "direct us/call", "ratio"))
    worst = 0.0
    for kind in ("none", "unit", "weighted"):
        calls = make_calls(7, kind)
        direct_time = timed(direct_pseudo_boolean if kind == "weighted" else direct_cardinality, calls)
        api_time = timed(through_api, calls)
        ratio = api_time / direct_time
        worst = max(worst, ratio)
        print("{:<14} {:>12.3f} {:>14.3f} {:>8.2f}".format(kind, 1e6 * api_time / CALLS,
                                                            1e6 * direct_time / CALLS, ratio))
    print("worst ratio {:.2f} (goal <= 1.20): {}".format(worst, "met" if worst <= 1.20 else "NOT met"))


if __name__ == "__main__":
    main()
