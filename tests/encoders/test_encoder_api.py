"""Encoder: tables, listing operations, argument checks and the routing of the
one-shot operations to the two encoding components."""

import pytest

from quarvex.encoders.pb import Encoder
from quarvex.encoders.pb import encoder as encoder_module
from quarvex.encoders.pb.extern.card import CardEnc, EncType
from pypblib import pblib


# --- tables and listings ------------------------------------------------------

CARD_NAMES = ["best", "pairwise", "seqcounter", "sortnetwrk", "cardnetwrk", "bitwise", "ladder",
              "totalizer", "mtotalizer", "kmtotalizer"]


@pytest.mark.parametrize("table, expected", [
    ("cardenc", {name: getattr(EncType, "seqcounter" if name == "best" else name) for name in CARD_NAMES}),
    ("pbenc", {"best": pblib.PB_BEST, "bdd": pblib.PB_BDD, "seqcounter": pblib.PB_SWC,
               "sortnetwork": pblib.PB_SORTINGNETWORKS, "adder": pblib.PB_ADDER,
               "binarymerge": pblib.PB_BINARY_MERGE}),
    ("inc_pbenc", {"best": pblib.PB_BEST, "seqcounter": pblib.PB_SWC, "adder": pblib.PB_ADDER}),
    ("amoenc", {"best": pblib.AMO_BEST, "nested": pblib.AMO_NESTED, "bdd": pblib.AMO_BDD,
                "bimander": pblib.AMO_BIMANDER, "commander": pblib.AMO_COMMANDER,
                "kproduct": pblib.AMO_KPRODUCT, "binary": pblib.AMO_BINARY, "pairwise": pblib.AMO_PAIRWISE}),
    ("amkenc", {"best": pblib.AMK_BEST, "bdd": pblib.AMK_BDD, "card": pblib.AMK_CARD}),
    ("pbcomp", {"<": pblib.LEQ, ">": pblib.GEQ, "=": pblib.BOTH}),
    ("card_at_k_method", {"<": CardEnc.atmost, ">": CardEnc.atleast, "=": CardEnc.equals}),
    ("error_not_supported", {"<": "AMK", "=": "EQUAL if bound greater than 1",
                             "<>": "RANGE if leq bound greater than 1"}),
])
def test_tables_in_order(table, expected):
    value = getattr(Encoder, table)
    assert type(value) is dict
    assert list(value.items()) == list(expected.items())


def test_class_layout():
    members = [name for name in vars(Encoder) if not name.startswith("__")]
    assert members[:8] == ["cardenc", "pbenc", "inc_pbenc", "amoenc", "amkenc", "pbcomp",
                           "card_at_k_method", "error_not_supported"]
    assert members.index("pb_encodings") < members.index("at_most_k") < members.index("init_inc_at_most_k")
    assert isinstance(vars(Encoder)["at_most_k"], staticmethod)
    for name in ("pblib", "CNF", "EncType", "CardEnc", "ITotalizer", "Encoder", "PBIncrementalContext"):
        assert hasattr(encoder_module, name)


@pytest.mark.parametrize("operation, table, extra", [
    ("card_encodings", "cardenc", []),
    ("pb_encodings", "pbenc", []),
    ("get_incremental_pb_encodings", "inc_pbenc", []),
    ("get_incremental_amo_encodings", "amoenc", ["totalizer"]),
    ("get_incremental_amk_encodings", "amkenc", ["totalizer"]),
])
def test_listings_are_fresh_lists(operation, table, extra):
    first = getattr(Encoder, operation)()
    assert first == list(getattr(Encoder, table)) + extra
    first.append("mine")
    second = getattr(Encoder, operation)()
    assert "mine" not in second and "mine" not in getattr(Encoder, table)
    assert first is not second


def test_listings_follow_table_changes(monkeypatch):
    monkeypatch.setitem(Encoder.pbenc, "extra", pblib.PB_BEST)
    assert Encoder.pb_encodings()[-1] == "extra"
    monkeypatch.setattr(Encoder, "cardenc", {"only": EncType.pairwise})
    assert Encoder.card_encodings() == ["only"]


def test_card_encodings_lists_ten_names():
    assert Encoder.card_encodings() == CARD_NAMES


@pytest.mark.parametrize("literals, expected", [
    ([-7, 3], 7), ([5], 5), ((x for x in [2, -9, 4]), 9), ([3, -3], 3), ([-2**80, 1], 2**80), ([1.5, -2.5], 2.5),
])
def test_get_max_var(literals, expected):
    assert Encoder.get_max_var(literals) == expected


@pytest.mark.parametrize("literals, error", [([], ValueError), (["a"], TypeError), (3, TypeError)])
def test_get_max_var_errors(literals, error):
    with pytest.raises(error):
        Encoder.get_max_var(literals)


# --- argument checks ------------------------------------------------------------

@pytest.mark.parametrize("check, args, error, message", [
    ("_check_literals", ([1, -2],), None, None),
    ("_check_literals", ([],), AssertionError, "No literals are provided."),
    ("_check_literals", (None,), AssertionError, "No literals are provided."),
    ("_check_literals", ([1, True],), Exception, "Literals must be an integers list."),
    ("_check_literals", ([1, 2.0],), Exception, "Literals must be an integers list."),
    ("_check_weights", ([1.5, 2], [1, 2]), None, None),
    ("_check_weights", ([], [1]), AssertionError, "No weights are provided."),
    ("_check_weights", ([1, "2"], [1, 2]), Exception, "Weights must be an integers list."),
    ("_check_weights", ([1, False], [1, 2]), Exception, "Weights must be an integers list."),
    ("_check_weights", ([1], [1, 2]), Exception, "Same nunber of weights and literals must be provided."),
    ("_check_pb_encoding", ("sortnetwork",), None, None),
    ("_check_pb_encoding", ("sortnetwrk",), Exception,
     'Not such "sortnetwrk" pseudo-boolean encoding available for at most one.'),
    ("_check_card_encoding", ("sortnetwrk",), None, None),
    ("_check_card_encoding", ("sortnetwork",), Exception,
     'Not such "sortnetwork" encoding available for at most one.'),
    ("_check_card_encoding", (7,), Exception, 'Not such "7" encoding available for at most one.'),
    ("_check_inc_pb_encoding", ("bdd",), Exception, 'Not such "bdd" pseudo-boolean incremental encoding available.'),
    ("_check_inc_amo_encoding", ("card",), Exception, 'Not such "card" AMO incremental encoding available.'),
    ("_check_inc_amk_encoding", ("nested",), Exception, 'Not such "nested" AMK incremental encoding available.'),
])
def test_checks(check, args, error, message):
    if error is None:
        assert getattr(Encoder, check)(*args) is None
        return
    with pytest.raises(error) as raised:
        getattr(Encoder, check)(*args)
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.mark.parametrize("check", ["_check_pb_encoding", "_check_card_encoding", "_check_inc_amk_encoding"])
def test_name_check_of_unhashable_name(check):
    with pytest.raises(TypeError):
        getattr(Encoder, check)(["best"])


@pytest.mark.parametrize("name", ["best", "seqcounter"])
def test_names_known_to_both_tables(name):
    assert Encoder._check_card_encoding(name) is None
    assert Encoder._check_pb_encoding(name) is None


# --- routing of the one-shot operations ------------------------------------------

class Result:
    def __init__(self, nv, clauses):
        self.nv = nv
        self.clauses = clauses


@pytest.fixture
def card_spy(monkeypatch):
    """Replaces the three cardinality operations; records (comparator, keywords)."""
    calls = []

    def make(comparator, fresh):
        def spy(**keywords):
            calls.append((comparator, keywords))
            return Result(keywords["top_id"] + fresh, [[comparator, keywords["bound"]]])
        return spy

    for comparator, fresh in (("<", 1), (">", 2), ("=", 3)):
        monkeypatch.setitem(Encoder.card_at_k_method, comparator, make(comparator, fresh))
    return calls


@pytest.mark.parametrize("call, comparator, bound", [
    (lambda **kw: Encoder.at_most_one([1, -3, 2], **kw), "<", 1),
    (lambda **kw: Encoder.at_least_one([1, -3, 2], **kw), ">", 1),
    (lambda **kw: Encoder.exactly_one([1, -3, 2], **kw), "=", 1),
    (lambda **kw: Encoder.at_most_k([1, -3, 2], 2, **kw), "<", 2),
    (lambda **kw: Encoder.at_least_k([1, -3, 2], 0, **kw), ">", 0),
    (lambda **kw: Encoder.exactly_k([1, -3, 2], 3, **kw), "=", 3),
])
@pytest.mark.parametrize("keywords, top_id", [
    ({}, 3), ({"max_var": 0}, 3), ({"max_var": None}, 3), ({"max_var": 10}, 10),
    ({"weights": [1, 1.0, 1]}, 3), ({"weights": [1, 1]}, 3), ({"weights": []}, 3),
    ({"encoding": "totalizer", "max_var": 4}, 4),
])
def test_unweighted_calls_reach_the_cardinality_component(card_spy, call, comparator, bound, keywords, top_id):
    nv, clauses = call(**keywords)
    expected_kind = Encoder.cardenc[keywords.get("encoding", "best")]
    assert card_spy == [(comparator, {"lits": [1, -3, 2], "bound": bound, "top_id": top_id,
                                      "encoding": expected_kind})]
    assert (nv, clauses) == (top_id + {"<": 1, ">": 2, "=": 3}[comparator], [[comparator, bound]])


def test_literals_go_to_the_component_unchanged(card_spy):
    literals = [4, -4, 9]
    Encoder.at_most_k(literals=literals, bound=2, max_var=9)
    assert card_spy[0][1]["lits"] is literals


def test_replaced_encoding_entry_is_used(card_spy, monkeypatch):
    marker = object()
    monkeypatch.setitem(Encoder.cardenc, "best", marker)
    Encoder.at_most_k([1, 2], 1)
    assert card_spy[0][1]["encoding"] is marker


@pytest.mark.parametrize("operation, bound, encoding, refused", [
    ("at_most_k", 2, "pairwise", "AMK"),
    ("at_most_k", 0, "ladder", "AMK"),
    ("at_most_k", 3, "bitwise", "AMK"),
    ("exactly_k", 0, "bitwise", "EQUAL if bound greater than 1"),
    ("exactly_k", 2, "pairwise", "EQUAL if bound greater than 1"),
    ("at_most_k", 1, "pairwise", None),
    ("exactly_k", 1, "ladder", None),
    ("at_least_k", 2, "pairwise", None),
    ("at_least_k", 0, "bitwise", None),
])
def test_encodings_refused_for_a_bound(card_spy, operation, bound, encoding, refused):
    if refused is None:
        getattr(Encoder, operation)([1, 2, 3], bound, encoding=encoding)
        assert len(card_spy) == 1
        return
    with pytest.raises(Exception) as raised:
        getattr(Encoder, operation)([1, 2, 3], bound, encoding=encoding)
    assert type(raised.value) is Exception
    assert str(raised.value) == "{} encoding not supported for {}.".format(encoding, refused)
    assert card_spy == []


@pytest.mark.parametrize("operation", ["at_most_one", "at_least_one", "exactly_one"])
@pytest.mark.parametrize("encoding", ["pairwise", "bitwise", "ladder"])
def test_one_constraints_accept_every_name(card_spy, operation, encoding):
    getattr(Encoder, operation)([1, 2, 3], encoding=encoding)
    assert len(card_spy) == 1


@pytest.mark.parametrize("weights, encoding, message", [
    (None, "adder", 'Not such "adder" encoding available for at most one.'),
    ([1, 1, 1], "bdd", 'Not such "bdd" encoding available for at most one.'),
    ([2, 3, 1], "pairwise", 'Not such "pairwise" pseudo-boolean encoding available for at most one.'),
    ([2, 3, 1], "sortnetwrk", 'Not such "sortnetwrk" pseudo-boolean encoding available for at most one.'),
    ([2], "best", "Same nunber of weights and literals must be provided."),
    ([2, "x", 1], "best", "Weights must be an integers list."),
])
def test_path_is_chosen_before_the_name_check(card_spy, weights, encoding, message):
    with pytest.raises(Exception) as raised:
        Encoder.at_most_k([1, 2, 3], 2, weights=weights, encoding=encoding)
    assert str(raised.value) == message
    assert card_spy == []


def test_weighted_literals_are_checked():
    with pytest.raises(Exception, match="^Literals must be an integers list.$"):
        Encoder.at_most_k([1, True], 2, weights=[2, 3])


@pytest.fixture
def pb_spy(monkeypatch):
    """Records every configuration handed to Pb2cnf and the first free variable."""
    seen = {"configs": [], "first_free": []}
    real_pb2cnf, real_manager = pblib.Pb2cnf, pblib.AuxVarManager

    def pb2cnf(config):
        seen["configs"].append(config)
        return real_pb2cnf(config)

    def manager(first):
        seen["first_free"].append(first)
        return real_manager(first)

    monkeypatch.setattr(pblib, "Pb2cnf", pb2cnf)
    monkeypatch.setattr(pblib, "AuxVarManager", manager)
    return seen


@pytest.mark.parametrize("encoding, limit", [
    ("best", None), ("bdd", 2147483647), ("seqcounter", 2147483647), ("sortnetwork", 2147483647),
    ("adder", 2147483647), ("binarymerge", 2147483647),
])
@pytest.mark.parametrize("operation", ["at_most_k", "range_k1_k2"])
def test_weighted_configuration(pb_spy, encoding, limit, operation):
    if operation == "at_most_k":
        Encoder.at_most_k([1, 2, 3], 3, weights=[2, 1, 2], max_var=7, encoding=encoding)
        assert pb_spy["first_free"] == [8]
    else:
        Encoder.range_k1_k2([1, 2, 3], 3, 1, weights=[2, 1, 2], max_var=7, encoding=encoding)
    (config,) = pb_spy["configs"]
    assert config.get_max_clause_per_constraint() == limit
    assert config.get_PB_Encoder() == Encoder.pbenc[encoding]
    assert config.get_AMO_Encoder() is None and config.get_AMK_Encoder() is None


def test_replaced_operations_are_honoured(monkeypatch):
    calls = []

    def encode_pb(*args):
        calls.append(args)
        return ("nv", "clauses")

    monkeypatch.setattr(Encoder, "_encode_pb", staticmethod(encode_pb))
    monkeypatch.setattr(Encoder, "get_max_var", staticmethod(lambda literals: 41))
    assert Encoder.at_most_k(literals=[1, 2], bound=2, weights=[2, 3]) == ("nv", "clauses")
    assert calls == [("<", [1, 2], [2, 3], 2, 41, "best")]


def test_argument_binding():
    with pytest.raises(TypeError):
        Encoder.at_most_k([1, 2])
    with pytest.raises(TypeError):
        Encoder.at_most_k([1, 2], 1, bounds=2)
    with pytest.raises(TypeError):
        Encoder.at_most_k([1, 2], 1, bound=2)
    with pytest.raises(TypeError):
        Encoder.at_most_one([1, 2], None, None, "best", "extra")


# --- range ----------------------------------------------------------------------------

def test_range_without_weights(card_spy):
    nv, clauses = Encoder.range_k1_k2([1, 2, 3], 2, 1)
    assert card_spy == [
        (">", {"lits": [1, 2, 3], "bound": 1, "top_id": 3, "encoding": EncType.seqcounter}),
        ("<", {"lits": [1, 2, 3], "bound": 2, "top_id": 5, "encoding": EncType.seqcounter}),
    ]
    assert (nv, clauses) == (6, [[">", 1], ["<", 2]])


@pytest.mark.parametrize("leqbound, geqbound, refused", [(2, 1, True), (0, 0, True), (1, 3, False)])
def test_range_refusals(card_spy, leqbound, geqbound, refused):
    if refused:
        with pytest.raises(Exception, match="^pairwise encoding not supported for RANGE if leq bound greater than 1.$"):
            Encoder.range_k1_k2([1, 2, 3], leqbound, geqbound, encoding="pairwise")
    else:
        Encoder.range_k1_k2([1, 2, 3], leqbound, geqbound, encoding="pairwise")
        assert len(card_spy) == 2


def test_range_keeps_the_greater_variable(monkeypatch):
    # The second encoding may report less than the first: the result is the greater.
    monkeypatch.setitem(Encoder.card_at_k_method, ">", lambda **kw: Result(20, [[1]]))
    monkeypatch.setitem(Encoder.card_at_k_method, "<", lambda **kw: Result(kw["top_id"] - 5, [[2]]))
    assert Encoder.range_k1_k2([1, 2], 1, 1, max_var=9) == (20, [[1], [2]])


def test_range_weighted_uses_both_bounds(monkeypatch):
    calls = []

    class FakePb2cnf:
        def __init__(self, config):
            pass

        def encode_both(self, *args):
            calls.append(args)
            args[4].append([99])
            return 123

    monkeypatch.setattr(pblib, "Pb2cnf", FakePb2cnf)
    nv, clauses = Encoder.range_k1_k2([1, 2], 4, 2, weights=[3, 2], max_var=6, encoding="adder")
    assert calls == [([3, 2], [1, 2], 4, 2, [[99]], 7)]
    assert (nv, clauses) == (123, [[99]])
