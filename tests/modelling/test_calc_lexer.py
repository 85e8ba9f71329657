import copy

import pytest

from quarvex.modelling import calc


def lex(text, lexer=None):
    return [(t.type, t.value) for t in (lexer or calc.CalcLexer()).tokenize(text)]


def types(text):
    return [t for t, _ in lex(text)]


def test_module_binds_the_two_classes_and_the_entry_point():
    names = [k for k in vars(calc) if not k.startswith("__")]
    assert names == ["CalcLexer", "CalcParser", "parse_boolean_environment"]
    assert calc.parse_boolean_environment.__doc__ is None
    assert calc.CalcLexer.__bases__ == (object,) and calc.CalcParser.__bases__ == (object,)


def test_class_layout():
    lexer_members = [k for k in vars(calc.CalcLexer) if not k.startswith("__")]
    patterns = ["ANDAL", "ORAL", "TRUE", "FALSE", "IMPLIES", "NAME", "NUMBER", "NOT", "AND", "XOR", "OR", "IF",
                "IFF", "EQUALS", "LTEQ", "LT", "GTEQ", "GT", "PLUS", "MINUS", "POWER", "TIMES", "DIVIDE", "LPAREN",
                "RPAREN"]
    assert lexer_members[:1 + 25 + 4] == ["tokens"] + patterns + ["ignore", "ignore_newline", "error", "tokenize"]
    assert calc.CalcLexer.tokens == set(patterns)
    assert calc.CalcParser.tokens is calc.CalcLexer.tokens
    assert [getattr(calc.CalcLexer, p) for p in ("NAME", "NUMBER", "NOT", "XOR", "POWER", "LPAREN")] == [
        "[a-zA-Z][_a-zA-Z0-9]*", "\\d+", "\\~", "\\^", "\\*\\*", "\\("]
    assert calc.CalcLexer.ignore == " \t"
    parser_members = [k for k in vars(calc.CalcParser) if not k.startswith("__") or k == "__init__"]
    assert parser_members == ["tokens", "precedence", "__init__", "parse"]
    precedence = calc.CalcParser.precedence
    assert len(precedence) == 11 and all(type(level) is tuple for level in precedence)
    assert precedence[0] == ("nonassoc", "EQUALS", "LTEQ", "LT", "GTEQ", "GT")
    assert precedence[8:] == (("right", "UMINUS"), ("right", "NOT"), ("right", "POWER"))
    assert calc.CalcParser().expression is None


@pytest.mark.parametrize("text, expected", [
    ("ORDER", [("ORAL", "OR"), ("NAME", "DER")]),
    ("ANDY", [("ANDAL", "AND"), ("NAME", "Y")]),
    ("Trueish", [("TRUE", "True"), ("NAME", "ish")]),
    ("OR1", [("ORAL", "OR"), ("NUMBER", "1")]),
    ("TrueFalse", [("TRUE", "True"), ("FALSE", "False")]),
    ("ANDOR", [("ANDAL", "AND"), ("ORAL", "OR")]),
    ("IMPLIESx", [("IMPLIES", "IMPLIES"), ("NAME", "x")]),
    ("xIMPLIES xOR x_AND_y myTrue", [("NAME", "xIMPLIES"), ("NAME", "xOR"), ("NAME", "x_AND_y"), ("NAME", "myTrue")]),
    ("and or true TRUE FALSE Implies IMPLIE false",
     [("NAME", w) for w in "and or true TRUE FALSE Implies IMPLIE false".split()]),
    ("x->y", [("NAME", "x"), ("IF", "->"), ("NAME", "y")]),
    ("a<->b", [("NAME", "a"), ("IFF", "<->"), ("NAME", "b")]),
    ("2**3", [("NUMBER", "2"), ("POWER", "**"), ("NUMBER", "3")]),
    ("***", [("POWER", "**"), ("TIMES", "*")]),
    ("- >", [("MINUS", "-"), ("GT", ">")]),
    ("<-", [("LT", "<"), ("MINUS", "-")]),
    ("-->", [("MINUS", "-"), ("IF", "->")]),
    ("<=>", [("LTEQ", "<="), ("GT", ">")]),
    ("==>", [("EQUALS", "=="), ("GT", ">")]),
    (">= > <= < ==", [("GTEQ", ">="), ("GT", ">"), ("LTEQ", "<="), ("LT", "<"), ("EQUALS", "==")]),
    ("2x", [("NUMBER", "2"), ("NAME", "x")]),
    ("007", [("NUMBER", "007")]),
    ("-5", [("MINUS", "-"), ("NUMBER", "5")]),
    ("\u0663\u0664", [("NUMBER", "\u0663\u0664")]),  # decimal digits beyond ASCII, as the pattern admits them
    ("a AND b OR c", [("NAME", "a"), ("ANDAL", "AND"), ("NAME", "b"), ("ORAL", "OR"), ("NAME", "c")]),
    ("a & b | c ^ ~d", [("NAME", "a"), ("AND", "&"), ("NAME", "b"), ("OR", "|"), ("NAME", "c"), ("XOR", "^"),
                        ("NOT", "~"), ("NAME", "d")]),
    ("(1 + 2) * 3 / 4", [("LPAREN", "("), ("NUMBER", "1"), ("PLUS", "+"), ("NUMBER", "2"), ("RPAREN", ")"),
                         ("TIMES", "*"), ("NUMBER", "3"), ("DIVIDE", "/"), ("NUMBER", "4")]),
    ("", []),
    (" \t\n \n\n\t", []),
])
def test_token_sequences(text, expected, capsys):
    assert lex(text) == expected
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("text, expected, illegal", [
    ("x $ y", ["NAME", "NAME"], "$"),
    ("$$", [], "$$"),
    ("< =", ["LT"], "="),
    ("x = y", ["NAME", "NAME"], "="),
    ("!x", ["NAME"], "!"),
    ("_x", ["NAME"], "_"),
    ("1.5", ["NUMBER", "NUMBER"], "."),
    ("\u00e9t\u00e9", ["NAME"], "\u00e9\u00e9"),
    ("a\r\nb\r\n", ["NAME", "NAME"], "\r\r"),
    ("\f\v\u00a0\U0001F600", [], "\f\v\u00a0\U0001F600"),
])
def test_illegal_characters_print_one_line_each_and_are_skipped(text, expected, illegal, capsys):
    assert types(text) == expected
    assert capsys.readouterr().out == "".join("Illegal character '%s'\n" % c for c in illegal)


def test_tokens_carry_line_and_index():
    lexer = calc.CalcLexer()
    assert lexer.lineno == 1
    tokens = list(lexer.tokenize("a\n\n\nb \n \nc$d"))
    assert [(t.type, t.value, t.lineno, t.index) for t in tokens] == [
        ("NAME", "a", 1, 0), ("NAME", "b", 4, 4), ("NAME", "c", 6, 9), ("NAME", "d", 6, 11)]
    assert lexer.lineno == 6
    assert repr(tokens[0]) == "Token(type='NAME', value='a', lineno=1, index=0)"
    assert copy.deepcopy(tokens[1]).value == "b"


def test_tokens_are_made_when_asked(capsys):
    stream = calc.CalcLexer().tokenize("a $ b $")
    assert next(stream).value == "a" and capsys.readouterr().out == ""
    assert next(stream).value == "b" and capsys.readouterr().out == "Illegal character '$'\n"
    assert list(stream) == [] and capsys.readouterr().out == "Illegal character '$'\n"


def test_a_subclass_overrides_the_actions():
    class Recording(calc.CalcLexer):
        def __init__(self):
            self.seen = []

        def ignore_newline(self, t):
            self.seen.append(("newlines", t.value, t.index, self.index))
            self.lineno += 10 * t.value.count("\n")

        def error(self, t):
            self.seen.append(("error", t.value[0], t.index, self.index))
            self.index += 2  # skips the character after it too

    lexer = Recording()
    tokens = list(lexer.tokenize("a\n\n$xy"))
    assert [(t.value, t.lineno) for t in tokens] == [("a", 1), ("y", 21)]
    assert lexer.seen == [("newlines", "\n\n", 1, 3), ("error", "$", 3, 3)]


def test_errors_of_the_actions_and_the_text_pass_through():
    class Failing(calc.CalcLexer):
        def error(self, t):
            raise KeyError(t.value)

    stream = Failing().tokenize("a ? b")
    assert next(stream).value == "a"
    with pytest.raises(KeyError):
        next(stream)
    with pytest.raises(TypeError):
        calc.CalcLexer().tokenize(b"a & b")


def test_illegal_character_lines_go_through_the_host_print(monkeypatch):
    import builtins

    printed = []
    monkeypatch.setattr(builtins, "print", lambda *args, **kwargs: printed.append((args, kwargs)))
    assert types("a ? b") == ["NAME", "NAME"]
    assert printed == [(("Illegal character '?'",), {})]
