"""Unit propagation under assumptions and the preprocessing pipeline."""
import collections.abc
import copy
import random
import subprocess
import sys
import textwrap

import pytest

from quarvex.formulas import CNF, WCNF
from quarvex.formulas.qcnf import QCNF
from quarvex.solvers import preprocessors as pre
from quarvex.solvers.sat import Glucose41

WORKED = [[1, 2], [-1, 3, 4], [5, 6]]


def cnf(clauses):
    f = CNF()
    f.add_clauses(clauses)
    return f


class FakeSolver:
    """Stands in for Glucose41: reports what the test says and records the calls."""
    answer = (True, [])
    calls = []

    def add_clauses(self, clauses):
        FakeSolver.calls.append(("add_clauses", clauses))

    def propagate(self, assumptions):
        FakeSolver.calls.append(("propagate", assumptions))
        return FakeSolver.answer


@pytest.fixture
def fake(monkeypatch):
    monkeypatch.setattr(pre, "Glucose41", FakeSolver)
    FakeSolver.calls = []

    def report(sat, literals):
        FakeSolver.answer = (sat, literals)
    return report


def reference_propagate_clause(clause, propagated):
    kept = []
    for lit in clause:
        if lit in propagated:
            return None
        if -lit not in propagated:
            kept.append(lit)
    return kept


def test_module_table():
    assert [n for n in vars(pre) if not n.startswith("__")] == [
        "Glucose41", "CNF", "_propagate_clause", "propagate", "PreProcessor"]
    assert pre.Glucose41 is Glucose41 and pre.CNF is CNF and pre.__doc__ is None
    assert pre.propagate.__doc__ is None and pre._propagate_clause.__doc__ is None
    assert pre.PreProcessor.__bases__ == (object,)
    assert [n for n in vars(pre.PreProcessor) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "add_call", "call_step", "propagate", "process"]


@pytest.mark.parametrize("breakage, statement", [
    ("sys.modules['quarvex.solvers.sat'] = None", "import quarvex.solvers.sat"),
    ("import quarvex.solvers.sat as s; del s.Glucose41", "from quarvex.solvers.sat import Glucose41"),
    ("import quarvex.formulas as f; del f.CNF", "from quarvex.formulas import CNF"),
])
def test_failed_import_raises_the_hosts_own_error(breakage, statement):
    # The error is the one the plain statement raises in a script, not one
    # wrapped around it; nothing half-built stays behind.
    script = textwrap.dedent(f"""
        import sys
        {breakage}
        def caught(run):
            try:
                run()
            except ImportError as error:
                return error
            raise SystemExit("imported")
        expected = caught(lambda: exec({statement!r}, {{}}))
        got = caught(lambda: __import__("quarvex.solvers.preprocessors"))
        assert type(got) is type(expected), repr(got)
        assert (str(got), got.name, got.path) == (str(expected), expected.name, expected.path), repr(got)
        assert got.__cause__ is None and "quarvex.solvers.preprocessors" not in sys.modules
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.stdout.strip() == "ok", done.stderr


@pytest.mark.parametrize("assumptions, clauses, max_var", [
    ([1], [[3, 4], [5, 6]], 6),
    ([-5], [[1, 2], [-1, 3, 4]], 4),
    ([], WORKED, 6),
])
def test_worked_examples_with_the_real_solver(assumptions, clauses, max_var):
    f = cnf(WORKED)
    f.var_manager.mapping["a"] = 1
    f.add_comment("kept out")
    before = copy.deepcopy(f.clauses)
    result = pre.propagate(f, assumptions)
    assert type(result) is CNF and result.clauses == clauses and result.max_var() == max_var
    assert result.var_manager.mapping == {} and result._header == []
    assert all(r is not c for r in result.clauses for c in f.clauses)
    assert f.clauses == before and f._header == ["kept out"] and f.max_var() == 6
    assert pre.propagate(f, assumptions).clauses == result.clauses


@pytest.mark.parametrize("clauses, assumptions, expected", [
    (WORKED, [2, -2], False),
    ([[1], [2, 3]], [-1], False),
    ([[1, 2], [1, -3]], [1], True),
    ([], [], True),
    ([], [4], True),
])
def test_decided_answers(clauses, assumptions, expected):
    assert pre.propagate(cnf(clauses), assumptions) is expected


def test_quantified_formula_uses_its_matrix():
    q = QCNF()
    q.append_quant_set("e", [1, 2, 3, 4, 5, 6])
    q.add_clauses(WORKED)
    assert pre.propagate(q, [1]).clauses == [[3, 4], [5, 6]]
    with pytest.raises(AttributeError):
        pre.propagate(WCNF(), [])


@pytest.mark.parametrize("clauses, assumptions, message", [
    ([[1, 2 ** 31]], [], "parameter must be a int list."),
    ([[1, -2 ** 40]], [], "parameter must be a int list."),
    ([[1, 2]], [2 ** 31], "parameter must be list of integers [assumptions] and an integer."),
    ([[1, 2]], ["1"], "parameter must be list of integers [assumptions] and an integer."),
])
def test_solver_refusals_pass_through(clauses, assumptions, message):
    f = CNF()
    f.clauses = clauses  # what a reader may store; add_clause would refuse nothing here either
    with pytest.raises(TypeError) as caught:
        pre.propagate(f, assumptions)
    assert str(caught.value) == message


@pytest.mark.parametrize("clauses, assumptions", [([[1, 0]], []), ([[1, 2]], [0])])
def test_literal_zero_is_refused_by_the_solver(clauses, assumptions):
    f = CNF()
    f.clauses = clauses
    with pytest.raises(TypeError, match="literal 0"):
        pre.propagate(f, assumptions)


@pytest.mark.parametrize("reported, clauses, expected", [
    ([1], WORKED, [[3, 4], [5, 6]]),
    ([-5, 6], WORKED, [[1, 2], [-1, 3, 4]]),
    ([7], [[7, -7], [1, 2]], [[1, 2]]),
    ([-7], [[7, -7], [1, 2]], [[1, 2]]),
    ([], [[7, -7], [1]], [[7, -7], [1]]),       # an unreported unit clause stays
    ([1, 2], [[1], [2, 3]], True),
    ([3], [[-3, 5, -3, 5]], [[5, 5]]),          # duplicates kept
    ([True], [[1, 2], [2, 3]], [[2, 3]]),       # the host's set semantics: True == 1
    ([2 ** 70], [[2 ** 70, 1], [-2 ** 70, 3], [2]], [[3], [2]]),
])
def test_reported_literals_decide_the_rewriting(fake, reported, clauses, expected):
    fake(True, reported)
    f = CNF()
    f.clauses = clauses
    result = pre.propagate(f, [9])
    assert (result if isinstance(result, bool) else result.clauses) == expected
    assert FakeSolver.calls == [("add_clauses", clauses), ("propagate", [9])]


@pytest.mark.parametrize("sat", [False, 0, None, []])
def test_a_false_no_conflict_flag_means_conflict(fake, sat):
    fake(sat, [1])
    assert pre.propagate(cnf(WORKED), []) is False


def test_an_emptied_clause_is_an_assertion(fake):
    fake(True, [-1, -2])
    with pytest.raises(AssertionError) as caught:
        pre.propagate(cnf([[1, 3], [1, 2]]), [])
    assert caught.value.args == ()


def test_clauses_are_read_twice_and_names_looked_up_at_each_call(fake, monkeypatch):
    reads = []

    class Formula:
        @property
        def clauses(self):
            reads.append(1)
            return [[1, 2], [3]]

    fake(True, [1])
    seen = []
    monkeypatch.setattr(pre, "_propagate_clause", lambda clause, propagated: seen.append(propagated) or [7])

    class Recorder(CNF):
        def add_clause(self, clause):
            seen.append(clause)
            super().add_clause(clause)

    monkeypatch.setattr(pre, "CNF", Recorder)
    result = pre.propagate(Formula(), [])
    assert len(reads) == 2 and seen == [{1}, [7], {1}, [7]]
    assert type(result) is Recorder and result.clauses == [[7], [7]]


def test_native_rewriting_matches_the_plain_rules(fake):
    rnd = random.Random(5)
    for _ in range(200):
        n = rnd.randint(1, 12)
        lit = lambda: rnd.choice([1, -1]) * rnd.randint(1, n)
        clauses = [[lit() for _ in range(rnd.randint(1, 4))] for _ in range(rnd.randint(0, 8))]
        reported = list({lit() for _ in range(rnd.randint(0, n))})
        fake(True, reported)
        f = CNF()
        f.clauses = clauses
        expected = [c for c in (reference_propagate_clause(c, set(reported)) for c in clauses) if c is not None]
        try:
            result = pre.propagate(f, [])
        except AssertionError:
            assert [] in expected
            continue
        assert (result is True) if not expected else result.clauses == expected


@pytest.mark.parametrize("clause, propagated, expected", [
    ([3, -1, 4], {1}, [3, 4]),
    ([3, 1], {1}, None),
    ([-1], {1}, []),
    ([5, 5, 6], set(), [5, 5, 6]),
    ((3, -1, 4), [1], [3, 4]),
    (iter([2, -2]), frozenset([-2]), None),
    ([1.0, 2], {-1}, [2]),
])
def test_propagate_clause(clause, propagated, expected):
    assert pre._propagate_clause(clause, propagated) == expected


def test_propagate_clause_returns_a_new_list():
    clause = [1, 2]
    assert pre._propagate_clause(clause, set()) is not clause


# ------------------------------------------------------------------ pipeline

def record(log, name, value):
    def step(formula, *args, **kwargs):
        log.append((name, formula, args, kwargs))
        return value
    return step


def test_no_steps_returns_the_formula_itself():
    f = object()
    p = pre.PreProcessor(f)
    assert vars(p) == {"formula": f, "steps": []} and p.process() is f


@pytest.mark.parametrize("first", [False, True])
def test_a_bool_stops_the_run(first):
    log = []
    p = pre.PreProcessor("f")

    def fails(formula):
        raise RuntimeError("never called")
    p.add_call(record(log, "a", first), [], {})
    p.add_call(fails, [], {})
    assert p.process() is first and len(log) == 1


@pytest.mark.parametrize("value", [0, 1, None, "x"])
def test_other_results_become_the_next_formula(value):
    log = []
    p = pre.PreProcessor("start")
    p.add_call(record(log, "a", value), [], {})
    p.add_call(record(log, "b", "end"), [], {})
    assert p.process() == "end" and log[1][1] is value


class Mapping(collections.abc.Mapping):
    def __init__(self, data):
        self.data = data

    def __getitem__(self, key):
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)


@pytest.mark.parametrize("args", [["a", "b"], ("a", "b"), "ab"])
@pytest.mark.parametrize("kwargs", [{"k": 1}, Mapping({"k": 1})])
def test_arguments_of_a_step(args, kwargs):
    log = []
    p = pre.PreProcessor("f")
    assert p.add_call(record(log, "s", None), args, kwargs) is None
    assert p.steps[0][1] is args and p.steps[0][2] is kwargs
    p.process()
    assert log == [("s", "f", ("a", "b"), {"k": 1})]


def test_steps_hold_their_arguments_by_reference():
    log = []
    p = pre.PreProcessor("f")
    args, kwargs = [], {}
    p.add_call(record(log, "s", None), args, kwargs)
    assumptions = [1]
    assert p.propagate(assumptions) is None
    assert p.steps[1][0] is pre.propagate and p.steps[1][1][0] is assumptions and p.steps[1][2] == {}
    args.append(2)
    kwargs["k"] = 3
    p.steps.pop()
    p.process()
    assert log == [("s", "f", (2,), {"k": 3})]


def test_chained_propagation_and_repeated_runs():
    f = cnf([[1, 2], [-1, 3, 4], [-3, 5], [6, 7]])
    p = pre.PreProcessor(f)
    p.propagate([1])
    p.propagate([-3])
    first = p.process()
    assert first.clauses == [[6, 7]]
    assert p.process().clauses == first.clauses and p.formula is f and len(p.steps) == 2
    p.propagate([6])
    assert p.process() is True
    p.propagate([-6])  # never runs: the previous step decided
    assert p.process() is True


def test_call_step_is_looked_up_through_the_instance():
    class Doubling(pre.PreProcessor):
        @staticmethod
        def call_step(step, formula):
            return step[0](formula) * 2

    p = Doubling(3)
    p.add_call(lambda f: f + 1, [], {})
    p.add_call(lambda f: f + 1, [], {})
    assert p.process() == 18
    assert pre.PreProcessor.call_step((lambda f, a, k: (f, a, k), [1], {"k": 2}), 0) == (0, 1, 2)


def step_fn(formula, **kwargs):
    return formula


class Keys:
    def keys(self):
        return ["k", "k"]

    def __getitem__(self, key):
        return 1


DESCRIPTION = "%s.step_fn()" % step_fn.__module__


@pytest.mark.parametrize("step, error, message", [
    ((step_fn, [], {}, 1), ValueError, "too many values to unpack (expected 3)"),
    ((step_fn, []), ValueError, "not enough values to unpack (expected 3, got 2)"),
    (5, TypeError, "cannot unpack non-iterable int object"),
    ((step_fn, 5, {}), TypeError, DESCRIPTION + " argument after * must be an iterable, not int"),
    ((step_fn, [], 5), TypeError, DESCRIPTION + " argument after ** must be a mapping, not int"),
    ((step_fn, [], Keys()), TypeError, DESCRIPTION + " got multiple values for keyword argument 'k'"),
    ((step_fn, [1], {}), TypeError, "step_fn() takes 1 positional argument but 2 were given"),
    ((5, [], {}), TypeError, "'int' object is not callable"),
])
def test_malformed_steps(step, error, message):
    p = pre.PreProcessor("f")
    p.steps.append(step)
    with pytest.raises(error) as caught:
        p.process()
    assert str(caught.value) == message
    assert p.steps == [step] and p.formula == "f"


def test_errors_of_a_step_pass_through():
    p = pre.PreProcessor(cnf([[1]]))
    p.propagate(["x"])
    with pytest.raises(TypeError, match=r"^parameter must be list of integers \[assumptions\] and an integer\.$"):
        p.process()
