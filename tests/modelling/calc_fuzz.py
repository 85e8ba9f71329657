"""Random texts through the expression lexer and parser.

    python3 tests/modelling/calc_fuzz.py [--seconds S] [--seed N]

Texts are strings of code points: fragments of the language (words, names,
numbers, operators, blanks, newlines) mixed with arbitrary code points. Every
number has at most two digits and every text at most one `**`, since host
arithmetic such as 9 ** 9 ** 9 never ends.

Each text is checked against:
  - a lexer made of the host's `re` from the patterns the lexer class declares,
    tried in order (token types, texts, indexes, line numbers and the lines
    printed for illegal characters must agree);
  - the parse: a value, or None with exactly one syntax-error line on
    stderr, or an exception of the operands (never SystemError, which is a
    fault of ours), and no crash of the process;
  - the parse of the same tokens handed over as a list (the parser's road for
    any token objects): the same value text, exception type and stderr lines.
Exits with status 1 and the failing text on the first disagreement.
"""

import argparse
import contextlib
import io
import random
import re
import sys
import time

from quarvex.modelling import calc

NAMES = ["ANDAL", "ORAL", "TRUE", "FALSE", "IMPLIES", "NAME", "NUMBER", "NOT", "AND", "XOR", "OR", "IF", "IFF",
         "EQUALS", "LTEQ", "LT", "GTEQ", "GT", "PLUS", "MINUS", "POWER", "TIMES", "DIVIDE", "LPAREN", "RPAREN"]
MASTER = re.compile("|".join("(?P<%s>%s)" % (n, getattr(calc.CalcLexer, n)) for n in NAMES) + r"|(?P<newline>\n+)")
DIGITS = re.compile(r"\d+")

FRAGMENTS = (["AND", "OR", "True", "False", "IMPLIES", "x", "y", "z", "ab", "x1", "ORDER", "Truex", "_"]
             + ["0", "1", "2", "7", "13", "99", "07", "\u0663"]
             + ["~", "&", "^", "|", "->", "<->", "==", "<=", "<", ">=", ">", "+", "-", "*", "/", "(", ")", "**"]
             + [" ", " ", " ", "\t", "\n", "\n\n", "=", "!", "$", ".", "\r"])


def reference_tokens(text):
    """(type, value, lineno, index) of each token, and the illegal characters."""
    tokens, illegal, index, lineno = [], [], 0, 1
    while index < len(text):
        if text[index] in " \t":
            index += 1
            continue
        match = MASTER.match(text, index)
        if match is None:
            illegal.append(text[index])
            index += 1
        elif match.lastgroup == "newline":
            lineno += len(match.group())
            index = match.end()
        else:
            tokens.append((match.lastgroup, match.group(), lineno, index))
            index = match.end()
    return tokens, illegal


def random_text(rng):
    pieces = []
    for _ in range(rng.randint(0, 24)):
        roll = rng.random()
        if roll < 0.8:
            pieces.append(rng.choice(FRAGMENTS))
        elif roll < 0.9:
            pieces.append(chr(rng.randint(0, 0x7F)))
        else:
            pieces.append(chr(rng.randint(0, sys.maxunicode)))
    text = "".join(pieces)
    if text.count("**") > 1 or any(len(run) > 2 for run in DIGITS.findall(text)):
        return None
    return text


def parse_outcome(parse):
    """("value", result text) or ("error", exception type), and the stderr lines."""
    out, err = io.StringIO(), io.StringIO()
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            result = parse()
        outcome = ("value", None if result is None else str(result))
    except Exception as error:  # the operands' own errors
        outcome = ("error", type(error))
    return outcome, err.getvalue().splitlines()


def check(text):
    """None when the text behaves, else what went wrong."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        tokens = list(calc.CalcLexer().tokenize(text))
    ours = [(t.type, t.value, t.lineno, t.index) for t in tokens]
    expected, illegal = reference_tokens(text)
    if ours != expected:
        return "tokens %r, expected %r" % (ours, expected)
    if out.getvalue() != "".join("Illegal character '%s'\n" % c for c in illegal):
        return "illegal-character lines %r" % out.getvalue()

    outcome, lines = parse_outcome(lambda: calc.parse_boolean_environment(text))
    if outcome == ("error", SystemError):
        return "SystemError"
    if outcome[0] == "error":
        if lines:
            return "%s after a syntax error line" % outcome[1].__name__
    elif outcome[1] is None:
        if len(lines) != 1 or not lines[0].startswith("Syntax error at "):
            return "None with stderr %r" % lines
    elif lines:
        return "a value with stderr %r" % lines

    # The same tokens as plain objects take the parser's general road: same outcome.
    def general_road():
        parser = calc.CalcParser()
        parser.parse(iter(tokens))
        return parser.expression

    general = parse_outcome(general_road)
    if general != (outcome, lines):
        return "token objects give %r, the lexer's iterator %r" % (general, (outcome, lines))
    return None


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--seconds", type=float, default=180.0)
    options.add_argument("--seed", type=int, default=None)
    args = options.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(2**32)
    rng = random.Random(seed)
    deadline = time.monotonic() + args.seconds
    count = 0
    while time.monotonic() < deadline:
        for _ in range(200):
            text = random_text(rng)
            if text is None:
                continue
            problem = check(text)
            if problem:
                print("seed %d, text %r: %s" % (seed, text, problem))
                return 1
            count += 1
    print("seed %d: %d texts, no disagreement" % (seed, count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
