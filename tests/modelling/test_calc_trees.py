"""Parsing into trees built by the modelling operators: precedence and what each operator yields."""

import pytest

from quarvex.modelling import calc
from tree_shape import shape

parse = calc.parse_boolean_environment


@pytest.mark.parametrize("text, expected", [
    # comparisons are loosest and take whole implications
    ("x + y <= 2", "LessOrEqual(Add(x, y), 2)"),
    ("a & b == c", "Equality(And(a, b), c)"),
    ("a -> b == c", "Equality(If(a, b), c)"),
    ("x < y -> z", "LessThan(x, If(y, z))"),
    ("x <= 1 + 2", "LessOrEqual(x, 3)"),
    # a number on the left: the node's reflected or mirrored operation
    ("3 - x", "Substract(3, x)"),
    ("2 * a", "Multiply(2, a)"),
    ("3 < x", "GreaterThan(x, 3)"),
    ("x > 3", "GreaterThan(x, 3)"),
    ("3 == x", "Equality(x, 3)"),
    ("(-2) ** x", "Power(-2, x)"),
    # arithmetic binds looser than | ^ &
    ("a + b | c", "Add(a, Or(b, c))"),
    ("2 * a & b", "Multiply(2, And(a, b))"),
    ("a | b + c", "Add(Or(a, b), c)"),
    ("a + b * c", "Add(a, Multiply(b, c))"),
    ("a | b ^ c & d", "Or(a, Xor(b, And(c, d)))"),
    ("a AND b OR c", "Or(And(a, b), c)"),
    # unary operators bind tighter than all binary ones but **
    ("~x & y", "And(Not(x), y)"),
    ("-x * y", "Multiply(Minus(x), y)"),
    ("-x ** 2", "Minus(Power(x, 2))"),
    ("- a - b", "Substract(Minus(a), b)"),
    ("~~x", "Not(Not(x))"),
    ("- - x", "Minus(Minus(x))"),
    ("x ** 3 ** 2", "Power(x, 9)"),
    # the n-ary nodes merge, except with a group
    ("a & b AND c", "And(a, b, c)"),
    ("x ^ y ^ z", "Xor(x, y, z)"),
    ("a + b + c - d", "Substract(Add(a, b, c), d)"),
    ("1 + x + 2", "Add(1, x, 2)"),
    ("(a & b) & c", "And([And(a, b)], c)"),
    ("(x | y) | z", "Or([Or(x, y)], z)"),
    ("~(x & y)", "Not([And(x, y)])"),
    ("True & x", "And(True, x)"),
    ("x & ~y -> z", "If(And(x, Not(y)), z)"),
    ("2 * a + b <= 2", "LessOrEqual(Add(Multiply(2, a), b), 2)"),
])
def test_operator_trees(text, expected):
    assert shape(parse(text)) == expected


def test_repeated_names_are_distinct_variables():
    first, second = parse("x & x").operands
    assert first is not second and first.exactly_equals(second)
    assert parse("a AND b").exactly_equals(parse("a & b"))
    assert parse("3 < x").exactly_equals(parse("x > 3"))


@pytest.mark.parametrize("text, error", [
    ("~x ** 2", TypeError),                 # ~ of a Power
    ("(2 * x) & y", TypeError),             # a connective refuses a product
    ("(x + y) & z", NotImplementedError),   # a sum cannot say whether it is Boolean
    ("x & 1", AttributeError),            # a host number has no such question
])
def test_refused_operands(text, error):
    with pytest.raises(error):
        parse(text)
