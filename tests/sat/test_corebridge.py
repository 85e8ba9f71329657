"""corebridge in the test process: classes, every method against the
recording plug-in, conversions, messages, boundary frames, parameters."""
import enum
import threading
import time

import pytest

from quarvex.sat import corebridge

Scripted = corebridge.Scripted
Nothing = corebridge.Nothing
RANGE = "Expected variable in range [1, numVars]"
INT_LIST = "parameter must be an int list."
KEY_VALUE = "parameter must be a key (string) and its value (int, float, bool or str)."


def calls(solver):
    """The plug-in operations the solver received since the last call."""
    lines = solver.get("log").splitlines()
    solver.set("reset_log", True)
    return lines


@pytest.fixture
def solver():
    s = Scripted()
    s.set("vector", "1 -2 3")
    return s


# ---------------------------------------------------------------- classes

def test_module_and_classes():
    assert corebridge.__doc__ == "Solvers Python bindings"
    assert corebridge.PyiSAT.__name__ == "PyiSAT" and corebridge.PyiSAT.__doc__ == "Abstract Solver"
    for cls, name in [(Scripted, "Scripted"), (Nothing, "Nothing")]:
        assert (cls.__name__, cls.__qualname__, cls.__module__, cls.__doc__) == (name, name, "sat.solvers", name)
        assert cls.__bases__ == (corebridge.PyiSAT,)
    with pytest.raises(TypeError, match="unhashable"):
        hash(Scripted())
    import quarvex.solvers.sat as solvers
    assert solvers.Scripted is Scripted and "Scripted" in solvers.__all__ and "PyiSAT" not in solvers.__all__


def test_method_table_order_and_docs():
    names = [n for n in vars(corebridge.PyiSAT) if not n.startswith("__")]
    expected = ["new_var", "add_clauses", "add_clause", "load_cnf", "load_wcnf", "solve", "max_var", "num_clauses", "model",
                "propagate", "set_conf_budget", "set_prop_budget", "solve_limited", "core",
                "set_incremental", "get_polarity", "set_polarity", "unset_polarity", "trace_proof",
                "interrupt", "clear_interrupt", "value", "set_decision_var", "is_full_model",
                "num_conflicts", "learnt_clauses", "solve_hard_limited", "set_static_heuristic",
                "enable_static_heuristic", "get_activities", "clone", "set", "get", "get_config"]
    assert names == expected
    assert Scripted.clear_interrupt.__doc__ == "Trace proof method description."
    assert Scripted.unset_polarity.__doc__ == "Set polarity method description."
    assert Scripted.add_clause.__doc__ == "Adds a new clauses."


# ------------------------------------------------- methods reach their slots

SLOTS = {
    "new_var": (lambda s: s.new_var(), ["newVar"], 11),
    "add_clause": (lambda s: s.add_clause([1, -2]), ["addClause [1, -2]"], True),
    "add_clause empty": (lambda s: s.add_clause([]), ["addClause []"], True),
    "add_clause generator": (lambda s: s.add_clause(x for x in (4, -5)), ["addClause [4, -5]"], True),
    "add_clause tuple, bool, index": (lambda s: s.add_clause((True, enum.IntEnum("E", "A B").B)),
                                      ["addClause [1, 2]"], True),
    "add_clauses": (lambda s: s.add_clauses([[1], (2, -3), iter([4])]),
                    ["addClause [1]", "addClause [2, -3]", "addClause [4]"], None),
    "add_clauses generator": (lambda s: s.add_clauses([i] for i in (5, 6)),
                              ["addClause [5]", "addClause [6]"], None),
    "solve": (lambda s: s.solve(), ["solve []"], True),
    "solve assumptions": (lambda s: s.solve([1, -2]), ["solve [1, -2]"], True),
    "solve keyword": (lambda s: s.solve(assumptions=[3]), ["solve [3]"], True),
    "solve_limited": (lambda s: s.solve_limited([-1]), ["solveLimit [-1]"], True),
    "solve_hard_limited": (lambda s: s.solve_hard_limited(), ["solveHardLimited []"], True),
    "max_var": (lambda s: s.max_var(), ["getMaxVar"], 10),
    "num_clauses": (lambda s: s.num_clauses(), ["getNumClauses"], 0),
    "model": (lambda s: s.model(), ["getModel"], [1, -2, 3]),
    "core": (lambda s: s.core(), ["core"], [1, -2, 3]),
    "propagate": (lambda s: s.propagate([4]), ["propagate [4] 0"], (True, [1, -2, 3])),
    "propagate save_phases": (lambda s: s.propagate(assumptions=[4], save_phases=2),
                              ["propagate [4] 2"], (True, [1, -2, 3])),
    "set_conf_budget": (lambda s: s.set_conf_budget(2**40), ["setConflictsBudget 1099511627776"], None),
    "set_prop_budget": (lambda s: s.set_prop_budget(-1), ["setPropagationBudget -1"], None),
    "set_incremental": (lambda s: s.set_incremental(), ["setIncremental"], None),
    "get_polarity": (lambda s: s.get_polarity(3), ["getMaxVar", "getPolarity 3"], True),
    "set_polarity": (lambda s: s.set_polarity(3, True), ["getMaxVar", "setVarPolarity 3 1"], None),
    "unset_polarity": (lambda s: s.unset_polarity(10), ["getMaxVar", "unsetVarPolarity 10"], None),
    "trace_proof": (lambda s: s.trace_proof("/tmp/proof"), ["traceProof /tmp/proof"], None),
    "interrupt": (lambda s: s.interrupt(), ["interrupt"], None),
    "clear_interrupt": (lambda s: s.clear_interrupt(), ["clearInterrupt"], None),
    "value": (lambda s: s.value(1), ["getMaxVar", "getValue 1"], True),
    "set_decision_var": (lambda s: s.set_decision_var(4), ["getMaxVar", "setDecisionVariable 4 0"], None),
    "set_decision_var true": (lambda s: s.set_decision_var(4, True),
                              ["getMaxVar", "setDecisionVariable 4 1"], None),
    "is_full_model": (lambda s: s.is_full_model(), ["isFullModel"], True),
    "num_conflicts": (lambda s: s.num_conflicts(), ["getNumConflicts"], 0),
    "learnt_clauses": (lambda s: s.learnt_clauses(), ["getLearntClauses"], [[1, -2, 3], [3, -2, 1]]),
    "set_static_heuristic": (lambda s: s.set_static_heuristic([2, -3]),
                             ["getMaxVar", "getMaxVar", "setStaticHeuristic [2, -3]"], None),
    "enable_static_heuristic": (lambda s: s.enable_static_heuristic(), ["enableStaticHeuristic 1"], None),
    "enable_static_heuristic off": (lambda s: s.enable_static_heuristic(0), ["enableStaticHeuristic 0"], None),
    "get_activities": (lambda s: s.get_activities(), ["getActivities"], [0.5, -1.0, 1.5]),
    "set int": (lambda s: s.set("p.x", 5), ["set p.x int 5"], None),
    "set int subclass": (lambda s: s.set("p.x", enum.IntEnum("F", "A").A), ["set p.x int 1"], None),
    "set bool": (lambda s: s.set("p.x", True), ["set p.x bool 1"], None),
    "set float": (lambda s: s.set("p.x", 1.5), ["set p.x double 1.5"], None),
    "set float subclass": (lambda s: s.set("p.x", type("G", (float,), {})(2.5)), ["set p.x double 2.5"], None),
    "set str": (lambda s: s.set("p.x", "abc"), ["set p.x str abc"], None),
}


@pytest.mark.parametrize("call, log, result", SLOTS.values(), ids=SLOTS.keys())
def test_method_reaches_its_slot(solver, call, log, result):
    calls(solver)
    assert call(solver) == result
    assert calls(solver) == log


def test_static_heuristic_is_kept_and_clone_is_independent(solver):
    solver.set_static_heuristic([2, -3])
    assert solver.get("heuristic") == "[2, -3]"
    before = solver.get("destroyed")
    copy = solver.clone()
    assert type(copy) is Scripted and copy is not solver
    assert calls(solver)[-2:] == ["getVersion", "clone"]
    assert copy.get("log") == "" and copy.model() == [1, -2, 3]
    del copy
    assert solver.get("destroyed") == before + 1


@pytest.mark.parametrize("answer, solved, value, polarity", [
    (0, False, False, False), (1, True, True, True), (2, None, None, None), (7, None, True, False)])
def test_answer_mappings(solver, answer, solved, value, polarity):
    solver.set("answer", answer)
    assert [solver.solve(), solver.solve_limited(), solver.solve_hard_limited()] == [solved] * 3
    assert (solver.value(1), solver.get_polarity(1)) == (value, polarity)


def test_wide_and_boolean_answers(solver):
    solver.set("conflicts", float(2**40 + 3))
    assert solver.num_conflicts() == 2**40 + 3
    solver.set("bool_answer", False)
    assert (solver.add_clause([1]), solver.is_full_model(), solver.propagate([])) == (False, False, (False, [1, -2, 3]))
    solver.set("max_var", -1)
    assert solver.max_var() == 2**32 - 1


# ------------------------------------------------------------ bad arguments

BAD = {
    "add_clause str": (lambda s: s.add_clause("12"), INT_LIST),
    "add_clause 2**32": (lambda s: s.add_clause([2**32]), INT_LIST),
    "add_clause -2**31-1": (lambda s: s.add_clause([1, -2**31 - 1]), INT_LIST),
    "add_clause float": (lambda s: s.add_clause([1.0]), INT_LIST),
    "add_clause int": (lambda s: s.add_clause(5), INT_LIST),
    "add_clause none": (lambda s: s.add_clause(), INT_LIST),
    "add_clauses none": (lambda s: s.add_clauses(), "parameter must be a list of integers list."),
    "add_clauses not iterable": (lambda s: s.add_clauses(5), "parameter must be iterable"),
    "add_clauses third item": (lambda s: s.add_clauses([[1], [2], [3.5]]), "parameter must be a int list."),
    "add_clauses wide literal": (lambda s: s.add_clauses([[1], [2**40]]), "parameter must be a int list."),
    "solve None": (lambda s: s.solve(assumptions=None), INT_LIST),
    "solve wide": (lambda s: s.solve([2**31]), INT_LIST),
    "solve_limited str": (lambda s: s.solve_limited("1"), INT_LIST),
    "solve_hard_limited extra": (lambda s: s.solve_hard_limited([], 1), INT_LIST),
    "propagate none": (lambda s: s.propagate(), "parameter must be list of integers [assumptions] and an integer."),
    "propagate bad phase": (lambda s: s.propagate([1], "x"), "parameter must be list of integers [assumptions] and an integer."),
    "propagate bad list": (lambda s: s.propagate([1.5]), "parameter must be list of integers [assumptions] and an integer."),
    "set_conf_budget": (lambda s: s.set_conf_budget("x"), "parameter must be an int."),
    "set_prop_budget": (lambda s: s.set_prop_budget(2**70), "parameter must be an int."),
    "get_polarity": (lambda s: s.get_polarity("x"), "parameter must be an integer."),
    "unset_polarity": (lambda s: s.unset_polarity(), "parameter must be an integer."),
    "value wide": (lambda s: s.value(2**40), "parameter must be an integer."),
    "set_polarity": (lambda s: s.set_polarity(1), "parameters must be an integer and a boolean value."),
    "trace_proof": (lambda s: s.trace_proof(1), "parameter must be file name."),
    "set_decision_var": (lambda s: s.set_decision_var(), "parameter must be an integer and optionally a boolean value."),
    "set_static_heuristic none": (lambda s: s.set_static_heuristic(), "parameter must be a list of integers."),
    "set_static_heuristic int": (lambda s: s.set_static_heuristic(3), "parameter must be iterable"),
    "set_static_heuristic float": (lambda s: s.set_static_heuristic([1.5]), "parameter must be a list of int."),
    "enable_static_heuristic": (lambda s: s.enable_static_heuristic("x"), "parameter must be a boolean value."),
    "get": (lambda s: s.get(1), "parameter must be a string."),
    "set one": (lambda s: s.set("p.x"), "parameter must be a key and its value."),
    "set three": (lambda s: s.set("p.x", 1, 2), "parameter must be a key and its value."),
    "set wide int": (lambda s: s.set("p.x", 2**40), KEY_VALUE),
    "set list": (lambda s: s.set("p.x", [1]), KEY_VALUE),
    "set key not str": (lambda s: s.set(1, 1), KEY_VALUE),
    "set None": (lambda s: s.set("p.x", None), KEY_VALUE),
    "value 0": (lambda s: s.value(0), RANGE),
    "value -1": (lambda s: s.value(-1), RANGE),
    "value max+1": (lambda s: s.value(11), RANGE),
    "set_polarity max+1": (lambda s: s.set_polarity(11, False), RANGE),
    "set_static_heuristic 0": (lambda s: s.set_static_heuristic([1, 0]), RANGE),
    "set_static_heuristic -11": (lambda s: s.set_static_heuristic([-11]), RANGE),
}


@pytest.mark.parametrize("call, message", BAD.values(), ids=BAD.keys())
def test_bad_arguments_never_reach_the_operation(solver, call, message):
    calls(solver)
    with pytest.raises(TypeError) as error:
        call(solver)
    assert str(error.value) == message
    assert [line for line in calls(solver) if line != "getMaxVar"] == []


def test_string_value_reaches_the_plug_in_as_a_copy(solver):
    text = "".join(["ab", "c"])
    solver.set("p.s", text)
    assert text == "abc" and solver.get("p.s") == "abc"


# --------------------------------------------------------- boundary frames

FAMILY = {
    "NotImplemented": (NotImplementedError, NotImplementedError, NotImplementedError,
                       "Not implemented exception: scripted"),
    "ParameterNotFound": (TypeError, KeyError, KeyError, "Key scripted not found in parameters list."),
    "IllegalState": (TypeError, TypeError, TypeError, "Illegal method call on solver on this state"),
    "Parsing": (TypeError, TypeError, TypeError, "Parsing Error. Unexpected character: x"),
    "PythonAPI": (TypeError, TypeError, TypeError, "Unexpected Python API Error: scripted"),
    "File": (TypeError, TypeError, TypeError, "Could not open file: /scripted"),
}


@pytest.mark.parametrize("kind, operation, read, write, message", [(k, *v) for k, v in FAMILY.items()],
                         ids=FAMILY.keys())
def test_exception_family_mapping(solver, kind, operation, read, write, message):
    solver.set("throw", kind)
    for call, expected in [(solver.model, operation), (solver.solve, operation),
                           (lambda: solver.add_clauses([[1]]), operation),
                           (lambda: solver.get("p.x"), read), (lambda: solver.set("p.x", 1), write)]:
        with pytest.raises(expected) as error:
            call()
        assert error.value.args == (message,)
    solver.set("throw", "")
    assert solver.solve() is True


def test_constructor_keywords():
    s = Scripted(**{"p.a": 3, "p.b": "x", "p.c": 0.5})
    assert [s.get("p.a"), s.get("p.b"), s.get("p.c")] == [3, "x", 0.5]
    assert calls(s)[:3] == ["set p.a int 3", "set p.b str x", "set p.c double 0.5"]
    destroyed = s.get("destroyed")
    with pytest.raises(KeyError) as error:
        Scripted(**{"p.a": 1, "unknown": 2})
    assert error.value.args == ("Key unknown not found in parameters list.",)
    with pytest.raises(TypeError, match="parameter must be a key"):
        Scripted(bad=[1])
    assert s.get("destroyed") == destroyed + 2


@pytest.mark.parametrize("tag, value", [(0, -7), (1, 4000000000 - 2**32), (2, -(2**40)), (3, 5 - 2**63),
                                        (4, 1.5), (5, 2.25), (6, "text"), (7, True)])
def test_get_converts_by_tag(solver, tag, value):
    got = solver.get(f"tag.{tag}")
    assert got == value and type(got) is type(value)


def test_get_empty_and_unknown(solver):
    with pytest.raises(TypeError, match=r"^parameter type not supported\.$"):
        solver.get("tag.8")
    with pytest.raises(KeyError):
        solver.get("nope")


def test_get_config():
    assert Scripted.get_config() == {"params": {
        "restarts": {"type": "integer", "domain": [5, 50], "default": 10},
        "decay": {"type": "real", "domain": [0.5, 0.99], "default": 0.95},
        "preprocess": {"type": "bool", "domain": [False, True], "default": True},
        "budget": {"type": "integer", "domain": [-1, 2**40], "default": 2**35}}}
    assert list(Scripted.get_config()["params"]["restarts"]) == ["type", "domain", "default"]
    assert Scripted().get_config() == Scripted.get_config()

    class Derived(Scripted):
        pass
    for cls in (Nothing, corebridge.PyiSAT, Derived):
        with pytest.raises(TypeError) as error:
            cls.get_config()
        assert str(error.value) == "ERROR loading the configuration. List of options not available. "


# ------------------------------------------------------ construction, clone

@pytest.mark.parametrize("make, message", [
    (lambda: corebridge.PyiSAT(), "PyiSAT has no solver plug-in"),
    (lambda: type("Mine", (Scripted,), {})(), "Mine has no solver plug-in"),
    (lambda: type("Mine", (corebridge.PyiSAT,), {})(), "Mine has no solver plug-in"),
    (lambda: corebridge.NoCreate(), "does not export create_isat_solver"),
    (lambda: corebridge.NoDestroy(), "does not export destroy_isat_solver"),
    (lambda: corebridge.NullCreate(), "returned no solver"),
])
def test_construction_refused(make, message):
    with pytest.raises(TypeError, match=message):
        make()


def test_objects_are_destroyed_once():
    import sys
    probe = Scripted()
    references = sys.getrefcount(Scripted)
    created, destroyed = probe.get("created"), probe.get("destroyed")
    solvers = [Scripted() for _ in range(5)] + [probe.clone()]
    del solvers
    assert (probe.get("created"), probe.get("destroyed")) == (created + 6, destroyed + 6)
    assert sys.getrefcount(Scripted) == references  # each object released its class


def test_clone_refused_below_version_3(solver):
    solver.set("version", 2)
    with pytest.raises(TypeError, match=r"^This solver does not support this method \(implemented interface is older\)$"):
        solver.clone()


NOTHING = {
    "new_var": (lambda s: s.new_var(), "newVar"), "add_clause": (lambda s: s.add_clause([1]), "addClause"),
    "add_clauses": (lambda s: s.add_clauses([[1]]), "addClause"), "solve": (lambda s: s.solve(), "solve"),
    "model": (lambda s: s.model(), "getModel"), "propagate": (lambda s: s.propagate([]), "propagate"),
    "solve_limited": (lambda s: s.solve_limited(), "solveLimit"),
    "solve_hard_limited": (lambda s: s.solve_hard_limited(), "solveHardLimited"),
    "value": (lambda s: s.value(1), "getMaxVar"), "set_static_heuristic": (lambda s: s.set_static_heuristic([1]), "getMaxVar"),
    "set_static_heuristic empty": (lambda s: s.set_static_heuristic([]), "setStaticHeuristic"),
    "learnt_clauses": (lambda s: s.learnt_clauses(), "getLearntClauses"),
    "num_conflicts": (lambda s: s.num_conflicts(), "getNumConflicts"),
    "clone": (lambda s: s.clone(), "clone"), "set": (lambda s: s.set("k", "v"), "set"),
    "set bool": (lambda s: s.set("k", False), "set"), "get": (lambda s: s.get("k"), "get"),
}


@pytest.mark.parametrize("call, operation", NOTHING.values(), ids=NOTHING.keys())
def test_plug_in_overriding_nothing(call, operation):
    with pytest.raises(NotImplementedError) as error:
        call(Nothing())
    assert str(error.value) == "Not implemented exception: " + operation


# ---------------------------------------------------------------- threads

@pytest.mark.parametrize("method", ["solve", "solve_limited", "propagate"])
def test_interrupt_from_another_thread(solver, method):
    solver.set("block", True)
    solver.set("answer", 2)
    results = []
    worker = threading.Thread(target=lambda: results.append(getattr(solver, method)([])))
    worker.start()
    deadline = time.monotonic() + 10
    while "blocking" not in solver.get("log") and time.monotonic() < deadline:
        time.sleep(0.005)
    assert solver.num_clauses() == 0  # other methods answer meanwhile
    solver.interrupt()
    worker.join(10)
    assert not worker.is_alive()
    assert results == [None] if method != "propagate" else results == [(True, [1, -2, 3])]
    assert solver.solve() is None  # not cancelled
