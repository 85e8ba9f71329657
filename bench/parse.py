"""Expression text parser benchmark.

Each figure is printed next to a peer measured in the same run, as a ratio
(best of three, ours and the peer's taking turns):
  - tokenising a long text against a tokeniser written here with the host's
    `re` (one ordered alternation of the lexer's own patterns, a token object
    per match); goal: at least 5x faster;
  - parsing 3*10^4-term sums and conjunctions against building the same trees
    with the operators; goal: at most 1.5x the operators' time;
  - nesting 10^5 deep (parentheses around one name, ~ and unary-minus chains,
    -> chains): each gives a result or RecursionError, never a crash. Each is
    run in a child process, so a crash would show as a signal here.
"""

import os
import re
import subprocess
import sys
import time

from quarvex.modelling import calc

REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))
TERMS = int(os.environ.get("QUARVEX_BENCH_TERMS", 30_000))
DEPTH = 100_000

NAMES = ["ANDAL", "ORAL", "TRUE", "FALSE", "IMPLIES", "NAME", "NUMBER", "NOT", "AND", "XOR", "OR", "IF", "IFF",
         "EQUALS", "LTEQ", "LT", "GTEQ", "GT", "PLUS", "MINUS", "POWER", "TIMES", "DIVIDE", "LPAREN", "RPAREN"]


class Token:
    __slots__ = ("type", "value", "lineno", "index")


def re_tokenize(text):
    """The peer: the lexer's patterns in order as one alternation of the host's re."""
    master = re.compile("|".join("(?P<%s>%s)" % (n, getattr(calc.CalcLexer, n)) for n in NAMES)
                        + r"|(?P<newline>\n+)|(?P<blank>[ \t]+)")
    match, tokens, index, lineno, length = master.match, [], 0, 1, len(text)
    while index < length:
        m = match(text, index)
        if m is None:
            print("Illegal character '%s'" % text[index])
            index += 1
            continue
        kind = m.lastgroup
        if kind == "newline":
            lineno += len(m.group())
        elif kind != "blank":
            t = Token()
            t.type, t.value, t.lineno, t.index = kind, m.group(), lineno, index
            tokens.append(t)
        index = m.end()
    return tokens


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def best_pair(ours, peer):
    ours_best = peer_best = float("inf")
    for _ in range(REPEATS):
        seconds, ours_result = timed(ours)
        ours_best = min(ours_best, seconds)
        seconds, peer_result = timed(peer)
        peer_best = min(peer_best, seconds)
    return ours_best, ours_result, peer_best, peer_result


def tokenising():
    chunk = "(x%d & ~y_1) | z -> 12 * a + b <= 3 <-> ORDER ** 2\n"
    text = "".join(chunk % i for i in range(TERMS))
    ours, ours_tokens, peer, peer_tokens = best_pair(lambda: list(calc.CalcLexer().tokenize(text)),
                                                     lambda: re_tokenize(text))
    assert [(t.type, t.value, t.lineno, t.index) for t in ours_tokens] == [
        (t.type, t.value, t.lineno, t.index) for t in peer_tokens]
    print("%-34s quarvex %8.3f s   re tokeniser %8.3f s   speed-up %6.1fx   (goal >= 5x)"
          % ("tokenise %d tokens" % len(ours_tokens), ours, peer, peer / ours))


def building(symbol):
    from quarvex.modelling import Bool

    names = ["x%d" % i for i in range(TERMS)]
    text = (" %s " % symbol).join(names)

    def operators():
        tree = Bool(name=names[0])
        if symbol == "+":
            for name in names[1:]:
                tree = tree + Bool(name=name)
        else:
            for name in names[1:]:
                tree = tree & Bool(name=name)
        return tree

    ours, ours_tree, peer, peer_tree = best_pair(lambda: calc.parse_boolean_environment(text), operators)
    assert ours_tree.exactly_equals(peer_tree)
    print("%-34s quarvex %8.3f s   operators    %8.3f s   ratio    %6.2f    (goal <= 1.5)"
          % ("parse %d-term %s" % (TERMS, "sum" if symbol == "+" else "conjunction"), ours, peer, ours / peer))


DEEP_TEXTS = {
    "parentheses": "'(' * D + 'x' + ')' * D",
    "~ chain": "'~' * D + 'x'",
    "unary-minus chain": "'-' * D + 'x'",
    "-> chain": "'x' + ' -> x' * D",
}


def nesting():
    for label, expression in DEEP_TEXTS.items():
        child = ("import sys\nfrom quarvex.modelling import calc\nD = %d\n"
                 "try:\n    tree = calc.parse_boolean_environment(%s)\n"
                 "    print('result', type(tree).__name__)\n"
                 "except RecursionError:\n    print('RecursionError')\n" % (DEPTH, expression))
        start = time.perf_counter()
        done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
        seconds = time.perf_counter() - start
        outcome = done.stdout.strip() or done.stderr.strip().splitlines()[-1:]
        if done.returncode < 0:
            outcome = "CRASH (signal %d)" % -done.returncode
        print("%-34s %s   (%.2f s in a child process; goal: a result or RecursionError)"
              % ("%s %d deep" % (label, DEPTH), outcome, seconds))
        if done.returncode != 0:
            return 1
    return 0


def main():
    print("Expression parser, Python %s, best of %d runs" % (sys.version.split()[0], REPEATS))
    tokenising()
    building("+")
    building("&")
    return nesting()


if __name__ == "__main__":
    sys.exit(main())
