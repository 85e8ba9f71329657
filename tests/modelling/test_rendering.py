"""Text and LaTeX rendering of expression trees."""
import pytest

from quarvex.modelling import modelling as m
from quarvex.modelling.modelling import (Add, And, Bool, Equality, ExpressionProperties, If, Iff, ImplicitConstraint,
                                         Int, LessThan, Minus, Multiply, Not, Or, Power, Representor, Substract, Xor)

a, b, c, d = [Bool(name=n) for n in "abcd"]
x, y, z = [Int(name=n) for n in "xyz"]


def flagged(node):
    return node.with_properties(ExpressionProperties(True))


ROWS = [
    (If(If(a, b), c), None, "a -> b -> c"),
    (If(If(a, b), c), "force", "((a -> b) -> c)"),
    (If(a, If(b, c)), None, "a -> (b -> c)"),
    (If(a, If(b, c)), "simplify", "a -> (b -> c)"),
    (If(a, If(b, c)), "force", "(a -> (b -> c))"),
    (If(Iff(a, b), c), None, "(a <-> b) -> c"),
    (If(Iff(a, b), c), "force", "((a <-> b) -> c)"),
    (If(flagged(Iff(a, b)), c), None, "(a <-> b) -> c"),
    (If(flagged(Iff(a, b)), c), "simplify", "(a <-> b) -> c"),
    (Iff(If(a, b), c), None, "a -> b <-> c"),
    (Iff(a, If(b, c)), None, "a <-> (b -> c)"),
    (If(a, Iff(b, c)), None, "a -> (b <-> c)"),
    (Add(x, Multiply(y, z)), None, "x + y * z"),
    (x + y * z, None, "x + y * z"),
    (-(x + y), None, "-(x + y)"),
    (a | b & ~c, None, "a | b & ~c"),
    (Add(x, Multiply(y, z)), "force", "(x + (y * z))"),
    (Multiply(x, Add(y, z)), None, "x * (y + z)"),
    (Minus(Add(x, y)), None, "-(x + y)"),
    (Minus(Add(x, y)), "force", "-(x + y)"),
    (Minus(Add(x, y)), "simplify", "-(x + y)"),
    (Minus(Minus(x)), None, "--x"),
    (Minus(Power(x, 2)), None, "-(x ** 2)"),
    (Multiply(Minus(x), y), None, "-x * y"),
    (Substract(Substract(x, y), z), None, "x - y - z"),
    (Substract(x, Substract(y, z)), None, "x - (y - z)"),
    (Substract(Add(x, y), z), None, "x + y - z"),
    (Substract(x, Add(y, z)), None, "x - (y + z)"),
    (Add(x, Substract(y, z)), None, "x + y - z"),
    (Add(Substract(x, y), z), None, "(x - y) + z"),
    (And(a, Or(b, c)), None, "a & (b | c)"),
    (Or(a, And(b, c)), None, "a | b & c"),
    (Or(a, flagged(And(b, c))), None, "a | (b & c)"),
    (Or(a, flagged(And(b, c))), "simplify", "a | b & c"),
    (Or(a, flagged(And(b, c))), "force", "(a | (b & c))"),
    (And(a, And(b, c)), None, "a & b & c"),
    (And(a, And(b, c)), "force", "(a & (b & c))"),
    (Xor(a, And(b, Not(c))), None, "a ^ b & ~c"),
    (Not(And(a, b)), None, "~(a & b)"),
    (Not(Not(a)), None, "~~a"),
    (And(flagged(Not(a)), b), None, "~(a) & b"),
    (And(flagged(Not(a)), b), "simplify", "~a & b"),
    (Power(Minus(x), 2), None, "(-x) ** 2"),
    (Power(Minus(x), 2), "force", "((-x) ** 2)"),
    (Power(Not(a), 2), None, "(~a) ** 2"),
    (Power(Minus(Add(x, y)), 2), None, "(-(x + y)) ** 2"),
    (Power(-2, x), None, "(-2) ** x"),
    (Power(Power(x, y), z), None, "(x ** y) ** z"),
    (Power(x, Power(y, z)), None, "x ** (y ** z)"),
    (LessThan(Add(x, y), 3), None, "x + y < 3"),
    (LessThan(Add(x, y), 3), "force", "((x + y) < 3)"),
    (LessThan(LessThan(x, 1), 2), None, "(x < 1) < 2"),
    (Equality(Equality(a, b), c), None, "(a == b) == c"),
    (And(LessThan(x, 2), b), None, "(x < 2) & b"),
    (ImplicitConstraint(And(a, b)), None, "a & b"),
    (ImplicitConstraint(And(a, b)), "force", "(a & b)"),
    (Add(x, -3), None, "x + -3"),
    (Substract(x, Minus(y)), None, "x - -y"),
    (flagged(And(a, b)), None, "(a & b)"),
    (flagged(And(a, b)), "simplify", "a & b"),
    (flagged(And(a, b)), [], "(a & b)"),
]


@pytest.mark.parametrize("tree, mode, text", ROWS)
def test_texts(tree, mode, text):
    assert tree.represent(mode) == text
    assert Representor.represent(tree, parenthesis=mode) == text
    if mode is None:
        assert str(tree) == repr(tree) == text


@pytest.mark.parametrize("tree, text", [
    (If(And(a, Not(b)), Or(c, d)), r"$a \wedge \neg{}b \rightarrow c \vee d$"),
    (Iff(a, Xor(b, c)), r"$a \leftrightarrow b \oplus c$"),
    (LessThan(Add(x, y), 3), "$x + y < 3$"),
])
def test_latex(tree, text):
    assert tree.represent(latex=True) == text


@pytest.mark.parametrize("same, other", [(True, "force"), (False, "simplify")])
def test_mode_spellings(same, other):
    tree = Or(a, flagged(And(b, If(c, d))))
    assert tree.represent(same) == tree.represent(other)


@pytest.mark.parametrize("value", ["bogus", 1, "Force", "SIMPLIFY"])
def test_refused_parenthesis_values(value):
    with pytest.raises(ValueError) as caught:
        And(a, b).represent(value)
    assert str(caught.value) == "Unexpected parenthesis param %s" % value
    assert a.represent(value, latex=True) == "a"


def test_a_single_node_as_parenthesis_value_meets_its_own_equality():
    with pytest.raises(ValueError, match="^Unexpected operand: simplify$"):
        And(a, b).represent(Not(c))


def test_listed_nodes_by_identity():
    n = Not(a)
    assert And(n, Or(n, b)).represent([n]) == "~(a) & (~(a) | b)"
    assert And(Not(a), b).represent([n]) == "~a & b"
    implicit = ImplicitConstraint(And(a, b))
    assert implicit.represent([implicit]) == "a & b"


@pytest.mark.parametrize("tree, texts", [
    (If(a, And(b, Or(c, d))), {"a -> b & (c | d)", "a -> (b & (c | d))"}),
    (Not(And(a, b)), {"~(a & b)"}),
    (And(a, Not(b)), {"a & ~b", "a & ~(b)"}),
    (a, {"a"}),
])
def test_represent_by_step(tree, texts):
    found = tree.represent_by_step()
    assert type(found) is list and len(found) == len(texts) and set(found) == texts


def test_priorities_and_tables():
    assert [list(level) for level in Representor.priorities] == [
        [m.Constraint], [m.ExpressionVariable, m.ExpressionConstant], [If, Iff], [Or], [Xor], [And],
        [Add, Substract], [Multiply], [Minus, Not], [Power]]
    assert Representor.associative_rules == [[Add, Substract, False], [Substract, Add, True], [Iff, If, True]]
    assert [n for n in vars(Representor) if not n.startswith("__")] == [
        "priorities", "associative_rules", "get_priority", "should_have_parens", "_clean_parenthesis_param",
        "represent", "to_latex", "represent_by_step", "generate_str"]
    assert (Representor.get_priority(a), Representor.get_priority(Equality(a, b))) == (1, 0)
    with pytest.raises(ValueError, match="^Unexpected type <class 'int'>$"):
        Representor.get_priority(5)
    assert Representor.to_latex("a <- b") == r"$a \leftarrow b$"
    assert Representor.to_latex(r"\leftrightarrow") == r"$\leftrightarrow$"
    assert Representor.generate_str(Not(a), ["a"], True) == "~(a)"
    assert Representor.should_have_parens(None, And(a, b), True, None) is False


def test_operations_are_found_through_the_class(monkeypatch):
    monkeypatch.setattr(Representor, "generate_str",
                        staticmethod(lambda root, operands, parenthesis: "[%s]" % ",".join(operands)))
    assert str(And(a, Or(b, c))) == "[a,[b,c]]"
    monkeypatch.undo()
    calls = []

    def get_priority(op):
        calls.append(type(op).__name__)
        return 0
    monkeypatch.setattr(Representor, "get_priority", staticmethod(get_priority))
    assert str(And(a, Or(b, c))) == "a & (b | c)" and calls == ["And", "Or"]
    monkeypatch.setattr(m, "Representor", type("Other", (), {"represent": staticmethod(lambda root, **k: "other")}))
    assert str(And(a, b)) == "other"


def test_deep_trees_print():
    node = a
    for _ in range(50000):
        node = Not(node)
    assert str(node) == "~" * 50000 + "a"
    node = a
    for _ in range(20000):
        node = And(node, b)
    assert node.represent("force").count("(") == 20000
