"""Pseudo-Boolean comparison benchmark: normalisation, extraction, encoding.

1. A sum of 10^5 weighted terms built with one Add(...) call, compared with a
   bound, is normalised, extracted and reified with Encoder.at_most_k replaced
   by a stub that returns no clauses; its time per term is compared with that
   of a 10^3-term comparison. Goal: at most 1.5x (linear work).
2. With the real encoder: 10^4 constraints of 20 to 50 terms (weights 1 to 9,
   bound half the weight sum), each translated on its own into a fresh
   environment (normalise, extract, both at_most_k calls, reification), against
   the two at_most_k calls alone on the same literals, weights and bounds,
   measured in the same run. Goal: at most 3x.

The translation environment is the module's CNFTranslator when it is built,
otherwise the small environment below (variables by name, Not through a
fresh variable, clauses into a CNF).
"""

import os
import random
import time

from quarvex.formulas import CNF
from quarvex.encoders.pb import Encoder
from quarvex.modelling import modelling as m

REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))
BIG = int(os.environ.get("QUARVEX_BENCH_TERMS", 100_000))
CONSTRAINTS = int(os.environ.get("QUARVEX_BENCH_CONSTRAINTS", 10_000))


class SmallEnv:
    def __init__(self, variables):
        self.formula = CNF()
        self.cache = {}
        for v in variables:
            self.formula.var_manager.add_var(v)

    def tseytin_encode(self, x):
        found = self.cache.get(id(x))
        if found is not None:
            return found[1]
        if isinstance(x, m.Bool):
            lit = self.formula.var_manager.mapping[x.name]
        elif isinstance(x, m.Not):
            c = self.tseytin_encode(x.operand)
            lit = self.new_var()
            self.add_clause([-c, -lit])
            self.add_clause([c, lit])
        else:
            lit = x.tseytin(self)
        self.cache[id(x)] = (x, lit)
        return lit

    def max_var(self):
        return self.formula.max_var()

    def set_minimum_vars(self, n):
        self.formula.set_minimum_vars(n)

    def new_var(self):
        return self.formula.new_var()

    def add_clause(self, clause):
        self.formula.add_clause(clause)


def environment(variables):
    if hasattr(m.CNFTranslator, "tseytin_encode"):
        env = m.CNFTranslator()
        for v in variables:
            env.var(v)
        return env
    return SmallEnv(variables)


class NoClauses:
    @staticmethod
    def at_most_k(literals, bound, weights=None, max_var=None, encoding="best"):
        return max_var, []


def best(fn):
    seconds = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        seconds = min(seconds, time.perf_counter() - start)
    return seconds


def comparison(n, rng):
    variables = [m.Bool("v%d" % i) for i in range(n)]
    terms = [m.Multiply(rng.randint(1, 9), v) for v in variables]
    return variables, m.LessOrEqual(m.Add(*terms), 4 * n)


def part_one():
    rng = random.Random(1)
    saved = m.Encoder
    m.Encoder = NoClauses
    try:
        per_term = {}
        for n in (1_000, BIG):
            variables, c = comparison(n, rng)
            per_term[n] = best(lambda: environment(variables).tseytin_encode(c)) / n
            print("%7d terms, encoder stub: %8.2f us per term" % (n, per_term[n] * 1e6))
    finally:
        m.Encoder = saved
    ratio = per_term[BIG] / per_term[1_000]
    print("per-term ratio %d / 1000 terms: %.2f (goal <= 1.5) -> %s" % (BIG, ratio, "met" if ratio <= 1.5 else
                                                                        "NOT met"))


def part_two():
    rng = random.Random(2)
    variables = [m.Bool("w%d" % i) for i in range(200)]
    constraints = []
    for _ in range(CONSTRAINTS):
        chosen = rng.sample(variables, rng.randint(20, 50))
        weights = [rng.randint(1, 9) for _ in chosen]
        terms = [m.Multiply(w, v) for w, v in zip(weights, chosen)]
        constraints.append(m.LessOrEqual(m.Add(*terms), sum(weights) // 2))

    # Each constraint is translated on its own, into a fresh environment made
    # outside the timed part (so the formula of one run stays small), and
    # compared with the same two encoder calls on what extraction gives it.
    calls = []
    for c in constraints:
        env = environment(variables)
        weights, lits, bound = m.PBNormalization.extract(m.PBNormalization.normalize(c))
        calls.append(([env.tseytin_encode(x) for x in lits], weights, bound))

    def ours():
        total = 0.0
        for c in constraints:
            env = environment(variables)
            start = time.perf_counter()
            env.tseytin_encode(c)
            total += time.perf_counter() - start
        return total

    def encoder_alone():
        total = 0.0
        for numbers, weights, bound in calls:
            start = time.perf_counter()
            top, _ = Encoder.at_most_k(literals=numbers, bound=bound - 1, weights=weights, max_var=len(variables))
            Encoder.at_most_k(literals=[-n for n in numbers], bound=sum(weights) - bound, weights=weights,
                              max_var=top)
            total += time.perf_counter() - start
        return total

    t_ours, t_encoder = float("inf"), float("inf")
    for _ in range(REPEATS):
        t_ours = min(t_ours, ours())
        t_encoder = min(t_encoder, encoder_alone())
    ratio = t_ours / t_encoder
    print("%d constraints of 20-50 weighted terms: translation %.3f s, its at_most_k calls alone %.3f s, "
          "ratio %.2f (goal <= 3) -> %s" % (CONSTRAINTS, t_ours, t_encoder, ratio, "met" if ratio <= 3 else "NOT met"))


def best_once(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


if __name__ == "__main__":
    print("best of %d; environment: %s" % (REPEATS, "CNFTranslator" if hasattr(m.CNFTranslator, "tseytin_encode")
                                           else "bench's small environment"))
    part_one()
    part_two()
