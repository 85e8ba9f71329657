"""Parsing into the modelling classes: leaves, constants, groups, implications."""

import pytest

import quarvex.modelling
from quarvex.modelling import Bool, calc
from quarvex.modelling.modelling import BoolConstant
from tree_shape import shape

parse = calc.parse_boolean_environment


@pytest.mark.parametrize("text, expected", [
    ("x", "x"),
    ("x -> y -> z", "If(If(x, y), z)"),
    ("x <-> y -> z", "Iff(x, If(y, z))"),
    ("x -> y <-> z", "Iff(If(x, y), z)"),
    ("a IMPLIES b -> c", "If(If(a, b), c)"),
    ("x -> (y -> z)", "If(x, [If(y, z)])"),
    ("((x))", "[x]"),
    ("True -> False", "If(True, False)"),
    ("(True)", "[True]"),
    ("ORDER", None),          # OR then DER: a syntax error
    ("x\n->\n\ty", "If(x, y)"),
])
def test_trees(text, expected):
    tree = parse(text)
    assert (tree if tree is None else shape(tree)) == expected


def test_every_name_is_a_new_variable_and_the_constants_are_shared():
    first, second = parse("x -> x").list_operands()
    assert type(first) is Bool and first is not second and first.name == second.name == "x"
    assert parse("x") is not parse("x")
    assert parse("True") is BoolConstant.True_Constant
    assert parse("False") is BoolConstant.False_Constant
    group = parse("(True)")
    assert group is not BoolConstant.True_Constant and group.constant is True
    assert not BoolConstant.True_Constant._properties.force_parenthesis


def test_bool_parse_returns_what_the_parser_returns(capsys):
    assert shape(Bool.parse("a IMPLIES b")) == shape(parse("a -> b")) == "If(a, b)"
    assert Bool.parse("a b") is None
    assert Bool.parse("2 * (3 + 4)") == 14
    assert capsys.readouterr().err == "Syntax error at 'b' (index 2)\n"


@pytest.mark.parametrize("text", ["x / 2", "2 / x", "x / 2 )", "(x / 2"])
def test_division_of_a_node_raises_type_error(text):
    with pytest.raises(TypeError):
        parse(text)


def test_a_wrong_operand_of_a_node_class_passes_through():
    with pytest.raises(AttributeError):  # a host number has no is_fully_boolean
        parse("1 -> x")


def test_the_actions_import_the_classes_at_each_call(monkeypatch):
    made = []

    class Recorded(Bool):
        def __init__(self, name):
            made.append(name)
            super().__init__(name=name)

    monkeypatch.setattr(quarvex.modelling, "Bool", Recorded)
    assert type(parse("a -> b").left) is Recorded and made == ["a", "b"]
    # a syntax error ends the parse; the actions run before it stay run
    del made[:]
    assert parse("a & b c") is None and made == ["a"]
    assert parse("(d) e") is None and made == ["a", "d"]
    monkeypatch.delattr(quarvex.modelling, "Iff")
    with pytest.raises(ImportError):
        parse("a <-> b")


def test_deep_trees_give_a_result():
    depth = 100_000
    assert parse("(" * depth + "x" + ")" * depth).name == "x"
    chain = parse("x" + " -> x" * depth)
    for _ in range(depth):
        chain = chain.left
    assert chain.name == "x"
