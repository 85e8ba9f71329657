"""Distributive CNF conversion, symbolic clause sets and resolution."""
import pytest

from quarvex.modelling import modelling as m
from quarvex.modelling.modelling import (Add, And, Bool, DistributiveCNF, If, Iff, Int, LessOrEqual, Not, Or,
                                         SymbolicCNF, Xor, resolve)

a, b, c, d, e = [Bool(name=n) for n in "abcde"]
x, y, z = [Bool(name=n) for n in "xyz"]
N = Not


@pytest.mark.parametrize("tree, expected", [
    (If(a, b), Or(N(a), b)),
    (Iff(a, b), And(Or(N(a), b), Or(N(b), a))),
    (Xor(a, b), And(Or(N(b), b), Or(N(b), N(a)), Or(a, b), Or(a, N(a)))),
    (Or(a, And(b, c), d), And(Or(a, d, b), Or(a, d, c))),
    (Or(And(a, b), And(c, d)), And(Or(b, c), Or(b, d), Or(a, c), Or(a, d))),
    (And(And(a, b), c, And(d, e)), And(d, e, a, b, c)),
    (Or(a, Or(b, c)), Or(b, c, a)),
    (N(And(a, Or(b, N(c)))), And(Or(N(a), N(b)), Or(N(a), c))),
    (If(And(a, b), c), Or(N(a), N(b), c)),
    (Or(And(a, b)), And(Or(a), Or(b))),
    (N(N(N(a))), N(a)),
    (Or(a, Or(b, c), And(d, e)), And(Or(b, c, a, d), Or(b, c, a, e))),
    (Or(a, a), Or(a, a)),
    (And(a, a), And(a, a)),
    (Or(a, N(a)), Or(a, N(a))),
    (And(a, Or(b, c)), And(a, Or(b, c))),
])
def test_worked_examples(tree, expected):
    before = str(tree)
    result = tree.distributive_cnf()
    assert result.exactly_equals(expected), str(result)
    assert str(tree) == before and result is not tree


def test_wide_xor_goes_through_its_complete_tree():
    first = Xor(a, b, c).map_tree(DistributiveCNF.first_step)
    inner = And(Or(N(a), b), Or(N(b), a))
    assert first.exactly_equals(N(And(Or(N(N(inner)), c), Or(N(c), N(inner)))))
    result = DistributiveCNF.to_cnf(Xor(a, b, c))
    assert type(result) is And and len(result.operands) == 15
    assert any(o.exactly_equals(Or(N(c), c)) for o in result.operands)


def test_a_variable_is_its_own_form():
    assert a.distributive_cnf() is a and DistributiveCNF.to_cnf(a, True) is a


def test_debug_lines(capsys):
    DistributiveCNF.to_cnf(Or(And(a, b), c), debug=True)
    assert capsys.readouterr().out.splitlines() == [
        "First step\t a & b | c", "Second step\t a & b | c",
        "Mid Third step\t (c | a) & (c | b)", "Third step\t (c | a) & (c | b)"]
    Xor(a, b).distributive_cnf(True)
    labels = [line.split("\t")[0] for line in capsys.readouterr().out.splitlines()]
    assert labels == ["First step", "Mid Second step", "Mid Second step", "Mid Second step", "Second step",
                      "Mid Third step", "Mid Third step", "Third step"]
    And(a, Or(b, c)).distributive_cnf(debug=1)
    assert len(capsys.readouterr().out.splitlines()) == 3


def test_printing_goes_through_the_host_print(monkeypatch):
    import builtins
    seen = []
    monkeypatch.setattr(builtins, "print", lambda *args: seen.append(args))
    DistributiveCNF.to_cnf(a, True)
    assert [label for label, _ in seen] == ["First step\t", "Second step\t", "Third step\t"] and seen[0][1] is a


@pytest.mark.parametrize("tree", [a & True, And(a, LessOrEqual(Add(Int(name="i"), 1), 1)), Or(a, m.BoolConstant(False))])
def test_refused_nodes(tree, capsys):
    with pytest.raises(AssertionError) as caught:
        DistributiveCNF.to_cnf(tree, debug=True)
    assert caught.value.args == () and capsys.readouterr().out == ""


def test_steps_are_found_through_the_class(monkeypatch):
    calls = []
    original = DistributiveCNF.second_step
    monkeypatch.setattr(DistributiveCNF, "second_step", staticmethod(lambda n: calls.append(1) or original(n)))
    N(N(a)).distributive_cnf()
    assert calls


# ------------------------------------------------------------ symbolic CNF

def test_symbolic_cnf_evaluation():
    s = SymbolicCNF()
    assert s.clauses == [] and s.evaluate({}) is True
    k = [x, N(y)]
    assert s.add_clause(k) is None
    s.add_clause([y])
    assert s[0] is k and s[-1][0] is y and [q for q in s] == s.clauses
    assert [s.evaluate(i) for i in ({"x": False, "y": False}, {"x": True, "y": True}, {"x": 1, "y": 0})] == [
        False, True, False]
    for missing, interpretation in (("y", {"x": True}), ("x", {"y": True})):
        with pytest.raises(KeyError, match=missing):
            s.evaluate(interpretation)
    k.append(x)
    assert s.clauses[0] is k and len(s.clauses[0]) == 3
    with pytest.raises(IndexError):
        s[2]
    s.add_clause([])
    assert s.evaluate({"x": True, "y": True}) is False and SymbolicCNF._evaluate_clause([], {}) is False


@pytest.mark.parametrize("clause, message", [
    ((x, y), "Not a clause (not a list)"),
    ([x, N(N(y))], "Not in clausal form"),
    ([x, And(x, y)], "Not in clausal form"),
])
def test_add_clause_refusals(clause, message):
    s = SymbolicCNF()
    with pytest.raises(ValueError) as caught:
        s.add_clause(clause)
    assert str(caught.value) == message and s.clauses == []
    s.add_clause([x, N(x)])
    assert len(s.clauses) == 1


def test_helper_functions():
    assert m._find_negation(x, [y, N(x), N(x)]) == 1 and m._find_negation(N(x), [z, x]) == 1
    assert [m._find_negation(x, [x]), m._find_negation(N(x), [N(x)]), m._find_negation(x, [])] == [None] * 3
    assert [m._is_tautology(k) for k in ([], [x], [x, x], [x, y, N(x)])] == [False, False, False, True]
    assert m._has_equals(x, [y, Bool(name="x")]) is True and m._has_equals(x, [N(x)]) is False
    assert m._check_tautology([x]) is None
    with pytest.raises(ValueError, match="^Tautologies are not allowed as clauses$"):
        m._check_tautology([N(y), y])
    with pytest.raises(TypeError, match="^Unexpected non boolean operand in a boolean expression$"):
        m._find_negation(Int(name="i"), [x])
    assert [n for n in m.__dict__ if not n.startswith("__")][-5:] == [
        "_find_negation", "_is_tautology", "_has_equals", "_check_tautology", "resolve"]


@pytest.mark.parametrize("c1, c2, expected", [
    ([x, y], [N(x), z], [y, z]),
    ([N(x), y], [x, y], [y]),
    ([y, x], [z, N(x), y], [y, z]),
    ([x], [N(x)], []),
    ([x, y], [z], [x, y, z]),
    ([x, y], [N(x), N(y)], None),
    ([x, x], [N(x)], None),
    ([x], [N(x), N(x)], [N(x)]),
    ([x, y, y], [N(x)], [y, y]),
])
def test_resolve(c1, c2, expected):
    before = (list(c1), list(c2))
    result = resolve(c1, c2)
    if expected is None:
        assert result is None
    else:
        assert len(result) == len(expected) and all(r.exactly_equals(w) for r, w in zip(result, expected))
    assert (c1, c2) == before


@pytest.mark.parametrize("c1, c2, message", [
    ([x, N(x)], [y], "Tautologies are not allowed as clauses"),
    ([x], [y, N(y)], "Tautologies are not allowed as clauses"),
    ((x, y), [z], "Not a clause (not a list)"),
    ([x, N(x)], (y,), "Tautologies are not allowed as clauses"),
    ([x], [And(x, y)], "Not in clausal form"),
])
def test_resolve_refusals(c1, c2, message):
    with pytest.raises(ValueError) as caught:
        resolve(c1, c2)
    assert str(caught.value) == message
