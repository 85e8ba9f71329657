"""The readers with a solver: module functions with `solver=` and the solver
methods load_cnf / load_wcnf, against the recording plug-in and Glucose41."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from quarvex.sat import corebridge

BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
CNF = "c top\np cnf 3 3\n1 -2 0\n2\n3 0 -3 0\n"
WCNF = "c top\np wcnf 3 4 10\n10 1 -2 0\n3 2 0\n12 -3 0\n2.5 1 0\n"


@pytest.fixture
def files(tmp_path):
    (tmp_path / "f.cnf").write_text(CNF)
    (tmp_path / "f.wcnf").write_text(WCNF)
    return str(tmp_path / "f.cnf"), str(tmp_path / "f.wcnf")


def calls(solver):
    lines = solver.get("log").splitlines()
    solver.set("reset_log", True)
    return lines


ROADS = {
    "module, return_complete omitted": lambda load, p, s: load(p, solver=s),
    "module, return_complete": lambda load, p, s: load(p, s, True),
    "method": lambda load, p, s: getattr(s, load.__name__)(p),
    "method, return_complete": lambda load, p, s: getattr(s, load.__name__)(p, return_complete=True),
}


@pytest.mark.parametrize("road", ROADS.values(), ids=ROADS.keys())
def test_cnf_clauses_reach_the_solver_in_file_order(files, road):
    solver = corebridge.Scripted()
    formula = road(corebridge.load_cnf, files[0], solver)
    assert calls(solver) == ["addClause [1, -2]", "addClause [2, 3]", "addClause [-3]"]
    complete = formula.clauses != []
    assert formula.clauses == ([[1, -2], [2, 3], [-3]] if complete else [])
    assert formula._header == ["c top"] and formula.max_var() == 3


@pytest.mark.parametrize("road", ROADS.values(), ids=ROADS.keys())
def test_wcnf_hard_clauses_only_reach_the_solver(files, road):
    solver = corebridge.Scripted()
    formula = road(corebridge.load_wcnf, files[1], solver)
    assert calls(solver) == ["addClause [1, -2]", "addClause [-3]"]
    assert formula.hard_clauses in ([], [[1, -2], [-3]])
    assert formula.soft_clauses == [(3, [2]), (2.5, [1])]
    assert formula._sum_soft_weights == 5.5 and formula._header == ["c top"]


def test_return_complete_decides_the_hard_list(files):
    assert corebridge.Scripted().load_cnf(files[0]).clauses == []
    assert corebridge.Scripted().load_cnf(files[0], return_complete=True).clauses == [[1, -2], [2, 3], [-3]]
    assert corebridge.load_wcnf(files[1], corebridge.Scripted(), False).hard_clauses == []
    assert corebridge.load_wcnf(files[1], corebridge.Scripted(), True).hard_clauses == [[1, -2], [-3]]


def test_clauses_before_a_failure_stay_in_the_solver(tmp_path):
    path = tmp_path / "bad.cnf"
    path.write_text("1 0\n2 0\n% no\n")
    solver = corebridge.Scripted()
    with pytest.raises(TypeError, match="^Parsing Error. Unexpected character: %$"):
        solver.load_cnf(str(path))
    assert calls(solver) == ["addClause [1]", "addClause [2]"]


@pytest.mark.parametrize("kind, message", [
    ("NotImplemented", "Not implemented exception: scripted"),
    ("ParameterNotFound", "Key scripted not found in parameters list."),
    ("IllegalState", "Illegal method call on solver on this state"),
    ("Parsing", "Parsing Error. Unexpected character: x"),
    ("PythonAPI", "Unexpected Python API Error: scripted"),
])
@pytest.mark.parametrize("method", [True, False], ids=["method", "module"])
def test_solver_failures_become_type_errors(files, kind, message, method):
    solver = corebridge.Scripted()
    solver.set("throw", kind)
    with pytest.raises(TypeError) as raised:
        solver.load_cnf(files[0]) if method else corebridge.load_cnf(files[0], solver=solver)
    assert str(raised.value) == message


def test_plugin_without_add_clause(files):
    with pytest.raises(TypeError) as raised:
        corebridge.Nothing().load_cnf(files[0])
    assert str(raised.value) == "Not implemented exception: addClause"
    # without a solver nothing reaches a plug-in
    assert corebridge.load_cnf(files[0]).clauses == [[1, -2], [2, 3], [-3]]


@pytest.mark.parametrize("call, message", [
    (lambda s: s.load_cnf(3), "parameter must be a file path"),
    (lambda s: s.load_wcnf("x", solver=s), "parameter must be a file path"),
    (lambda s: s.load_cnf(), "parameter must be a file path"),
])
def test_method_arguments(call, message):
    with pytest.raises(TypeError) as raised:
        call(corebridge.Scripted())
    assert str(raised.value) == message


def test_glucose_solves_what_was_read(tmp_path):
    glucose = pytest.importorskip("quarvex.solvers.sat").Glucose41
    sat = tmp_path / "sat.cnf.gz"
    unsat = tmp_path / "unsat.cnf"
    import gzip
    sat.write_bytes(gzip.compress(b"p cnf 2 2\n1 2 0\n-1 0\n"))
    unsat.write_text("p cnf 1 2\n1 0\n-1 0\n")
    solver = glucose()
    formula = solver.load_cnf(str(sat), return_complete=True)
    assert solver.solve() is True and formula.satisfied(solver.model())
    solver = glucose()
    solver.load_cnf(str(unsat))
    assert solver.solve() is False


# ---------------------------------------------------------------- in a child process

def child(code, tmp_path, timeout=30):
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"),
               QUARVEX_SOLVERS=os.path.join(BUILD, "testing-plugins", "scripted"))
    process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return process


@pytest.mark.parametrize("call", ["s.load_cnf(path)", "corebridge.load_cnf(path, solver=s)"])
def test_foreign_exception_of_the_plugin_is_a_fatal_stop(tmp_path, call):
    process = child(f"""
        from quarvex.sat import corebridge
        path = {str(tmp_path / 'f.cnf')!r}
        open(path, "w").write("1 0\\n")
        s = corebridge.Scripted(throw="foreign")
        {call}
        print("survived")
    """, tmp_path)
    out, err = process.communicate(timeout=30)
    assert (process.returncode, out, err) == (255, "", "Unexpected Unrecoverable error on Quarvex solver: Scripted\n")


def test_interrupted_solver_refuses_to_read(tmp_path):
    process = child(f"""
        from quarvex.sat import corebridge
        path = {str(tmp_path / 'f.cnf')!r}
        open(path, "w").write("1 0\\n")
        s = corebridge.Scripted()
        s.set("notify_fd", 1)
        s.set("block", True)
        try:
            s.solve()
        except TypeError as error:
            print(error, flush=True)
        for read in (lambda: s.load_cnf(path), lambda: s.load_wcnf(path, True),
                     lambda: corebridge.load_cnf(path, solver=s), lambda: corebridge.load_wcnf(path, s)):
            try:
                read()
            except TypeError as error:
                print(error)
    """, tmp_path)
    try:
        assert process.stdout.readline() == "blocking\n"
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
        process.wait()
    assert (process.returncode, err) == (0, "")
    assert out.splitlines() == ["Interrupted solver with KeyboardInterrupt"] + \
        ["Interrupted solver cannot be called again"] * 4
