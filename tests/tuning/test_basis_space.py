"""Parameter domains, groups and choices, the signature scan and flattening."""
import abc
import collections
import copy
import inspect

import pytest

from quarvex.tuning import basis as b
from quarvex.tuning.basis import (Bool, Categorical, Choice, Condition, Dict, Int, NAMESPACE_SEPARATOR,
                                  Parameter, Real)

SEP = NAMESPACE_SEPARATOR


def test_parameter_is_abstract_and_leaves_are_unhashable():
    assert type(Parameter) is abc.ABCMeta
    assert Parameter.__abstractmethods__ == {"has_default", "get_params_dict", "in_domain", "instantiate",
                                             "__eq__"}
    assert isinstance(Parameter.__dict__["has_default"], property)
    with pytest.raises(TypeError):
        Parameter()
    for obj in (Int(0, 1, 0), Real(0, 1, 0), Bool(True), Categorical("a", default="a"), Dict({}),
                Choice(Int(0, 1, 0), default=Int(0, 1, 0))):
        with pytest.raises(TypeError):
            {obj}
    assert [c.has_default for c in (Int, Real, Bool, Categorical, Choice, Dict)] == [True] * 5 + [False]


@pytest.mark.parametrize("cls, value, inside", [
    (lambda: Int(0, 10), 0, True), (lambda: Int(0, 10), 10, True), (lambda: Int(0, 10), 11, False),
    (lambda: Int(0, 10), 5.0, False), (lambda: Int(0, 10), True, True), (lambda: Int(0, 10), "5", False),
    (lambda: Int(10, 0), 5, False),
    (lambda: Real(0, 1), 1, True), (lambda: Real(0, 1), 0.5, True), (lambda: Real(0, 1), False, True),
    (lambda: Real(0, 1), 1.5, False), (lambda: Real(0, 1), None, False),
    (lambda: Bool(), False, True), (lambda: Bool(), 1, False), (lambda: Bool(), "True", False),
    (lambda: Categorical("a", "b"), "b", True), (lambda: Categorical("a", "b"), "c", False),
    (lambda: Categorical("1"), 1, False),
])
def test_in_domain(cls, value, inside):
    assert cls().in_domain(value) is inside


class MyInt(Int):
    pass


@pytest.mark.parametrize("make, text", [
    (lambda: Int(0, 10, 11), "Default parameter value: 11 is not in the accepted domain for Int"),
    (lambda: MyInt(0, 10, 11), "Default parameter value: 11 is not in the accepted domain for MyInt"),
    (lambda: Bool("True"), "Default parameter value: True is not in the accepted domain for Bool"),
    (lambda: Categorical("a", "b", default="c"), "Default parameter value: c is not in the accepted domain for Categorical"),
    (lambda: Categorical(), "Categoricals are not allowed without options"),
    (lambda: Categorical("a", 1), "Categorical can only have strings as options"),
    (lambda: Int(0, 10).get_params(), "Parameter: Int should have a default value"),
    (lambda: MyInt(0, 10).get_params(), "Parameter: MyInt should have a default value"),
    (lambda: Int(0, 10, 5).inject(None), "Default Parameter value can never be None"),
    (lambda: Choice(Int(0, 1, 0), default=Int(0, 2, 0)), "Default parameter value: "),
    (lambda: Choice(), "Categoricals are not allowed without options"),
    (lambda: Dict({"___self": Int(0, 1, 0)}), "___self is a reserved member name"),
])
def test_value_errors(make, text):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value).startswith(text)
    assert text.endswith(" ") or str(info.value) == text


def test_descriptions_are_fresh_and_shaped():
    i = Int(0, 10)
    i.inject(3)
    assert i.get_params() == {"type": "integer", "domain": [0, 10], "default": 3}
    d = i.get_params()
    d["domain"].append(99)
    d["default"] = 7
    assert i.get_params()["domain"] == [0, 10] and i.default == 3
    assert Bool(True).get_params() == {"type": "bool", "domain": ["True", "False"], "default": True}
    c = Categorical("b", "a", "b", default="a")
    assert list(c.get_params()) == ["type", "domain", "default"]
    assert c.get_params()["domain"] == ["b", "a", "b"]
    c.get_params()["domain"].clear()
    assert c.options == ["b", "a", "b"]
    assert Real(0, 1, 0.5).get_params()["type"] == "real" and Int(0, 1, 0).get_constraints() == {}


def test_inject_rules():
    i = Int(0, 10, 5)
    with pytest.raises(ValueError):
        i.inject(11)
    assert i.default == 5
    i.inject(7)
    assert i.default == 7
    g = Dict({"a": Int(0, 3, 1)})
    g.inject({"a": 2})
    assert g.default == {"a": 2}
    for value in ({"a": 1}, {"zz": 1}):
        with pytest.raises(ValueError, match="^Parameter: Dict should not have a default value$"):
            g.inject(value)


def test_leaf_equality():
    assert Categorical("a", "b") == Categorical("b", "a", "a")
    assert Categorical("a", default="a") != Categorical("a")
    assert Int(0, 5, 1) != Real(0, 5, 1) and Int(0, 5, 1) != Int(0, 5, 2) and Int(0, 5, 1) == Int(0, 5, 1)
    assert MyInt(0, 5, 1) == Int(0, 5, 1) and Int(0, 5, 1) != 3
    assert (Bool(True) == Bool(True)) is True and (Int(0, 5, 1) == "x") is False


def test_from_params_dict_and_get_params_as_obj():
    got = b.get_params_as_obj({"params": {"x": {"type": "integer", "domain": [0, 5], "default": 2}}})
    assert list(got) == ["x"] and type(got["x"]) is Int and got["x"] == Int(0, 5, 2)
    assert b.get_params_as_obj({}) == {} and b.get_params_as_obj({"params": {}}) == {}
    mine = Real(0, 1, 0.5)
    mixed = b.get_params_as_obj({"p": mine, "c": {"type": "categorical", "domain": ["u", "v"], "default": "v"},
                                 "f": {"type": "bool", "domain": [False, True], "default": False}})
    assert mixed["p"] is mine and mixed["c"] == Categorical("u", "v", default="v") and mixed["f"] == Bool(False)
    assert Int.from_params_dict({"domain": [1, 4, 9], "default": 2}) == Int(1, 4, 2)
    assert list(b._PARAMS_TO_OBJ) == ["integer", "categorical", "bool", "real"]
    assert b.get_params_as_obj({"params": {"params": {"x": {"type": "real", "domain": [0, 1], "default": 0}}}})[
        "x"] == Real(0, 1, 0)
    with pytest.raises(ValueError, match="accepted domain for Bool"):
        Bool.from_params_dict({"type": "bool", "domain": [0, 1], "default": 1})
    with pytest.raises(KeyError):
        Int.from_params_dict({"domain": [0, 1]})


@pytest.mark.parametrize("value", [
    {"x": {"type": "integer", "domain": [0, 5], "default": 2}, "y": {"kind": "integer"}},
    {"x": {"kind": "integer"}},
    {"x": 5},
    {"x": "type"},
])
def test_get_params_as_obj_invalid(value):
    with pytest.raises(ValueError, match="^Invalid format params as objects$"):
        b.get_params_as_obj(value)


def test_get_params_as_obj_unknown_type():
    with pytest.raises(KeyError):
        b.get_params_as_obj({"x": {"type": "ordinal", "domain": [], "default": 1}})


def test_dict_group():
    inner = Int(0, 5, 1)
    const = [1, 2]
    dt = {"a": inner, "k": const}
    g = Dict(dt)
    dt["z"] = Int(0, 1, 0)
    inner.inject(4)
    const.append(3)
    assert list(g.dt) == ["a", "k"] and g.dt["a"].default == 1 and g.dt["k"] == [1, 2]
    assert g.get_params() == {"a": {"type": "integer", "domain": [0, 5], "default": 1}}
    assert g.get_constraints() == {"a": {}}
    made = g.instantiate({"a": 3})
    assert made == {"a": 3, "k": [1, 2]} and list(made) == ["a", "k"] and made["k"] is g.dt["k"]
    assert g.instantiate({}) == {"k": [1, 2]}
    with pytest.raises(KeyError):
        g.instantiate({"q": 1})
    with pytest.raises(ValueError, match="^Provided instation value for a non parameterizable key$"):
        g.instantiate({"k": 1})
    assert g.in_domain({}) and g.in_domain({"a": 5, "k": object()})
    assert not g.in_domain({"a": 6}) and not g.in_domain({"q": 1}) and not g.in_domain([])
    assert (Dict({"a": Int(0, 5, 1), "b": Bool(True)}) == Dict({"b": Bool(False), "a": Int(0, 5, 1)})) is False
    assert Dict({"a": Int(0, 5, 1), "b": 2}) == Dict({"b": 2, "a": Int(0, 5, 1)})
    with pytest.raises(AssertionError):
        Dict([("a", 1)])
    assert Dict({"c": 1}).get_params() == {} and Dict({"c": 1}).get_constraints() == {}


def test_choice():
    first, second = Int(0, 5, 2), Int(0, 5, 2)
    ch = Choice(first, second, default=second)
    assert ch.choices[0] is first and ch.get_params()["choice"]["default"] == "0"
    g = Dict({"a": Int(0, 3, 1)})
    mixed = Choice(Int(0, 9, 1), g, Bool(True), default=g)
    params = mixed.get_params()
    assert list(params) == ["choice", "option0", "option1", "option2"]
    assert params["choice"] == {"type": "categorical", "domain": ["0", "1", "2"], "default": "1"}
    assert mixed.get_constraints() == {
        "___self": [Condition("option0", "choice", "0"), Condition("option1", "choice", "1"),
                    Condition("option2", "choice", "2")],
        "option0": {}, "option1": {"a": {}}, "option2": {}}
    assert mixed.instantiate({"choice": "1"}) == {}
    assert mixed.instantiate({"choice": "01", "option1": {"a": 2}}) == {"a": 2}
    assert mixed.instantiate({"choice": 0, "option0": 7}) == 7
    assert mixed.instantiate({"choice": -1}) == {}
    with pytest.raises(IndexError):
        mixed.instantiate({"choice": "3"})
    with pytest.raises(KeyError):
        mixed.instantiate({})
    with pytest.raises(TypeError, match="^Expected Choices to be Parameters$"):
        Choice(Int(0, 1, 0), 3)
    with pytest.raises(ValueError, match="^Parameter: Choice should have a default value$"):
        Choice(Int(0, 1, 0)).get_params()
    assert Choice(Int(0, 1, 0), Bool(True), default=Bool(True)) == Choice(Int(0, 1, 0), Bool(True))
    assert Choice(Int(0, 1, 0)) != Choice(Int(0, 1, 0), Bool(True))
    assert Choice(Int(0, 1, 0), default=Int(0, 1, 0)).in_domain(Int(0, 1, 0))


def test_condition_is_a_named_tuple():
    c = Condition(child="c", param="p", value="1")
    assert isinstance(c, tuple) and c._fields == ("child", "param", "value") and tuple(c) == ("c", "p", "1")
    assert Condition.__module__ == "quarvex.tuning.basis" and SEP == ":SEP:"


# -- signature scan ------------------------------------------------------------

def test_scan_kinds():
    def plain(a, b: int, c: "x", d: Int(0, 9, 1), *, e: Real(0, 1) = 0.5, **kw: Dict({"z": Bool(True)})):
        pass

    params, keyword = b.get_params_obj_fn(plain)
    assert list(params) == ["d", "e", "kw"] and keyword == "kw" and params["e"].default == 0.5
    assert params["d"] is inspect.signature(plain).parameters["d"].annotation
    assert list(b.get_params_fn(plain)) == ["d", "e", "kw"]
    assert b.get_constraints(plain) == {"d": {}, "e": {}, "kw": {"z": {}}}
    assert b.get_params_obj_fn(lambda x, y=2: 0) == ({}, None)


def pos_only(a: Int(0, 1, 0), /):
    pass


def star_args(*a: Int(0, 1, 0)):
    pass


def star_kw(**kw: Int(0, 1, 0)):
    pass


@pytest.mark.parametrize("fn, text", [
    (pos_only, "Parameter cannot be defined on a positional only variable or *args"),
    (star_args, "Parameter cannot be defined on a positional only variable or *args"),
    (star_kw, "**kw can only be of type Dict"),
])
def test_scan_type_errors(fn, text):
    with pytest.raises(TypeError) as info:
        b.get_params_obj_fn(fn)
    assert str(info.value) == text


def test_scan_injects_every_time():
    def f(x: Int(0, 9) = 4, g: Dict({"a": Int(0, 2, 1)}) = {"a": 2}):
        pass

    b.get_params_obj_fn(f)
    annotation = inspect.signature(f).parameters["x"].annotation
    assert annotation.default == 4
    with pytest.raises(ValueError, match="^Parameter: Dict should not have a default value$"):
        b.get_params_obj_fn(f)


# -- flattening ----------------------------------------------------------------

def worked_example(x: Choice(Int(0, 5, 2), Dict({"a": Int(0, 3, 1), "b": Int(0, 3, 2)}), default=Int(0, 5, 2))):
    pass


def test_worked_example():
    flat = b.config_flatten(worked_example)
    assert list(flat) == [f"x{SEP}choice", f"x{SEP}option0", f"x{SEP}option1{SEP}a", f"x{SEP}option1{SEP}b"]
    assert flat[f"x{SEP}choice"] == {"type": "categorical", "domain": ["0", "1"], "default": "0"}
    assert flat[f"x{SEP}option0"] == {"type": "integer", "domain": [0, 5], "default": 2}
    assert b.constraints_flatten(worked_example, "0") == [
        (f"0{SEP}x{SEP}option0", f"0{SEP}x{SEP}choice", "0"),
        (f"0{SEP}x{SEP}option1{SEP}a", f"0{SEP}x{SEP}choice", "1"),
        (f"0{SEP}x{SEP}option1{SEP}b", f"0{SEP}x{SEP}choice", "1"),
    ]
    nested = b.config_str_to_dict({k: v["default"] for k, v in flat.items()})
    assert list(nested) == ["x"] and list(nested["x"]) == ["option1", "option0", "choice"]
    assert list(nested["x"]["option1"]) == ["b", "a"]
    assert nested == {"x": {"option1": {"b": 2, "a": 1}, "option0": 2, "choice": "0"}}


def nested_choices(y: Choice(Choice(Int(0, 1, 0), Bool(True), default=Int(0, 1, 0)), Real(0, 1, 0.5),
                             default=Real(0, 1, 0.5)), z: Int(0, 3, 1), k: Dict({"c": 4})):
    pass


def test_nested_choice_conditions():
    p = lambda *parts: SEP.join(("0", "y") + parts)
    outer, inner = p("choice"), p("option0", "choice")
    assert list(b.config_flatten(nested_choices)) == [
        f"y{SEP}choice", f"y{SEP}option0{SEP}choice", f"y{SEP}option0{SEP}option0",
        f"y{SEP}option0{SEP}option1", f"y{SEP}option1", "z"]
    assert b.constraints_flatten(nested_choices, "0") == [
        (p("option0", "choice"), outer, "0"), (p("option0", "option0"), outer, "0"),
        (p("option0", "option1"), outer, "0"),
        (p("option0", "option0"), inner, "0"), (p("option0", "option1"), inner, "1"),
        (p("option1"), outer, "1"),
    ]
    assert b.config_flatten(lambda: 0) == {} and b.constraints_flatten(lambda: 0, "3") == []


def test_constraints_flatten_missing_description():
    with pytest.raises(ValueError) as info:
        b._constraints_flatten({"q": {}, "r": {}}, {"q": {}}, ["0", "x"])
    assert str(info.value) == ("Got namespace constraint for r, but it was not available in the parameters. "
                               "Stack: ['0', 'x']")


@pytest.mark.parametrize("d, leaf", [
    ({"type": "integer", "domain": [0, 1], "default": 0}, True),
    ({"type": "integer", "domain": (0, 1), "default": 0}, True),
    ({"type": "integer", "domain": [0, 1], "default": 0, "x": 1}, False),
    ({"type": {"type": "integer"}, "domain": [0, 1], "default": 0}, False),
    ({"type": "integer", "domain": {"a": 1}, "default": 0}, False),
    ({"type": "integer", "domains": [0, 1], "default": 0}, False),
])
def test_check_if_terminal(d, leaf):
    assert b._check_if_terminal(d) is leaf


def test_config_flatten_keeps_stack_and_shares_leaves():
    leaf = {"type": "integer", "domain": [0, 1], "default": 0}
    stack = ["ns"]
    flat = b._config_flatten({"a": {"b": leaf}, "c": {}}, stack)
    assert flat == {f"ns{SEP}a{SEP}b": leaf} and flat[f"ns{SEP}a{SEP}b"] is leaf and stack == ["ns"]
    assert b._config_flatten(leaf, []) == {"": leaf}


def test_config_str_to_dict():
    assert b.config_str_to_dict({f"a{SEP}b{SEP}c{SEP}d": 1}) == {"a": {"b": {"c": {"d": 1}}}}
    assert b.config_str_to_dict({f"a{SEP}": 1}) == {"a": {"": 1}}
    value = object()
    assert b.config_str_to_dict({"v": value})["v"] is value
    with pytest.raises(ValueError, match="^Unexpected nested configuration$"):
        b.config_str_to_dict({f"x{SEP}a": 1, "x": 2})
    with pytest.raises(TypeError, match="^Expected a mapping for x$"):
        b.config_str_to_dict({"x": 2, f"x{SEP}a": 1})
    with pytest.raises(AssertionError):
        b.config_str_to_dict([("a", 1)])


def test_config_str_to_dict_deep_name():
    deep = b.config_str_to_dict({SEP.join(["n"] * 10001): 1})
    depth = 0
    while isinstance(deep, dict):
        deep = deep["n"]
        depth += 1
    assert depth == 10001 and deep == 1


def test_merge_dict_rec():
    shared = {"s": 1}
    a = {"k": {"x": 1}, "m": 2}
    b_ = {"k": {"y": 2}, "n": shared}
    merged = b.merge_dict_rec(a, b_)
    assert merged == {"k": {"x": 1, "y": 2}, "m": 2, "n": {"s": 1}} and merged["n"] is shared
    assert a == {"k": {"x": 1}, "m": 2} and b_ == {"k": {"y": 2}, "n": {"s": 1}}
    with pytest.raises(AssertionError) as info:
        b.merge_dict_rec({"k": 1}, {"k": {"y": 2}})
    assert info.value.args == ()
    with pytest.raises(TypeError, match="^Expected a mapping for k$"):
        b.merge_dict_rec({"k": {"x": 1}}, {"k": 3})
    ordered = collections.OrderedDict(p=1)
    assert b.merge_dict_rec(ordered, {}) == {"p": 1}


def test_deep_descriptions_raise_recursion_error():
    deep = {"type": "integer", "domain": [0, 1], "default": 0}
    for _ in range(100000):
        deep = {"a": deep}
    with pytest.raises(RecursionError):
        b._config_flatten(deep, [])
    with pytest.raises(RecursionError):
        b._constraints_flatten(deep, deep, ["0"])
    left, right = {"x": 1}, {"y": 2}
    for _ in range(100000):
        left, right = {"a": left}, {"a": right}
    merged = b.merge_dict_rec(left, right)
    for _ in range(100000):
        merged, left = merged["a"], left["a"]
    assert merged == {"x": 1, "y": 2} and left == {"x": 1}
