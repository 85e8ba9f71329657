import copy
import enum
import pickle
import random

import numpy
import pytest

import quarvex.formulas.cnf as cnf_module
from quarvex.formulas import CNF
from quarvex.formulas.clauseset import ClauseSet, CNFException, VarManager


def make(clauses, comments=(), n=None):
    f = CNF()
    f.add_comment(list(comments)) if comments else None
    f.add_clauses(clauses)
    if n is not None:
        f.set_minimum_vars(n)
    return f


def test_module_and_class_shape():
    assert cnf_module.ClauseSet is ClauseSet and cnf_module.CNFException is CNFException
    assert CNF.ftype == "cnf" and CNF.__bases__ == (ClauseSet,) and CNF.__module__ == "quarvex.formulas.cnf"
    f = CNF()
    assert vars(f).keys() == {"var_manager", "_header", "clauses"}
    assert f.num_clauses() == 0 and str(f) == "p cnf 0 0"


def test_worked_example_text():
    f = make([[1, -2], [2]], ["made by x"])
    assert str(f) == "c made by x\np cnf 2 2\n1 -2 0\n2 0"
    f.clauses.append([])
    assert str(f).endswith("\n 0")
    g = CNF()
    for _ in range(3):
        g.new_var()
    assert str(g) == "p cnf 3 0"


def test_large_text_is_written_in_bounded_chunks():
    class Recorder:
        def __init__(self):
            self.parts = []

        def write(self, text):
            self.parts.append(text)

    f = make([[i, -(i + 1), i + 2] for i in range(1, 30001)])
    out = Recorder()
    f.write_dimacs(out)
    text = "".join(out.parts)
    expected = "p cnf 30002 30000\n" + "".join("%d %d %d 0\n" % (i, -(i + 1), i + 2) for i in range(1, 30001))
    assert text == expected
    assert len(out.parts) > 2 and max(len(p) for p in out.parts) < 70 * 1024


# Values at the edges of the internal digit groups of an int (2**30, 2**60)
# and of the decimal groups (10**4, 10**8, 10**16), beyond 64 bits, and a
# bool (written as its value), mixed in one clause so that the fast and
# general roads meet.
EDGE_VALUES = [1, 9, 10, 9999, 10000, 99999999, 10**8, 2**30 - 1, 2**30, 2**30 + 1, 2**60 - 1, 2**60,
               10**16 - 1, 10**16, 2**63 - 1, 2**63, 2**64 + 1, 10**40]


@pytest.mark.parametrize("value", EDGE_VALUES)
def test_literals_at_digit_edges_are_counted_and_written_as_the_interpreter_does(value):
    clauses = [[value], [-value], [value, -1, 2], [3, -value, True], (-value, value)]
    one_by_one = CNF()
    for clause in clauses:
        one_by_one.add_clause(clause)
    for f in (make(clauses), make(tuple(clauses)), one_by_one):
        assert f.max_var() == max(value, 3) and f.clauses == [list(c) for c in clauses]
        lines = [" ".join(str(int(lit)) for lit in c) + " 0" for c in clauses]
        assert str(f) == "\n".join(["p cnf %d %d" % (max(value, 3), len(clauses))] + lines)


def test_add_clauses_and_subclass_overrides():
    seen = []

    class Logged(CNF):
        def add_clause(self, clause):
            seen.append(list(clause))
            super().add_clause(clause)

        def set_minimum_vars(self, minimum):
            seen.append(("min", minimum))
            super().set_minimum_vars(minimum)

    f = Logged()
    f.add_clauses([[1, -3], [2]])
    assert seen == [[1, -3], ("min", 1), ("min", 3), [2], ("min", 2)]
    assert f.clauses == [[1, -3], [2]] and f.max_var() == 3
    assert type(f.copy()) is CNF

    class Store(CNF):
        def _add_clause(self, clause):
            self.clauses.append(tuple(clause))

    s = Store()
    s.add_clause([4])
    assert s.clauses == [(4,)]


def test_add_clauses_failure_keeps_earlier_clauses():
    f = CNF()
    with pytest.raises(CNFException):
        f.add_clauses([[1], [2, 0], [3]])
    assert f.clauses == [[1]] and f.max_var() == 2
    with pytest.raises(TypeError):
        f.add_clauses(5)
    f.add_clauses([])
    assert f.clauses == [[1]]


def test_expression_literals_are_stored_as_numbers(expr):
    f = CNF()
    x = expr.Bool("x")
    f.add_clause([x, expr.Not(expr.Bool("y"))])
    assert f.clauses == [[1, -2]] and all(type(v) is int for v in f.clauses[0])
    assert [d.name for d in f.decode_dimacs([1])] == ["x"]


def test_copy_is_deep_and_picklable():
    f = make([[1, -2]], ["c1"])
    g = f.copy()
    assert str(g) == str(f)
    g.clauses[0].append(3)
    g.add_comment("more")
    g.new_var()
    assert f.clauses == [[1, -2]] and f._header == ["c1"] and f.max_var() == 2
    assert g.var_manager is not f.var_manager and g.max_var() == 3
    h = pickle.loads(pickle.dumps(f))
    assert str(h) == str(f)
    assert str(copy.deepcopy(f)) == str(f)


def test_satisfied():
    f = make([[1, 2], [-1]])
    assert f.satisfied([-1, 2]) is True
    assert f.satisfied([1]) is False
    assert f.satisfied([2]) is None


def test_statistics():
    f = make([[1, -2], [2], [-2, 3, 1]], n=3)
    assert f.statistics() == {"n_vars": 3, "n_clauses": 3, "clauses_by_size": [(1, 1), (2, 1), (3, 1)],
                              "frequency": [(1, 2, 0), (2, 1, 2), (3, 1, 0)], "n_lits": 6}
    assert list(f.statistics()) == ["n_vars", "n_clauses", "clauses_by_size", "frequency", "n_lits"]
    g = make([[1, 1], [1, -1]])
    g.new_var()
    assert g.statistics()["frequency"] == [(1, 3, 1)] and g.statistics()["n_vars"] == 2
    assert CNF().statistics() == {"n_vars": 0, "n_clauses": 0, "clauses_by_size": [], "frequency": [], "n_lits": 0}
    with pytest.raises(ValueError):
        CNF()._get_num_literals([(1, 2)])


def test_statistics_does_not_scale_with_the_variable_count():
    f = make([[10**12, -5]])
    assert f.statistics()["frequency"] == [(5, 0, 1), (10**12, 1, 0)]
    big = make([[2**80]])
    assert big.statistics()["frequency"] == [(2**80, 1, 0)]
    f.clauses.append([10**12 + 1])
    with pytest.raises(AssertionError):
        f.statistics()


class Two(int):
    pass


class Named(enum.IntEnum):
    TWO = 2


OTHER_TWOS = [Two(2), Named.TWO, numpy.int64(2), numpy.uint8(2)]


@pytest.mark.parametrize("two", OTHER_TWOS, ids=lambda v: type(v).__name__)
def test_statistics_counts_a_literal_by_its_value_whatever_its_int_type(two):
    f = make([[1, 2], [3]])
    f.clauses[0].append(two)
    f.clauses[1].append(-numpy.int64(2))
    assert f.statistics()["frequency"] == [(1, 1, 0), (2, 2, 1), (3, 1, 0)]
    assert f.statistics()["n_lits"] == 5
    if isinstance(two, int):  # taken in by add_clauses as they are
        g = make([[1, 2, two], [3]])
        assert g.statistics()["frequency"] == [(1, 1, 0), (2, 2, 0), (3, 1, 0)]
    f.clauses[1].append(numpy.int64(4))
    with pytest.raises(AssertionError):
        f.statistics()


# ---------------------------------------------------------------- shuffling

def reference_shuffle(clauses, n, seed, vars=True, reorder=True, literals=True, polarity=True):
    rnd = random.Random(seed)
    clauses = [list(c) for c in clauses]
    if vars:
        mapping = list(range(1, n + 1))
        rnd.shuffle(mapping)
        if polarity is True:
            for i in range(n):
                mapping[i] *= rnd.choice([-1, 1])
        for clause in clauses:
            for i, lit in enumerate(clause):
                clause[i] = -mapping[abs(lit) - 1] if lit < 0 else mapping[abs(lit) - 1]
            if literals:
                rnd.shuffle(clause)
    if reorder:
        rnd.shuffle(clauses)
    return clauses


CLAUSES = [[1, -2, 3], [-4, 5], [2, 6, -7, 8], [-1], [3, -8, 5, 7]]


@pytest.mark.parametrize("seed", [0, 1, 42, False, "text"])
@pytest.mark.parametrize("flags", [{}, {"literals": False}, {"polarity": False}, {"vars": False}])
def test_seeded_shuffle_matches_reference(seed, flags):
    f = make(CLAUSES, n=9)
    f.shuffle(seed=seed, **flags)
    ref_flags = dict(flags)
    assert f.clauses == reference_shuffle(CLAUSES, 9, seed, **ref_flags)
    assert f.max_var() == 9


def test_unseeded_shuffle_uses_the_process_generator():
    f = make(CLAUSES, n=9)
    random.seed(7)
    f.shuffle()
    assert f.clauses == reference_shuffle(CLAUSES, 9, 7)


def test_shuffle_worked_example_and_lists():
    f = make([[1, -2, 3]])
    mapping = [3, 1, 2]
    f.shuffle(vars=mapping, clauses=False, literals=False, polarity=False)
    assert f.clauses == [[3, -1, 2]]
    f = make([[1, -2, 3]])
    mapping = [3, 1, 2]
    f.shuffle(vars=mapping, clauses=False, literals=False, polarity=[1, -1, 1])
    assert f.clauses == [[3, 1, 2]] and mapping == [3, -1, 2]
    f = make([[1], [2], [3]])
    old = f.clauses
    f.shuffle(vars=False, clauses=[2, 0, 1])
    assert f.clauses == [[3], [1], [2]] and old == [[1], [2], [3]]
    same = f.clauses
    f.shuffle(vars=False, seed=3)
    assert f.clauses is same


def test_shuffle_without_variables_or_flags():
    f = CNF()
    f.shuffle(seed=1)
    assert f.clauses == [] and str(f) == "p cnf 0 0"
    g = make([[1, -2], [2]], n=2)
    g.shuffle(vars=False, clauses=False, polarity=[5])  # polarity is not looked at
    assert g.clauses == [[1, -2], [2]]


@pytest.mark.parametrize("kwargs, message", [
    ({"vars": [1, 2]}, "Expected list mapping variables and polarities to have length 3"),
    ({"polarity": [1, 1]}, "Expected list mapping variables and polarities to have length 3"),
    ({"vars": [1, 0, 2]}, "Expected polarities to be described by the polarity parameter. "
                          "Variables in the vars list should all be positive"),
    ({"vars": [1, 1, 2]}, "Expected the vars mapping to be a permutation of 1..3"),
    ({"vars": [1, 2, 4]}, "Expected the vars mapping to be a permutation of 1..3"),
    ({"vars": [1, 2.0, 3]}, "Expected the vars mapping to be a permutation of 1..3"),
    ({"vars": [3, 1, 2], "polarity": [1, -1, 0]}, "Expected polarities to be -1 or 1, found 0"),
    ({"polarity": [1, 2, 1]}, "Expected polarities to be -1 or 1, found 2"),
    ({"clauses": [0]}, "Expected list mapping clauses to index of size 2"),
    ({"clauses": [0, -1]}, "Unexpected shuffle index clause: -1"),
    ({"clauses": [0, 2]}, "Unexpected shuffle index clause: 2"),
    ({"clauses": [1, 1]}, "Expected the clauses mapping to be a permutation of 0..1"),
    ({"vars": [3, 1, 2], "polarity": [1, -1, 1], "clauses": (0, 0)},
     "Expected the clauses mapping to be a permutation of 0..1"),
])
def test_refused_shuffle_changes_nothing(kwargs, message):
    f = make([[1, -2], [2, 3]])
    before = copy.deepcopy(f.clauses)
    passed = copy.deepcopy(kwargs)
    state = random.getstate()
    with pytest.raises(ValueError) as info:
        f.shuffle(**kwargs)
    assert str(info.value) == message
    assert f.clauses == before and kwargs == passed
    assert random.getstate() == state


@pytest.mark.parametrize("cast", [numpy.int64, Two], ids=lambda c: c.__name__)
def test_vars_mapping_of_other_int_types(cast):
    f, g = make([[1, -2], [3]]), make([[1, -2], [3]])
    f.shuffle(vars=[2, 3, 1], clauses=False, literals=False, polarity=False)
    g.shuffle(vars=[cast(v) for v in (2, 3, 1)], clauses=False, literals=False, polarity=False)
    assert g.clauses == f.clauses == [[2, -3], [1]]


def test_polarity_entries_equal_to_one_pass():
    f = make([[1, -2]])
    f.shuffle(vars=[2, 1], polarity=[1.0, True], clauses=False, literals=False)
    assert f.clauses == [[2, -1]]


def test_shuffle_steps_directly():
    f = make([[1, 2]])
    rnd = random.Random(5)
    mapping = f._gen_shuffle_vars(True, True, rnd)
    ref = random.Random(5)
    expected = [1, 2]
    ref.shuffle(expected)
    expected = [v * ref.choice([-1, 1]) for v in expected]
    assert mapping == expected
    one = make([[1]])
    assert one._gen_shuffle_vars(True, True, random.Random(0)) in ([1], [-1])
    assert CNF()._gen_shuffle_vars(True, True, random.Random(0)) == []
    assert f._gen_rnd(None) is random
    assert isinstance(f._gen_rnd(0), random.Random)
    with pytest.raises(TypeError):
        f._gen_shuffle_vars((2, 1), [1, -1], rnd)
    clause = [1, -9]
    with pytest.raises(IndexError):
        f._shuffle_vars(clause, [2, 1], False, rnd)
    assert clause == [2, -9]
    items = ["a", "b", "c"]
    assert f._shuffle_clauses(items, (2, 0, 1), rnd) == ["c", "a", "b"]
    with pytest.raises(TypeError):
        f._shuffle_clauses(items, [0.5, 1, 2], rnd)


def test_shuffle_honours_overridden_steps():
    calls = []

    class Traced(CNF):
        def _shuffle_vars(self, clause, shuffle, literals, rnd):
            calls.append(list(clause))
            return super()._shuffle_vars(clause, shuffle, literals, rnd)

    f = Traced()
    f.add_clauses([[1], [-2]])
    f.shuffle(vars=[2, 1], clauses=False, polarity=False)
    assert calls == [[1], [-2]] and f.clauses == [[2], [-1]]


def test_interpreter_code_that_changes_the_formula_mid_walk_is_safe():
    f = CNF()
    f.add_clauses([[1, 2], [3]])

    class Loud:
        def __str__(self):
            f.clauses.clear()
            return "9"

    class Sneaky(int):
        def __abs__(self):
            f.clauses.clear()
            return 5

    f.clauses.insert(0, [Loud(), 4])
    assert str(f) == "p cnf 3 3\n9 4 0"
    clause = [Sneaky(1), 2]
    f.clauses.extend([clause, [1]])
    with pytest.raises(IndexError):  # |Sneaky| is 5, beyond the mapping
        f.shuffle(vars=[1, 2, 3], polarity=False, literals=False, clauses=False)
    assert f.clauses == [] and clause[1] == 2
