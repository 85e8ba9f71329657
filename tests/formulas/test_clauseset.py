import io
import os
import subprocess
import sys

import pytest

from quarvex.formulas import CNF, WCNF
from quarvex.formulas.clauseset import ClauseSet, CNFException, NewLineStreamer, VarManager
from quarvex.formulas.qcnf import QCNF


def test_clause_set_is_abstract():
    with pytest.raises(TypeError):
        ClauseSet()
    assert ClauseSet.__abstractmethods__ == frozenset({"_write_dimacs"})
    assert CNFException.__doc__ == "Invalid CNF operation." and issubclass(CNFException, Exception)
    members = [k for k in vars(ClauseSet)
               if (not k.startswith("_") or k[1] != "_" or k in ("__init__", "__str__", "__repr__")) and k != "_abc_impl"]
    assert members == ["__init__", "to_dimacs", "_get_lit_clause", "extend_vars", "set_minimum_vars", "max_var",
                       "decode_dimacs", "header", "new_var", "_verify", "_verify_clause", "_write_dimacs",
                       "write_dimacs", "write_dimacs_file", "add_comment", "_extend_vars_literals",
                       "_gen_shuffle_vars", "_shuffle_clauses", "_shuffle_vars", "_gen_rnd", "__str__", "__repr__"]


def test_shared_manager():
    vm = VarManager()
    a, b = CNF(vm), WCNF(var_manager=vm)
    assert a.var_manager is vm and b.var_manager is vm
    a.new_var()
    assert b.max_var() == 1
    fresh = CNF()
    assert fresh.max_var() == 0 and fresh.header() == [] and fresh.var_manager is not vm


@pytest.mark.parametrize("make", [CNF, WCNF, QCNF])
@pytest.mark.parametrize("clause, stored, top", [
    ([1, "x"], [1, 2], 2),          # a new name never takes an integer's number
    (["x", 1], [2, 1], 2),
    ([3, "-x", -5], [3, -6, -5], 6),
    ([True, "x"], [True, 2], 2),
    (["x", "y", 2], [3, 4, 2], 4),
    (["x"], [1], 1),
])
def test_names_are_numbered_above_the_integers_of_their_clause(expr, make, clause, stored, top):
    def lit(item):
        if isinstance(item, str):
            return expr.Not(expr.Bool(item[1:])) if item.startswith("-") else expr.Bool(item)
        return item

    f = make()
    f.add_clause([lit(i) for i in clause])
    got = f.hard_clauses[-1] if make is WCNF else f.clauses[-1]
    assert got == stored and f.max_var() == top


@pytest.mark.parametrize("clause, number, top", [
    ([1, 0, "x"], 2, 2),            # a name after the 0 is still numbered above 1
    ([3, 0, 7, "x"], 4, 4),         # integers after the first 0 set no bound
    ([0, "x"], 1, 1),
])
def test_names_after_a_zero_of_a_refused_clause(expr, clause, number, top):
    f = CNF()
    with pytest.raises(CNFException, match=r"^Clause cannot contain variable 0\.$"):
        f.add_clause([expr.Bool(i) if isinstance(i, str) else i for i in clause])
    assert f.clauses == [] and f.var_manager.mapping == {"x": number} and f.max_var() == top


def test_clause_without_new_names_is_unchanged_by_the_numbering_rule(expr):
    f = CNF()
    x = expr.Bool("x")
    f.add_clause([x])
    f.add_clause([5, x, -2])
    assert f.clauses == [[1], [5, 1, -2]] and f.max_var() == 5
    # to_dimacs only converts: integers raise nothing
    g = CNF()
    assert g.to_dimacs([x, -3]) == [1, -3] and g.max_var() == 1


def test_intake_errors(expr):
    f = CNF()
    with pytest.raises(CNFException, match=r"^Clause without literals\.$"):
        f.add_clause([])
    with pytest.raises(CNFException, match=r"^Clause without literals\.$"):
        f.to_dimacs(())
    with pytest.raises(CNFException, match=r"^Clause without literals\.$"):
        f.add_clause(i for i in [])
    with pytest.raises(CNFException, match=r"^Clause cannot contain variable 0\.$"):
        f.add_clause([2, 0])
    assert f.clauses == [] and f.max_var() == 2
    with pytest.raises(ValueError, match="^Unexpected literal foo$"):
        f.add_clause([expr.Bool("a"), "foo"])
    assert f.var_manager.mapping == {"a": 3}
    assert f.clauses == []


def test_clause_is_copied_and_any_int_is_kept():
    f = CNF()
    clause = [1, -2**70]
    f.add_clause(clause)
    f.add_clause(x for x in (3, 4))
    assert f.clauses == [[1, -2**70], [3, 4]] and f.clauses[0] is not clause
    assert f.max_var() == 2**70
    assert str(f).splitlines()[-2] == "1 -1180591620717411303424 0"


def test_comments():
    f = CNF()
    f.add_comment("")
    f.add_comment(["one", "two"])
    f.add_comment("multi\nline")
    assert f.header() == ["", "one", "two", "multi\nline"]
    f.header().append("lost")
    assert f._header == ["", "one", "two", "multi\nline"]
    with pytest.raises(CNFException, match=r"^All comments must be of type string\.$"):
        f.add_comment(["fine", 3])
    for bad, shown in [([], "[]"), (("a", "b"), "('a', 'b')"), (7, "7")]:
        with pytest.raises(CNFException) as info:
            f.add_comment(bad)
        assert str(info.value) == ("String of list of strings is expected. No method to add '%s' comment of type %s."
                                   % (shown, type(bad)))
    assert len(f._header) == 4
    assert "Adds the specified comment into the formula's header." in ClauseSet.add_comment.__doc__


@pytest.mark.parametrize("make", [CNF, WCNF, QCNF])
def test_text_frame(make, tmp_path):
    f = make()
    f.add_comment(["first", "", "c again", "two\nlines"])
    text = str(f)
    assert text.splitlines()[:5] == ["c first", "c ", "c c again", "c two", "lines"]
    assert repr(f) == text and not text.endswith("\n")
    buffer = io.StringIO()
    f.write_dimacs(buffer)
    f.write_dimacs(buffer)
    assert buffer.getvalue() == (text + "\n") * 2
    path = tmp_path / "out.txt"
    path.write_text("old contents that are longer than the formula " * 50)
    f.write_dimacs_file(str(path))
    assert path.read_text() == text + "\n"
    with pytest.raises(OSError):
        f.write_dimacs_file(str(tmp_path / "missing" / "x"))


def test_new_line_streamer():
    out = io.StringIO()
    printer = NewLineStreamer(out)
    assert printer.stream is out and printer.printed_before is False
    printer.print(1, "a", 2)
    assert out.getvalue() == "1 a 2"
    printer.print()
    printer.print("b")
    assert out.getvalue() == "1 a 2\n\nb"


def test_stream_failure_passes_through():
    class Broken:
        def write(self, text):
            raise RuntimeError("disk full")

    f = CNF()
    f.add_clause([1])
    with pytest.raises(RuntimeError, match="disk full"):
        f.write_dimacs(Broken())


def test_default_and_none_streams(tmp_path):
    # The default stream is the standard output of module load time; None
    # means the standard output current at the call.
    script = (
        "import io, sys\n"
        "from quarvex.formulas import CNF, WCNF\n"
        "from quarvex.formulas.qcnf import QCNF\n"
        "assert not any(name.startswith('quarvex.modelling') for name in sys.modules)\n"
        "forms = [CNF(), WCNF(), QCNF()]\n"
        "saved, sys.stdout = sys.stdout, io.StringIO()\n"
        "for f in forms: f.write_dimacs()\n"
        "for f in forms: f.write_dimacs(None)\n"
        "captured = sys.stdout.getvalue()\n"
        "sys.stdout = saved\n"
        "print('captured:' + repr(captured))\n"
    )
    env = dict(os.environ)
    import quarvex.formulas
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.dirname(quarvex.formulas.__file__)))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, check=True,
                         cwd=tmp_path).stdout
    lines = "p cnf 0 0\np wcnf 0 0 1\np cnf 0 0\n"
    assert out == lines + "captured:" + repr(lines) + "\n"


@pytest.mark.parametrize("clauses, model, answer", [
    ([], [], True),
    ([[]], [1], None),
    ([[1], []], [1], None),
    ([[1, 2]], [2], True),
    ([[1, 2]], [-1, 2], True),
    ([[1, 2]], [-1], False),
    ([[1, 2]], [], None),
    ([[1, 2], [5], [6]], [-1], False),
    ([[1], [-1]], [1, -1], True),
    ([[3], [1, 2]], [3], None),
    ([[2**70, 1]], [-1, -2**70], False),
    ([[1.0]], [1], True),
    ([(1, 2)], iter([-2, -1]), False),
])
def test_verify(clauses, model, answer):
    assert ClauseSet._verify(clauses, model) is answer


def test_verify_clause_and_errors():
    assert ClauseSet._verify_clause([1, 2], {2}) is True
    assert ClauseSet._verify_clause([1, 2], {-1}) is False
    assert ClauseSet._verify_clause([], set()) is None
    with pytest.raises(TypeError):
        ClauseSet._verify([[[1]]], [2])
    with pytest.raises(TypeError):
        ClauseSet._verify(5, [])


@pytest.mark.parametrize("base", [CNF, WCNF, QCNF])
def test_subclass_writes_the_same_text_through_the_line_writer(base):
    class Mine(base):
        pass

    texts = []
    for cls in (base, Mine):
        f = cls()
        f.add_comment(["note", "c x", "ünïcode"])
        if cls is QCNF or issubclass(cls, QCNF):
            f.append_quant_set("e", [1, 2])
        f.add_clause([1, -2])
        f.add_clause([2**70 if not isinstance(f, QCNF) else 7, 3])
        if isinstance(f, WCNF):
            f.add_clause([-3], 2.5)
            f.hard_clauses.append([])
        else:
            f.clauses.append([])
        texts.append(str(f))
    assert texts[0] == texts[1]
    assert "ünïcode" in texts[0] and texts[0].count("\n") >= 6
