"""Operator benchmark: building trees with the operators, and rewriting.

10^6 binary operations on fresh leaves; `sum(xs)` and `reduce(and_, xs)`
for n = 10^4 and 3*10^4 (each step copies the operand list, so the work is
quadratic by design); `map_tree` with the identity over a tree of 10^5
nodes. Each figure is printed next to the same work on the plain-Python
classes of bench/expressions.py (extended below with the operators, the
merging and the rewriting a script would write), in the same run, as a
ratio; goal: at least 3x faster everywhere.
"""

import operator
import os
import sys
import time
from functools import reduce

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from expressions import PyAdd, PyBool, PyExpression, PyNot, PyProperties  # noqa: E402
from quarvex.modelling import modelling as m  # noqa: E402

REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))
N_OPS = int(os.environ.get("QUARVEX_BENCH_OPS", 1_000_000))


# ------------------------------------------------- plain-Python operators

class PyConstant(PyExpression):
    def __init__(self, constant):
        super().__init__()
        self.constant = constant

    def list_operands(self):
        return []


TRUE_CONSTANT = PyConstant(True)
FALSE_CONSTANT = PyConstant(False)


def _constant_to_expression(o):
    if isinstance(o, bool):
        return TRUE_CONSTANT if o else FALSE_CONSTANT
    if isinstance(o, (PyExpression, int)):
        return o
    raise ValueError("Unexpected operand: " + format(o))


def _unify_or_instantiate(a, b, cls):
    for c in (a, b):
        if isinstance(c, PyExpression) and c._properties.force_parenthesis:
            return cls(a, b)
    if isinstance(a, PyExpression) and isinstance(b, PyExpression):
        if a._properties.force_parenthesis != b._properties.force_parenthesis:
            return cls(a, b)
    for c, d in ((a, b), (b, a)):
        if isinstance(c, PyExpression):
            r = c.unify(d, cls, is_primary=True)
            if r is not None:
                return r
    e = cls(a, b)
    if isinstance(a, PyExpression) and isinstance(b, PyExpression):
        e._properties = a._properties
    else:
        for c in (a, b):
            if isinstance(c, PyExpression):
                e._properties = c._properties
    return e


def _unify(self, o, cls, is_primary):
    return None


def _semigroup_unify(self, o, cls, is_primary):
    if not isinstance(self, cls):
        return None
    other = o.operands if isinstance(o, cls) else [o]
    ops = self.operands + other if is_primary else other + self.operands
    return cls(*ops)


def _map_tree(self, fn):
    replaced = [op.map_tree(fn) if isinstance(op, PyExpression) else fn(op) for op in self.list_operands()]
    return fn(type(self)(*replaced))


PyExpression.unify = _unify
PyExpression.map_tree = _map_tree
PyExpression.__and__ = lambda self, o: _unify_or_instantiate(self, _constant_to_expression(o), PyAnd)
PyExpression.__rand__ = lambda self, o: _unify_or_instantiate(_constant_to_expression(o), self, PyAnd)
PyExpression.__add__ = lambda self, o: _unify_or_instantiate(self, _constant_to_expression(o), PyAdd)
PyExpression.__radd__ = lambda self, o: _unify_or_instantiate(_constant_to_expression(o), self, PyAdd)
PyExpression.__invert__ = lambda self: PyNot(self)
PyBool.map_tree = lambda self, fn: fn(self)
PyConstant.map_tree = lambda self, fn: fn(self)
PyAdd.unify = _semigroup_unify


class PyAnd(PyAdd):
    def __init__(self, *args):
        super().__init__(*args)
        for op in self.list_operands():
            if not op.is_fully_boolean():
                raise TypeError("Unexpected non boolean operand in a boolean expression")

    def is_fully_boolean(self):
        return True


PyBool.is_fully_boolean = lambda self: True
PyNot.is_fully_boolean = lambda self: True


# ---------------------------------------------------------------- timing

def once(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def pair(label, ours, plain):
    ours_best = plain_best = float("inf")
    for _ in range(REPEATS):
        s, _ = once(ours)
        ours_best = min(ours_best, s)
        s, _ = once(plain)
        plain_best = min(plain_best, s)
    ratio = plain_best / ours_best
    print("%-40s ours %8.4f s   plain Python %8.4f s   %6.1fx" % (label, ours_best, plain_best, ratio))
    return ratio


def main():
    ratios = []
    left = [m.Bool("a%d" % i) for i in range(N_OPS)]
    right = [m.Bool("b%d" % i) for i in range(N_OPS)]
    py_left = [PyBool("a%d" % i) for i in range(N_OPS)]
    py_right = [PyBool("b%d" % i) for i in range(N_OPS)]
    print("best of %d" % REPEATS)
    ratios.append(pair("%d x (a & b) on fresh leaves" % N_OPS, lambda: [a & b for a, b in zip(left, right)],
                       lambda: [a & b for a, b in zip(py_left, py_right)]))
    ratios.append(pair("%d x (a + 1) on fresh leaves" % N_OPS, lambda: [a + 1 for a in left],
                       lambda: [a + 1 for a in py_left]))
    del left, right, py_left, py_right
    for n in (10_000, 30_000):
        xs = [m.Bool("v%d" % i) for i in range(n)]
        pys = [PyBool("v%d" % i) for i in range(n)]
        ratios.append(pair("sum(xs), n = %d" % n, lambda: sum(xs), lambda: sum(pys)))
        ratios.append(pair("reduce(and_, xs), n = %d" % n, lambda: reduce(operator.and_, xs),
                           lambda: reduce(operator.and_, pys)))
    size = 100_000
    tree = m.And([m.Not(m.Bool("w%d" % i)) for i in range(size // 2)])
    py_tree = PyAnd(*[PyNot(PyBool("w%d" % i)) for i in range(size // 2)])
    sys.setrecursionlimit(10_000)
    ratios.append(pair("map_tree identity, %d nodes" % (size + 1), lambda: tree.map_tree(lambda n: n),
                       lambda: py_tree.map_tree(lambda n: n)))
    print("goal: at least 3x everywhere ->", "met" if min(ratios) >= 3 else "NOT met (lowest %.1fx)" % min(ratios))


if __name__ == "__main__":
    main()
