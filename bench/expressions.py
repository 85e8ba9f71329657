"""Expression tree benchmark: hash, structural equality and evaluation.

An Add of 10^6 fresh Bool variables (a tree of 10^6 + 1 nodes) is hashed,
compared with a separately built equal tree, and evaluated under an
interpretation that makes every operand true. Each figure is printed next to
the same walk over the same tree made of the plain-Python classes below (what
a script would write by hand), measured in the same run, as a ratio; goal: at
least 3x faster. A 10^5-deep chain of Not nodes then goes through the same
walks on the module alone: each must give a result.
"""

import os
import sys
import time

from quarvex.modelling import modelling as m

N = int(os.environ.get("QUARVEX_BENCH_NODES", 1_000_000))
DEPTH = 100_000
REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))


# ------------------------------------------------------- plain-Python peer

class PyProperties:
    def __init__(self, force_parenthesis=False):
        self.force_parenthesis = force_parenthesis


class PyExpression:
    def __init__(self):
        self._properties = PyProperties()

    @staticmethod
    def _exactly_equal_constant(a, b):
        a_node, b_node = isinstance(a, PyExpression), isinstance(b, PyExpression)
        if a_node != b_node:
            return False
        if a_node:
            return a.exactly_equals(b)
        return a == b

    def _exactly_equal_operands(self, o):
        mine, theirs = self.list_operands(), o.list_operands()
        if len(mine) != len(theirs):
            return False
        for a, b in zip(mine, theirs):
            if not PyExpression._exactly_equal_constant(a, b):
                return False
        return True

    def exactly_equals(self, o):
        if type(o) is not type(self):
            return False
        if o is self:
            return True
        return self._exactly_equal_operands(o)

    @staticmethod
    def _evaluate_constant(a, interpretation):
        if isinstance(a, PyExpression):
            return a.evaluate(interpretation)
        return a

    def __hash__(self):
        h = hash(type(self))
        for op in self.list_operands():
            h ^= hash(op)
        return h


class PyBool(PyExpression):
    def __init__(self, name):
        super().__init__()
        self.name = name

    def exactly_equals(self, o):
        return type(o) is type(self) and self.name == o.name

    def list_operands(self):
        return []

    def evaluate(self, interpretation):
        return interpretation[self.name]


class PyAdd(PyExpression):
    def __init__(self, *args):
        super().__init__()
        self.operands = list(args)

    def list_operands(self):
        return list(self.operands)

    def evaluate(self, interpretation):
        acc = 0
        for op in self.operands:
            acc += self._evaluate_constant(op, interpretation)
        return acc


class PyNot(PyExpression):
    def __init__(self, operand):
        super().__init__()
        self.operand = operand

    def list_operands(self):
        return [self.operand]

    def evaluate(self, interpretation):
        return not self._evaluate_constant(self.operand, interpretation)


# ---------------------------------------------------------------- timing

def best(fn):
    seconds = float("inf")
    result = None
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = fn()
        seconds = min(seconds, time.perf_counter() - start)
    return seconds, result


def pair(label, ours, plain):
    """Ours and the peer in turns; prints the ratio."""
    ours_best = plain_best = float("inf")
    for _ in range(REPEATS):
        s, ours_result = best_once(ours)
        ours_best = min(ours_best, s)
        s, plain_result = best_once(plain)
        plain_best = min(plain_best, s)
    ratio = plain_best / ours_best if ours_best > 0 else float("inf")
    print("%-38s ours %8.4f s   plain Python %8.4f s   %6.1fx" % (label, ours_best, plain_best, ratio))
    return ours_result, plain_result, ratio


def best_once(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    names = ["v%d" % i for i in range(N)]
    ours_a = m.Add([m.Bool(n) for n in names])
    ours_b = m.Add([m.Bool(n) for n in names])
    plain_a = PyAdd(*[PyBool(n) for n in names])
    plain_b = PyAdd(*[PyBool(n) for n in names])
    interpretation = dict.fromkeys(names, True)
    print("Add of %d Bool variables, best of %d" % (N, REPEATS))
    ratios = []
    h1, h2, r = pair("hash", lambda: hash(ours_a), lambda: hash(plain_a))
    ratios.append(r)
    e1, e2, r = pair("exactly_equals (equal trees)", lambda: ours_a.exactly_equals(ours_b),
                     lambda: plain_a.exactly_equals(plain_b))
    assert e1 is True and e2 is True
    ratios.append(r)
    v1, v2, r = pair("evaluate (all true)", lambda: ours_a.evaluate(interpretation),
                     lambda: plain_a.evaluate(interpretation))
    assert v1 == v2 == N
    ratios.append(r)
    print("goal: at least 3x everywhere ->", "met" if min(ratios) >= 3 else "NOT met")

    sys.setrecursionlimit(10**6)
    chain_a, chain_b = m.Bool("x"), m.Bool("x")
    for _ in range(DEPTH):
        chain_a, chain_b = m.Not(chain_a), m.Not(chain_b)
    print("\n%d-deep Not chain (module alone)" % DEPTH)
    for label, fn in (("hash", lambda: hash(chain_a)),
                      ("exactly_equals", lambda: chain_a.exactly_equals(chain_b)),
                      ("evaluate", lambda: chain_a.evaluate({"x": True})),
                      ("with_properties", lambda: chain_a.with_properties(m.ExpressionProperties()) is not None)):
        seconds, result = best(fn)
        print("%-38s %8.4f s   result %r" % (label, seconds, result if not isinstance(result, int) or isinstance(
            result, bool) else "int"))


if __name__ == "__main__":
    main()
