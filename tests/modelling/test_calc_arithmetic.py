"""Parsing texts of numbers only: the host's own values, precedence and syntax errors."""

from types import SimpleNamespace

import pytest

from quarvex.modelling import calc

parse = calc.parse_boolean_environment


@pytest.mark.parametrize("text, value", [
    ("1 + 2 * 3", 7),
    ("2 ** 3 ** 2", 512),
    ("7 / 2", 3.5),
    ("6 / 3", 2.0),
    ("1 < 2", True),
    ("3 >= 4", False),
    ("1 + 2 <= 3", True),
    ("2 * 2 == 4", True),
    ("~0", -1),
    ("~2 ** 2", -5),
    ("-2 ** 2", -4),
    ("(-2) ** 2", 4),
    ("- 2 - 3", -5),
    ("2 - 3 - 4", -5),
    ("4 - - 1", 5),
    ("2 ** -1", 0.5),
    ("3 & 5", 1),
    ("3 AND 6", 2),
    ("5 ^ 1", 4),
    ("1 OR 2", 3),
    ("1 + 2 | 4", 7),      # 1 + (2 | 4)
    ("6 | 1 * 2", 14),     # (6 | 1) * 2
    ("12 & 10 ^ 6", 14),   # (12 & 10) ^ 6
    ("2 * (3 + 4)", 14),
    ("(1 < 2)", True),
    ("((7))", 7),
    ("007", 7),
    ("\t1\n+\n2 ", 3),
])
def test_host_arithmetic(text, value, capsys):
    result = parse(text)
    assert result == value and type(result) is type(value)
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("text, message", [
    ("", "Syntax error at end of input"),
    (" \n\t ", "Syntax error at end of input"),
    ("(1", "Syntax error at end of input"),
    ("1 +", "Syntax error at end of input"),
    ("1 2", "Syntax error at '2' (index 2)"),
    ("1 )", "Syntax error at ')' (index 2)"),
    ("1 < 2 < 3", "Syntax error at '<' (index 6)"),
    ("1 == 2 <= 3", "Syntax error at '<=' (index 7)"),
    ("1 / 0 2", "Syntax error at '2' (index 6)"),   # found before the division is made
    ("(1 + 2) (3)", "Syntax error at '(' (index 8)"),
    ("1 ~ 2", "Syntax error at '~' (index 2)"),
    ("ANDx & y", "Syntax error at 'AND' (index 0)"),
    ("1 * * 2", "Syntax error at '*' (index 4)"),
])
def test_syntax_errors_give_none_and_one_line(text, message, capsys):
    assert parse(text) is None
    captured = capsys.readouterr()
    assert captured.err == message + "\n" and captured.out == ""


@pytest.mark.parametrize("text, error", [
    ("1 / 0", ZeroDivisionError),
    ("1 / 0 )", ZeroDivisionError),   # the division is reduced before ")" is refused
    ("(0 ** -1", ZeroDivisionError),
    ("1" * 5000, ValueError),          # the host's limit on digits of an int
])
def test_errors_of_the_host_arithmetic_pass_through(text, error, capsys):
    with pytest.raises(error):
        parse(text)
    assert capsys.readouterr().err == ""


def test_parse_takes_any_iterator_of_tokens(capsys):
    def token(type_, value, index=None):
        return SimpleNamespace(type=type_, value=value, index=index)

    parser = calc.CalcParser()
    assert parser.parse(iter([token("NUMBER", "2"), token("POWER", None), token("NUMBER", "10")])) == 1024
    assert parser.expression == 1024

    parser = calc.CalcParser()
    assert parser.parse([token("NUMBER", "2", 0), token("COMMA", ",", 1)]) is None
    assert parser.expression is None
    assert capsys.readouterr().err == "Syntax error at ',' (index 1)\n"


def test_the_module_classes_are_looked_up_at_each_call(monkeypatch, capsys):
    seen = []

    class Lexer(calc.CalcLexer):
        def error(self, t):
            seen.append(t.value)
            self.index += 1

    monkeypatch.setattr(calc, "CalcLexer", Lexer)
    assert parse("1 $ + 1") == 2
    assert seen == ["$"] and capsys.readouterr().out == ""


def test_deep_nesting_of_numbers():
    depth = 100_000
    assert parse("(" * depth + "1" + ")" * depth) == 1
    assert parse("-" * depth + "1") == 1
    assert parse("~" * (depth + 1) + "1") == -2
