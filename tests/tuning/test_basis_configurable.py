"""Configurable functions, configurable calls, classes and objects, solvers in the space."""
import copy
import inspect
import pickle
import subprocess
import sys
import textwrap

import pytest

from quarvex.tuning import basis as b
from quarvex.tuning.basis import Bool, CfgCall, CfgCls, CfgObj, Choice, Dict, Int, Real, ac

SEP = b.NAMESPACE_SEPARATOR


def test_bare_form_presents_the_function():
    def f(x: Int(0, 9, 1), y=2):
        """Doc of f."""
        return x, y

    f.marker = "kept"
    g = ac(f)
    assert (g.__name__, g.__qualname__, g.__module__, g.__doc__) == (
        f.__name__, f.__qualname__, f.__module__, "Doc of f.")
    assert g.__wrapped__ is f and g._global_cnfg_fn.get_original_fn() is f and g.marker == "kept"
    assert inspect.signature(g) == inspect.signature(f)
    assert b.get_params_fn(g) == b.get_params_fn(f) and b.get_constraints(g) == b.get_constraints(f)
    assert g._global_cnfg_fn._constraints == [] and g._global_cnfg_fn._constraints is not ac(f)._global_cnfg_fn._constraints
    assert not hasattr(f, "_global_cnfg_fn") and copy.deepcopy(g) is g and g(5) == (5, 2)


def test_constraints_form_and_assertions():
    given = ["c1"]
    decorate = ac(constraints=given)
    first, second = decorate(lambda: 1), decorate(lambda: 2)
    for made in (first, second):
        assert made._global_cnfg_fn._constraints == given and made._global_cnfg_fn._constraints is not given
    assert first._global_cnfg_fn._constraints is not second._global_cnfg_fn._constraints
    with pytest.raises(AssertionError):
        ac()
    with pytest.raises(AssertionError):
        ac(3)

    def h():
        return 0

    maker = ac(h, constraints=[])
    assert callable(maker) and not hasattr(maker, "_global_cnfg_fn") and hasattr(maker(h), "_global_cnfg_fn")


def test_decorated_functions_bind_as_methods():
    class Solver:
        @ac
        def run(self, x: Int(0, 9, 4)):
            return self, x

    s = Solver()
    assert s.run() == (s, 4) and s.run(x=1) == (s, 1) and Solver.run(s, 2) == (s, 2)


def test_pickle_by_reference_in_a_fresh_interpreter(tmp_path):
    (tmp_path / "usermod.py").write_text(textwrap.dedent("""
        from quarvex.tuning.basis import ac, Int

        @ac
        def tuned(x: Int(0, 9, 3)):
            return x * 2
    """))
    env_path = [str(tmp_path)] + sys.path
    dump = subprocess.run([sys.executable, "-c", "import pickle, sys, usermod; "
                           "sys.stdout.buffer.write(pickle.dumps(usermod.tuned))"],
                          capture_output=True, check=True, env={"PYTHONPATH": ":".join(env_path)})
    load = subprocess.run([sys.executable, "-c", "import pickle, sys; f = pickle.loads(sys.stdin.buffer.read()); "
                           "import usermod; print(f is usermod.tuned, f())"],
                          input=dump.stdout, capture_output=True, check=True,
                          env={"PYTHONPATH": ":".join(env_path)})
    assert load.stdout.decode().split() == ["True", "6"]


def test_default_configuration_and_call_precedence():
    seen = []

    @ac
    def f(a, x: Int(0, 9, 1) = 3, y: Real(0, 1, 0.5) = 0.25, *rest, z: Bool(True), **extra):
        seen.append((a, x, y, rest, z, extra))

    holder = f._global_cnfg_fn
    assert holder._injectable == {"x": 3, "y": 0.25, "z": True} and holder._keyword is None
    assert list(holder._dt) == ["x", "y", "z"] and holder._external_configuration is False
    f(0)
    f(0, 7)
    f(0, y=0.75)
    f(0, 1, 0.5, "r", x=8)
    f(0, z=False, other=1)
    assert seen == [
        (0, 3, 0.25, (), True, {}),
        (0, 7, 0.25, (), True, {}),
        (0, 3, 0.75, (), True, {}),
        (0, 1, 0.5, ("r",), True, {}),
        (0, 3, 0.25, (), False, {"other": 1}),
    ]
    assert holder._injectable == {"x": 3, "y": 0.25, "z": True}


def test_configure():
    @ac
    def f(x: Int(0, 9, 1), c: Choice(Int(0, 5, 2), Dict({"a": Int(0, 3, 1), "k": "const"}), default=Int(0, 5, 2))):
        return x, c

    holder = f._global_cnfg_fn
    assert f() == (1, 2)
    with pytest.raises(KeyError):
        holder.configure({"x": 4})
    assert f() == (1, 2) and holder._external_configuration is False
    holder.configure(b.config_str_to_dict({"x": 5, f"c{SEP}choice": "1", f"c{SEP}option1{SEP}a": 3, "junk": 0}))
    assert holder._external_configuration is True and f() == (5, {"a": 3, "k": "const"})
    holder._injectable["old"] = "kept"
    holder._configure({"x": 6, "c": {"choice": 0, "option0": 4}})
    assert holder._injectable == {"x": 6, "c": 4, "old": "kept"}


def test_keyword_group_reaches_the_function_every_call():
    @ac
    def f(x: Int(0, 9, 1), **kw: Dict({"p": Real(0, 1, 0.5), "q": Bool(False), "k": 7})):
        return x, kw

    assert f._global_cnfg_fn._keyword == "kw"
    assert f() == (1, {"p": 0.5, "q": False, "k": 7}) == f()
    assert f(q=True, x=2) == (2, {"p": 0.5, "q": True, "k": 7})


def test_empty_top_level_parameter_fails_decoration():
    def f(g: Dict({"only": "const"})):
        pass

    with pytest.raises(KeyError, match="g"):
        ac(f)


def test_dict_default_in_signature_fails_decoration():
    def f(g: Dict({"a": Int(0, 1, 0)}) = {"a": 1}):
        pass

    with pytest.raises(ValueError, match="^Parameter: Dict should not have a default value$"):
        ac(f)


def needs_positional(a, x: Int(0, 9, 1)):
    return a


def needs_keyword(*, a, x: Int(0, 9, 1)):
    return a


def raises_other(x: Int(0, 9, 1)):
    raise TypeError("missing required positional argument somewhere")


def raises_named(x: Int(0, 9, 1)):
    raise TypeError("raises_named: missing 1 required positional argument")


@pytest.mark.parametrize("fn, rewritten", [
    (needs_positional, True),
    (needs_keyword, False),
    (raises_other, False),
    (raises_named, True),
])
def test_type_error_rewrite(fn, rewritten):
    with pytest.raises(TypeError) as info:
        ac(fn)()
    if rewritten:
        assert str(info.value) == (f"Detected error while calling configurable function {fn.__name__}. Please "
                                   "consider adding your function to the list of configurable functions.")
        assert isinstance(info.value.__cause__, TypeError) and "missing" in str(info.value.__cause__)
    else:
        assert "Detected error" not in str(info.value) and info.value.__cause__ is None


def test_get_fn_provided_args():
    def f(a, b, *rest, c):
        pass

    provided = b.get_fn_provided_args
    assert provided(f, (1, 2, 3, 4)) == ["a", "b", "rest"] and provided(f, (1,)) == ["a"] and provided(f, ()) == []
    assert b.GlobalConfigurableFn.get_fn_provided_args(f, (1, 2)) == ["a", "b"]


def test_call_with_injectable_keeps_the_mapping_and_any_keyword_names():
    def f(fn=None, injectable=None, **kw):
        return fn, injectable, kw

    injectable = {"g": {"p": 1}, "fn": "configured"}
    assert b.call_with_injectable(f, injectable, "g", injectable="caller") == ("configured", "caller", {"p": 1})
    assert injectable == {"g": {"p": 1}, "fn": "configured"}
    with pytest.raises(AssertionError):
        b.call_with_injectable(f, {"g": {"fn": 1}, "fn": {"x": 1}}, "g")


# -- configurable calls, classes and objects ------------------------------------------

def callee(x: Int(0, 5, 2), **kw: Dict({"w": Real(0, 1, 0.5)})):
    return x, kw


class FakeSolver:
    made = 0

    def __init__(self, *args, **kwargs):
        FakeSolver.made += 1
        self.args, self.values = args, dict(kwargs)

    @classmethod
    def get_config(cls):
        return {"params": {"a": {"type": "integer", "domain": [0, 9], "default": 1},
                           "b": {"type": "real", "domain": [0, 1], "default": 0.5},
                           "c": {"type": "bool", "domain": [False, True], "default": True}}}

    def set(self, key, value):
        self.values[key] = value


class EmptySolver(FakeSolver):
    @classmethod
    def get_config(cls):
        return {"params": {}}


def test_cfg_call():
    call = CfgCall(callee)
    assert call.keyword == "kw" and call.has_default is False and call.default is None
    assert call.get_params() == {"x": {"type": "integer", "domain": [0, 5], "default": 2},
                                 "kw": {"w": {"type": "real", "domain": [0, 1], "default": 0.5}}}
    assert call.get_constraints() == {"x": {}, "kw": {"w": {}}}
    assert [call.in_domain(v) for v in ([], {}, {"x": 3}, {"x": 9}, {"y": 1}, {"kw": {"w": 2}})] == [
        False, True, True, False, False, False]
    configured = call.instantiate({"x": 4, "kw": {"w": 0.25}})
    assert configured._configured is True and configured.__name__ == "callee" and configured.__wrapped__ is callee
    assert configured() == (4, {"w": 0.25}) == configured() and configured(1) == (1, {"w": 0.25})
    assert call == CfgCall(callee) and call != CfgCall(needs_positional) and call != Int(0, 1, 0)
    with pytest.raises(TypeError, match="^CfgCall object type hint is not really callable. You probably forgot"):
        call(1)

    def no_default(x: Int(0, 5)):
        pass

    with pytest.raises(ValueError, match="^Parameter: Int should have a default value$"):
        CfgCall(fn=no_default).get_params_dict()


def test_cfg_cls_and_obj():
    cls_param, obj_param = CfgCls(FakeSolver), CfgObj(FakeSolver)
    assert list(cls_param.get_params_dict()) == ["a", "b", "c"] and cls_param.get_constraints() == {
        "a": {}, "b": {}, "c": {}}
    assert type(cls_param.dt_params.dt["c"]) is Bool and obj_param.get_params() == cls_param.get_params()
    factory = cls_param.instantiate({"a": 3, "c": False})
    assert factory._configured is True and factory.__name__ == "FakeSolver" and factory.__wrapped__ is FakeSolver
    one, two = factory("p", a=9, z=1), factory()
    assert one is not two and one.args == ("p",) and one.values == {"a": 3, "z": 1, "c": False}
    made = FakeSolver.made
    obj = obj_param.instantiate({"b": 0.75})
    assert FakeSolver.made == made + 1 and type(obj) is FakeSolver and obj.args == () and obj.values == {"b": 0.75}
    assert CfgCls(FakeSolver) == cls_param and CfgObj(FakeSolver) == obj_param
    assert CfgCls.__eq__(cls_param, obj_param) is True and CfgObj.__eq__(obj_param, cls_param) is False
    assert cls_param != obj_param and obj_param != cls_param and cls_param != CfgCls(EmptySolver)
    for param, name in ((cls_param, "CfgCls"), (obj_param, "CfgObj")):
        with pytest.raises(TypeError, match=f"^{name} object type hint is not really callable"):
            param()
    empty = CfgCls(EmptySolver)
    assert empty.get_params_dict() == {} and empty.get_constraints() == {}
    assert empty.instantiate({})().values == {}


def test_cfg_obj_one_object_per_configuration():
    @ac
    def f(s: CfgObj(FakeSolver), group: Dict({"e": CfgCls(EmptySolver), "n": Int(0, 3, 1)})):
        return s, group

    first, group = f()
    assert f()[0] is first and group == {"n": 1} and first.values == {"a": 1, "b": 0.5, "c": True}
    f._global_cnfg_fn.configure({"s": {"a": 7}, "group": {}})
    again = f()[0]
    assert again is not first and again.values == {"a": 7}


def test_cfg_cls_errors():
    class NoList:
        @classmethod
        def get_config(cls):
            raise TypeError("ERROR loading the configuration. List of options not available. ")

    class Bad:
        @classmethod
        def get_config(cls):
            return {"params": {"a": {"type": "integer", "domain": [0, 1], "default": 5}}}

    with pytest.raises(TypeError, match="List of options not available. $"):
        CfgCls(NoList)
    with pytest.raises(ValueError, match="^Default parameter value: 5 is not in the accepted domain for Int$"):
        CfgObj(Bad)
    with pytest.raises(ValueError, match="^Invalid format params as objects$"):
        CfgCls(type("Odd", (), {"get_config": classmethod(lambda cls: {"a": 1})}))


# -- solvers of the native core -------------------------------------------------------

def test_glucose_joins_the_space():
    from quarvex.solvers.sat import Cadical153, Glucose41

    space = Glucose41.get_config()["params"]

    @ac
    def solve_with(solver: CfgObj(Glucose41), factory: CfgCls(Glucose41)):
        return solver, factory

    defaults = {k: v["default"] for k, v in space.items()}
    holder = solve_with._global_cnfg_fn
    solver, factory = solve_with()
    assert type(solver) is Glucose41 and all(solver.get(k) == v for k, v in defaults.items())
    chosen = {"K": 0.5, "first_reduce_db": 5000}
    holder.configure({"solver": chosen, "factory": chosen})
    solver, factory = solve_with()
    built = factory()
    for made in (solver, built):
        assert made.get("K") == 0.5 and made.get("first_reduce_db") == 5000
    with pytest.raises(TypeError, match="^parameter must be a key"):
        holder.configure({"solver": {"first_reduce_db": 2 ** 40}, "factory": {}})
    bools = CfgObj(Cadical153)
    assert type(bools.dt_params.dt["phase"]) is Bool
    assert bools.instantiate({"phase": False, "seed": 3}).get("phase") is False
