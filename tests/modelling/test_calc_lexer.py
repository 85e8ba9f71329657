import pytest

from quarvex.modelling import calc


def kinds(text):
    return [(t.type, t.value) for t in calc.CalcLexer().tokenize(text)]


def test_module_binds_the_two_classes_and_the_entry_point():
    names = [k for k in vars(calc) if not k.startswith("__")]
    assert names == ["CalcLexer", "CalcParser", "parse_boolean_environment"]
    assert calc.CalcParser.tokens is calc.CalcLexer.tokens


@pytest.mark.parametrize("text, expected", [
    ("ORDER", [("ORAL", "OR"), ("NAME", "DER")]),
    ("x->y", [("NAME", "x"), ("IF", "->"), ("NAME", "y")]),
])
def test_first_match_wins(text, expected):
    assert kinds(text) == expected
