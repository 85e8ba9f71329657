import itertools

import pytest

from quarvex.encoders.pb.extern.card import CardEnc, EncType, ITotalizer
from small_sat import satisfiable

NAMES = ["seqcounter", "pairwise", "sortnetwrk", "cardnetwrk", "bitwise", "ladder",
         "totalizer", "mtotalizer", "kmtotalizer"]
AT_MOST_ONE = {"pairwise", "bitwise", "ladder"}
HOLDS = {
    "atmost": lambda count, k: count <= k,
    "atleast": lambda count, k: count >= k,
    "equals": lambda count, k: count == k,
}


def assert_means(lits, clauses, constraint):
    variables = sorted({abs(lit) for lit in lits})
    for signs in itertools.product([False, True], repeat=len(variables)):
        truth = dict(zip(variables, signs))
        count = sum(truth[abs(lit)] == (lit > 0) for lit in lits)
        fixed = [v if truth[v] else -v for v in variables]
        assert satisfiable(clauses, fixed) == constraint(count), (lits, count)


def refused(name, method, n, k):
    if name not in AT_MOST_ONE:
        return False
    hard = lambda b: 1 < b < n - 1
    if method == "atmost":
        return hard(k)
    if method == "atleast":
        return 0 < k <= n and hard(n - k)
    return 0 <= k <= n and (hard(k) or hard(n - k))


def test_enctype_has_the_nine_encodings_as_distinct_values():
    values = [getattr(EncType, name) for name in NAMES]
    assert len(set(values)) == 9


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("method", ["atmost", "atleast", "equals"])
def test_every_bound_means_the_constraint(name, method):
    lits = [1, -2, 3, 1, 4]  # a repeated literal counts twice
    top = 10
    operation = getattr(CardEnc, method)  # read from the class, called as is
    for bound in range(-1, len(lits) + 2):
        if refused(name, method, len(lits), bound):
            with pytest.raises(ValueError, match=rf"{name}.* {bound} "):
                operation(lits=lits, bound=bound, top_id=top, encoding=getattr(EncType, name))
            continue
        result = operation(lits=lits, bound=bound, top_id=top, encoding=getattr(EncType, name))
        assert type(result.clauses) is list and type(result.nv) is int
        assert all(type(c) is list and all(type(lit) is int for lit in c) for c in result.clauses)
        fresh = {abs(lit) for c in result.clauses for lit in c} - {abs(lit) for lit in lits}
        assert all(top < v <= result.nv for v in fresh)
        assert_means(lits, result.clauses, lambda count: HOLDS[method](count, bound))


@pytest.mark.parametrize("method, bound, expected", [
    ("atmost", 3, []), ("atmost", 7, []), ("atmost", -1, [[]]), ("atmost", -(2 ** 80), [[]]),
    ("atleast", 0, []), ("atleast", -3, []), ("atleast", 3, [[1], [-2], [3]]), ("atleast", 4, [[]]),
    ("atleast", 2 ** 80, [[]]), ("equals", -1, [[]]), ("equals", 4, [[]]),
])
@pytest.mark.parametrize("name", NAMES)
def test_exact_answers_at_the_edges(name, method, bound, expected):
    result = getattr(CardEnc, method)(lits=[1, -2, 3], bound=bound, top_id=5, encoding=getattr(EncType, name))
    assert result.clauses == expected
    assert result.nv == 5


@pytest.mark.parametrize("method", ["atmost", "atleast", "equals"])
def test_no_literals(method):
    assert getattr(CardEnc, method)(lits=[], bound=0, top_id=0).clauses == []
    assert getattr(CardEnc, method)(lits=[], bound=0).nv == 0


def test_defaults_and_numbering_above_the_literals():
    result = CardEnc.atmost([5, -7, 2, 3])  # bound 1, seqcounter, top = greatest variable
    assert result.nv > 7
    assert {abs(lit) for c in result.clauses for lit in c} - {5, 7, 2, 3} <= set(range(8, result.nv + 1))
    # A top_id below the literals never hands out an input's number.
    low = CardEnc.atmost(lits=[5, 6, 7, 8], bound=2, top_id=1, encoding=EncType.totalizer)
    assert all(abs(lit) in (5, 6, 7, 8) or abs(lit) > 8 for c in low.clauses for lit in c)


@pytest.mark.parametrize("kwargs, error", [
    (dict(lits=[1, 2.0]), TypeError),
    (dict(lits=[1, "2"]), TypeError),
    (dict(lits=[1, True]), TypeError),
    (dict(lits=3), TypeError),
    (dict(lits=[1, 0]), ValueError),
    (dict(lits=[1, 2 ** 31]), OverflowError),
    (dict(lits=[-(2 ** 31)]), OverflowError),
    (dict(lits=[1, 2 ** 70]), OverflowError),
    (dict(lits=[1, 2], top_id="3"), TypeError),
    (dict(lits=[1, 2], top_id=2 ** 31), OverflowError),
    (dict(lits=[1, 2], top_id=-1), ValueError),
    (dict(lits=[1, 2], bound=1.0), TypeError),
    (dict(lits=[1, 2], encoding=99), ValueError),
    (dict(lits=[1, 2], encoding="seqcounter"), TypeError),
])
def test_bad_arguments(kwargs, error):
    with pytest.raises(error):
        CardEnc.atmost(**kwargs)


def test_fresh_variables_beyond_the_range_overflow():
    with pytest.raises(OverflowError):
        CardEnc.atmost(lits=[1, 2, 3, 4], bound=2, top_id=2 ** 31 - 2)
    assert CardEnc.atmost(lits=[1, 2, 3], bound=3, top_id=2 ** 31 - 1).nv == 2 ** 31 - 1


@pytest.mark.parametrize("ubound, outputs", [(-5, 0), (-1, 0), (0, 1), (2, 3), (3, 4), (4, 4), (2 ** 100, 4)])
def test_itotalizer_outputs_and_bounds(ubound, outputs):
    lits = [1, -2, 3, 4]
    t = ITotalizer(lits, ubound, 6)
    assert isinstance(t, ITotalizer)
    assert t.ubound == ubound and len(t.rhs) == outputs
    assert t.cnf.nv >= 6 and type(t.cnf.clauses) is list
    assert_means(lits, t.cnf.clauses, lambda count: True)  # no bound of its own
    for k, output in enumerate(t.rhs):
        assert_means(lits, t.cnf.clauses + [[-output]], lambda count: count <= k)


def test_itotalizer_clause_list_is_the_callers_to_extend():
    t = ITotalizer([1, 2, 3], 2, 3)
    clauses = t.cnf.clauses
    clauses.append([-t.rhs[1]])
    assert t.cnf.clauses is clauses and t.cnf.clauses[-1] == [-t.rhs[1]]
    assert ITotalizer([], 3, 4).cnf.clauses == [] and ITotalizer([], 3, 4).cnf.nv == 4


@pytest.mark.parametrize("args, error", [
    (([1, 0], 1, 2), ValueError), (([1, 2.5], 1, 2), TypeError), (([1, 2], None, 2), TypeError),
    (([1, 2], 1, 2 ** 40), OverflowError),
])
def test_itotalizer_bad_arguments(args, error):
    with pytest.raises(error):
        ITotalizer(*args)
