import copy
import itertools
import pickle

import pytest

from pypblib import pblib
from small_sat import satisfiable


def meaning_holds(clauses, n, predicate):
    for bits in itertools.product((False, True), repeat=n):
        fixed = [i + 1 if b else -(i + 1) for i, b in enumerate(bits)]
        assert satisfiable(clauses, fixed) == predicate(bits), bits


def encode(weights, lits, comparator, bound, selector=None, first_free=None):
    config = pblib.PBConfig()
    if selector is not None:
        config.set_PB_Encoder(selector)
    db = pblib.VectorClauseDatabase(config)
    aux = pblib.AuxVarManager(first_free or max(abs(l) for l in lits) + 1)
    constraint = pblib.PBConstraint([pblib.WeightedLit(l, w) for l, w in zip(lits, weights)], comparator, bound)
    pblib.Pb2cnf(config).encode(constraint, db, aux)
    return db.get_clauses(), aux.get_biggest_returned_auxvar()


def weighted_sum(weights, lits, bits):
    return sum(w for w, l in zip(weights, lits) if bits[abs(l) - 1] == (l > 0))


SELECTORS = ["PB_BEST", "PB_BDD", "PB_SWC", "PB_SORTINGNETWORKS", "PB_ADDER", "PB_BINARY_MERGE"]


@pytest.mark.parametrize("selector", SELECTORS)
@pytest.mark.parametrize("comparator", ["LEQ", "GEQ", "BOTH"])
def test_encode_meaning(selector, comparator):
    weights, lits = [3, -2, 0, 5, 2.0], [1, -2, 3, 4, 1]
    check = {"LEQ": lambda s, k: s <= k, "GEQ": lambda s, k: s >= k, "BOTH": lambda s, k: s == k}[comparator]
    for bound in (-3, 0, 2, 5, 10):
        clauses, top = encode(weights, lits, getattr(pblib, comparator), bound, getattr(pblib, selector), 7)
        assert all(abs(l) <= 4 or 7 <= abs(l) <= top for c in clauses for l in c)
        assert all(type(l) is int for c in clauses for l in c)
        meaning_holds(clauses, 4, lambda bits: check(weighted_sum(weights, lits, bits), bound))


def test_trivial_constraints_and_first_free():
    clauses, top = encode([1, 2], [1, 2], pblib.LEQ, 3, first_free=10)
    assert (clauses, top) == ([], 9)
    clauses, top = encode([1, 2], [1, 2], pblib.GEQ, 4, first_free=10)
    assert clauses == [[]]


def test_config_getters_and_setters():
    config = pblib.PBConfig()
    assert [config.get_PB_Encoder(), config.get_AMO_Encoder(), config.get_AMK_Encoder(),
            config.get_max_clause_per_constraint()] == [None] * 4
    assert config.set_PB_Encoder(pblib.PB_ADDER) is None
    config.set_AMO_Encoder(pblib.AMO_COMMANDER)
    config.set_AMK_Encoder(pblib.AMK_CARD)
    config.set_max_clause_per_constraint(2147483647)
    assert [config.get_PB_Encoder(), config.get_AMO_Encoder(), config.get_AMK_Encoder(),
            config.get_max_clause_per_constraint()] == [pblib.PB_ADDER, pblib.AMO_COMMANDER, pblib.AMK_CARD,
                                                        2147483647]
    with pytest.raises(ValueError):
        config.set_PB_Encoder(pblib.AMO_BEST)
    with pytest.raises(ValueError):
        config.set_AMK_Encoder(pblib.PB_BDD)
    copied = copy.deepcopy(config)
    assert copied.get_AMK_Encoder() == pblib.AMK_CARD


@pytest.mark.parametrize("make, error", [
    (lambda: pblib.WeightedLit(1, 1.5), ValueError),
    (lambda: pblib.WeightedLit(1, float("nan")), ValueError),
    (lambda: pblib.WeightedLit(1, "2"), TypeError),
    (lambda: pblib.WeightedLit(1, None), TypeError),
    (lambda: pblib.WeightedLit(1, 2 ** 127), OverflowError),
    (lambda: pblib.WeightedLit(1, float("inf")), OverflowError),
    (lambda: pblib.WeightedLit(0, 1), ValueError),
    (lambda: pblib.WeightedLit(1.0, 1), TypeError),
    (lambda: pblib.WeightedLit(2 ** 64, 1), OverflowError),
    (lambda: pblib.PBConstraint([pblib.WeightedLit(1, 1)], 7, 1), ValueError),
    (lambda: pblib.PBConstraint([pblib.WeightedLit(1, 1)], pblib.LEQ, 0.5), ValueError),
    (lambda: pblib.PBConstraint([(1, 1)], pblib.LEQ, 1), TypeError),
    (lambda: pblib.IncPBConstraint([pblib.WeightedLit(1, 1)], pblib.LEQ, 1, 0), ValueError),
    (lambda: pblib.Pb2cnf(pblib.PBConfig()).encode_both([1, 2], [1], 1, 0, [], 3), ValueError),
    (lambda: pblib.Pb2cnf(pblib.PBConfig()).encode_both([1], [1], 1.25, 0, [], 3), ValueError),
    (lambda: pblib.AuxVarManager(0), ValueError),
])
def test_bad_values(make, error):
    with pytest.raises(error):
        make()


def test_integral_floats_and_big_weights():
    assert pblib.WeightedLit(3, 4.0).weight == 4 and type(pblib.WeightedLit(3, 4.0).weight) is int
    big = 2 ** 100
    clauses, _ = encode([big, big, 1], [1, 2, 3], pblib.GEQ, big + 1)
    meaning_holds(clauses, 3, lambda b: big * b[0] + big * b[1] + b[2] >= big + 1)
    with pytest.raises(OverflowError):
        encode([2 ** 126, 2 ** 126], [1, 2], pblib.LEQ, 1)


def test_encode_both_appends_in_place():
    out = [[99]]
    top = pblib.Pb2cnf(pblib.PBConfig()).encode_both([2, 3, -1], [1, 2, 3], 3, 1, out, 5)
    assert out[0] == [99]
    assert all(abs(l) <= 3 or 5 <= abs(l) <= top for c in out[1:] for l in c)
    meaning_holds(out[1:], 3, lambda b: 1 <= 2 * b[0] + 3 * b[1] - b[2] <= 3)
    assert pblib.Pb2cnf(pblib.PBConfig()).encode_both([1, 1], [1, 2], 2, 0, [], 5) == 4


INC_CONFIGS = [("PB", s) for s in ["PB_BEST", "PB_SWC", "PB_ADDER", "PB_SORTINGNETWORKS"]] + \
    [("AMO", s) for s in ["AMO_BEST", "AMO_NESTED", "AMO_BDD", "AMO_BIMANDER", "AMO_COMMANDER", "AMO_KPRODUCT",
                          "AMO_BINARY", "AMO_PAIRWISE"]] + \
    [("AMK", s) for s in ["AMK_BEST", "AMK_BDD", "AMK_CARD"]]


@pytest.mark.parametrize("kind, selector", INC_CONFIGS)
@pytest.mark.parametrize("both", [False, True])
def test_incremental_steps(kind, selector, both):
    config = pblib.PBConfig()
    getattr(config, "set_%s_Encoder" % kind)(getattr(pblib, selector))
    if kind == "PB":
        weights, lits, upper, lower = [2, -1, 3, 1], [1, 2, -3, 4], 4, 0
    else:
        weights, lits = [1, 1, 1, 1], [1, -2, 3, 4]
        upper, lower = (1, 0) if kind == "AMO" else (3, 1)
    wl = [pblib.WeightedLit(l, w) for l, w in zip(lits, weights)]
    constraint = pblib.IncPBConstraint(wl, pblib.BOTH, upper, lower) if both else \
        pblib.IncPBConstraint(wl, pblib.LEQ, upper)
    aux = pblib.AuxVarManager(5)
    db = pblib.VectorClauseDatabase(config)
    pblib.Pb2cnf(config).encode_inc_initial(constraint, db, aux)
    initial = db.get_clauses()
    low = lower if both else -10

    def base(bits):
        return low <= weighted_sum(weights, lits, bits) <= upper

    meaning_holds(initial, 4, base)
    # Tighter and looser steps in a scrambled order; each exact with the initial clauses alone.
    steps = [(leq, b) for b in range(-2, 8) for leq in (True, False)]
    steps = steps[::3] + steps[1::3] + steps[2::3]
    for leq, b in steps:
        step_db = pblib.VectorClauseDatabase(config)
        (constraint.encode_new_leq if leq else constraint.encode_new_geq)(b, step_db, aux)
        step = step_db.get_clauses()
        if both and not leq and lower < b <= upper:
            assert len(step) == 1
        if both and not leq and b <= lower:
            assert step == []
        meaning_holds(initial + step, 4, lambda bits: base(bits) and (
            weighted_sum(weights, lits, bits) <= b if leq else weighted_sum(weights, lits, bits) >= b))
        assert all(abs(l) <= 4 or 5 <= abs(l) <= aux.get_biggest_returned_auxvar() for c in step for l in c)


def test_incremental_state_survives_copy_and_pickle():
    config = pblib.PBConfig()
    config.set_PB_Encoder(pblib.PB_SORTINGNETWORKS)
    constraint = pblib.IncPBConstraint([pblib.WeightedLit(1, 2), pblib.WeightedLit(2, 3)], pblib.BOTH, 5, 0)
    aux = pblib.AuxVarManager(3)
    pblib.Pb2cnf(config).encode_inc_initial(constraint, pblib.VectorClauseDatabase(config), aux)
    for other, other_aux in [(copy.deepcopy(constraint), copy.deepcopy(aux)),
                             (pickle.loads(pickle.dumps(constraint)), pickle.loads(pickle.dumps(aux)))]:
        a, b = pblib.VectorClauseDatabase(config), pblib.VectorClauseDatabase(config)
        constraint.encode_new_geq(3, a, aux)
        other.encode_new_geq(3, b, other_aux)
        assert a.get_clauses() == b.get_clauses()


def test_step_before_initial_encoding():
    constraint = pblib.IncPBConstraint([pblib.WeightedLit(1, 2)], pblib.LEQ, 1)
    with pytest.raises(RuntimeError):
        constraint.encode_new_leq(0, pblib.VectorClauseDatabase(pblib.PBConfig()), pblib.AuxVarManager(2))


def test_subclasses_and_module_surface():
    class MyLit(pblib.WeightedLit):
        @property
        def weight(self):
            return 1

        @weight.setter
        def weight(self, value):
            pass

    config = pblib.PBConfig()
    db = pblib.VectorClauseDatabase(config)
    pblib.Pb2cnf(config).encode(pblib.PBConstraint([MyLit(1, 5), MyLit(2, 5)], pblib.LEQ, 1), db,
                                pblib.AuxVarManager(3))
    meaning_holds(db.get_clauses(), 2, lambda b: b[0] + b[1] <= 1)
    names = ["PB_BEST", "PB_BDD", "PB_SWC", "PB_SORTINGNETWORKS", "PB_ADDER", "PB_BINARY_MERGE", "AMO_BEST",
             "AMO_NESTED", "AMO_BDD", "AMO_BIMANDER", "AMO_COMMANDER", "AMO_KPRODUCT", "AMO_BINARY",
             "AMO_PAIRWISE", "AMK_BEST", "AMK_BDD", "AMK_CARD", "LEQ", "GEQ", "BOTH"]
    assert len({getattr(pblib, n) for n in names[:17]}) == 17
    assert len({pblib.LEQ, pblib.GEQ, pblib.BOTH}) == 3
    assert isinstance(pblib.Pb2cnf, type) and pblib.VectorClauseDatabase.__module__ == "pypblib.pblib"


@pytest.mark.parametrize("call, message", [
    (lambda: pblib.WeightedLit(1), "missing required argument 'weight'"),
    (lambda: pblib.WeightedLit(1, 2, lit=3), "multiple values for argument 'lit'"),
    (lambda: pblib.WeightedLit(1, 2, size=3), "unexpected keyword argument 'size'"),
    (lambda: pblib.Pb2cnf(pblib.PBConfig()).encode(1, 2, 3, 4), "takes 3 arguments"),
    (lambda: pblib.Pb2cnf.encode(), "needs an instance"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_keyword_arguments_and_appending_to_existing_clauses():
    config = pblib.PBConfig()
    db = pblib.VectorClauseDatabase(config=config)
    db.get_clauses().append([99])
    aux = pblib.AuxVarManager(first_free=4)
    constraint = pblib.PBConstraint(weighted_literals=[pblib.WeightedLit(lit=l, weight=1) for l in (1, 2, 3)],
                                    comparator=pblib.LEQ, bound=0)
    pblib.Pb2cnf(config=config).encode(constraint=constraint, formula=db, aux_vars=aux)
    assert db.get_clauses() == [[99], [-1], [-2], [-3]]
    assert aux.get_biggest_returned_auxvar() == 3
