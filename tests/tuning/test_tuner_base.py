"""The configurator base: checks, instances, names, the condition tree and the scenario directory."""
import os
import pathlib
import pickle
import stat
import sys

import pytest

from quarvex.blackbox import ExecutionConstraints
from quarvex.tuning import tuner_base
from quarvex.tuning.basis import Choice, Condition, Dict, Int, Real, ac
from quarvex.tuning.tuner_base import TunerBase


class Base(TunerBase):
    """The base with do-nothing writers."""

    def _generate_inst_file(self, out_dir):
        pass

    def _generate_params_file(self, out_dir):
        pass

    def _generate_scenario_file(self, out_dir):
        pass


@ac
def alpha_fn(alpha: Int(0, 9, 1)):
    pass


@ac
def beta_fn(beta: Real(0, 1, 0.5)):
    pass


@ac
def empty_fn():
    pass


def entry():
    pass


def make(runsolver, **changes):
    arguments = dict(template_name="gga", entrypoint=entry, global_cfgcalls=[alpha_fn], runsolver_path=runsolver,
                     constraints=ExecutionConstraints(512, 300), run_obj="runtime", data_kwarg=None,
                     seed_kwarg=None, quality_regex=None)
    arguments.update(changes)
    return Base(**arguments)


def test_abstract_and_safe_set():
    with pytest.raises(TypeError):
        TunerBase("gga", entry, [], "/x", ExecutionConstraints(1), "runtime", None, None, None)
    assert TunerBase.__abstractmethods__ == {"_generate_inst_file", "_generate_params_file",
                                             "_generate_scenario_file"}
    assert len(TunerBase.SAFE_CHAR_SET) == 62 and "_" not in TunerBase.SAFE_CHAR_SET


def undecorated():
    pass


class BrokenLookup:
    """A function stand-in whose attribute lookup fails with an error of its own."""

    __name__ = "broken"

    @property
    def _global_cnfg_fn(self):
        raise RuntimeError("lookup failed")


@pytest.mark.parametrize("changes, error, text", [
    (dict(input_data=["a"], constraints=None, run_obj="x"), ValueError,
     "Either specify both input data and data_kwarg or set them both to None"),
    (dict(data_kwarg="inst", constraints=None), ValueError,
     "Either specify both input data and data_kwarg or set them both to None"),
    (dict(constraints=None, run_obj="x"), AssertionError, ""),
    (dict(constraints=ExecutionConstraints(None, 10), global_cfgcalls=[undecorated]), AssertionError,
     "Memory constraint is required"),
    (dict(runsolver_path=None, global_cfgcalls=[undecorated]), TypeError, None),
    (dict(global_cfgcalls=[alpha_fn, undecorated], run_obj="x"), TypeError,
     "Function undecorated missing configurable decorator"),
    (dict(global_cfgcalls=[BrokenLookup()], run_obj="x"), RuntimeError, "lookup failed"),
    (dict(run_obj="Runtime", quality_regex=3), ValueError,
     "Unsupported value for 'run_obj': 'Runtime'. Supported values are 'runtime' or 'quality'"),
    (dict(run_obj="quality"), ValueError, "Expected quality regex match if optimizing for quality"),
    (dict(input_data=[1, 2.0], data_kwarg="i"), AssertionError, ""),
    (dict(input_data=[], data_kwarg="i"), AssertionError, ""),
    (dict(input_data=[pathlib.Path("/a")], data_kwarg="i"), AssertionError, ""),
    (dict(input_data=[[1]], data_kwarg="i"), AssertionError, ""),
])
def test_checks_in_order(runsolver, monkeypatch, changes, error, text):
    monkeypatch.setenv("PATH", "/nonexistent")
    with pytest.raises(error) as info:
        make(runsolver, **changes)
    if text is not None:
        assert str(info.value) == text


def test_runsolver_found_on_path(runsolver, monkeypatch):
    monkeypatch.setenv("PATH", f"/nonexistent:{runsolver.parent}")
    assert make(None).runsolver_path == runsolver
    assert isinstance(make("relative/rs").runsolver_path, pathlib.PurePath)


def test_attributes_and_instances(runsolver):
    base = make(runsolver)
    assert list(vars(base)) == ["template_name", "entrypoint", "global_cfgcalls", "input_data", "constraints",
                                "run_obj", "data_kwarg", "seed_kwarg", "runsolver_path", "quality_regex", "cost_max",
                                "input_type", "generated_dict_params", "index_dict_params"]
    assert base.input_data == ["filler"] and base.input_type is str
    given = [True, False]
    flags = make(runsolver, input_data=given, data_kwarg="flag")
    given.append(True)
    assert flags.input_data == [True, False] and flags.input_type is bool
    copy = flags._get_instances()
    copy.append(1)
    assert flags.input_data == [True, False]


def test_instance_pattern(runsolver, tmp_path):
    (tmp_path / "d" / "deep").mkdir(parents=True)
    for name in ("a.cnf", "d/b.cnf", "d/deep/c.cnf", ".hidden.cnf", "d/x.txt"):
        (tmp_path / name).write_text("")
    (tmp_path / "d" / "dir.cnf").mkdir()
    (tmp_path / "link.cnf").symlink_to(tmp_path / "d" / "b.cnf")
    (tmp_path / "broken.cnf").symlink_to(tmp_path / "missing")
    base = make(runsolver, input_data=str(tmp_path / "**" / "*.cnf"), data_kwarg="path")
    real = tmp_path.resolve()
    assert sorted(base.input_data) == sorted(str(real / p) for p in ("a.cnf", "d/b.cnf", "d/deep/c.cnf", "d/b.cnf"))
    dotted = make(runsolver, input_data=str(tmp_path / ".*.cnf"), data_kwarg="path")
    assert dotted.input_data == [str(real / ".hidden.cnf")]
    with pytest.raises(AssertionError):
        make(runsolver, input_data=str(tmp_path / "*.none"), data_kwarg="path")


def test_names(runsolver):
    base = make(runsolver, global_cfgcalls=[alpha_fn, empty_fn, beta_fn, alpha_fn])
    assert base.index_dict_params == {"_0_0__alpha": "0:SEP:alpha", "_1_2__beta": "2:SEP:beta",
                                      "_2_3__alpha": "3:SEP:alpha"}
    assert base._get_mangle_name() == {v: k for k, v in base.index_dict_params.items()}
    table = base._generate_params_to_config()
    assert list(table) == list(base.index_dict_params)
    assert table["_1_2__beta"] is base.generated_dict_params["2:SEP:beta"]
    assert make(runsolver, global_cfgcalls=[]).generated_dict_params == {}

    @ac
    def odd(**kw: Dict({"a-b": Int(0, 1, 0), "a.b": Int(0, 1, 0)})):
        pass

    assert list(make(runsolver, global_cfgcalls=[odd]).index_dict_params) == ["_0_0__kw__a_b", "_1_0__kw__a_b"]


@pytest.mark.parametrize("name, safe", [
    ("0:SEP:opts:SEP:max-depth", "0__opts__max_depth"),
    ("0:SEP:é", "0___"),
    ("a:SEP::SEP:b", "a____b"),
    ("x:SE:P", "x_SE_P"),
])
def test_safe_python_id(name, safe):
    assert TunerBase._safe_python_id(name) == safe


# -- condition tree ---------------------------------------------------------------------

class Given(Base):
    """Drives the tree with a fixed condition list."""
    conditions = []

    def __init__(self):
        pass

    def _generate_constraints_to_config(self):
        return [Condition(*c) for c in self.conditions]


def tree_of(conditions):
    given = Given()
    given.conditions = conditions
    by_param, by_child = given._generate_constraints_tree()
    return {k: [tuple(c) for c in v] for k, v in by_param.items()}, {k: tuple(v) for k, v in by_child.items()}


THREE_LEVELS = [("P", "A", "0"), ("P", "B", "1"), ("P", "C", "0"), ("C", "A", "0"), ("C", "B", "1"),
                ("B", "A", "0")]


@pytest.mark.parametrize("order", [THREE_LEVELS, THREE_LEVELS[::-1], THREE_LEVELS[2:] + THREE_LEVELS[:2]])
def test_tree_three_levels_any_order(order):
    assert tree_of(order)[1] == {"P": ("P", "C", "0"), "C": ("C", "B", "1"), "B": ("B", "A", "0")}


def test_tree_examples():
    assert tree_of([]) == ({}, {})
    by_param, by_child = tree_of([("P", "A", "0"), ("P", "B", "1"), ("B", "A", "0")])
    assert by_child == {"P": ("P", "B", "1"), "B": ("B", "A", "0")}
    assert by_param == {"A": [("P", "A", "0"), ("B", "A", "0")], "B": [("P", "B", "1")]}
    side = [("P", "A", "0"), ("Q", "B", "1")]
    assert tree_of(side)[1] == {"P": side[0], "Q": side[1]}


@pytest.mark.parametrize("conditions", [[("P", "A", "0"), ("P", "B", "1")],
                                        [("A", "B", "0"), ("A", "A", "0"), ("B", "A", "0")]])
def test_tree_refused(conditions):
    with pytest.raises(ValueError, match="^Configurators generally do not support recursive constraints. "
                                         "Constraints have to form a tree. i.e Choice cannot become self recursive$"):
        tree_of(conditions)


@ac
def nested(x: Choice(Choice(Int(0, 1, 0), Int(0, 2, 0), default=Int(0, 1, 0)), Int(0, 3, 0), default=Int(0, 3, 0))):
    pass


def test_conditions_renamed_across_functions(runsolver):
    base = make(runsolver, global_cfgcalls=[alpha_fn, nested])
    mangle = base._get_mangle_name()
    conditions = base._generate_constraints_to_config()
    assert all(type(c) is Condition for c in conditions)
    assert conditions[0] == (mangle["1:SEP:x:SEP:option0:SEP:choice"], mangle["1:SEP:x:SEP:choice"], "0")
    _, by_child = base._generate_constraints_tree()
    inner = mangle["1:SEP:x:SEP:option0:SEP:choice"]
    assert by_child[mangle["1:SEP:x:SEP:option0:SEP:option1"]] == (
        mangle["1:SEP:x:SEP:option0:SEP:option1"], inner, "1")
    assert by_child[inner].param == mangle["1:SEP:x:SEP:choice"]


# -- scenario directory -----------------------------------------------------------------

class Recording(Base):
    calls = None

    def _generate_inst_file(self, out_dir):
        self.calls.append(("inst", out_dir))

    def _generate_params_file(self, out_dir):
        self.calls.append(("params", out_dir))

    def _generate_scenario_file(self, out_dir):
        self.calls.append(("scenario", out_dir))


def test_generate_scenario_order_and_arguments(runsolver, tmp_path, test_templates, with_templates, limits):
    cls = with_templates(Recording, test_templates())
    base = cls("smac", entry, [alpha_fn], runsolver, limits, "runtime", None, None, None)
    base.calls = []
    target = tmp_path / "scen"
    assert base.generate_scenario(str(target)) is None
    assert base.calls == [("inst", target), ("params", target), ("scenario", target)]
    assert isinstance(base.calls[0][1], pathlib.PurePath)
    assert sorted(os.listdir(target)) == ["algo.py", "arguments.pkl", "execute.py", "wrapper.py", "wrapper.sh"]
    stored = pickle.loads((target / "arguments.pkl").read_bytes())
    assert list(stored) == ["entrypoint", "global_cfgcalls", "data_kwarg", "seed_kwarg", "reverse_index_lookup"]
    assert stored["entrypoint"] is entry and stored["global_cfgcalls"] == [alpha_fn]
    assert stored["reverse_index_lookup"] == {"_0_0__alpha": "0:SEP:alpha"}
    for existing in (target, tmp_path / "file"):
        existing.touch()
        with pytest.raises(ValueError) as info:
            base.generate_scenario(existing)
        assert str(info.value) == f"Directory or File {existing.resolve().as_posix()} already exists"
    with pytest.raises(FileNotFoundError):
        base.generate_scenario(tmp_path / "no" / "parent")


class Hiding(str):
    """A text whose own methods deny what it holds."""

    def __contains__(self, part):
        return False

    def splitlines(self, *args):
        return [self]

    def endswith(self, *args):
        return False


@pytest.mark.parametrize("changes", [
    dict(quality_regex="a'b"), dict(quality_regex="a\nb"), dict(quality_regex="tail\\"),
    dict(template_name="gg\ra"), dict(run_obj="runtime", cost_max="9\x00"),
    dict(constraints=ExecutionConstraints(512, 300, 1)), dict(quality_regex=Hiding("a'b")),
    dict(template_name=Hiding("gg\\")),
])
def test_unsafe_script_values_refused_before_mkdir(runsolver, tmp_path, test_templates, with_templates, changes):
    cls = with_templates(Base, test_templates())
    arguments = dict(template_name="gga", entrypoint=entry, global_cfgcalls=[], runsolver_path=runsolver,
                     constraints=ExecutionConstraints(512), run_obj="runtime", data_kwarg=None, seed_kwarg=None,
                     quality_regex=None)
    arguments.update(changes)
    base = cls(**arguments)
    if "constraints" in changes:
        base.constraints.cpu_time = "1'"
    with pytest.raises(ValueError, match=r"^Cannot write .* safely into the generated scripts$"):
        base.generate_scenario(tmp_path / "s")
    assert not (tmp_path / "s").exists()
    base.quality_regex = 5
    with pytest.raises(TypeError):
        base.generate_scenario(tmp_path / "s")
    assert not (tmp_path / "s").exists()


def test_runsolver_path_with_quote_refused(tmp_path, test_templates, with_templates):
    odd = tmp_path / "it's"
    odd.write_text("")
    cls = with_templates(Base, test_templates())
    base = cls("gga", entry, [], odd, ExecutionConstraints(1), "runtime", None, None, None)
    with pytest.raises(ValueError, match="^Cannot write"):
        base.generate_scenario(tmp_path / "s")


WRAPPER_PY = ("m=__@MATCH#@REGEX#__ c=__@COST#@MAX#__\n"
              "__@MEM#@LIMIT#__ __@MEM#@LIMIT#__ w=__@WALL#@LIMIT#__ cpu=__@CPU#@LIMIT#__\r\n"
              "__@RUN#@OBJ#__/__@CONFIGURATOR#@NAME#__ __@RUNSOLVER#@PATH#__ __@PYTHON#@PATH#__\n"
              "__@MEM#@\nLIMIT#__ __@MODULE#@PATH#__")
ALGO_PY = "__@MODULE#@PATH#__|__@INPUT#@TYPE#__|__@RUN#@OBJ#__\n"
WRAPPER_SH = "__@RUNSOLVER#@PATH#__ __@CONFIGURATOR#@NAME#__ __@PYTHON#@PATH#__ __@MEM#@LIMIT#__\n"


@pytest.mark.parametrize("regex, cost_max, first_line", [
    (None, None, "m=__@MATCH#@REGEX#__ c=__@COST#@MAX#__\n"),
    (None, 0, "m=__@MATCH#@REGEX#__ c=__@COST#@MAX#__\n"),
    ("r(\\d+)", 100, "m=r(\\d+) c=100\n"),
    ("__@COST#@MAX#__", 2.5, "m=2.5 c=2.5\n"),
])
def test_placeholders(runsolver, tmp_path, test_templates, with_templates, regex, cost_max, first_line):
    folder = test_templates(wrapper_template_py=WRAPPER_PY, algo_template_py=ALGO_PY,
                            execute_template_py=ALGO_PY, wrapper_template_sh=WRAPPER_SH)
    cls = with_templates(Base, folder)
    base = cls("gga", entry, [], runsolver, ExecutionConstraints(512, 30), "quality" if regex else "runtime",
               "i", "s", regex, input_data=[3], cost_max=cost_max)
    base.generate_scenario(tmp_path / "s")
    script = sys.modules["__main__"].__file__
    main = pathlib.Path(script).resolve().as_posix()
    solver = runsolver.resolve().as_posix()
    objective = base.run_obj
    wrapper = (tmp_path / "s" / "wrapper.py").read_bytes().decode()
    assert wrapper == (first_line + f"512 512 w=30 cpu=None\r\n{objective}/gga {solver} __@PYTHON#@PATH#__\n"
                       "__@MEM#@\nLIMIT#__ __@MODULE#@PATH#__")
    for name in ("algo.py", "execute.py"):
        assert (tmp_path / "s" / name).read_text() == f"{main}|int|__@RUN#@OBJ#__\n"
    assert (tmp_path / "s" / "wrapper.sh").read_text() == f"{solver} gga {sys.executable} __@MEM#@LIMIT#__\n"


@pytest.mark.parametrize("mask", [0o022, 0o077])
def test_modes(runsolver, tmp_path, test_templates, with_templates, mask):
    cls = with_templates(Base, test_templates())
    base = cls("gga", entry, [], runsolver, ExecutionConstraints(1), "runtime", None, None, None)
    old = os.umask(mask)
    try:
        base.generate_scenario(tmp_path / "s")
    finally:
        os.umask(old)
    mode = lambda name: stat.S_IMODE((tmp_path / "s" / name).stat().st_mode)
    fresh = 0o666 & ~mask
    assert mode("wrapper.sh") == 0o755
    assert mode("execute.py") == fresh | 0o100
    assert mode("wrapper.py") == mode("algo.py") == mode("arguments.pkl") == fresh


def test_template_folder_beside_the_module():
    folder = Base._get_template_folder(None)
    assert folder == pathlib.Path(tuner_base.__file__).resolve().parent / "templates"
