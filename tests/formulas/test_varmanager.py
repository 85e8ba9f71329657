import copy
import pickle

import pytest

from quarvex.formulas.clauseset import VarManager


def test_counter_operations():
    vm = VarManager()
    assert vm.max_var() == 0 and vm.mapping == {} and vm.inverse_mapping == {}
    assert [vm.new_var() for _ in range(3)] == [1, 2, 3]
    vm.set_minimum_vars(10)
    assert vm.new_var() == 11
    vm.set_minimum_vars(5)
    vm.extend_vars(0)
    assert vm.max_var() == 11
    with pytest.raises(ValueError, match="^Cannot extend a negative quantity$"):
        vm.extend_vars(-1)
    assert vm.max_var() == 11
    vm.extend_vars(2**70)
    assert vm.max_var() == 2**70 + 11 and vm._max_var == vm.max_var()


@pytest.mark.parametrize("lit", [7, 0, -3, True, 2**80])
def test_integers_pass_unchanged(lit):
    vm = VarManager()
    assert vm.get_lit(lit) is lit
    assert vm.max_var() == 0


def test_expression_literals(expr):
    vm = VarManager()
    x, y, z = expr.Bool("x"), expr.Bool("y"), expr.Bool("z")
    assert vm.get_lit(x) == 1
    assert vm.get_lit(expr.Not(x)) == -1
    assert vm.get_lit(expr.Not(y)) == -2
    assert vm.mapping == {"x": 1, "y": 2} and vm.inverse_mapping == {1: "x", 2: "y"}
    for lit in (z, expr.Not(z)):
        with pytest.raises(KeyError) as info:
            vm.get_lit(lit, False)
        assert info.value.args == ("Literal z not found",)
    assert vm.max_var() == 2


def test_unexpected_literals(expr):
    class Pair(expr.Expression):
        def __str__(self):
            return "a & b"

    class Number(expr.ExpressionVariable):
        pass

    vm = VarManager()
    cases = [(Pair(), "a & b"), (expr.Not(expr.Not(expr.Bool("a"))), None), (Number("n"), "n"),
             ("text", "text"), (1.5, "1.5")]
    for lit, shown in cases:
        with pytest.raises(ValueError) as info:
            vm.get_lit(lit)
        assert str(info.value) == "Unexpected literal " + (shown if shown else str(lit))
    assert vm.max_var() == 0 and vm.mapping == {}


def test_add_var_twice_and_assertion(expr):
    vm = VarManager()
    a = expr.Bool("a")
    assert vm.add_var(a) == 1 and vm.add_var(a) == 2
    assert vm.mapping == {"a": 2} and vm.inverse_mapping == {1: "a", 2: "a"}
    assert vm.get_lit(a) == 2
    with pytest.raises(AssertionError):
        vm.add_var("a")
    with pytest.raises(AttributeError):
        vm.add_var(expr.Expression())
    assert vm.max_var() == 2


def test_decode_dimacs(expr):
    vm = VarManager()
    vm.add_var(expr.Bool("a"))
    vm.add_var(expr.Bool("b"))
    decoded = vm.decode_dimacs([1, -2, 3, 0])
    assert [type(d) for d in decoded] == [expr.Bool, expr.Not]
    assert decoded[0].name == "a" and decoded[1].operand.name == "b"
    assert vm.decode_dimacs([]) == []
    with pytest.raises(TypeError):
        vm.decode_dimacs(["x"])


def test_manager_is_a_plain_class():
    vm = VarManager()
    vm.new_var()
    vm.mapping["q"] = 1
    clone = copy.deepcopy(vm)
    assert vars(clone) == vars(vm) and clone.mapping is not vm.mapping
    assert vars(pickle.loads(pickle.dumps(vm))) == vars(vm)
    assert VarManager.__module__ == "quarvex.formulas.clauseset"
