"""Tseitin encoding and rendering benchmark.

Encodes into a CNF, through CNFTranslator.tseytin_encode:
  - a layered random DAG (100 layers of 10^4 nodes, each node an And, Or,
    Xor, Not or If of 1 to 3 nodes of the layer below; the nodes of the top
    layer are encoded one after the other);
  - a flat And and a flat Xor of 10^5 variables;
and prints str() and LaTeX of a balanced tree of about 10^5 nodes.

Peers, in the same run: CNF.add_clauses of the very clause list the encoding
produced (the floor for any encoder that fills a CNF), and a plain-Python
Tseitin encoder with an id() cache that does the same work (the same helper
nodes, cache entries and clauses).

Goals: encoding at most 3x the time of add_clauses of its clauses, and at
least 5x faster than the plain-Python encoder.
"""

import gc
import os
import random
import sys
import time

from quarvex.formulas.cnf import CNF
from quarvex.modelling.modelling import And, Bool, CNFTranslator, If, Not, Or, Xor

LAYERS = int(os.environ.get("QUARVEX_BENCH_LAYERS", 100))
WIDTH = int(os.environ.get("QUARVEX_BENCH_WIDTH", 10_000))
FLAT = int(os.environ.get("QUARVEX_BENCH_FLAT", 100_000))
REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))


def timed(fn):
    # Each figure starts with no collector debt left by the one before.
    gc.collect()
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def layered_dag(rnd, variables):
    below = variables
    for _ in range(LAYERS):
        layer = []
        for _ in range(WIDTH):
            kind = rnd.choice((And, Or, Xor, Not, If))
            if kind is Not:
                layer.append(Not(rnd.choice(below)))
            elif kind is If:
                layer.append(If(rnd.choice(below), rnd.choice(below)))
            else:
                count = rnd.randint(2 if kind is Xor else 1, 3)
                layer.append(kind(*[rnd.choice(below) for _ in range(count)]))
        below = layer
    return below


def ours(variables, roots):
    env = CNFTranslator()
    for v in variables:
        env.var(v)
    for root in roots:
        env.tseytin_encode(root)
    return env.formula


class PlainEncoder:
    """The encodings written in Python the plain way: one method per class as
    the model defines them (helper nodes for If and for wide Xor included,
    each kept in the id() cache), giving the same numbering and clauses."""

    def __init__(self, variables):
        self.clauses = []
        self.index = {}
        self.top = 0
        self.cache = {}
        for v in variables:
            self.top += 1
            self.index[v.name] = self.top

    def fresh(self):
        self.top += 1
        return self.top

    def encode(self, node):
        entry = self.cache.get(id(node))
        if entry is not None:
            return entry[1]
        kind = type(node)
        if kind is Bool:
            lit = self.index[node.name]
        elif kind is Not:
            l = self.encode(node.operand)
            lit = self.fresh()
            self.clauses.append([-l, -lit])
            self.clauses.append([l, lit])
        elif kind is And or kind is Or:
            lits = [self.encode(o) for o in node.operands]
            lit = self.fresh()
            if kind is And:
                self.clauses.append([-l for l in lits] + [lit])
                self.clauses.extend([-lit, l] for l in lits)
            else:
                self.clauses.append(lits + [-lit])
                self.clauses.extend([lit, -l] for l in lits)
        elif kind is Xor and len(node.operands) == 2:
            l, r = [self.encode(o) for o in node.operands]
            lit = self.fresh()
            self.clauses.extend([[-l, -r, -lit], [l, r, -lit], [l, -r, lit], [-l, r, lit]])
        elif kind is Xor:
            lit = self.encode(self.complete_tree(node.operands))
        elif kind is If:
            lit = self.encode(Or(Not(node.left), node.right))
        else:
            raise TypeError(kind)
        self.cache[id(node)] = (node, lit)
        return lit

    @staticmethod
    def complete_tree(operands):
        level = list(operands)
        while len(level) > 2:
            level = [Xor(level[k], level[k + 1]) if k + 1 < len(level) else level[k]
                     for k in range(0, len(level), 2)]
        return Xor(level[0], level[1])


def plain(variables, roots):
    encoder = PlainEncoder(variables)
    for root in roots:
        encoder.encode(root)
    formula = CNF()
    formula.add_clauses(encoder.clauses)
    return formula


def load_only(clauses):
    formula = CNF()
    formula.add_clauses(clauses)
    return formula


def compare(label, variables, roots):
    best = {"ours": float("inf"), "load": float("inf"), "plain": float("inf")}
    result = None
    for _ in range(REPEATS):
        seconds, result = timed(lambda: ours(variables, roots))
        best["ours"] = min(best["ours"], seconds)
        clauses = result.clauses
        seconds, _ = timed(lambda: load_only(clauses))
        best["load"] = min(best["load"], seconds)
        seconds, peer = timed(lambda: plain(variables, roots))
        best["plain"] = min(best["plain"], seconds)
        assert peer.clauses == result.clauses, "the plain encoder disagrees"
        del peer
    load_ratio = best["ours"] / best["load"]
    plain_ratio = best["plain"] / best["ours"]
    print("%s: %d clauses, %d variables" % (label, len(result.clauses), result.max_var()))
    print("  tseytin_encode into a CNF %.3f s; CNF.add_clauses of its clauses %.3f s; plain Python %.3f s"
          % (best["ours"], best["load"], best["plain"]))
    print("  ratio ours / add_clauses: %.2f (goal <= 3) %s" % (load_ratio, "ok" if load_ratio <= 3 else "MISSED"))
    print("  plain Python / ours: %.1fx faster (goal >= 5) %s" % (plain_ratio, "ok" if plain_ratio >= 5 else "MISSED"))


def balanced(leaves, rnd):
    level = leaves
    kinds = (And, Or, Xor, If)
    while len(level) > 1:
        level = [rnd.choice(kinds)(level[k], level[k + 1]) if k + 1 < len(level) else Not(level[k])
                 for k in range(0, len(level), 2)]
    return level[0]


def main():
    rnd = random.Random(3)
    variables = [Bool(name="v%d" % i) for i in range(WIDTH)]
    roots = layered_dag(rnd, variables)
    compare("layered DAG %d x %d" % (LAYERS, WIDTH), variables, roots)
    flat_vars = [Bool(name="f%d" % i) for i in range(FLAT)]
    compare("flat And of %d" % FLAT, flat_vars, [And(*flat_vars)])
    compare("flat Xor of %d" % FLAT, flat_vars, [Xor(*flat_vars)])

    tree = balanced([Bool(name="b%d" % i) for i in range(FLAT // 2)], rnd)
    seconds, text = timed(lambda: str(tree))
    latex_seconds, latex = timed(lambda: tree.represent(latex=True))
    print("balanced tree of %d nodes: str() %.3f s (%d characters), LaTeX %.3f s (%d characters)"
          % (FLAT, seconds, len(text), latex_seconds, len(latex)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
