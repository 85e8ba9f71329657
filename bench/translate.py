"""Translation benchmark: problems and shared expressions into CNF.

1. A problem of 10^5 Bool variables and 2*10^5 And / Or constraints over three
   or four literals each (about 1.4*10^6 clauses) goes through
   Problem.to_cnf_dimacs(). Its time is printed next to CNF.add_clauses of the
   clauses it produced, in the same run (goal: at most 3x), and the time of the
   full problem next to that of its half (goal: time(2N) / time(N) <= 2.3).
2. A shared DAG (each layer combines neighbours of the layer below, so nodes
   are shared by several parents) is translated through CNFTranslator
   directly, after registering the variables (through a Problem the variable
   walk would list a shared node once per path); same two goals.
Best of three for every figure.
"""

import os
import random
import time

from quarvex.formulas import CNF
from quarvex.modelling import modelling as m

REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))
N_VARS = int(os.environ.get("QUARVEX_BENCH_VARS", 100_000))


def best(fn):
    seconds, result = float("inf"), None
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = fn()
        seconds = min(seconds, time.perf_counter() - start)
    return seconds, result


def problem(n_vars, rng):
    variables = [m.Bool("v%d" % i) for i in range(n_vars)]
    p = m.Problem()
    for _ in range(2 * n_vars):
        chosen = [rng.choice(variables) for _ in range(rng.randint(3, 4))]
        literals = [v if rng.random() < 0.5 else m.Not(v) for v in chosen]
        p.add_constr(m.And(*literals) if rng.random() < 0.5 else m.Or(*literals))
    return p


def dag(n_vars, rng, depth=5):
    """Layers as wide as the variables; node j of a layer combines nodes j and
    j + 1 of the layer below, so every node has two parents."""
    variables = [m.Bool("d%d" % i) for i in range(n_vars)]
    layer = list(variables)
    for level in range(depth):
        width = len(layer)
        layer = [m.And(layer[j], layer[(j + 1) % width]) if (j + level) % 2
                 else m.Or(layer[j], m.Not(layer[(j + 1) % width])) for j in range(width)]
    return variables, m.And(*layer)


def translate_dag(variables, root):
    env = m.CNFTranslator()
    for v in variables:
        env.var(v)
    env.add_clause([env.tseytin_encode(root)])
    return env.formula


def report(label, ours, clauses):
    t_ours, formula = best(ours)
    t_peer, _ = best(lambda: CNF().add_clauses(formula.clauses))
    print("%-44s %8.3f s  (%d clauses; add_clauses alone %.3f s) ratio %.2f (goal <= 3)"
          % (label, t_ours, len(formula.clauses), t_peer, t_ours / t_peer))
    return t_ours


def main():
    print("best of %d" % REPEATS)
    rng = random.Random(3)
    half, full = problem(N_VARS // 2, rng), problem(N_VARS, rng)
    t_half = report("problem, %d variables" % (N_VARS // 2), half.to_cnf_dimacs, None)
    t_full = report("problem, %d variables" % N_VARS, full.to_cnf_dimacs, None)
    print("time(2N) / time(N) = %.2f (goal <= 2.3)" % (t_full / t_half))
    (v_half, r_half), (v_full, r_full) = dag(N_VARS // 2, rng), dag(N_VARS, rng)
    t_half = report("shared DAG, %d variables" % (N_VARS // 2), lambda: translate_dag(v_half, r_half), None)
    t_full = report("shared DAG, %d variables" % N_VARS, lambda: translate_dag(v_full, r_full), None)
    print("time(2N) / time(N) = %.2f (goal <= 2.3)" % (t_full / t_half))


if __name__ == "__main__":
    main()
