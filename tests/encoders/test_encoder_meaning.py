"""Encoder: the clauses mean what the operation says, checked over every input
assignment of small literal sets (an assignment must extend to a model of the
clauses exactly when the constraint holds), and the variable numbering."""

import itertools

import pytest

from quarvex.encoders.pb import Encoder
from small_sat import satisfiable


def assignments(literals):
    variables = sorted({abs(l) for l in literals})
    for signs in itertools.product([False, True], repeat=len(variables)):
        truth = dict(zip(variables, signs))
        yield [v if truth[v] else -v for v in variables], truth


def weighted_sum(literals, weights, truth):
    return sum(w for l, w in zip(literals, weights) if truth[abs(l)] == (l > 0))


def check_meaning(clauses, literals, weights, holds):
    for assumption, truth in assignments(literals):
        total = weighted_sum(literals, weights, truth)
        assert satisfiable(clauses, assumption) == holds(total), (assumption, total)


def check_numbering(nv, clauses, max_var):
    used = {abs(l) for clause in clauses for l in clause}
    assert all(v <= nv for v in used)
    assert nv >= max_var


LITERAL_SETS = [[1], [1, -2], [3, -1, 2], [1, 2, 3, 4]]
WEIGHT_SETS = {1: [3], 2: [2, 3], 3: [1, 2, 3], 4: [3, 1, 2, 2]}

CARD_ENCODINGS = ["best", "pairwise", "seqcounter", "sortnetwrk", "cardnetwrk", "bitwise", "ladder",
                  "totalizer", "mtotalizer", "kmtotalizer"]
PB_ENCODINGS = ["best", "bdd", "seqcounter", "sortnetwork", "adder", "binarymerge"]

OPERATIONS = {
    "at_most_k": lambda s, k: s <= k,
    "at_least_k": lambda s, k: s >= k,
    "exactly_k": lambda s, k: s == k,
}


def refused(encoding, operation, bound):
    return encoding in ("pairwise", "bitwise", "ladder") and bound != 1 and operation != "at_least_k"


@pytest.mark.parametrize("encoding", CARD_ENCODINGS)
@pytest.mark.parametrize("operation", sorted(OPERATIONS))
def test_cardinality_meaning(encoding, operation):
    for literals in LITERAL_SETS:
        for bound in range(0, len(literals) + 1):
            if refused(encoding, operation, bound):
                continue
            try:
                nv, clauses = getattr(Encoder, operation)(literals, bound, max_var=6, encoding=encoding)
            except Exception as error:
                # The component may refuse a combination it cannot encode.
                assert type(error) is not AssertionError
                continue
            check_numbering(nv, clauses, 6)
            check_meaning(clauses, literals, [1] * len(literals), lambda s: OPERATIONS[operation](s, bound))


@pytest.mark.parametrize("operation, holds", [
    ("at_most_one", lambda s: s <= 1), ("at_least_one", lambda s: s >= 1), ("exactly_one", lambda s: s == 1),
])
@pytest.mark.parametrize("weighted", [False, True])
def test_one_constraints_meaning(operation, holds, weighted):
    for literals in LITERAL_SETS:
        weights = WEIGHT_SETS[len(literals)] if weighted else None
        nv, clauses = getattr(Encoder, operation)(literals, weights=weights)
        check_numbering(nv, clauses, max(abs(l) for l in literals))
        check_meaning(clauses, literals, weights or [1] * len(literals), holds)


@pytest.mark.parametrize("encoding", PB_ENCODINGS)
@pytest.mark.parametrize("operation", sorted(OPERATIONS))
def test_weighted_meaning(encoding, operation):
    for literals in LITERAL_SETS:
        weights = WEIGHT_SETS[len(literals)]
        for bound in range(-1, sum(weights) + 2):
            nv, clauses = getattr(Encoder, operation)(literals, bound, weights=weights, max_var=5,
                                                      encoding=encoding)
            check_numbering(nv, clauses, 5)
            check_meaning(clauses, literals, weights, lambda s: OPERATIONS[operation](s, bound))


@pytest.mark.parametrize("weights", [None, [2, 1, 3]])
@pytest.mark.parametrize("encoding", ["best", "seqcounter"])
def test_range_meaning(weights, encoding):
    literals = [1, -2, 3]
    effective = weights or [1, 1, 1]
    for geqbound in range(0, sum(effective) + 1):
        for leqbound in range(geqbound, sum(effective) + 1):
            nv, clauses = Encoder.range_k1_k2(literals, leqbound, geqbound, weights=weights, encoding=encoding)
            check_numbering(nv, clauses, 3)
            check_meaning(clauses, literals, effective, lambda s: geqbound <= s <= leqbound)


def test_fresh_variables_above_max_var():
    nv, clauses = Encoder.at_most_k([1, 2, 3, 4], 2, max_var=20, encoding="seqcounter")
    fresh = {abs(l) for clause in clauses for l in clause} - {1, 2, 3, 4}
    assert fresh and min(fresh) > 20 and nv >= max(fresh)


# --- incremental ------------------------------------------------------------------

def incremental_cases():
    for encoding in ["best", "nested", "bdd", "bimander", "commander", "kproduct", "binary", "pairwise"]:
        yield encoding, 1, None
    for encoding in ["best", "bdd", "card", "totalizer"]:
        yield encoding, 3, None
    for encoding in ["best", "seqcounter", "adder"]:
        yield encoding, 5, [2, 1, 3, 2]


@pytest.mark.parametrize("encoding, bound, weights", list(incremental_cases()))
def test_incremental_chains_stay_sound(encoding, bound, weights):
    literals = [1, -2, 3, 4]
    effective = weights or [1] * 4
    nv, clauses, context = Encoder.init_inc_at_most_k(literals, bound, weights=weights, max_var=6,
                                                      encoding=encoding)
    check_numbering(nv, clauses, 6)
    check_meaning(clauses, literals, effective, lambda s: s <= bound)
    total = list(clauses)
    tightest = bound
    for newbound in reversed(range(0, bound)):
        step_nv, step = Encoder.extend_inc_at_most_k(context, newbound)
        assert step_nv >= nv
        nv = step_nv
        total += step
        tightest = min(tightest, newbound)
        check_numbering(nv, total, 6)
        check_meaning(total, literals, effective, lambda s: s <= tightest)


@pytest.mark.parametrize("bound", [-1, 0, 1, 2, 3, 5])
def test_totalizer_first_bound(bound):
    literals = [1, 2, 3]
    nv, clauses, context = Encoder.init_inc_at_most_k(literals, bound, encoding="totalizer")
    assert clauses is context.cnf.clauses
    check_meaning(clauses, literals, [1, 1, 1], lambda s: s <= bound)


def test_totalizer_extension_past_the_outputs():
    # Built with a bound above the number of literals: bounds the totalizer has
    # no output for need no clause.
    nv, clauses, context = Encoder.init_inc_at_most_k([1, 2, 3], 5, encoding="totalizer")
    assert context.ubound == 5
    for newbound in (3, 4):
        assert Encoder.extend_inc_at_most_k(context, newbound) == (context.cnf.nv, [])
    step_nv, step = Encoder.extend_inc_at_most_k(context, 1)
    assert step_nv == context.cnf.nv and len(step) == 1
    check_meaning(clauses + step, [1, 2, 3], [1, 1, 1], lambda s: s <= 1)


GIGA = 10**9


@pytest.mark.parametrize("encoding", ["best", "seqcounter", "adder"])
@pytest.mark.parametrize("literals, bound, weights, newbounds", [
    ([1], GIGA, [2**40], [GIGA - 1, 0]),               # a weight above the bound: one unit clause
    ([1, 2], 2**40, [GIGA, 1], [GIGA, GIGA - 1, 0]),   # trivially true at first
    ([1, -2, 3], 15 * GIGA, [10 * GIGA, 10 * GIGA, 3], [10 * GIGA + 2, 10 * GIGA - 1, 2]),
])
def test_incremental_structures_follow_the_weights_not_the_bound(encoding, literals, bound, weights, newbounds):
    nv, clauses, context = Encoder.init_inc_at_most_k(literals, bound, weights=weights, encoding=encoding)
    assert nv < 200 and len(clauses) < 300
    if weights[0] > bound:
        assert clauses == [[-1]] and nv == 1
    check_meaning(clauses, literals, weights, lambda s: s <= bound)
    for newbound in newbounds:
        step_nv, step = Encoder.extend_inc_at_most_k(context, newbound)
        assert step_nv < 200 and len(step) < 100
        check_meaning(clauses + step, literals, weights, lambda s: s <= newbound)


def test_incremental_growth_with_the_bound_is_refused_up_front():
    literals = list(range(1, 201))
    weights = [10**4 + i for i in literals]
    with pytest.raises(ValueError, match=r"PB_SWC \(sequential weight counter\) grows with the bound: the bound 1000000 "):
        Encoder.init_inc_at_most_k(literals, 10**6, weights=weights, encoding="seqcounter")
    nv, clauses, context = Encoder.init_inc_at_most_k(literals, 10**6, weights=weights, encoding="adder")
    assert nv > 200 and clauses
