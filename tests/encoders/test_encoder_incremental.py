"""Encoder: incremental operations, their contexts, configurations and refusals."""

import pytest

from quarvex.encoders.pb import Encoder
from quarvex.encoders.pb.encoder import PBIncrementalContext
from quarvex.encoders.pb.extern.card import ITotalizer
from pypblib import pblib

LIMIT = 2147483647


@pytest.mark.parametrize("arguments, amo, amk, pb, limit", [
    ({"literals": [1, 2, 3]}, pblib.AMO_BEST, None, None, None),
    ({"literals": [1, 2, 3], "encoding": "nested"}, pblib.AMO_NESTED, None, None, LIMIT),
    ({"literals": [1, 2, 3], "bound": 2, "encoding": "card"}, None, pblib.AMK_CARD, None, LIMIT),
    ({"literals": [1, 2, 3], "bound": 0}, None, pblib.AMK_BEST, None, None),
    ({"literals": [1, 2, 3], "bound": 2, "weights": [1, 1.0, 1], "encoding": "bdd"}, None, pblib.AMK_BDD, None,
     LIMIT),
    ({"literals": [1, 2, 3], "bound": 2, "weights": [1]}, None, pblib.AMK_BEST, None, None),
    ({"literals": [1, 2, 3], "bound": 1, "weights": [2, 1, 1], "encoding": "adder"}, None, None, pblib.PB_ADDER,
     LIMIT),
    ({"literals": [1, 2, 3], "bound": 4, "weights": [2, 1, 1]}, None, None, pblib.PB_BEST, None),
])
def test_clause_type_and_configuration(arguments, amo, amk, pb, limit):
    nv, clauses, context = Encoder.init_inc_at_most_k(**arguments)
    assert type(context) is PBIncrementalContext
    assert list(vars(context)) == ["incr_constraint", "aux_var", "config", "init_bound"]
    assert context.init_bound == arguments.get("bound", 1)
    config = context.config
    assert config.get_AMO_Encoder() == amo
    assert config.get_AMK_Encoder() == amk
    assert config.get_PB_Encoder() == pb
    assert config.get_max_clause_per_constraint() == limit


@pytest.mark.parametrize("arguments, message", [
    ({"bound": 1, "encoding": "card"}, 'Not such "card" AMO incremental encoding available.'),
    ({"bound": 2, "encoding": "nested"}, 'Not such "nested" AMK incremental encoding available.'),
    ({"bound": 2, "weights": [2, 1, 1], "encoding": "nested"},
     'Not such "nested" pseudo-boolean incremental encoding available.'),
    ({"bound": 2, "weights": [2, 1], "encoding": "nested"}, "Same nunber of weights and literals must be provided."),
    ({"bound": 2, "weights": [2, 1, 1], "encoding": "totalizer"},
     "Incremental Totalizer not supported for pseudo boolean encodings."),
])
def test_refusals(arguments, message, monkeypatch):
    built = []
    monkeypatch.setattr(pblib, "IncPBConstraint", lambda *a: built.append(a))
    with pytest.raises(Exception) as raised:
        Encoder.init_inc_at_most_k([1, 2, 3], **arguments)
    assert type(raised.value) is Exception
    assert str(raised.value) == message
    assert built == []


@pytest.mark.parametrize("literals, max_var, error, message", [
    ([], None, ValueError, None),
    ([], 4, AssertionError, "No literals are provided."),
    ([1, 2.0], 4, Exception, "Literals must be an integers list."),
])
def test_literal_errors(literals, max_var, error, message):
    with pytest.raises(error) as raised:
        Encoder.init_inc_at_most_k(literals, 2, max_var=max_var)
    assert type(raised.value) is error
    if message:
        assert str(raised.value) == message


@pytest.mark.parametrize("max_var, first_free", [(None, 6), (0, 6), (9, 10)])
def test_first_fresh_variable(monkeypatch, max_var, first_free):
    seen = []
    real = pblib.AuxVarManager
    monkeypatch.setattr(pblib, "AuxVarManager", lambda first: seen.append(first) or real(first))
    nv, clauses, context = Encoder.init_inc_at_most_k([-5, 1, 2], 2, max_var=max_var)
    assert seen == [first_free]
    assert nv >= first_free - 1
    assert all(abs(l) <= nv for clause in clauses for l in clause)


def test_pseudo_boolean_extension_shares_the_manager():
    nv, clauses, context = Encoder.init_inc_at_most_k([1, 2, 3, 4], 3, weights=[1, 2, 3, 1], max_var=4)
    manager, constraint, config = context.aux_var, context.incr_constraint, context.config
    previous = nv
    for newbound in (2, 1, 0):
        step_nv, step = Encoder.extend_inc_at_most_k(context=context, newbound=newbound)
        assert step_nv == manager.get_biggest_returned_auxvar() >= previous
        assert all(abs(l) <= step_nv for clause in step for l in clause)
        previous = step_nv
    assert (context.aux_var, context.incr_constraint, context.config) == (manager, constraint, config)


@pytest.mark.parametrize("bound, appended", [(0, True), (2, True), (3, False), (7, False), (-1, "empty")])
def test_totalizer_first_call(bound, appended):
    nv, clauses, context = Encoder.init_inc_at_most_k([1, 2, 3], bound, weights=[1, 1, 1], encoding="totalizer")
    assert isinstance(context, ITotalizer)
    assert clauses is context.cnf.clauses
    assert nv == context.cnf.nv
    fresh = ITotalizer([1, 2, 3], bound, 3)
    if appended == "empty":
        assert clauses[-1] == [] and len(clauses) == len(fresh.cnf.clauses) + 1
    elif appended:
        assert clauses[-1] == [-context.rhs[bound]] and len(clauses) == len(fresh.cnf.clauses) + 1
    else:
        assert len(clauses) == len(fresh.cnf.clauses)


def test_totalizer_extensions():
    nv, clauses, context = Encoder.init_inc_at_most_k([1, 2, 3], 3, encoding="totalizer")
    before = list(clauses)
    for newbound in range(context.ubound):
        assert Encoder.extend_inc_at_most_k(context, newbound) == (nv, [[-context.rhs[newbound]]])
    assert context.cnf.clauses == before
    for newbound in (-1, context.ubound, context.ubound + 4):
        with pytest.raises(ValueError) as raised:
            Encoder.extend_inc_at_most_k(context, newbound)
        assert str(raised.value) == "Wrong bound: '{}'. Supported bounds are within '0' and '{}'.".format(
            newbound, context.ubound - 1)


@pytest.mark.parametrize("context, text", [(None, "None"), (42, "42"), ("ctx", "ctx")])
def test_extension_without_context(context, text):
    with pytest.raises(Exception) as raised:
        Encoder.extend_inc_at_most_k(context, 1)
    assert type(raised.value) is Exception
    assert str(raised.value) == text + " is not an incremental context."


def test_setup_inc_config_directly():
    config = Encoder._setup_inc_config("seqcounter", "PB")
    assert config.get_PB_Encoder() == pblib.PB_SWC
    assert config.get_max_clause_per_constraint() == LIMIT
    assert config.get_AMK_Encoder() is None


def test_replaced_totalizer_step_is_honoured(monkeypatch):
    calls = []
    monkeypatch.setattr(Encoder, "_init_inc_totalizer", staticmethod(lambda *a: calls.append(a) or (1, [], None)))
    assert Encoder.init_inc_at_most_k([1, 2], 1, None, 0, "totalizer") == (1, [], None)
    assert calls == [([1, 2], 1, 2)]
