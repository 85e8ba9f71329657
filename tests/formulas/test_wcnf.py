import copy
import math
import random

import pytest

import quarvex.formulas.wcnf as wcnf_module
from child_python import run_python
from quarvex.formulas import WCNF
from quarvex.formulas.clauseset import ClauseSet, CNFException


def example():
    w = WCNF()
    w.add_comment("example")
    w.add_clause([1, 2])
    w.add_clause([1, -2], 3)
    w.add_clause([2], weight=2)
    return w


def test_shape_and_new_formula():
    assert WCNF.INF_WEIGHT == 0 and WCNF.__bases__ == (ClauseSet,)
    assert wcnf_module.WCNFException.__doc__ == "Invalid WCNF operation."
    assert wcnf_module.CNFException is CNFException
    w = WCNF()
    assert vars(w).keys() == {"var_manager", "_header", "hard_clauses", "soft_clauses", "_sum_soft_weights"}
    assert (w.num_clauses(), w.sum_soft_weights(), w.top_weight()) == (0, 0, 1)
    assert str(w) == "p wcnf 0 0 1"


def test_worked_example():
    w = example()
    assert str(w) == "c example\np wcnf 2 3 6\n6 1 2 0\n3 1 -2 0\n2 2 0"
    assert w.soft_clauses == [(3, [1, -2]), (2, [2])] and w.hard_clauses == [[1, 2]]


@pytest.mark.parametrize("weight, hard", [(None, True), (0, True), (0.0, True), (0.5, False), (7, False)])
def test_weight_rule(weight, hard):
    w = WCNF()
    if weight is None:
        w.add_clause([1])
    else:
        w.add_clause([1], weight)
    assert (len(w.hard_clauses), len(w.soft_clauses)) == ((1, 0) if hard else (0, 1))


def test_float_weights_keep_interpreter_numbers():
    w = WCNF()
    w.add_clauses([[1], [2]], weight=0.5)
    w.add_clause([3], 3)
    w.add_clause([-1, -2])
    assert w.sum_soft_weights() == 4.0 and isinstance(w.sum_soft_weights(), float)
    w.add_clause([1, 3], 1.5 - 1.0)
    assert w.top_weight() == 5.5
    text = str(w).splitlines()
    assert text[0] == "p wcnf 3 5 5.5" and text[1] == "5.5 -1 -2 0" and text[2] == "0.5 1 0"
    big = WCNF()
    big.add_clause([2**70], 2**65)
    assert str(big) == "p wcnf %d 1 %d\n%d %d 0" % (2**70, 2**65 + 1, 2**65, 2**70)


@pytest.mark.parametrize("cls", [WCNF, type("OwnWCNF", (WCNF,), {})])
def test_int_weights_stay_exact_through_text_and_reader(cls, tmp_path):
    from quarvex.sat import corebridge
    w = cls()
    w.add_clauses([[1], [2]], weight=2**63)
    w.add_clause([1, 2], weight=10**30 + 1)
    w.add_clause([-1])
    total = 2**64 + 10**30 + 1
    assert type(w.sum_soft_weights()) is int and (w.sum_soft_weights(), w.top_weight()) == (total, total + 1)
    path = tmp_path / "big.wcnf"
    w.write_dimacs_file(str(path))
    assert path.read_text().splitlines()[:2] == [f"p wcnf 2 4 {total + 1}", f"{total + 1} -1 0"]
    back = corebridge.load_wcnf(str(path))
    assert back.hard_clauses == w.hard_clauses and back.soft_clauses == w.soft_clauses
    assert type(back.sum_soft_weights()) is int and (back.sum_soft_weights(), back.top_weight()) == (total, total + 1)
    assert str(back) == str(w)


@pytest.mark.parametrize("weight", [-1, -0.5, math.nan])
def test_refused_weights(weight):
    w = WCNF()
    with pytest.raises(wcnf_module.WCNFException, match="^Unexpected negative weight while adding clauses$"):
        w.add_clause([1, 5], weight)
    assert w.num_clauses() == 0 and w.max_var() == 5 and w.sum_soft_weights() == 0
    with pytest.raises(TypeError):
        w.add_clause([1], "heavy")


def test_add_clauses_stops_at_failure():
    w = WCNF()
    with pytest.raises(CNFException):
        w.add_clauses([[1], [], [2]], 2)
    assert w.soft_clauses == [(2, [1])] and w.sum_soft_weights() == 2


def test_empty_hard_clause_line():
    w = WCNF()
    w.hard_clauses.append([])
    assert str(w).splitlines()[-1] == "1  0"


def test_bad_soft_entry_and_header():
    w = WCNF()
    w.soft_clauses.append((1, [1], "extra"))
    with pytest.raises(ValueError, match="too many values to unpack"):
        str(w)
    with pytest.raises(ValueError, match="too many values to unpack"):
        w.cost([1])
    v = WCNF()
    v._header = [5]
    with pytest.raises(TypeError):
        str(v)


def test_feasible_and_cost():
    w = example()
    assert w.feasible([1, -2]) is True and w.feasible([-1, -2]) is False and w.feasible([]) is None
    assert w.cost([1, 2]) == 0 and w.cost([1, -2]) == 2 and w.cost([-1, -2]) == 2
    assert w.cost([1, -2], inverse=True) == 3
    assert w.cost([]) == 5 and w.cost(None) == 5 and w.cost(None, True) == 0
    assert w.cost([-1, -2]) == w.cost([-1, -2, 3])  # hard clauses take no part
    for model in ([1], [-2], [1, 2, 9], [-1, 2]):
        assert w.cost(model) + w.cost(model, True) == w.sum_soft_weights()
    w.soft_clauses.append((4, []))
    w._sum_soft_weights += 4
    assert w.cost([1, 2]) == 4


@pytest.mark.parametrize("assignment, error, message", [
    ([1, 0], ValueError, "Unexpected variable 0 in model while getting the cost"),
    ([1, -1], ValueError, "Found literals -1 and 1 while getting the cost"),
    ([2, 2], ValueError, "Found literals 2 and 2 while getting the cost"),
    ([3, -3, 0], ValueError, "Found literals -3 and 3 while getting the cost"),
    ([1, 2**64], OverflowError, None),
    ([1, 1, 2**64], ValueError, "Found literals 1 and 1 while getting the cost"),
])
def test_cost_errors(assignment, error, message):
    w = example()
    with pytest.raises(error) as info:
        w.cost(assignment)
    if message:
        assert str(info.value) == message


def test_cost_of_an_assignment_of_other_int_types():
    import numpy
    w = example()
    for model in ([1, -2], [-1, -2], [1, 2]):
        assert w.cost(list(numpy.array(model))) == w.cost(model)
    with pytest.raises(ValueError, match="Found literals -1 and 1 while getting the cost"):
        w.cost(list(numpy.array([1, -1])))


def test_cost_memory_follows_the_assignment():
    w = WCNF()
    w.add_clause([10**12], 3)
    w.add_clause([-5], 1)
    assert w.cost([10**12]) == 1 and w.cost([-(10**12), -5]) == 3
    w.set_minimum_vars(10**15)
    assert w.cost([5]) == 4 and w.cost([5], True) == 0


def test_cost_through_overridden_steps():
    class Mine(WCNF):
        def _satisfied_clause(self, clause, assignment):
            return True

    m = Mine()
    m.add_clause([1], 2)
    assert m.cost([-1]) == 0

    class ListInterpretation(WCNF):
        # the interpretation as a list indexed by variable - 1
        def _get_ordered_interpretation(self, interpret):
            table = [None] * max(len(interpret), self.max_var())
            for lit in interpret:
                table[abs(lit) - 1] = lit
            return table

    w = ListInterpretation()
    w.add_clause([1, -2], 2)
    w.add_clause([3], 5)
    assert w.cost([-1, 2, 3]) == 2 and w.cost([-1, -2]) == 5 and w.cost([1], True) == 2
    assert w._satisfied_clause([1, -2], [None, -2]) and not w._satisfied_clause([7], [None])
    import numpy
    assert w._satisfied_clause([numpy.int64(-2)], [None, -2])


FREED_VALUE = """
from quarvex.formulas import WCNF

class Value:
    # Takes itself out of the interpretation, then leaves the answer to the literal.
    def __eq__(self, other):
        interpretation.clear()
        return NotImplemented
    __hash__ = object.__hash__

class Literal(int):
    def __eq__(self, other):
        return isinstance(other, Value) and vars(other) == {}
    __hash__ = int.__hash__

class Stored(WCNF):
    def _get_ordered_interpretation(self, assignment):
        return interpretation

interpretation = {1: Value()}
print(WCNF()._satisfied_clause([Literal(1)], interpretation))
interpretation = {1: Value()}
formula = Stored()
formula.add_clause([1], 5)
print(formula.cost([1]))
"""


def test_interpretation_entry_removed_while_compared():
    """An interpretation value that takes itself out of the interpretation while it is compared
    stays alive for the rest of the comparison."""
    child = run_python(FREED_VALUE)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["True", "5"]


def test_copy():
    w = example()
    c = w.copy()
    assert str(c) == str(w) and c.max_var() == w.max_var()
    c.add_clause([3], 4)
    c.hard_clauses[0].append(9)
    assert w.num_clauses() == 3 and w.hard_clauses == [[1, 2]] and w.sum_soft_weights() == 5
    assert c.var_manager is not w.var_manager

    class Sub(WCNF):
        pass

    assert type(Sub().copy()) is WCNF


def reference_shuffle(soft, hard, n, seed, vars=True, soft_flag=True, hard_flag=True, literals=True, polarity=True):
    rnd = random.Random(seed)
    soft = [(wt, list(c)) for wt, c in soft]
    hard = [list(c) for c in hard]
    if vars:
        mapping = list(range(1, n + 1))
        rnd.shuffle(mapping)
        if polarity is True:
            for i in range(n):
                mapping[i] *= rnd.choice([-1, 1])
        for clause in [c for _, c in soft] + hard:
            for i, lit in enumerate(clause):
                clause[i] = -mapping[abs(lit) - 1] if lit < 0 else mapping[abs(lit) - 1]
            if literals:
                rnd.shuffle(clause)
    if soft_flag:
        rnd.shuffle(soft)
    if hard_flag:
        rnd.shuffle(hard)
    return soft, hard


SOFT = [(3, [1, -2]), (2, [2, 3, -4]), (1.5, [-5]), (4, [4, 1])]
HARD = [[1, 2, 3], [-3, 5], [-1, -2, -4, 5]]


@pytest.mark.parametrize("seed", [0, 9, 123])
@pytest.mark.parametrize("flags", [{}, {"literals": False}, {"polarity": False}, {"hard_clauses": False}])
def test_seeded_shuffle_matches_reference(seed, flags):
    w = WCNF()
    for weight, clause in SOFT:
        w.add_clause(clause, weight)
    w.add_clauses(HARD)
    text_before = str(w).splitlines()[0]
    w.shuffle(seed=seed, **flags)
    ref = {"hard_flag": flags["hard_clauses"]} if "hard_clauses" in flags else {}
    ref.update({k: v for k, v in flags.items() if k != "hard_clauses"})
    soft, hard = reference_shuffle(SOFT, HARD, 5, seed, **ref)
    assert w.soft_clauses == soft and w.hard_clauses == hard
    assert str(w).splitlines()[0] == text_before and w.sum_soft_weights() == 10.5


def test_shuffle_flags_and_refusals():
    w = example()
    before = str(w)
    w.shuffle(vars=False, soft_clauses=False, hard_clauses=False)
    assert str(w) == before
    w.shuffle(vars=False, literals=True, polarity=[9], soft_clauses=[1, 0], hard_clauses=False)
    assert w.soft_clauses == [(2, [2]), (3, [1, -2])]
    for kwargs, message in [
        ({"soft_clauses": [0, 0]}, "Expected the clauses mapping to be a permutation of 0..1"),
        ({"hard_clauses": [1]}, "Unexpected shuffle index clause: 1"),
        ({"soft_clauses": [1, 0], "hard_clauses": [0, 1]}, "Expected list mapping clauses to index of size 1"),
        ({"vars": [2, 2]}, "Expected the vars mapping to be a permutation of 1..2"),
    ]:
        snapshot = copy.deepcopy((w.soft_clauses, w.hard_clauses))
        with pytest.raises(ValueError) as info:
            w.shuffle(seed=1, **kwargs)
        assert str(info.value) == message
        assert (w.soft_clauses, w.hard_clauses) == snapshot
