"""The native DIMACS readers: load_cnf / load_wcnf, fast_int, fast_int_list."""
import bz2
import gc
import gzip
import pathlib

import pytest

from quarvex.sat import corebridge
from quarvex.formulas import loaders

UNEXPECTED = "Parsing Error. Unexpected character: "


@pytest.fixture
def write(tmp_path):
    """write(text, name="f.cnf", packing="plain") -> path of the fixture file."""
    def make(text, name="f.cnf", packing="plain"):
        data = text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text
        if packing == "gzip":
            data = gzip.compress(data)
        elif packing == "bzip2":
            data = bz2.compress(data)
        path = tmp_path / name
        path.write_bytes(data)
        return str(path)
    return make


def kinds(value):
    return [(type(w), w) for w, _ in value]


# ---------------------------------------------------------------- CNF

CNF_CASES = {
    "basic": ("p cnf 3 2\n1 -2 0\n2 3 0\n", [[1, -2], [2, 3]], [], 3),
    "comments kept with their c": ("c hello\np cnf 1 1\nc  two  blanks\n1 0\n",
                                   [[1]], ["c hello", "c  two  blanks"], 1),
    "crlf keeps the CR": ("c hi\r\np cnf 2 1\r\n1 2 0\r\n", [[1, 2]], ["c hi\r"], 2),
    "clause over lines, lines with several clauses": ("p cnf 3 2\n1\n-2\n\t0 3 0 -1 0\n",
                                                      [[1, -2], [3], [-1]], [], 3),
    "comment after a clause": ("1 0 c tail\n2 0\n", [[1], [2]], ["c tail"], 2),
    "no problem line": ("1 -4 0\n", [[1, -4]], [], 4),
    "clauses beyond the problem line": ("p cnf 2 1\n1 -7 0\n", [[1, -7]], [], 7),
    "problem line beyond the clauses": ("p cnf 9 1\n1 0\n", [[1]], [], 9),
    "later problem line wins": ("p cnf 9 1\np cnf 4 1\n1 0\n", [[1]], [], 4),
    "empty": ("", [], [], 0),
    "long comment": ("c" + "x" * 299 + "\n1 0\n", [[1]], ["c" + "x" * 254], 1),
    "cut keeps UTF-8 whole": ("c" + "x" * 253 + "\u00e9\u00e9\n", [], ["c" + "x" * 253], 0),
    "invalid UTF-8 shown escaped": (b"c caf\xe9\n", [], ["c caf\\xe9"], 0),
    "signs and extreme literals": ("+1 -2147483647 2147483647 0\n",
                                   [[1, -2147483647, 2147483647]], [], 2147483647),
}


@pytest.mark.parametrize("text, clauses, header, max_var", CNF_CASES.values(), ids=CNF_CASES.keys())
def test_load_cnf(write, text, clauses, header, max_var):
    formula = corebridge.load_cnf(write(text))
    assert type(formula).__name__ == "CNF"
    assert formula.clauses == clauses
    assert formula._header == header
    assert formula.max_var() == max_var


@pytest.mark.parametrize("packing, name", [
    ("plain", "f.cnf"), ("gzip", "f.cnf.gz"), ("gzip", "f.cnf"), ("bzip2", "f.cnf.bz2"), ("bzip2", ".bz2"),
])
def test_packings_read_alike(write, packing, name):
    text = "c packed\np cnf 3 2\n1 -2 0\n2 3 0\n"
    formula = loaders.load_cnf(pathlib.Path(write(text, name, packing)))
    assert (formula.clauses, formula._header, formula.max_var()) == ([[1, -2], [2, 3]], ["c packed"], 3)


def test_concatenated_bzip2_streams(write):
    first = "p cnf 3 3\n" + "1 2 0\n" * 100000
    data = bz2.compress(first.encode()) + bz2.compress(b"c second\n-3 0\n")
    formula = corebridge.load_cnf(write(data, "multi.cnf.bz2"))
    assert len(formula.clauses) == 100001
    assert formula.clauses[-1] == [-3]
    assert formula._header == ["c second"]


def test_formula_from_reader_is_consistent(write):
    # the clauses name variable 7 although the problem line says 2
    formula = corebridge.load_cnf(write("c note\np cnf 2 2\n1 -7 0\n2 0\n"))
    assert str(formula) == "c c note\np cnf 7 2\n1 -7 0\n2 0"
    formula.shuffle(seed=3)
    variables = {abs(literal) for clause in formula.clauses for literal in clause}
    assert len(variables) == 3 and variables <= set(range(1, 8))


CNF_FAILURES = {
    "unterminated clause": ("1 2", ""),
    "percent line": ("1 0\n%\n0\n", "%"),
    "wcnf problem line": ("p wcnf 2 1 3\n", "w"),
    "two blanks after p": ("p  cnf 1 1\n", " "),
    "c inside a clause": ("1 c 0\n", "c"),
    "letter after digits": ("12x 0\n", "x"),
    "lone sign": ("1 - 2 0\n", " "),
    "literal out of range": ("2147483648 0\n", "8"),
    "INT_MIN": ("-2147483648 0\n", "8"),
    "variable count out of range": ("p cnf 2147483648 1\n", "8"),
    "clause count out of range": ("p cnf 1 99999999999\n", "9"),
    "missing count": ("p cnf 1\n", ""),
    "byte that is no UTF-8": (b"1 \xe9 0\n", "\\xe9"),
    "NUL byte": (b"1 \x00 0\n", "\x00"),
}


@pytest.mark.parametrize("text, byte", CNF_FAILURES.values(), ids=CNF_FAILURES.keys())
def test_load_cnf_failures(write, text, byte):
    with pytest.raises(TypeError) as raised:
        corebridge.load_cnf(write(text))
    assert str(raised.value) == UNEXPECTED + byte


# ---------------------------------------------------------------- WCNF

WCNF_TEXT = ("c weights\np wcnf 3 8 10\n10 1 0\n12 2 0\n3 1 -2 0\n2.5 3 0\n"
             "1.12345678912 1 0\n2.0000000001 2 0\n+4 -3\n 0\n0 3 0\n")


def test_load_wcnf_weights(write):
    formula = corebridge.load_wcnf(write(WCNF_TEXT, "f.wcnf"))
    assert type(formula).__name__ == "WCNF"
    assert formula.hard_clauses == [[1], [2]]
    assert formula.soft_clauses == [(3, [1, -2]), (2.5, [3]), (1.123456789, [1]), (2, [2]),
                                    (4, [-3]), (0, [3])]
    assert kinds(formula.soft_clauses) == [(int, 3), (float, 2.5), (float, 1.123456789), (int, 2),
                                           (int, 4), (int, 0)]
    assert formula.soft_clauses[2][0] != float("1.12345678912")
    assert type(formula._sum_soft_weights) is float
    assert formula._sum_soft_weights == pytest.approx(12.623456789)
    assert formula._header == ["c weights"]
    assert formula.max_var() == 3


WCNF_CASES = {
    "integer sum": ("p wcnf 1 2 10\n2 1 0\n3 -1 0\n", [], [(int, 2), (int, 3)], (int, 5)),
    "float sum": ("p wcnf 1 2 10\n2.5 1 0\n3 -1 0\n", [], [(float, 2.5), (int, 3)], (float, 5.5)),
    "no top weight: all soft": ("p wcnf 2 2\n50 1 0\n0 2 0\n", [], [(int, 50), (int, 0)], (int, 50)),
    "no top weight, CR-LF": ("p wcnf 2 2 \r\n50 1 0\r\n", [], [(int, 50)], (int, 50)),
    "no top weight, end of input": ("p wcnf 2 0", [], [], (int, 0)),
    "no problem line: all hard": ("5 1 0\n0 2 0\n", [[1], [2]], [], (int, 0)),
    "fractional top weight": ("p wcnf 1 2 2.5\n2.5 1 0\n2.25 1 0\n", [[1]], [(float, 2.25)], (float, 2.25)),
    "largest int weight": ("p wcnf 1 1 99999999999999999999\n9223372036854775807 1 0\n", [],
                           [(int, 9223372036854775807)], (int, 9223372036854775807)),
    "int weights beyond 64 bits stay exact": (
        "p wcnf 1 3 99999999999999999999\n9223372036854775808 1 0\n9223372036854775807 1 0\n"
        "9233114895876828182 1 0\n", [],
        [(int, 2 ** 63), (int, 2 ** 63 - 1), (int, 9233114895876828182)], (int, 2 ** 64 + 9233114895876828181)),
    "int weights of any length, compared exactly with the top weight": (
        f"p wcnf 1 3 {10 ** 40 + 1}\n{10 ** 40} 1 0\n{10 ** 40 + 1} 1 0\n000{10 ** 40 - 1} 1 0\n", [[1]],
        [(int, 10 ** 40), (int, 10 ** 40 - 1)], (int, 2 * 10 ** 40 - 1)),
    "point weights that sum to an integer keep the int sum exact": (
        f"p wcnf 1 3 {2 ** 80}\n{2 ** 70} 1 0\n2.5 1 0\n0.5 1 0\n", [],
        [(int, 2 ** 70), (float, 2.5), (float, 0.5)], (int, 2 ** 70 + 3)),
    "int weights beyond the interpreter's digit limit for texts": (
        "p wcnf 1 2\n1" + "0" * 5000 + "7 1 0\n" + "9" * 4500 + " -1 0\n", [],
        [(int, 10 ** 5001 + 7), (int, 10 ** 4500 - 1)], (int, 10 ** 5001 + 10 ** 4500 + 6)),
    "a point weight that counts as an integer becomes its int": (
        "p wcnf 1 1 99999999999999999999\n9223372036854775808.0 1 0\n", [],
        [(int, 2 ** 63)], (int, 2 ** 63)),
}


@pytest.mark.parametrize("text, hard, soft, total", WCNF_CASES.values(), ids=WCNF_CASES.keys())
def test_load_wcnf(write, text, hard, soft, total):
    formula = loaders.load_wcnf(write(text, "f.wcnf"))
    assert formula.hard_clauses == hard
    assert kinds(formula.soft_clauses) == soft
    assert (type(formula._sum_soft_weights), formula._sum_soft_weights) == total


def test_wide_int_weights_reach_top_weight_and_text(write):
    formula = loaders.load_wcnf(write("p wcnf 2 3 10000000000000000000000\n9233114895876828182 1 0\n"
                                      "9233114895876828182 2 0\n10000000000000000000000 -1 0\n", "f.wcnf"))
    assert formula.sum_soft_weights() == 2 * 9233114895876828182
    assert formula.top_weight() == 2 * 9233114895876828182 + 1
    assert str(formula).split("\n") == ["p wcnf 2 3 18466229791753656365", "18466229791753656365 -1 0",
                                        "9233114895876828182 1 0", "9233114895876828182 2 0"]


WCNF_FAILURES = {
    "h for hard": ("p wcnf 1 1 10\nh 1 0\n", "h"),
    "exponent": ("p wcnf 1 1 10\n1e5 1 0\n", "e"),
    "negative weight": ("p wcnf 1 1 10\n-1 1 0\n", "-"),
    "negative zero": ("p wcnf 1 1 10\n-0 1 0\n", "-"),
    "negative top weight": ("p wcnf 1 1 -10\n", "-"),
    "no digit after the point": ("p wcnf 1 1 10\n1. 1 0\n", " "),
    "cnf problem line": ("p cnf 1 1\n", "c"),
    "unterminated clause": ("p wcnf 1 1 10\n3 1", ""),
}


@pytest.mark.parametrize("text, byte", WCNF_FAILURES.values(), ids=WCNF_FAILURES.keys())
def test_load_wcnf_failures(write, text, byte):
    with pytest.raises(TypeError) as raised:
        corebridge.load_wcnf(write(text, "f.wcnf"))
    assert str(raised.value) == UNEXPECTED + byte


# ---------------------------------------------------------------- files and arguments

def _truncated_gzip(write):
    data = gzip.compress(("1 2 0\n" * 50000).encode())
    return write(data[: len(data) // 2], "cut.cnf.gz")


FILE_FAILURES = {
    "missing": (lambda write: write("", "x") + ".missing", "Could not open file: "),
    "missing bz2": (lambda write: write("", "x") + ".missing.bz2", "Could not open file: "),
    "truncated gzip": (_truncated_gzip, "Could not read file: "),
    "plain file named bz2": (lambda write: write("1 0\n", "plain.bz2"), "Could not read file: "),
    "garbage after a bzip2 stream": (lambda write: write(bz2.compress(b"1 0\n") + b"junk", "g.bz2"),
                                     "Could not read file: "),
    "directory": (lambda write: str(pathlib.Path(write("", "x")).parent), "Could not read file: "),
}


@pytest.mark.parametrize("load", [corebridge.load_cnf, corebridge.load_wcnf], ids=["cnf", "wcnf"])
@pytest.mark.parametrize("make, prefix", FILE_FAILURES.values(), ids=FILE_FAILURES.keys())
def test_file_failures(write, load, make, prefix):
    path = make(write)
    with pytest.raises(TypeError) as raised:
        load(path)
    assert str(raised.value) == prefix + path


def test_upper_case_bz2_goes_through_zlib(write):
    path = write("1 0\n", "f.cnf.BZ2", "bzip2")
    with pytest.raises(TypeError, match="^Parsing Error. Unexpected character: B$"):
        corebridge.load_cnf(path)


@pytest.mark.parametrize("call, message", [
    (lambda p: corebridge.load_cnf(p, solver=None), "parameters must be a file path and a pyisat."),
    (lambda p: corebridge.load_wcnf(p, object()), "parameters must be a file path and a pyisat."),
    (lambda p: corebridge.load_cnf(3), "parameter must be a file path"),
    (lambda p: corebridge.load_wcnf(p, None, 1, 2), "parameter must be a file path"),
    (lambda p: corebridge.load_cnf(path=p, nope=1), "parameter must be a file path"),
])
def test_bad_arguments(write, call, message):
    with pytest.raises(TypeError) as raised:
        call(write("1 0\n"))
    assert str(raised.value) == message


@pytest.mark.parametrize("load, text", [
    (corebridge.load_cnf, "c x\n" + "1 2 0\n" * 500 + "1 2"),
    (corebridge.load_wcnf, "c x\np wcnf 2 2 10\n" + "3 1 2 0\n11 1 0\n" * 500 + "h 1 0\n"),
], ids=["cnf", "wcnf"])
def test_failed_read_releases_everything(write, load, text):
    path = write(text)

    def fail():
        with pytest.raises(TypeError):
            load(path)

    fail()
    gc.collect()
    before = len(gc.get_objects())
    for _ in range(20):
        fail()
    gc.collect()
    assert len(gc.get_objects()) <= before
    # the collector, paused during a read, is back in its previous state
    assert gc.isenabled()
    gc.disable()
    try:
        fail()
        load(write("1 0\n", "ok"))
        assert not gc.isenabled()
    finally:
        gc.enable()


# ---------------------------------------------------------------- module table

def test_module_functions_order_and_docs():
    names = [n for n, v in vars(corebridge).items() if type(v) is type(len)]
    assert names == ["fast_int", "fast_int_list", "load_cnf", "load_wcnf"]
    tail = ".Optionally can load the clauses also in a object which implements the iSAT interface."
    assert corebridge.fast_int.__doc__ == "Convert a int string to integer number."
    assert corebridge.fast_int_list.__doc__ == "Convert a int string list to integer number list."
    assert corebridge.load_cnf.__doc__ == "Parse the whole cnf file into a wcnf object" + tail
    assert corebridge.load_wcnf.__doc__ == "Parse the whole wcnf file into a wcnf object" + tail
    assert corebridge.PyiSAT.load_cnf.__doc__ == "Parse a cnf file into the solver"
    assert corebridge.PyiSAT.load_wcnf.__doc__ == "Parse a wcnf file into the solver"


# ---------------------------------------------------------------- integer texts

@pytest.mark.parametrize("text, value", [
    ("123", 123), ("", 0), ("007", 7), ("2147483647", 2147483647),
    ("2147483648", -2147483648), ("4294967295", -1), ("4294967296", 0),
])
def test_fast_int(text, value):
    assert corebridge.fast_int(text) == value


@pytest.mark.parametrize("text, result", [
    ("1 -2 +3 0 4", [1, -2, 3]),
    ("0", []),
    ("\t5\n\r-6 0 junk", [5, -6]),
    ("1 2", UNEXPECTED),
    ("1 x 0", UNEXPECTED + "x"),
    ("3000000000 0", UNEXPECTED + "0"),
])
def test_fast_int_list(text, result):
    if isinstance(result, list):
        assert corebridge.fast_int_list(text) == result
    else:
        with pytest.raises(TypeError) as raised:
            corebridge.fast_int_list(text)
        assert str(raised.value) == result
