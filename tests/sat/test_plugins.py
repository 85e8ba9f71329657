"""The bundled solver plug-ins, Glucose41 and Cadical153, through corebridge:
answers, models, cores, budgets, interrupts, parameters and refusals."""
import itertools
import random
import threading
import time

import pytest

from quarvex.sat import corebridge

ILLEGAL = "Illegal method call on solver on this state"


def pigeonhole(holes):
    var = lambda p, h: p * holes + h + 1
    clauses = [[var(p, h) for h in range(holes)] for p in range(holes + 1)]
    for h in range(holes):
        for p, q in itertools.combinations(range(holes + 1), 2):
            clauses.append([-var(p, h), -var(q, h)])
    return clauses


def brute_force(clauses, n, units=()):
    for bits in itertools.product((False, True), repeat=n):
        value = lambda l: bits[abs(l) - 1] == (l > 0)
        if all(value(u) for u in units) and all(any(value(l) for l in c) for c in clauses):
            return True
    return False


def satisfied(clauses, model):
    true = set(model)
    return all(any(l in true for l in c) for c in clauses)


class Interrupter:
    """Keeps interrupting a solver from a helper thread until stopped, so that
    a call under test cannot hang whatever moment it starts."""

    def __init__(self, solver):
        self.solver, self.done = solver, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.done.is_set():
            self.solver.interrupt()
            time.sleep(0.01)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


@pytest.fixture(params=["Glucose41", "Cadical153"])
def cls(request):
    return getattr(corebridge, request.param)


def test_bundled_classes_load_by_name():
    import quarvex.solvers.sat as solvers
    assert solvers.Glucose41 is corebridge.Glucose41 and solvers.Cadical153 is corebridge.Cadical153
    assert corebridge.Glucose41.__doc__ == "Glucose41" and corebridge.Cadical153.__doc__ == "Cadical153"


def test_random_formulas_models_and_cores(cls):
    rng = random.Random(7)
    for _ in range(60):
        n = rng.randint(3, 8)
        clauses = [[rng.choice((1, -1)) * rng.randint(1, n) for _ in range(rng.randint(1, 3))]
                   for _ in range(rng.randint(1, 4 * n))]
        s = cls()
        for c in clauses:
            s.add_clause(c)
        assert s.max_var() == max(abs(l) for c in clauses for l in c)
        assert s.num_clauses() == len(clauses)
        assumptions = [rng.choice((1, -1)) * rng.randint(1, n) for _ in range(rng.randint(0, 3))]
        answer = s.solve(assumptions)
        assert answer == brute_force(clauses, n, assumptions)
        if answer:
            model = s.model()
            assert [abs(l) for l in model] == list(range(1, s.max_var() + 1))
            assert satisfied(clauses, model) and set(assumptions) <= set(model)
            assert s.is_full_model()
            assert all(s.value(abs(l)) is (l > 0) for l in model)
            with pytest.raises(TypeError, match=ILLEGAL):
                s.core()
        else:
            core = s.core()
            assert set(core) <= set(assumptions)
            assert not brute_force(clauses, n, core)
            with pytest.raises(TypeError, match=ILLEGAL):
                s.model()
            assert s.value(1) is None


def test_clause_intake_and_unsatisfiable_formula(cls):
    s = cls()
    assert s.add_clause([5, -5]) is True          # a tautology still raises the count
    assert s.max_var() == 5
    assert s.new_var() == 6
    assert s.solve([9]) is True and s.max_var() == 9  # an assumption extends the count
    assert s.add_clause([1]) and not s.add_clause([-1])
    assert s.solve() is False and s.core() == []
    assert s.add_clause([2]) is False
    assert s.num_clauses() == 4


@pytest.mark.parametrize("call", [
    lambda s: s.add_clause([1, 0]),
    lambda s: s.add_clause([-2 ** 31]),
    lambda s: s.solve([0]),
    lambda s: s.solve_limited([3, -2 ** 31]),
], ids=["zero", "int_min", "zero assumption", "int_min assumption"])
def test_invalid_literals_are_refused(cls, call):
    s = cls()
    s.add_clause([1, 2])
    with pytest.raises(TypeError, match="literal"):
        call(s)
    assert s.solve() is True  # the solver is still usable


def test_answers_of_the_last_search_survive_new_clauses(cls):
    s = cls()
    s.add_clause([1, 2])
    assert s.solve([-1]) is True
    s.add_clause([3, 4])
    assert s.model()[:2] == [-1, 2] and s.value(2) is True
    assert s.model()[2:] in ([-3, -4], [3, -4], [-3, 4], [3, 4])
    assert s.solve([-1, -2]) is False
    s.add_clause([5])
    assert sorted(s.core()) == [-2, -1]


def test_model_before_any_search_and_variable_range(cls):
    s = cls()
    s.add_clause([1, 2])
    with pytest.raises(TypeError, match=ILLEGAL):
        s.model()
    assert s.value(1) is None
    with pytest.raises(TypeError):
        s.value(3)
    with pytest.raises(TypeError):
        s.set_polarity(0, True)


def test_polarity(cls):
    s = cls()
    s.add_clause([1, 2, 3])
    assert s.get_polarity(2) is None
    for v in (1, 2, 3):
        s.set_polarity(v, v == 2)
    assert s.get_polarity(2) is True and s.get_polarity(1) is False
    assert s.solve() is True
    if cls is corebridge.Glucose41:  # libcadical may find another model first
        assert s.model() == [-1, 2, -3]
    s.unset_polarity(2)
    assert s.get_polarity(2) is None


def test_budget_answers_unknown(cls):
    s = cls()
    for c in pigeonhole(9):
        s.add_clause(c)
    s.set_conf_budget(20)
    assert s.solve_limited() is None
    assert s.solve_limited() is None  # counted again from the start of each call
    s.set_conf_budget(-1)
    small = cls()
    for c in pigeonhole(5):
        small.add_clause(c)
    small.set_conf_budget(1)
    assert small.solve() is False  # solve ignores the budget


def test_interrupt_from_a_second_thread(cls):
    s = cls()
    for c in pigeonhole(12):
        s.add_clause(c)
    with Interrupter(s):
        assert s.solve() is None
    assert s.solve() is None  # the flag stays set until cleared
    s.clear_interrupt()
    s.set_conf_budget(10)
    assert s.solve_limited() is None
    easy = cls()
    easy.add_clause([1])
    easy.interrupt()
    assert easy.solve() is None
    easy.clear_interrupt()
    assert easy.solve() is True


def test_operations_beside_a_running_search_are_refused(cls):
    s = cls()
    for c in pigeonhole(12):
        s.add_clause(c)
    result = []
    worker = threading.Thread(target=lambda: result.append(s.solve()))
    worker.start()
    try:
        time.sleep(0.3)
        with pytest.raises(TypeError, match=ILLEGAL):
            s.add_clause([1, 2])
        with pytest.raises(TypeError, match=ILLEGAL):
            s.max_var()
    finally:
        while worker.is_alive():
            s.interrupt()
            worker.join(0.05)
    assert result == [None]


def test_clone_solves_independently(cls):
    s = cls()
    s.add_clause([1, 2])
    s.set_polarity(1, True)
    c = s.clone()
    c.add_clause([-1])
    assert c.solve() is True and c.model()[:2] == [-1, 2]
    assert s.solve() is True and s.model()[0] == 1
    s.add_clause([-2])
    assert c.num_clauses() == 2 and s.num_clauses() == 2
    s.interrupt()
    assert s.clone().solve() is True  # the interrupt flag is not copied


def test_trace_proof(cls, tmp_path):
    path = tmp_path / "proof.drat"
    s = cls()
    s.trace_proof(str(path))
    for c in pigeonhole(4):
        s.add_clause(c)
    assert s.solve() is False
    del s
    lines = path.read_text().splitlines()
    assert lines and lines[-1].split()[-1] == "0"
    with pytest.raises(TypeError, match="Could not open file"):
        cls().trace_proof(str(tmp_path / "missing" / "proof.drat"))


# ---------------------------------------------------------------- parameters

@pytest.mark.parametrize("name, key, value, expected", [
    ("Glucose41", "var_decay", 0.9, 0.9),
    ("Glucose41", "var_decay", 5.0, 0.999),            # clamped to the domain
    ("Glucose41", "K", 1, 1.0),                        # an int is widened
    ("Glucose41", "random_seed", 12, 12),
    ("Glucose41", "first_reduce_db", -4, 100),
    ("Cadical153", "seed", 5, 5),
    ("Cadical153", "phase", False, False),
    ("Cadical153", "reduceint", 1 << 30, 1000000),
])
def test_parameters_set_and_get(name, key, value, expected):
    cls = getattr(corebridge, name)
    s = cls()
    s.set(key, value)
    assert s.get(key) == expected and type(s.get(key)) is type(expected)
    assert cls(**{key: value}).get(key) == expected


def test_get_config_lists_defaults(cls):
    params = cls.get_config()["params"]
    assert len(params) >= 4
    s = cls()
    for key, description in params.items():
        assert description["domain"][0] <= description["default"] <= description["domain"][1]
        assert s.get(key) == description["default"]


def test_get_config_domains_are_kept(cls):
    # A tuner draws values anywhere in a listed domain: its bounds must be
    # values the solver keeps as they are.
    for key, description in cls.get_config()["params"].items():
        for bound in description["domain"]:
            s = cls()
            s.set(key, bound)
            assert (key, s.get(key)) == (key, bound) and type(s.get(key)) is type(bound)


@pytest.mark.parametrize("name, key, value", [
    ("Glucose41", "random_seed", 1.5),
    ("Glucose41", "K", True),
    ("Glucose41", "K", "high"),
    ("Cadical153", "seed", 1.5),
    ("Cadical153", "seed", "x"),
])
def test_parameter_of_the_wrong_kind(name, key, value):
    s = getattr(corebridge, name)()
    with pytest.raises(TypeError, match=ILLEGAL):
        s.set(key, value)


def test_unknown_parameter(cls):
    s = cls()
    with pytest.raises(KeyError, match="Key no_such_option not found in parameters list."):
        s.set("no_such_option", 1)
    with pytest.raises(KeyError, match="Key no_such_option not found in parameters list."):
        s.get("no_such_option")


def test_cadical_options_only_before_the_first_clause():
    s = corebridge.Cadical153()
    s.add_clause([1])
    with pytest.raises(TypeError, match=ILLEGAL):
        s.set("seed", 3)
    with pytest.raises(TypeError, match=ILLEGAL):
        s.trace_proof("/dev/null")
    assert s.get("seed") == 0


def run_child(code, cwd):
    """Runs `code` in a fresh interpreter over the bundled plug-ins: a call the
    library answers by aborting ends only the child."""
    import os
    import subprocess
    import sys
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.pop("QUARVEX_SOLVERS", None)  # the bundled folder
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=60)


CADICAL_CHILD = r"""
import itertools
from quarvex.sat.corebridge import Cadical153
holes = 5
var = lambda p, h: p * holes + h + 1
php = [[var(p, h) for h in range(holes)] for p in range(holes + 1)]
php += [[-var(p, h), -var(q, h)] for h in range(holes) for p, q in itertools.combinations(range(holes + 1), 2)]
def attempt(call):
    try:
        call()
        print("ok")
    except TypeError as error:
        print(error)
s = Cadical153()
"""


@pytest.mark.parametrize("steps, expected", [
    # A failed open leaves the instance as it was: the retry traces.
    (['attempt(lambda: s.trace_proof("missing/proof.drat"))', 'attempt(lambda: s.trace_proof("proof.drat"))'],
     ["Could not open file: missing/proof.drat", "ok"]),
    # Tracing starts once; the first trace goes on.
    (['attempt(lambda: s.trace_proof("proof.drat"))', 'attempt(lambda: s.trace_proof("other.drat"))'],
     ["ok", ILLEGAL]),
    # The option that makes the library abort when an eliminated variable
    # comes back is refused; incremental use then goes on.
    (['attempt(lambda: s.set("checkfrozen", True))', 'attempt(lambda: s.set("checkfrozen", 0))',
      'print(s.get("checkfrozen"))'], [ILLEGAL, "ok", "0"]),
])
def test_cadical_refuses_what_the_library_would_abort_on(steps, expected, tmp_path):
    tail = ["for c in php: s.add_clause(c)", "print(s.solve([1]))", "s.add_clause([3])", "print(s.solve())",
            "del s", 'print("alive")']
    child = run_child(CADICAL_CHILD + "\n".join(steps + tail), tmp_path)
    assert (child.returncode, child.stderr) == (0, "")
    assert child.stdout.splitlines() == expected + ["False", "False", "alive"]
    if "trace_proof" in steps[0]:
        assert (tmp_path / "proof.drat").read_text().splitlines()[-1].split()[-1] == "0"
        assert not (tmp_path / "other.drat").exists()


@pytest.mark.parametrize("call, operation", [
    (lambda s: s.propagate([1]), "propagate"),
    (lambda s: s.solve_hard_limited(), "solveHardLimited"),
    (lambda s: s.learnt_clauses(), "getLearntClauses"),
    (lambda s: s.num_conflicts(), "getNumConflicts"),
])
def test_cadical_leaves_the_rest_unimplemented(call, operation):
    s = corebridge.Cadical153()
    s.add_clause([1, 2])
    with pytest.raises(NotImplementedError, match="Not implemented exception: " + operation):
        call(s)


# ------------------------------------------------------- Glucose41 only

def test_glucose_propagate():
    s = corebridge.Glucose41()
    for c in ([-1, 2], [-2, 3], [-3, -4], [5]):
        s.add_clause(c)
    ok, lits = s.propagate([1])
    assert ok and lits[0] == 1 and set(lits) - {5} == {1, 2, 3, -4}
    assert s.propagate([1, 4])[0] is False
    assert s.propagate([7])[0] and s.max_var() == 7  # an assumption extends the count
    s.add_clause([-5])
    assert s.propagate([])[0] is False  # unsatisfiable at level 0


def test_glucose_hard_limit_static_heuristic_and_statistics():
    s = corebridge.Glucose41()
    for c in pigeonhole(8):
        s.add_clause(c)
    s.set_conf_budget(50)
    assert s.solve_hard_limited() is None
    assert s.num_conflicts() == 50
    assert len(s.learnt_clauses()) > 0
    assert len(s.get_activities()) == s.max_var()
    t = corebridge.Glucose41()
    t.add_clause([1, 2, 3])
    t.set_static_heuristic([-1, 3])
    t.enable_static_heuristic(True)
    assert t.solve() is True and t.model()[0] == -1 and t.model()[2] == 3
    with pytest.raises(TypeError):
        t.set_static_heuristic([4])
    t.set_decision_var(2, False)
    t.set_incremental()


def test_glucose_parameters_while_searching():
    s = corebridge.Glucose41()
    for c in pigeonhole(12):
        s.add_clause(c)
    worker = threading.Thread(target=s.solve)
    worker.start()
    try:
        time.sleep(0.2)
        s.set("var_decay", 0.9)
        assert s.get("var_decay") == 0.9
        assert s.num_conflicts() > 0
    finally:
        while worker.is_alive():
            s.interrupt()
            worker.join(0.05)


# ------------------------------------------------------------- Ctrl-C

CTRL_C = r"""
import itertools, os, signal, sys, threading, time
from quarvex.solvers.sat import {name} as Solver
holes = 12
var = lambda p, h: p * holes + h + 1
s = Solver()
for p in range(holes + 1):
    s.add_clause([var(p, h) for h in range(holes)])
for h in range(holes):
    for p, q in itertools.combinations(range(holes + 1), 2):
        s.add_clause([-var(p, h), -var(q, h)])
threading.Timer(0.3, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT)).start()
try:
    s.solve()
    print("returned")
except TypeError as error:
    print(error)
try:
    s.max_var()
except TypeError as error:
    print(error)
del s  # the abandoned instance is released without walking it
t = Solver()
t.add_clause([1])
print(t.solve())
"""


def test_ctrl_c_abandons_a_search_and_the_instance_is_released(cls, tmp_path):
    child = run_child(CTRL_C.format(name=cls.__name__), tmp_path)
    assert (child.returncode, child.stderr) == (0, "")
    assert child.stdout.splitlines() == ["Interrupted solver with KeyboardInterrupt",
                                         "Interrupted solver cannot be called again", "True"]
