"""Operators, operand merging, flattening, constant folding and rewriting."""

import operator
import random
from functools import reduce

import pytest

from quarvex.modelling import modelling as m

TRUTH = "Expression should not be evaluted to a Python boolean expression"
T = m.BoolConstant.True_Constant


@pytest.fixture
def v():
    return {name: m.Bool(name) for name in ("x", "y", "z", "w", "t1", "t2", "t3", "t4", "t5")}


def shape(node):
    """A node as nested tuples: class name, then operands (leaves by name)."""
    if isinstance(node, m.ExpressionVariable):
        return node.name
    if isinstance(node, m.ExpressionConstant):
        return ("const", node.constant)
    if not isinstance(node, m.Expression):
        return node
    return (type(node).__name__,) + tuple(shape(o) for o in node.list_operands())


def forced(node, flag=True):
    return node.with_properties(m.ExpressionProperties(flag))


# ------------------------------------------------------------- operators

@pytest.mark.parametrize("build, expected", [
    (lambda x, y: x & y, ("And", "x", "y")),
    (lambda x, y: x | y, ("Or", "x", "y")),
    (lambda x, y: x ^ y, ("Xor", "x", "y")),
    (lambda x, y: x + 3, ("Add", "x", 3)),
    (lambda x, y: 3 + x, ("Add", 3, "x")),
    (lambda x, y: 5 - x, ("Substract", 5, "x")),
    (lambda x, y: x - y, ("Substract", "x", "y")),
    (lambda x, y: 2 * x, ("Multiply", 2, "x")),
    (lambda x, y: 2 ** x, ("Power", 2, "x")),
    (lambda x, y: x ** 2, ("Power", "x", 2)),
    (lambda x, y: ~x, ("Not", "x")),
    (lambda x, y: -x, ("Minus", "x")),
    (lambda x, y: x == 3, ("Equality", "x", 3)),
    (lambda x, y: 3 == x, ("Equality", "x", 3)),
    (lambda x, y: 3 < x, ("GreaterThan", "x", 3)),
    (lambda x, y: 3 <= x, ("GreaterOrEqual", "x", 3)),
    (lambda x, y: 3 > x, ("LessThan", "x", 3)),
    (lambda x, y: 3 >= x, ("LessOrEqual", "x", 3)),
    (lambda x, y: x < y, ("LessThan", "x", "y")),
    (lambda x, y: (x < 3) & y, ("And", ("LessThan", "x", 3), "y")),
    (lambda x, y: x & True, ("And", "x", ("const", True))),
    (lambda x, y: True & x, ("And", ("const", True), "x")),
    (lambda x, y: sum([x, y]), ("Add", 0, "x", "y")),
])
def test_operator_table(v, build, expected):
    assert shape(build(v["x"], v["y"])) == expected


def test_operator_details(v):
    x, y = v["x"], v["y"]
    assert (x & True).operands[1] is T and (True & x).operands[0] is T
    assert (~x).operand is x and (-x).operand is x
    for bad, text in ((2.5, "2.5"), (None, "None"), ("a", "a"), ([1], "[1]")):
        for use in (lambda: x + bad, lambda: x == bad, lambda: x & bad):
            with pytest.raises(ValueError) as error:
                use()
            assert str(error.value) == "Unexpected operand: " + text
    with pytest.raises(ValueError) as error:
        [1] + x
    assert str(error.value) == "Unexpected operand: [1]"
    for use in (lambda: x != y, lambda: 0 < x < 3, lambda: {x, y}, lambda: {x: 1, y: 2}, lambda: y in [x]):
        with pytest.raises(ValueError) as error:
            use()
        assert str(error.value) == TRUTH
    assert {x: 1}[x] == 1 and x in [x]
    for use in (lambda: x / 2, lambda: x // 2, lambda: x % 2, lambda: +x, lambda: abs(x), lambda: x << 1,
                lambda: pow(x, 2, 3)):
        with pytest.raises(TypeError):
            use()
    with pytest.raises(TypeError) as error:
        ~m.Int("n")
    assert str(error.value) == "Unexpected non boolean operand in a boolean expression"
    with pytest.raises(AttributeError):
        x & 1
    assert "__ne__" not in vars(m.Expression)


def test_subclass_first_only_for_comparisons(v):
    x = v["x"]
    e = m.ExpressionVariable("e")
    assert shape(e < x) == ("GreaterThan", "x", "e")  # the subclass is asked first
    assert shape(e == x) == ("Equality", "x", "e")
    assert shape(m.Int("n") < x) == ("LessThan", "n", "x")  # unrelated classes keep their order
    with pytest.raises(NotImplementedError):
        e & x  # arithmetic and connectives keep the written order: And(e, x) checks e first
    assert shape(e + x) == ("Add", "e", "x")


# --------------------------------------------------------------- merging

@pytest.mark.parametrize("build, expected, props", [
    (lambda x, y, z, w: (x & y) & z, ("And", "x", "y", "z"), "fresh"),
    (lambda x, y, z, w: x & (y & z), ("And", "y", "z", "x"), "fresh"),
    (lambda x, y, z, w: (x & y) & (z & w), ("And", "x", "y", "z", "w"), "fresh"),
    (lambda x, y, z, w: (x ^ y) ^ z, ("Xor", "x", "y", "z"), "fresh"),
    (lambda x, y, z, w: 2 * (x * y), ("Multiply", "x", "y", 2), "fresh"),
    (lambda x, y, z, w: (x + y) + 1, ("Add", "x", "y", 1), "fresh"),
    (lambda x, y, z, w: 1 + (x + y), ("Add", "x", "y", 1), "fresh"),
    (lambda x, y, z, w: m.And() & x, ("And", "x"), "fresh"),
    (lambda x, y, z, w: (x | y) & z, ("And", ("Or", "x", "y"), "z"), "left"),
    (lambda x, y, z, w: x & (y | z), ("And", "x", ("Or", "y", "z")), "left"),
    (lambda x, y, z, w: (x | y) & (z & w), ("And", "z", "w", ("Or", "x", "y")), "fresh"),
    (lambda x, y, z, w: (x & y) | z, ("Or", ("And", "x", "y"), "z"), "left"),
    (lambda x, y, z, w: ~x & y, ("And", ("Not", "x"), "y"), "left"),
    (lambda x, y, z, w: (x - y) - z, ("Substract", ("Substract", "x", "y"), "z"), "left"),
    (lambda x, y, z, w: x - (y + z), ("Substract", "x", ("Add", "y", "z")), "left"),
    (lambda x, y, z, w: x + 1, ("Add", "x", 1), "left"),
    (lambda x, y, z, w: 1 + x, ("Add", 1, "x"), "right"),
    (lambda x, y, z, w: (x & y) & True, ("And", "x", "y", ("const", True)), "fresh"),
])
def test_merge_cases(v, build, expected, props):
    x, y, z, w = v["x"], v["y"], v["z"], v["w"]
    e = build(x, y, z, w)
    assert shape(e) == expected
    left = e.list_operands()[0] if expected[1] != "z" else None
    if props == "fresh":
        assert all(e._properties is not o._properties for o in e.list_operands() if isinstance(o, m.Expression))
        assert e._properties.force_parenthesis is False
    elif props == "left":
        assert e._properties is left._properties
    else:
        assert e._properties is e.list_operands()[1]._properties


def test_merge_keeps_inputs_and_honours_properties(v):
    x, y, z, w = v["x"], v["y"], v["z"], v["w"]
    s = x & y
    assert shape(s & z) == ("And", "x", "y", "z") and shape(s) == ("And", "x", "y")
    assert shape(s & s) == ("And", "x", "y", "x", "y")
    p = forced(x & y)
    assert shape(p & z) == ("And", ("And", "x", "y"), "z") and (p & z)._properties is not p._properties
    assert shape(z & p) == ("And", "z", ("And", "x", "y"))
    assert shape(p & (z & w)) == ("And", ("And", "x", "y"), ("And", "z", "w"))
    assert shape((z & w) & p) == ("And", ("And", "z", "w"), ("And", "x", "y"))
    assert shape((p & z) & w) == ("And", ("And", "x", "y"), "z", "w")
    n_none, n_zero = forced(x, None), forced(x, 0)
    assert shape(n_none & (y & z)) == ("And", "x", ("And", "y", "z"))
    assert shape(n_zero & (y & z)) == ("And", "y", "z", "x")
    e = x & y
    e._properties.force_parenthesis = True
    assert x._properties.force_parenthesis is True


@pytest.mark.parametrize("call, expected", [
    (lambda t: m.And(t["x"], t["y"]).unify(t["z"], m.And, True), ("And", "x", "y", "z")),
    (lambda t: m.And(t["x"], t["y"]).unify(t["z"], m.And, False), ("And", "z", "x", "y")),
    (lambda t: m.And(t["x"], t["y"]).unify(m.And(t["z"], t["w"]), m.And, True), ("And", "x", "y", "z", "w")),
    (lambda t: m.And(t["x"], t["y"]).unify(m.And(t["z"], t["w"]), m.And, False), ("And", "z", "w", "x", "y")),
    (lambda t: m.And(t["x"], t["y"]).unify(t["z"], m.Or, True), None),
    (lambda t: m.Or(t["x"], t["y"]).unify(m.And(t["z"], t["w"]), m.And, True), None),
    (lambda t: t["x"].unify(m.And(t["y"], t["z"]), m.And, True), None),
    (lambda t: m.And(t["t1"], m.And(t["t2"], m.And(t["t3"], t["t4"])), t["t5"]).flatten(),
     ("And", "t1", "t5", "t2", "t3", "t4")),
    (lambda t: m.And(t["t1"], m.Or(t["t2"], m.And(t["t3"], t["t4"]))).flatten(),
     ("And", "t1", ("Or", "t2", ("And", "t3", "t4")))),
    (lambda t: m.And(forced(t["x"] & t["y"]), t["z"]).flatten(), ("And", "z", "x", "y")),
    (lambda t: m.Or().flatten(), ("Or",)),
])
def test_direct_unify_and_flatten(v, call, expected):
    got = call(v)
    assert (got is None) if expected is None else shape(got) == expected


def test_flatten_and_try_flatten_make_new_nodes(v):
    x, y = v["x"], v["y"]
    p = forced(x & y)
    flat = p.flatten()
    assert flat is not p and flat._properties.force_parenthesis is False and p.try_flatten() is not p
    assert x.try_flatten() is x
    o = m.Or(x, y)
    assert m.And(x, o).flatten().operands[1] is o


def test_properties_operations():
    a, b = m.ExpressionProperties(), m.ExpressionProperties(0)
    assert a.can_unify(b) and a.unify(b) is a and a.unify_not_expression() is a
    assert not a.can_unify(m.ExpressionProperties(None))
    with pytest.raises(AssertionError):
        a.unify(m.ExpressionProperties(True))
    assert m.ExpressionProperties(None).can_unify_not_expression() is True
    assert m.ExpressionProperties(1).can_unify_not_expression() is False


# --------------------------------------------------------------- folding

@pytest.mark.parametrize("build, expected", [
    (lambda x, y: x + 1 + 2, ("Add", 3, "x")),
    (lambda x, y: m.Add(1, x, 2, y), ("Add", 3, "x", "y")),
    (lambda x, y: m.Multiply(2, x, 3), ("Multiply", 6, "x")),
    (lambda x, y: x + 5, ("Add", 5, "x")),
    (lambda x, y: m.Add(1, 2), ("Add", 3)),
    (lambda x, y: m.Add(True, 1, x), ("Add", 2, "x")),
    (lambda x, y: m.Add(True, True, x), ("Add", 2, "x")),
    (lambda x, y: x + True + 1, ("Add", 1, "x", ("const", True))),
    (lambda x, y: m.Add(x, 0), ("Add", 0, "x")),
    (lambda x, y: m.Multiply(x, 0), ("Multiply", 0, "x")),
    (lambda x, y: m.Minus(3), -3),
    (lambda x, y: m.Substract(5, 2), 3),
    (lambda x, y: m.Power(2, 3), 8),
    (lambda x, y: m.Power(2, -1), 0.5),
    (lambda x, y: m.Substract(x, 1), ("Substract", "x", 1)),
    (lambda x, y: m.Substract(1, x), ("Substract", 1, "x")),
    (lambda x, y: m.Minus(x), ("Minus", "x")),
    (lambda x, y: m.Not(x), ("Not", "x")),
])
def test_folding(v, build, expected):
    node = build(v["x"], v["y"])
    folded = node.try_simplify_constants()
    assert shape(folded) == expected
    if isinstance(folded, m.Expression):
        assert folded is not node


def test_folding_edges(v):
    x, y = v["x"], v["y"]
    t = m.Add(True, x).try_simplify_constants()
    assert t.operands[0] is True
    same = x + y
    assert same.try_simplify_constants() is same
    for node in (m.And(x, y), m.Or(x), m.Xor(x, y)):
        assert node.try_simplify_constants() is node
    p = forced(x + 1)
    assert p.try_simplify_constants()._properties.force_parenthesis is False
    q = forced(x + y)
    assert q.try_simplify_constants() is q
    for node in (m.If(x, y), m.Iff(x, y)):
        with pytest.raises(ValueError):
            node.try_simplify_constants()
    with pytest.raises(NotImplementedError):
        x.try_simplify_constants()
    bad = m.Add(1, "a", x)
    with pytest.raises(TypeError):
        bad.try_simplify_constants()
    assert len(bad.operands) == 3
    with pytest.raises(ValueError):
        m.Substract(x, 2.5).try_simplify_constants()


@pytest.mark.parametrize("cls, args, expected", [
    ("Add", (1, 2), 3), ("Xor", (True, True), False), ("Add", (True, True), 2), ("And", (1, 3), 1),
    ("Or", (1, 2), 3), ("Multiply", (2, 3, 4), 24), ("Add", (7,), 7), ("Not", (0,), -1), ("Minus", (2,), -2),
    ("Substract", (5, 7), -2), ("Power", (2, 10), 1024), ("If", (0, 5), True), ("If", (1, 5), 5),
    ("Iff", (2, 3), 3), ("Iff", (0, None), True), ("Iff", (1, 0), False),
])
def test_operate_table(cls, args, expected):
    got = getattr(m, cls).operate(*args)
    assert got == expected and type(got) is type(expected)


def test_operate_refusals(v):
    with pytest.raises(IndexError):
        m.Add.operate()
    with pytest.raises(NotImplementedError) as error:
        m.Equality.operate(1, 2)
    assert str(error.value) == "On type " + str(m.Equality)
    assert isinstance(vars(m.Expression)["operate"], classmethod)
    assert isinstance(vars(m.Add)["operate"], staticmethod)
    assert shape(m.Not.operate(v["x"])) == ("Not", "x")


# ------------------------------------------------------------- rewriting

def test_map_tree_order_and_rebuild(v):
    x, y, z = v["x"], v["y"], v["z"]
    tree = m.And(x, m.Or(y, z))
    seen = []
    made = tree.map_tree(lambda n: seen.append(n) or n)
    assert [shape(s) for s in seen] == ["x", "y", "z", ("Or", "y", "z"), ("And", "x", ("Or", "y", "z"))]
    assert seen[0] is x and seen[3] is not tree.operands[1] and made is seen[4]
    assert made.exactly_equals(tree) and made.operands[0] is x and made is not tree
    seen.clear()
    m.Add(x, 2).map_tree(lambda n: seen.append(n) or n)
    assert [shape(s) for s in seen] == ["x", 2, ("Add", "x", 2)]
    assert forced(tree).map_tree(lambda n: n)._properties.force_parenthesis is False
    assert tree.map_tree([]) is tree and tree.map_tree(()) is tree
    calls = []
    assert x.map_tree(lambda n: calls.append(n) or 5) == 5 and calls == [x]
    with pytest.raises(TypeError):
        x.map_tree([lambda n: n])


def test_map_tree_lists_and_errors(v):
    x, y = v["x"], v["y"]
    tree = m.And(x, m.Or(x, y))

    def swap(n):
        return y if n is x else n

    def neg(n):
        return m.Not(n) if isinstance(n, m.Bool) else n

    assert tree.map_tree([swap, neg]).exactly_equals(tree.map_tree(swap).map_tree(neg))
    second = []
    with pytest.raises(TypeError):
        tree.map_tree([lambda n: x if isinstance(n, m.And) else n, lambda n: second.append(n) or n])
    assert second == []
    nested = tree.map_tree(lambda n: m.And(y, y) if n is x else n)
    assert shape(nested) == ("And", ("And", "y", "y"), ("Or", ("And", "y", "y"), "y"))
    with pytest.raises(TypeError) as error:
        tree.map_tree(lambda n: m.Int("n") if n is y else n)
    assert str(error.value) == "Unexpected non boolean operand in a boolean expression"


def test_convergence(v):
    x, y = v["x"], v["y"]
    passes = []
    tree = m.And(x, y)
    tree.map_tree_convergence(lambda n: passes.append(n) or n)
    assert len(passes) == 3  # one pass: x, y, the root
    once = []
    assert tree.map_convergence(lambda t: once.append(t) or t) is tree and once == [tree]

    def unfold(n):  # a double negation goes, one level per pass
        return n.operand.operand if isinstance(n, m.Not) and isinstance(n.operand, m.Not) else n

    deep = m.Or(m.Not(m.Not(m.Not(m.Not(x)))), y)
    assert shape(deep.map_tree_convergence(unfold)) == ("Or", "x", "y")
    with pytest.raises(AssertionError):
        m.Int("n").distributive_cnf()
    with pytest.raises(NotImplementedError):
        m.Add(x).distributive_cnf()


def random_tree(rng, leaves, depth):
    if depth == 0 or rng.random() < 0.2:
        return rng.choice(leaves)
    kind = rng.choice([m.And, m.Or, m.Xor, m.Not, m.If, m.Iff])
    if kind is m.Not:
        return m.Not(random_tree(rng, leaves, depth - 1))
    if kind in (m.If, m.Iff):
        return kind(random_tree(rng, leaves, depth - 1), random_tree(rng, leaves, depth - 1))
    return kind(*[random_tree(rng, leaves, depth - 1) for _ in range(rng.randint(0, 3))])


def test_identity_round_trip(v):
    rng = random.Random(7)
    leaves = [v["x"], v["y"], T, m.BoolConstant.False_Constant]
    for _ in range(200):
        tree = random_tree(rng, leaves, 4)
        assert tree.map_tree(lambda n: n).exactly_equals(tree)
        assert tree.map_tree_convergence(lambda n: n).exactly_equals(tree)


def test_quadratic_chains_and_deep_rewrite(v):
    xs = [m.Bool("v%d" % i) for i in range(300)]
    total = sum(xs)
    assert len(total.operands) == 301 and total.operands[0] == 0
    conj = reduce(operator.and_, xs)
    assert len(conj.operands) == 300 and conj.operands[-1] is xs[-1]
    chain = v["x"]
    for _ in range(50_000):
        chain = ~chain
    assert chain.map_tree(lambda n: n).exactly_equals(chain)


def test_replaced_members_are_honoured(v):
    x, y = v["x"], v["y"]
    saved = vars(m.Expression)["_constant_to_expression"]
    try:
        m.Expression._constant_to_expression = staticmethod(
            lambda o: m.BoolConstant.False_Constant if o is None else saved.__func__(o))
        assert shape(x & None) == ("And", "x", ("const", False))
    finally:
        m.Expression._constant_to_expression = saved
    with pytest.raises(ValueError):
        x & None
    calls = []
    kept = vars(m.AbelianSemiGroup)["unify"]
    try:
        m.AbelianSemiGroup.unify = lambda self, o, cls, is_primary: calls.append(is_primary)
        assert shape((x & y) & x) == ("And", ("And", "x", "y"), "x") and calls == [True]
    finally:
        m.AbelianSemiGroup.unify = kept
    assert shape((x & y) & x) == ("And", "x", "y", "x")
