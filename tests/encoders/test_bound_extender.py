"""FullIncrEncoder and BoundExtender."""

import itertools

import pytest

from quarvex.encoders.pb import Encoder
from quarvex.encoders.pb import bound_extender as module
from quarvex.encoders.pb.bound_extender import BoundExtender, FullIncrEncoder
from pypblib import pblib
from small_sat import satisfiable


def sums(literals, weights):
    for signs in itertools.product([False, True], repeat=len(literals)):
        yield [l if s else -l for l, s in zip(literals, signs)], sum(w for w, s in zip(weights, signs) if s)


# --- FullIncrEncoder ----------------------------------------------------------

def test_module_names():
    assert [n for n in vars(module) if not n.startswith("__")] == ["pblib", "Encoder", "FullIncrEncoder",
                                                                    "BoundExtender"]
    assert module.Encoder is Encoder
    assert module.__doc__ is None
    assert FullIncrEncoder.__doc__.startswith("Full incremental encoder.")
    assert [n for n in vars(FullIncrEncoder) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "get_init_clauses", "leq", "geq", "lt", "gt", "eq", "diff", "leq_out_vars", "geq_out_vars",
        "_extend_inc_leq", "_extend_inc_geq"]


@pytest.mark.parametrize("arguments, max_var, amk, pb", [
    ({"literals": [1, 2, 3]}, 3, pblib.AMK_CARD, None),
    ({"literals": [-5, 2], "max_var": 0}, 5, pblib.AMK_CARD, None),
    ({"literals": [1, 2], "weights": [1, 1.0]}, 2, pblib.AMK_CARD, None),
    ({"literals": [1, 2], "weights": []}, 2, pblib.AMK_CARD, None),
    ({"literals": [1, 2], "weights": [2, 1]}, 2, None, pblib.PB_SORTINGNETWORKS),
    ({"literals": [1, 2], "weights": [1, 1, 3]}, 2, None, pblib.PB_SORTINGNETWORKS),  # surplus weight counts
    ({"literals": [1, 2], "max_var": 8}, 8, pblib.AMK_CARD, None),
])
def test_construction(arguments, max_var, amk, pb):
    encoder = FullIncrEncoder(**arguments)
    assert list(vars(encoder)) == ["max_var", "i_const", "config", "bound", "aux_var", "Pb2cnf",
                                   "geq_clauses_dict", "leq_clauses_dict", "already_init"]
    assert encoder.max_var == max_var and encoder.bound == 1 and encoder.already_init is False
    assert encoder.config.get_AMK_Encoder() == amk and encoder.config.get_PB_Encoder() == pb
    assert encoder.config.get_max_clause_per_constraint() == 2147483647
    assert encoder.aux_var.get_biggest_returned_auxvar() == max_var


def test_empty_literals_without_max_var():
    with pytest.raises(ValueError):
        FullIncrEncoder([])


def test_before_initialisation():
    encoder = FullIncrEncoder([1, 2, 3], 2)
    assert encoder.leq(0) == [] and encoder.geq(0) == [] and encoder.eq(0) == []
    assert encoder.geq(1) == [[]] and encoder.leq(-1) == [[]] and encoder.geq(-1) == []
    assert encoder.leq_out_vars() == [] and encoder.geq_out_vars() == []


CASES = [
    ([1, 2, 3], None, 1),
    ([1, -2, 3], None, 3),
    ([1, 2, 3], None, 0),
    ([2, -1, 3], [2, 1, 3], 4),   # bound below the greatest sum (6)
    ([1, 2], [3, 2], 5),
]


@pytest.mark.parametrize("literals, weights, bound", CASES)
def test_every_bound_means_what_it_says(literals, weights, bound):
    encoder = FullIncrEncoder(literals, bound, weights=weights, max_var=4)
    nv, initial = encoder.get_init_clauses()
    assert encoder.already_init is True
    assert sorted(encoder.leq_clauses_dict) == list(range(bound + 1)) == sorted(encoder.geq_clauses_dict)
    every = initial + [c for d in (encoder.leq_clauses_dict, encoder.geq_clauses_dict) for cs in d.values()
                       for c in cs]
    assert all(abs(l) <= nv for c in every for l in c)
    assert all(abs(l) > 4 for c in every for l in c if abs(l) not in {abs(x) for x in literals})
    queries = {
        "leq": lambda s, k: s <= k, "geq": lambda s, k: s >= k, "lt": lambda s, k: s < k,
        "gt": lambda s, k: s > k, "eq": lambda s, k: s == k, "diff": lambda s, k: s != k,
    }
    for name, holds in queries.items():
        for k in range(-2, bound + 3):
            clauses = getattr(encoder, name)(k)
            for assumption, total in sums(literals, weights or [1] * len(literals)):
                expected = 0 <= total <= bound and holds(total, k)
                assert satisfiable(initial + clauses, assumption) == expected, (name, k, assumption)


def test_answers_for_missing_bounds_and_identity():
    encoder = FullIncrEncoder([1, 2, 3], 2)
    encoder.get_init_clauses()
    assert encoder.leq(1) is encoder.leq_clauses_dict[1]
    assert encoder.geq(2) is encoder.geq_clauses_dict[2]
    assert encoder.lt(2) is encoder.leq_clauses_dict[1]
    assert encoder.gt(1) is encoder.geq_clauses_dict[2]
    for call, expected in [("leq", 3), ("leq", 10), ("lt", 4)]:
        assert getattr(encoder, call)(expected) == []
    assert encoder.leq(-1) == [[]] and encoder.lt(0) == [[]]
    assert encoder.geq(-1) == [] and encoder.geq(3) == [[]] and encoder.gt(2) == [[]] and encoder.eq(3) == [[]]
    assert encoder.leq(-1) is not encoder.leq(-1)
    assert encoder.geq(3) is not encoder.geq(3)
    assert encoder.eq(1) is not encoder.eq(1)
    assert encoder.diff(1) is not encoder.diff(1)
    assert encoder.diff(-1) == []
    assert encoder.diff(0) == [encoder.geq(1)[0]]
    assert encoder.diff(2) == [list(c) for c in encoder.lt(2)]
    with pytest.raises(TypeError):
        encoder.leq([1])


@pytest.mark.parametrize("key", [None, "2", 1.5, float("nan")])
def test_missing_entries_that_are_no_bounds(key):
    # Only a missing entry: "at most" restricts nothing, "at least" is unsatisfiable.
    encoder = FullIncrEncoder([1, 2, 3], 2)
    encoder.get_init_clauses()
    assert encoder.leq(key) == [] and encoder.geq(key) == [[]]
    assert encoder.eq(key) == [[]]


def test_out_vars_are_the_tables():
    encoder = FullIncrEncoder([1, 2, 3], 3)
    encoder.get_init_clauses()
    pairs = encoder.leq_out_vars()
    assert [b for b, _ in pairs] == [0, 1, 2, 3]
    assert all(clauses is encoder.leq_clauses_dict[b] for b, clauses in pairs)
    assert [b for b, _ in encoder.geq_out_vars()] == [0, 1, 2, 3]


def test_second_initialisation_is_refused():
    encoder = FullIncrEncoder([1, 2, 3])
    first = encoder.get_init_clauses()
    tables = dict(encoder.leq_clauses_dict), dict(encoder.geq_clauses_dict)
    with pytest.raises(RuntimeError, match="^Cannot call get_init_clauses twice in IncrEncoder class$"):
        encoder.get_init_clauses()
    assert (dict(encoder.leq_clauses_dict), dict(encoder.geq_clauses_dict)) == tables
    assert encoder.aux_var.get_biggest_returned_auxvar() == first[0]


def test_steps_go_through_the_object():
    class Recording(FullIncrEncoder):
        steps = []

        def _extend_inc_leq(self, new_bound):
            self.steps.append(("leq", new_bound))
            return super()._extend_inc_leq(new_bound)

        def _extend_inc_geq(self, new_bound):
            self.steps.append(("geq", new_bound))
            return super()._extend_inc_geq(new_bound)

    Recording([1, 2, 3], 2).get_init_clauses()
    assert Recording.steps == [("leq", 0), ("geq", 0), ("leq", 1), ("geq", 1), ("leq", 2), ("geq", 2)]


# --- BoundExtender -------------------------------------------------------------

def test_init_returns_object_first():
    extender, nv, clauses = BoundExtender.init([1, 2, 3], 2)
    assert type(extender) is BoundExtender
    assert list(vars(extender)) == ["literals", "bound", "weights", "max_var", "encoding", "_context"]
    assert extender._context is not None
    assert isinstance(nv, int) and isinstance(clauses, list)


def test_calls_reach_the_encoder(monkeypatch):
    calls = []
    monkeypatch.setattr(Encoder, "init_inc_at_most_k",
                        staticmethod(lambda **kw: calls.append(("init", kw)) or (9, [[1]], "ctx")))
    monkeypatch.setattr(Encoder, "extend_inc_at_most_k",
                        staticmethod(lambda context, **kw: calls.append(("extend", context, kw)) or (9, [])))
    extender = BoundExtender([1, 2], 1, weights=[1, 2], max_var=3, encoding="adder")
    assert extender._context is None
    assert extender.get_init_clauses() == (9, [[1]])
    assert extender.extend(0) == (9, [])
    assert calls == [("init", {"literals": [1, 2], "bound": 1, "weights": [1, 2], "max_var": 3,
                               "encoding": "adder"}),
                     ("extend", "ctx", {"newbound": 0})]


def test_extend_before_encoding():
    with pytest.raises(Exception, match="^None is not an incremental context.$"):
        BoundExtender([1, 2, 3], 2).extend(1)


def test_totalizer_bound_check():
    extender, nv, clauses = BoundExtender.init([1, 2, 3], 2, encoding="totalizer")
    ubound = extender._context.ubound
    with pytest.raises(ValueError) as raised:
        extender.extend(ubound)
    assert str(raised.value) == "Wrong bound: '{}'. Supported bounds are within '0' and '{}'.".format(
        ubound, ubound - 1)
    assert extender.extend(1) == (nv, [[-extender._context.rhs[1]]])


def test_failed_encoding_keeps_the_context():
    extender, _, _ = BoundExtender.init([1, 2, 3], 2)
    context = extender._context
    extender.encoding = "nonsense"
    with pytest.raises(Exception):
        extender.get_init_clauses()
    assert extender._context is context


def test_encoding_again_starts_from_the_same_variable():
    extender = BoundExtender([1, 2, 3, 4], 2, encoding="card")
    first_nv, first = extender.get_init_clauses()
    first_context = extender._context
    second_nv, second = extender.get_init_clauses()
    assert first_nv == second_nv and first == second
    assert extender._context is not first_context


@pytest.mark.parametrize("operation, encoder_operation", [
    ("pb_encodings", "get_incremental_pb_encodings"),
    ("get_amo_encodings", "get_incremental_amo_encodings"),
    ("card_encodings", "get_incremental_amk_encodings"),
])
def test_listings(operation, encoder_operation):
    names = getattr(BoundExtender, operation)()
    assert names == getattr(Encoder, encoder_operation)()
    assert (names[-1] == "totalizer") == (operation != "pb_encodings")
    assert names is not getattr(BoundExtender, operation)()
    assert BoundExtender.card_encodings() != Encoder.card_encodings()
