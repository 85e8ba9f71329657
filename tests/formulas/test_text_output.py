"""Formula text of the three formula classes: what reaches the destination
when writing fails part-way, literals held by other int types, and int
weights beyond the interpreter's digit limit for int-to-text conversion."""
import io
import random
import sys

import pytest

from quarvex.formulas import CNF, WCNF, loaders
from quarvex.formulas.qcnf import QCNF


def own(base):
    """A subclass of `base`: its text goes through the line writer."""
    return type("Own" + base.__name__, (base,), {})


@pytest.fixture(params=["exact", "subclass"])
def kind(request):
    """Builds a formula of the class itself or of a subclass of it."""
    return (lambda base: base()) if request.param == "exact" else (lambda base: own(base)())


def decimal(n):
    """The decimal text of an int >= 0, put together without str()."""
    groups = []
    while True:
        n, low = divmod(n, 10 ** 18)
        groups.append(low)
        if not n:
            break
    return "%d" % groups[-1] + "".join("%018d" % g for g in reversed(groups[:-1]))


# ---------------------------------------------------------------- failure part-way

BOOM = LookupError("boom")


class Unwritable:
    """A value whose text form fails."""

    def __str__(self):
        raise BOOM


def cnf_case(clauses, n=2, header=("a",)):
    def build(make):
        f = make(CNF)
        f._header = list(header)
        f.clauses = list(clauses)
        if isinstance(n, str):
            f.var_manager._max_var = n
        else:
            f.set_minimum_vars(n)
        return f
    return build


def wcnf_case(hard=(), soft=(), total=None, header=("a",), n=2):
    def build(make):
        w = make(WCNF)
        w._header = list(header)
        w.hard_clauses = list(hard)
        w.soft_clauses = list(soft)
        w._sum_soft_weights = sum(e[0] for e in soft if isinstance(e[0], int)) if total is None else total
        w.set_minimum_vars(n)
        return w
    return build


def qcnf_case(quants=(), clauses=(), header=("a",), n=2):
    def build(make):
        q = make(QCNF)
        q._header = list(header)
        q.quants = list(quants)
        q._matrix.clauses = clauses if isinstance(clauses, int) else list(clauses)
        q.set_minimum_vars(n)
        return q
    return build


def many(count):
    return [[i, -(i + 1)] for i in range(1, count + 1)]


MANY = 20000
MANY_TEXT = "c a\np cnf %d %d\n" % (MANY + 1, MANY + 1) + "\n".join("%d %d 0" % (i, -(i + 1))
                                                                       for i in range(1, MANY + 1))
NOT_ITERABLE = (TypeError, "'int' object is not iterable")
UNPACK_3 = (ValueError, "too many values to unpack (expected 2)")

# id: (formula builder, (exception type, message) or the very exception, text before the failure)
FAILURES = {
    "cnf header entry": (cnf_case([[1]], header=["a", Unwritable()]), BOOM, "c a\nc "),
    "cnf problem line": (cnf_case([[1]], n="x"), (TypeError, "%d format: a real number is required, not str"),
                         "c a"),
    "cnf first clause": (cnf_case([5, [1]]), NOT_ITERABLE, "c a\np cnf 2 2"),
    "cnf later clause": (cnf_case([[1], 5]), NOT_ITERABLE, "c a\np cnf 2 2\n1 0"),
    "cnf literal mid-clause": (cnf_case([[1, -2], [2, Unwritable(), 1]]), BOOM, "c a\np cnf 2 2\n1 -2 0"),
    "cnf after many lines": (cnf_case(many(MANY) + [(3, Unwritable())], n=MANY + 1), BOOM, MANY_TEXT),
    "wcnf header entry": (wcnf_case(header=["a", 5]), (TypeError, 'can only concatenate str (not "int") to str'),
                          "c a"),
    "wcnf top weight": (wcnf_case(total="x"), (TypeError, 'can only concatenate str (not "int") to str'), "c a"),
    "wcnf hard clause": (wcnf_case(hard=[[1], 5], soft=[(2, [2])]), NOT_ITERABLE, "c a\np wcnf 2 3 3\n3 1 0"),
    "wcnf soft clause": (wcnf_case(hard=[[1]], soft=[(2, [2]), (4, 5)]), NOT_ITERABLE,
                         "c a\np wcnf 2 3 7\n7 1 0\n2 2 0"),
    "wcnf weight": (wcnf_case(hard=[[1]], soft=[(2, [2]), (Unwritable(), [1])], total=2), BOOM,
                    "c a\np wcnf 2 3 3\n3 1 0\n2 2 0\n"),
    "wcnf soft entry": (wcnf_case(soft=[(2, [2]), (1, [1], "x")]), UNPACK_3, "c a\np wcnf 2 2 4\n2 2 0"),
    "wcnf literal mid-clause": (wcnf_case(hard=[[1, Unwritable()]]), BOOM, "c a\np wcnf 2 1 1"),
    "qcnf header entry": (qcnf_case(header=["a", Unwritable()]), BOOM, "c a\nc "),
    "qcnf problem line": (qcnf_case(clauses=5), (TypeError, "object of type 'int' has no len()"), "c a"),
    "qcnf quantifier block": (qcnf_case(quants=[("e", [1]), ("a", 5)], clauses=[[1]]), NOT_ITERABLE,
                              "c a\np cnf 2 1\ne 1 0"),
    "qcnf quantifier": (qcnf_case(quants=[("e", [1]), (Unwritable(), [2])]), BOOM, "c a\np cnf 2 0\ne 1 0\n"),
    "qcnf level entry": (qcnf_case(quants=[("e", [1]), ("a", [2], "x")]), UNPACK_3, "c a\np cnf 2 0\ne 1 0"),
    "qcnf clause": (qcnf_case(quants=[("e", [1, 2])], clauses=[[1, -2], 5]), NOT_ITERABLE,
                    "c a\np cnf 2 2\ne 1 2 0\n1 -2 0"),
}


def check_failure(raised, expected):
    if isinstance(expected, BaseException):
        assert raised.value is expected
    else:
        assert (type(raised.value), str(raised.value)) == expected


@pytest.mark.parametrize("to", ["stream", "file"])
@pytest.mark.parametrize("build, error, before", FAILURES.values(), ids=FAILURES.keys())
def test_text_written_before_a_failure_stays_written(kind, build, error, before, to, tmp_path):
    f = build(kind)
    with pytest.raises(Exception) as raised:
        if to == "stream":
            out = io.StringIO()
            f.write_dimacs(out)
        else:
            path = tmp_path / "out.txt"
            f.write_dimacs_file(str(path))
    check_failure(raised, error)
    assert (out.getvalue() if to == "stream" else path.read_text()) == before
    with pytest.raises(type(raised.value)) as again:
        str(f)
    check_failure(again, error)


def test_stream_failure_after_a_failure_keeps_the_first():
    class Refusing:
        def write(self, text):
            raise OSError("disk full")

    f = CNF()
    f.clauses = [[1], 5]
    with pytest.raises(TypeError, match="not iterable"):
        f.write_dimacs(Refusing())


class Changing:
    """A line's head (weight, top weight, quantifier) whose text form, at its `at`-th call,
    replaces the literals of the clause it heads."""

    def __init__(self, text, clause, literals, at=1):
        self.text, self.clause, self.literals, self.at, self.calls = text, clause, literals, at, 0

    def __str__(self):
        self.calls += 1
        if self.calls == self.at:
            self.clause[:] = self.literals
        return self.text

    def __add__(self, other):  # the top weight of a sum that is a Changing
        return self


def changing_weight(make, literals):
    w = make(WCNF)
    clause = [1, -2]
    w.soft_clauses = [(Changing("5", clause, literals), clause)]
    w._sum_soft_weights = 5
    return w


def changing_top(make, literals):
    w = make(WCNF)
    clause = [1, -2]
    w.hard_clauses = [clause]
    w._sum_soft_weights = Changing("T", clause, literals, at=2)  # 1: the problem line
    return w


def changing_quantifier(make, literals):
    q = make(QCNF)
    variables = [1, 2]
    q.quants = [(Changing("e", variables, literals), variables)]
    return q


# id: (formula builder, its text: each line holds the literals as they were when the line began)
CHANGING_HEADS = {
    "weight": (changing_weight, "p wcnf 0 1 6\n5 1 -2 0"),
    "top weight": (changing_top, "p wcnf 0 1 T\nT 1 -2 0"),
    "quantifier": (changing_quantifier, "p cnf 0 0\ne 1 2 0"),
}


@pytest.mark.parametrize("literals", [[7, -8], [Unwritable()]], ids=["other ints", "unwritable"])
@pytest.mark.parametrize("build, text", CHANGING_HEADS.values(), ids=CHANGING_HEADS.keys())
def test_a_head_that_changes_its_clause_does_not_change_its_line(kind, build, text, literals):
    """The text of a line's literals is taken before its head's text form runs, as the line
    writer joins them before it prints the line."""
    assert str(build(kind, literals)) == text

# --------------------------------------------------------- literals of other int types

class Shown(int):
    """An int whose text forms are not its value."""

    def __str__(self):
        return "shown"

    def __repr__(self):
        return "repr"


def literal_formulas(make, lit):
    """The formula of each class over the literals `lit` (a function of an int)."""
    c = make(CNF)
    c.add_clauses([[lit(1), lit(-2)], [lit(2)], [3, lit(-1)]])
    w = make(WCNF)
    w.add_clause([lit(1), lit(-2)], weight=4)
    w.add_clause([lit(2)])
    w.add_clause([lit(-1), 2], weight=2.5)
    q = make(QCNF)
    q.append_quant_set("e", [lit(1), lit(2)])
    q.append_quant_set("a", [3])
    q.add_clauses([[lit(1), lit(-2)], [lit(-1), 3]])
    return c, w, q


LITERAL_TEXTS = ["p cnf 3 3\n1 -2 0\n2 0\n3 -1 0",
                 "p wcnf 2 3 7.5\n7.5 2 0\n4 1 -2 0\n2.5 -1 2 0",
                 "p cnf 3 2\ne 1 2 0\na 3 0\n1 -2 0\n-1 3 0"]


@pytest.mark.parametrize("lit", [lambda v: True if v == 1 else v, Shown], ids=["True", "int subclass"])
def test_literals_are_written_by_their_int_value(kind, lit, tmp_path):
    for f, expected in zip(literal_formulas(kind, lit), LITERAL_TEXTS):
        assert str(f) == expected
        out = io.StringIO()
        f.write_dimacs(out)
        assert out.getvalue() == expected + "\n"
    c, w, _ = literal_formulas(kind, lit)
    for f, load, name in [(c, loaders.load_cnf, "c.cnf"), (w, loaders.load_wcnf, "w.wcnf")]:
        path = tmp_path / name
        f.write_dimacs_file(str(path))
        assert str(load(path)) == str(f)
    assert loaders.load_cnf(tmp_path / "c.cnf").clauses == [[1, -2], [2], [3, -1]]


def test_false_and_int_subclass_without_a_working_text_form(kind):
    class Silent(int):
        def __str__(self):
            raise AssertionError("not called")
        __repr__ = __str__

    c = kind(CNF)
    c.clauses = [[False, True], [Silent(-3)]]
    assert str(c).splitlines()[1:] == ["0 1 0", "-3 0"]
    w = kind(WCNF)
    w.add_clause([Silent(2)], weight=True)
    assert str(w).splitlines() == ["p wcnf 2 1 2", "True 2 0"]  # a weight keeps its text form


# ------------------------------------------------------------- wide int weights

WIDE = 10 ** 5000 + 7
WITHIN = 9 * 10 ** 4299  # 4300 digits: at the interpreter's limit

# id: soft weights; each case has a hard clause [1, -2] too
WIDE_CASES = {
    "a weight beyond": [WIDE, 3],
    "weights within, their sum beyond": [WITHIN, WITHIN],
    "sum within, top weight beyond": [10 ** 4300 - 1],
}


def wide_formula(make, weights):
    w = make(WCNF)
    w.add_comment("wide")
    w.add_clause([1, -2])
    for i, weight in enumerate(weights):
        w.add_clause([i + 1], weight=weight)
    return w


@pytest.mark.parametrize("weights", WIDE_CASES.values(), ids=WIDE_CASES.keys())
def test_int_weights_beyond_the_digit_limit_are_written_in_full(kind, weights, tmp_path):
    limit = sys.get_int_max_str_digits()
    w = wide_formula(kind, weights)
    top = sum(weights) + 1
    assert len(decimal(top)) > limit
    lines = ["c wide", "p wcnf 2 %d %s" % (len(weights) + 1, decimal(top)), decimal(top) + " 1 -2 0"]
    lines += ["%s %d 0" % (decimal(weight), i + 1) for i, weight in enumerate(weights)]
    text = "\n".join(lines)
    assert str(w) == text and repr(w) == text
    out = io.StringIO()
    w.write_dimacs(out)
    assert out.getvalue() == text + "\n"
    path = tmp_path / "wide.wcnf"
    w.write_dimacs_file(str(path))
    assert path.read_text() == text + "\n"
    back = loaders.load_wcnf(path)
    assert back.hard_clauses == [[1, -2]] and back.soft_clauses == w.soft_clauses
    assert back.sum_soft_weights() == sum(weights) and back.top_weight() == top
    assert sys.get_int_max_str_digits() == limit


def test_wide_ints_are_written_as_the_interpreter_writes_them():
    rnd = random.Random(7)
    values = [v + d for k in (64, 96, 128, 288, 1000, 4000) for v in (2 ** k, 10 ** (k // 2)) for d in (-1, 0, 1)]
    values += [rnd.getrandbits(bits) | 1 << bits for bits in (70, 300, 3000, 13000)]
    values += [10 ** 27 + 1, 10 ** 45 * 7 + 10 ** 9]  # groups of nine zeros inside
    w = WCNF()
    for value in values:
        w.add_clause([1], weight=value)
    c = CNF()
    c.add_clause([-v for v in values] + [Shown(v) for v in values])
    assert str(w).splitlines()[1:] == ["%d 1 0" % v for v in values]
    assert str(c).splitlines()[1] == " ".join(["%d" % -v for v in values] + ["%d" % v for v in values]) + " 0"
