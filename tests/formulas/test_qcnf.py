import io

import pytest

import quarvex.formulas.qcnf as qcnf_module
from quarvex.formulas import CNF
from quarvex.formulas.clauseset import CNFException, VarManager
from quarvex.formulas.qcnf import QCNF, QCNFException


def test_new_formula():
    q = QCNF()
    assert (q.num_quant_levels(), q.num_clauses(), q.clauses, q.is_fully_quantified()) == (0, 0, [], True)
    assert q.split_quant() == ([], []) and str(q) == "p cnf 0 0"
    assert QCNF.QUANTIFIERS == ("e", "a") and QCNF.E == "e" and QCNF.A == "a"
    assert QCNFException.__doc__ == "Invalid QCNF operation." and qcnf_module.CNF is CNF
    assert type(q._matrix) is CNF and q._matrix.var_manager is not q.var_manager


def test_worked_example():
    q = QCNF()
    q.add_comment("demo")
    q.extend_vars(3)
    q.append_quant_sets([("a", [1]), ("e", [2, 3])])
    q.add_clauses([[1, -2], [2, 3]])
    out = io.StringIO()
    q.write_dimacs(out)
    assert out.getvalue() == "c demo\np cnf 3 2\na 1 0\ne 2 3 0\n1 -2 0\n2 3 0\n"
    assert q.clauses is q._matrix.clauses


def test_counters_and_free_variables():
    q = QCNF()
    assert q.new_var() == 1 and q.free_vars == {1} and not q.is_fully_quantified()
    assert q._matrix.max_var() == 0
    q.append_quant_set("e", [1, 2])
    assert q.max_var() == 2 and q._matrix.max_var() == 2 and q.free_vars == set()
    with pytest.raises(QCNFException, match="^Found two succeeding levels with the same quantifier: e$"):
        q.append_quant_set("e", [3])
    q.add_clause([1, -4])
    assert q.max_var() == 4 and q.free_vars == {3, 4}
    with pytest.raises(ValueError, match="^Cannot extend a negative quantity$"):
        q.extend_vars(-1)
    q.set_minimum_vars(6)
    assert q.free_vars == {3, 4, 5, 6}


def test_prefix_checks():
    q = QCNF()
    q.append_quant_set("e", [1, 2])
    q.append_quant_set("a", [3])
    with pytest.raises(QCNFException, match="^Found variable 2 already quantified$"):
        q.append_quant_set("e", [2])
    with pytest.raises(QCNFException, match="^Found variable 2 already quantified$"):
        q.append_quant_set("e", [2, 0])
    with pytest.raises(QCNFException, match="^Expected positive positively quantified variables$"):
        q.append_quant_set("e", [0, 2])
    for bad in ("x", "E"):
        with pytest.raises(QCNFException, match="^Unexpected quantifier: %s$" % bad):
            q.append_quant_set(bad, [9])
    with pytest.raises(ValueError):
        q.append_quant_set("e", [])
    assert q.num_quant_levels() == 2 and q.max_var() == 3
    for index in (-1, 2):
        with pytest.raises(QCNFException) as info:
            q.quant_level(index)
        assert str(info.value) == "Index %d out of quant levels range [0-2]." % index
    with pytest.raises(ValueError):
        q.append_quant_sets([("e", [4]), ("a",)])
    assert q.num_quant_levels() == 3


def test_repeated_value_and_shared_manager():
    q = QCNF()
    q.extend_vars(3)
    q.append_quant_set("a", [5, 5])
    assert q.max_var() == 5 and q._matrix.max_var() == 5 and q.free_vars == {1, 2, 3, 4}
    assert str(q).splitlines()[1] == "a 5 5 0"
    vm = VarManager()
    vm.extend_vars(3)
    shared = QCNF(var_manager=vm)
    with pytest.raises(QCNFException, match="already quantified"):
        shared.append_quant_set("e", [1])


def test_names_get_numbers_above_the_formula_counter(expr):
    q = QCNF()
    q.new_var()
    q.new_var()
    q.add_clause([expr.Bool("x"), -1])
    assert q.clauses == [[3, -1]] and q.max_var() == 3 and q.free_vars == {1, 2, 3}


def test_refused_clause_does_not_raise_the_formula_counter():
    q = QCNF()
    with pytest.raises(CNFException):
        q.add_clauses([[1], [5, 0]])
    assert q.max_var() == 0 and q.free_vars == set() and q.clauses == [[1]] and q._matrix.max_var() == 5


def test_levels_queries_and_copies():
    q = QCNF()
    q.append_quant_set("e", [1])
    q.append_quant_set("a", [2])
    q.append_quant_set("e", [3])
    assert q.split_quant() == ([[1], [3]], [[2]]) and q.filter_quantifier("x") == []
    levels = q.get_quant_levels()
    levels[0][1].append(99)
    assert q.quant_level(0) == ("e", [1])
    q.quant_level(0)[1].append(7)
    assert q.quants[0] == ("e", [1, 7])
    t = QCNF()
    t.append_quant_set("e", (1, 2))
    with pytest.raises(AttributeError):
        t.split_quant()


def test_copy_is_independent():
    vm = VarManager()
    q = QCNF(vm)
    other = CNF(vm)
    q.add_comment("x")
    q.append_quant_set("e", [1, 2])
    q.add_clause([1, 2])
    c = q.copy()
    assert q.var_manager is vm and c.var_manager is not vm and str(c) == str(q)
    c.append_quant_set("a", [3])
    c.add_clause([3])
    assert q.num_quant_levels() == 1 and q.num_clauses() == 1 and other.max_var() == 2
