"""Normalisation, extraction and encoding of pseudo-Boolean comparisons."""

import itertools
import random

import pytest

from small_sat import satisfiable
from quarvex.modelling import modelling as m

P = m.PBNormalization
X, Y, Z = m.Bool("x"), m.Bool("y"), m.Bool("z")


def shape(node):
    if isinstance(node, m.ExpressionVariable):
        return node.name
    if not isinstance(node, m.Expression):
        return node
    return (type(node).__name__,) + tuple(shape(o) for o in node.list_operands())


def Mul(*a):
    return m.Multiply(*a)


@pytest.mark.parametrize("given, expected", [
    (m.LessThan(m.Add(X, Y), 2), ("LessThan", ("Add", "x", "y"), 2)),
    (m.GreaterThan(X, 1), ("LessThan", ("Multiply", -1, "x"), -1)),
    (m.GreaterOrEqual(m.Add(X, Y), 1), ("LessThan", ("Add", ("Multiply", -1, "x"), ("Multiply", -1, "y")), 0)),
    (m.LessOrEqual(m.Add(X, Y), 1), ("LessThan", ("Add", "x", "y"), 2)),
    (m.LessThan(m.Add(X, 1), 3), ("LessThan", "x", 2)),
    (m.LessThan(X, m.Add(Y, 1)), ("LessThan", ("Add", "x", ("Multiply", -1, "y")), 1)),
    (m.LessThan(m.Substract(3, X), Y), ("LessThan", ("Add", ("Multiply", -1, "x"), ("Multiply", -1, "y")), -3)),
    (m.LessThan(m.Substract(Mul(2, X), Mul(3, Y)), 4),
     ("LessThan", ("Add", ("Multiply", 2, "x"), ("Multiply", -3, "y")), 4)),
    (m.LessThan(m.Add(Mul(X, 2), m.Not(Y)), 3), ("LessThan", ("Add", ("Multiply", 2, "x"), ("Not", "y")), 3)),
    (m.LessThan(Mul(2, 3, X), 5), ("LessThan", ("Multiply", 6, "x"), 5)),
    (m.LessThan(m.Add(Mul(2, m.Minus(m.Not(X))), Y), 1),
     ("LessThan", ("Add", ("Multiply", -2, ("Not", "x")), "y"), 1)),
    (m.LessThan(m.Add(m.Not(m.Not(X)), Y), 2), ("LessThan", ("Add", "x", "y"), 2)),
    (m.LessThan(m.Add(X, Y, 0), Y), ("LessThan", ("Add", "x", "y", ("Multiply", -1, "y")), 0)),
    (m.LessThan(m.Add(X), 1), ("LessThan", "x", 1)),
    (m.GreaterOrEqual(X, Y), ("LessThan", ("Add", "y", ("Multiply", -1, "x")), 1)),
    (m.LessOrEqual(X, Y), ("LessThan", ("Add", "x", ("Multiply", -1, "y")), 1)),
    (m.LessThan(m.Add(m.Not(X), 0), 1), ("LessThan", ("Not", "x"), 1)),
    (m.LessThan(X, m.Add(Mul(2, m.Not(Y)), 1)), ("LessThan", ("Add", "x", ("Multiply", -2, ("Not", "y"))), 1)),
    (m.GreaterOrEqual(m.Add(Mul(2, X), Mul(3, Y)), 4),
     ("LessThan", ("Add", ("Multiply", -2, "x"), ("Multiply", -3, "y")), -3)),
])
def test_normalisation(given, expected):
    before = shape(given)
    made = P.normalize(given)
    assert shape(made) == expected and made is not given and shape(given) == before
    if isinstance(made.left, m.Not):  # a bare negated literal: the rules refuse it as input
        with pytest.raises(ValueError):
            P.normalize(made)
        return
    again = P.normalize(made)
    assert again.exactly_equals(made) and again is not made


@pytest.mark.parametrize("given, error, text", [
    (m.LessThan(X, Y), AssertionError, None),
    (m.GreaterThan(X, Y), AssertionError, None),
    (m.LessThan(2, 3), AssertionError, ""),
    (m.LessThan(m.Not(X), 1), ValueError, "Unexpected input"),
    (m.LessThan(X, m.Add(m.Not(Y), 1)), AssertionError, ""),
    (m.LessThan(m.Add(m.If(X, Y), Z), 1), ValueError, None),
    (m.LessThan(m.Add(m.Power(X, 2), Z), 1), ValueError, None),
    (m.LessThan(m.Add(X, m.BoolConstant.True_Constant), 1), NotImplementedError, None),
    (m.LessThan(Mul(X, Y), 1), AssertionError, ""),
    (m.LessThan(m.Add(X, m.Int("n")), 1), AssertionError, ""),
    (m.LessThan(m.Substract(X, m.Add(Y, Z)), 1), AssertionError, ""),
    (m.Int("n"), AssertionError, ""),
])
def test_normalisation_failures(given, error, text):
    before = shape(given)
    with pytest.raises(error) as raised:
        P.normalize(given)
    if text is not None:
        assert str(raised.value) == text
    assert shape(given) == before


def test_normalisation_error_details():
    with pytest.raises(AssertionError) as raised:
        P.normalize(m.LessThan(X, Y))
    left, right, l_const, r_const = raised.value.args[0]
    assert (left is X or shape(left) == "x") and shape(right) == "y" and (l_const, r_const) == ([], [])
    with pytest.raises(AssertionError) as raised:
        P.normalize(m.GreaterThan(X, Y))
    assert [shape(v) for v in raised.value.args[0][:2]] == ["y", "x"]
    assert P.check_unit(Mul(2, X)) and P.check_unit(m.Not(X)) and not P.check_unit(Mul(True, X))
    assert not P.check_unit(Mul(2, X, 3)) and not P.check_unit(3)
    assert P.parse_unit(X) == (1, X) and P.parse_unit(Mul(-4, X))[0] == -4
    with pytest.raises(ValueError) as raised:
        P.parse_unit(Mul(X, 2))
    assert str(raised.value) == "Cannot parse Unit"


def lt(units, bound):
    return m.LessThan(units[0] if len(units) == 1 else m.Add(*units), bound)


@pytest.mark.parametrize("given, expected", [
    (lt([Mul(3, X)], 5), ([1], ["x"], 2)),
    (lt([Mul(2, X), Mul(2, Y)], 3), ([1, 1], ["x", "y"], 2)),
    (lt([Mul(-2, X), Y], 1), ([2, 1], [("Not", "x"), "y"], 3)),
    (lt([Mul(-3, m.Not(X))], 0), ([1], ["x"], 1)),
    (lt([Mul(-1, X)], -2), ([1], [("Not", "x")], -1)),
    (lt([Mul(-1, X)], -1), ([0], [("Not", "x")], 0)),
    (lt([Mul(-1, X), Mul(-1, Y)], 0), ([1, 1], [("Not", "x"), ("Not", "y")], 2)),
    (lt([Mul(0, X), Mul(-1, Y)], -2), ([0, 1], ["x", ("Not", "y")], -1)),
    (lt([X, Y], 0), ([0, 0], ["x", "y"], 0)),
    (lt([Mul(5, X), Y], 3), ([3, 1], ["x", "y"], 3)),
    (lt([Mul(0, X), Mul(2, Y)], 3), ([1], ["y"], 2)),
    (lt([X], 2), ([1], ["x"], 2)),
    (lt([Y, Mul(2, X)], 3), ([1, 2], ["y", "x"], 3)),
    (lt([Mul(2 ** 70, X), Mul(2 ** 69, Y)], 2 ** 71 + 1), ([2, 1], ["x", "y"], 5)),
    (lt([Mul(2 ** 80 + 3, X), Mul(-(2 ** 80 + 3), Y)], 2 ** 80 + 3), ([1, 1], ["x", ("Not", "y")], 2)),
])
def test_extraction(given, expected):
    before = shape(given)
    weights, variables, bound = P.extract(given)
    assert (weights, [shape(v) for v in variables], bound) == expected
    assert all(type(w) is int for w in weights) and type(bound) is int and shape(given) == before


def test_extraction_failures():
    with pytest.raises(TypeError):
        P.extract(lt([Mul(0, X)], 1))
    with pytest.raises(AssertionError):
        P.extract(m.GreaterThan(X, 1))
    with pytest.raises(AssertionError):
        P.extract(m.LessThan(X, Y))
    with pytest.raises(ValueError):
        P.extract(lt([Mul(X, Y)], 1))


# ------------------------------------------------------------- encodings

class Env:
    """The slice of the translation environment the comparison encodings use."""

    def __init__(self, *variables):
        self.top, self.clauses, self.numbers, self.cache = 0, [], {}, {}
        for v in variables:
            self.top += 1
            self.numbers[v.name] = self.top

    def tseytin_encode(self, x):
        if id(x) in self.cache:
            return self.cache[id(x)][1]
        if isinstance(x, m.Bool):
            lit = self.numbers[x.name]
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
        return self.top

    def set_minimum_vars(self, n):
        self.top = max(self.top, n)

    def new_var(self):
        self.top += 1
        return self.top

    def add_clause(self, clause):
        self.clauses.append(list(clause))


class Recording:
    """Encoder stand-in: records each call and answers from a script."""

    def __init__(self, answers, env):
        self.answers, self.env, self.calls = list(answers), env, []

    def at_most_k(self, *args, **kwargs):
        assert not args
        self.calls.append((dict(kwargs), self.env.max_var()))
        top, clauses = self.answers.pop(0)
        return top, clauses


@pytest.fixture
def recorder(monkeypatch):
    def install(answers, env):
        rec = Recording(answers, env)
        monkeypatch.setattr(m, "Encoder", rec)
        return rec
    return install


def test_reification_stream(recorder):
    env = Env(X, Y)
    rec = recorder([(2, [[1, 2]]), (4, [])], env)
    r = m.LessThan(m.Add(X, Y), 2).tseytin(env)
    (first, seen1), (second, seen2) = rec.calls
    assert first == {"literals": [1, 2], "bound": 1, "weights": [1, 1], "max_var": 2} and seen1 == 2
    assert second == {"literals": [-1, -2], "bound": 0, "weights": [1, 1], "max_var": 4} and seen2 == 4
    # the encoder's own reification of one clause a, b, then the complement's (no clause) and [r, r2]
    assert env.clauses == [[-3, 1, 2], [3, -1], [3, -2], [4, -3], [-4, 3], [5], [4, 5]] and r == 4


def test_reification_edges(recorder):
    env = Env(X)
    rec = recorder([(1, []), (9, [[]])], env)
    r = m.LessThan(m.Multiply(-1, X), -2).tseytin(env)
    assert rec.calls[0][0]["bound"] == -2 and rec.calls[1][0]["max_var"] == 3
    assert rec.calls[0][0]["literals"] == [2] and env.clauses[:2] == [[-1, -2], [1, 2]]
    assert env.clauses[2:] == [[3], [-10], [11, -10], [-11, 10], [3, 11]] and r == 3


def holds_exactly(constraint, variables):
    env = Env(*variables)
    r = env.tseytin_encode(constraint)
    for values in itertools.product([False, True], repeat=len(variables)):
        interp = {v.name: b for v, b in zip(variables, values)}
        assumptions = [env.numbers[v.name] if b else -env.numbers[v.name] for v, b in zip(variables, values)]
        truth = bool(constraint.evaluate(interp))
        assert satisfiable(env.clauses, assumptions + [r]) == truth, (interp, "positive")
        assert satisfiable(env.clauses, assumptions + [-r]) == (not truth), (interp, "negative")


@pytest.mark.parametrize("build", [
    lambda x, y, z: x + y + z <= 1,
    lambda x, y, z: x + y + z == 1,
    lambda x, y, z: x + ~y <= 1,
    lambda x, y, z: 2 * x + 3 * y >= 4,
    lambda x, y, z: x - y == 0,
    lambda x, y, z: ~~y == 1,
    lambda x, y, z: 2 * x + y == 2,
    lambda x, y, z: x + y + 1 == 2,
    lambda x, y, z: x + y >= z,
    lambda x, y, z: x + y > z + 0,
    lambda x, y, z: (~x) + y == 1,
    lambda x, y, z: 5 * x - 2 * y + z < 3,
    lambda x, y, z: 2 ** 70 * x + 3 * y + z <= 2 ** 70 + 1,
])
def test_comparison_literal_is_equivalent(build):
    x, y, z = m.Bool("x"), m.Bool("y"), m.Bool("z")
    holds_exactly(build(x, y, z), [x, y, z])


def test_equality_errors_keep_their_order():
    x, y = m.Bool("x"), m.Bool("y")
    with pytest.raises(ValueError) as raised:
        Env(y).tseytin_encode(~y == 1)
    assert str(raised.value) == "Unexpected input"
    for bad in (~x - y == 0, 2 * x + ~y == 1):
        with pytest.raises(AssertionError):
            Env(x, y).tseytin_encode(bad)


def test_oracle_in_every_position():
    rng = random.Random(5)
    for _ in range(40):
        vs = [m.Bool(n) for n in "abcd"]
        terms = [rng.choice([1, 2, 3]) * rng.choice(vs) for _ in range(rng.randint(1, 3))]
        total = terms[0] if len(terms) == 1 else m.Add(*terms)
        cmp_ = rng.choice([total <= rng.randint(0, 4), total >= rng.randint(0, 4), total == rng.randint(0, 3),
                           total < rng.randint(0, 4), total > rng.randint(0, 3)])
        where = rng.choice([lambda c: m.Not(c), lambda c: m.If(c, vs[0]), lambda c: m.Iff(c, vs[1]),
                            lambda c: m.Xor(c, vs[2]), lambda c: c, lambda c: m.Not(m.Equality(total, 1))])
        p = m.Problem(where(cmp_))
        cnf = p.to_cnf_dimacs()
        numbers = cnf.var_manager.mapping
        for values in itertools.product([False, True], repeat=len(p.mapping)):
            interp = dict(zip(p.mapping, values))
            assumptions = [numbers[n] if interp[n] else -numbers[n] for n in p.mapping]
            assert satisfiable(cnf.clauses, assumptions) == bool(p.evaluate(interp))
