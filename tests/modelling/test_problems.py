"""Constraint classes, problems and truth tables."""

import itertools
import random

import pytest

from small_sat import satisfiable
from quarvex.modelling import modelling as m

T, F = m.BoolConstant.True_Constant, m.BoolConstant.False_Constant


@pytest.fixture
def xyz():
    return m.Bool("x"), m.Bool("y"), m.Bool("z")


# ------------------------------------------------------- constraint classes

def test_constraint_fields_and_rebuild(xyz):
    x, y, z = xyz
    c = x + y < 2
    assert type(c) is m.LessThan and c.left.operands == [x, y] or c.left.operands[0] is x
    assert c.right == 2 and c.list_operands()[1] == 2
    for node in (c, x == True, m.GreaterOrEqual(x + y, 2), m.ImplicitConstraint(x & y), 3 < x):
        rebuilt = type(node)(*node.list_operands())
        assert rebuilt.exactly_equals(node)
    assert (x == True).right is T
    i = m.ImplicitConstraint(x & y)
    assert i.list_operands()[0] is i.constr and not i.is_unitary()
    assert m.Or(c, z).operands[0] is c and c.is_fully_boolean() and i.is_fully_boolean()
    with pytest.raises(AssertionError):
        m.ImplicitConstraint(m.Int("n"))
    with pytest.raises(NotImplementedError):
        m.ImplicitConstraint(x + y)
    with pytest.raises(NotImplementedError):
        m.Constraint().list_operands()
    with pytest.raises(NotImplementedError):
        m.Constraint().tseytin(None)


@pytest.mark.parametrize("build, interp, expected", [
    (lambda x, y: x < 3, {"x": True}, True),
    (lambda x, y: m.GreaterOrEqual(x + y, 2), {"x": True, "y": False}, False),
    (lambda x, y: m.LessThan(2, 3), {}, True),
    (lambda x, y: x == True, {"x": True}, True),
    (lambda x, y: x <= y, {"x": 1, "y": 1}, True),
    (lambda x, y: x > y, {"x": 1, "y": 1}, False),
    (lambda x, y: m.ImplicitConstraint(x | y), {"x": 0, "y": 0}, False),
])
def test_constraint_evaluation(xyz, build, interp, expected):
    assert build(*xyz[:2]).evaluate(interp) is expected


class Recorder:
    """A translation environment that records what a constraint asks of it."""

    def __init__(self):
        self.calls = []

    def tseytin_encode(self, expr):
        self.calls.append(("encode", expr))
        return 7

    def add_clause(self, clause):
        self.calls.append(("clause", clause))


def test_constraint_assertion_through_the_environment(xyz):
    x, y, _ = xyz
    env = Recorder()
    c = m.ImplicitConstraint(x & y)
    assert c.to_cnf_dimacs(env) is None and c.to_cnf_dimacs(env) is None
    assert env.calls == [("encode", c), ("clause", [7])] * 2
    env.calls.clear()
    assert c.tseytin(env) == 7 and env.calls == [("encode", c.constr)]


# ----------------------------------------------------------------- problems

def test_problem_registry(xyz):
    x, y, z = xyz
    p = m.Problem(m.Or(m.And(y, z), x))
    assert list(p.mapping) == ["x", "y", "z"] and p.name is None
    w = m.Bool("w")
    stored = p.add_constr(m.And(w, x & T))
    assert type(stored) is m.ImplicitConstraint and list(p.mapping) == ["x", "y", "z", "w"]
    assert p.found_true_constant and not p.found_false_constant
    c = x < 2
    assert p.add_constr(c) is c
    other_x = m.Bool("x")
    p.add_constr(other_x | F)
    assert p.mapping["x"] is other_x and list(p.mapping)[0] == "x" and p.found_false_constant
    p.add_constr(m.BoolConstant(True) & y)  # another True constant object is not the singleton
    assert len(p.constraints) == 5
    p.add_var(m.Bool("lone"))
    assert list(p.mapping)[-1] == "lone"
    with pytest.raises(AttributeError):
        p.add_var(3)
    with pytest.raises(AssertionError):
        p.add_constr(m.Int("n"))
    assert len(p.constraints) == 5  # refused by the wrapper: nothing stored


def test_problem_appends_before_walking(xyz):
    x, _, _ = xyz

    class Broken(m.ImplicitConstraint):
        def rec_list_operands(self):
            raise RuntimeError("walk")

    p = m.Problem()
    b = Broken(x)
    with pytest.raises(RuntimeError):
        p.add_constr(b)
    assert p.constraints == [b] or p.constraints[0] is b


def test_problem_evaluate(xyz):
    x, y, _ = xyz
    assert m.Problem().evaluate({}) is True
    p = m.Problem(x | y)
    p.add_constr(m.Not(x))
    assert p.evaluate({"x": False, "y": True}) is True and p.evaluate({"x": True, "y": True}) is False
    with pytest.raises(KeyError):
        p.evaluate({"x": False})


def test_problem_text(xyz):
    x, y, _ = xyz
    p = m.Problem(x | y)
    assert p.represent() == (x | y).represent()
    p.add_constr(x < 2)
    assert p.represent() == m.And(x | y, x < 2).represent()
    assert repr(p) == "<Problem\nMapping: " + str(p.mapping) + "\nConstraints: " + str(p.constraints) + ">"
    assert m.Problem(x, name="named").represent() == "named"


def test_problem_numbering_and_constants(xyz):
    x, y, z = xyz
    p = m.Problem(m.Or(m.And(y, z), x))
    cnf = p.to_cnf_dimacs()
    assert cnf.var_manager.mapping == {"x": 1, "y": 2, "z": 3}
    assert cnf.max_var() >= 3 and p.to_cnf_dimacs() is not cnf
    q = m.Problem(x & T)
    q.add_constr(y | F)
    clauses = q.to_cnf_dimacs().clauses
    assert clauses[:2] == [[3], [-4]]
    assert not satisfiable(m.Problem(F).to_cnf_dimacs().clauses)
    assert satisfiable(m.Problem(T).to_cnf_dimacs().clauses)
    c = m.ImplicitConstraint(x)
    twice = m.Problem(c)
    twice.add_constr(c)
    assert twice.to_cnf_dimacs().clauses == [[1], [1]]
    empty = m.Problem().to_cnf_dimacs()
    assert empty.clauses == [] and empty.max_var() == 0
    with pytest.raises(AssertionError):
        m.Problem(m.Int("n") < 2).to_cnf_dimacs()


def random_model(rng, leaves, depth):
    if depth == 0 or rng.random() < 0.25:
        return rng.choice(leaves)
    kind = rng.choice([m.And, m.Or, m.Xor, m.Not, m.If, m.Iff])
    if kind is m.Not:
        return m.Not(random_model(rng, leaves, depth - 1))
    if kind in (m.If, m.Iff):
        return kind(random_model(rng, leaves, depth - 1), random_model(rng, leaves, depth - 1))
    return kind(*[random_model(rng, leaves, depth - 1) for _ in range(rng.randint(2, 3))])


def test_oracle_models_of_the_translation():
    rng = random.Random(11)
    names = ["a", "b", "c", "d"]
    for _ in range(60):
        vs = [m.Bool(n) for n in names]
        shared = random_model(rng, vs, 2)
        leaves = vs + [shared, T, F]
        p = m.Problem()
        for _ in range(rng.randint(1, 3)):
            p.add_constr(random_model(rng, leaves, 3))
        cnf = p.to_cnf_dimacs()
        numbers = cnf.var_manager.mapping
        for values in itertools.product([False, True], repeat=len(p.mapping)):
            interp = dict(zip(p.mapping, values))
            assumptions = [numbers[n] if interp[n] else -numbers[n] for n in p.mapping]
            assert satisfiable(cnf.clauses, assumptions) == bool(p.evaluate(interp)), (p.constraints, interp)


# -------------------------------------------------------------- truth tables

def test_truth_table_checks(xyz):
    x, y, _ = xyz
    with pytest.raises(ValueError) as error:
        m.TruthTable([m.Problem(), 3])
    assert str(error.value) == "Unexpected type <class 'int'>"
    problems = [m.Problem(x)]
    t = m.TruthTable(problems)
    assert t.problems is problems
    with pytest.raises(ValueError):
        t.add_problem("p")
    assert problems[-1] == "p"
    with pytest.raises(ValueError):
        t.add_problem(m.Problem(y))
    problems.pop(1)
    bad = m.Problem(x)
    bad.add_var(m.Int("n"))
    for table, order, kind, text in (
            (m.TruthTable([bad]), [], AssertionError, ""),
            (m.TruthTable([m.Problem(x), m.Problem(m.Not(m.Bool("x")))]), [], None, None),
            (m.TruthTable([m.Problem(x)]), [3], ValueError, "Expected VariableExpression not type <class 'int'>"),
            (m.TruthTable([m.Problem(x)]), [y, m.Bool("y")], ValueError, "Repeated variable found")):
        if kind is None:
            continue
        with pytest.raises(kind) as error:
            table._truth_table(variable_order=order)
        assert str(error.value) == text
    clash = m.Problem(x)
    clash.mapping["x"] = m.Bool("q")
    with pytest.raises(AssertionError):
        m.TruthTable([m.Problem(x), clash])._truth_table()


def test_truth_table_text(xyz, capsys):
    a, b = m.Bool("a"), m.Bool("b")
    t = m.TruthTable([m.Problem(a & b, name="both"), m.Problem(a | b, name="any")])
    expected = "\n".join([
        "| a | b | both | any |",
        "+---+---+------+-----+",
        "| 0 | 0 |  0   |  0  |",
        "| 0 | 1 |  0   |  1  |",
        "| 1 | 0 |  0   |  1  |",
        "| 1 | 1 |  1   |  1  |",
    ])
    assert t._truth_table() == expected
    t.print()
    assert capsys.readouterr().out == expected + "\n"
    swapped = t._truth_table(variable_order=[b])
    assert swapped.splitlines()[0] == "| b | a | both | any |"
    extra = t._truth_table(variable_order=[m.Bool("c")])
    assert len(extra.splitlines()) == 2 + 8
    none = m.TruthTable([m.Problem(name="empty")])._truth_table()
    assert none.splitlines()[2:] == ["|   1   |"]
