"""The GGA and SMAC writers: instance, parameter and scenario files."""
import os
import pathlib
import re

import pytest

from quarvex.blackbox import ExecutionConstraints
from quarvex.solvers.sat import Glucose41
from quarvex.tuning.basis import Bool, CfgObj, Categorical, Choice, Condition, Int, Real, ac
from quarvex.tuning.gga import GGAConfigurator
from quarvex.tuning.smac import SMACConfigurator


def entry():
    pass


@ac
def space(alpha: Int(1, 10, 3), beta: Real(0.0, 1.0, 0.25), flag: Bool(True), mode: Categorical("a", "b", default="b")):
    pass


@ac
def choosing(c: Choice(Int(0, 5, 2), Real(0, 1.5, 0.5), default=Real(0, 1.5, 0.5))):
    pass


class Fixed:
    """Writers driven by a fixed table and tree, as in the worked examples."""
    table = {}
    tree = ({}, {})

    def _generate_params_to_config(self):
        return dict(self.table)

    def _generate_constraints_tree(self):
        return self.tree


def gga(runsolver, limits, *cfgcalls, **kwargs):
    arguments = dict(cost_min=None, cost_max=None)
    arguments.update(kwargs)
    return GGAConfigurator(entry, list(cfgcalls), limits, "runtime", 7, runsolver_path=runsolver, **arguments)


# -- GGA ------------------------------------------------------------------------------

def test_gga_construction(runsolver, limits):
    made = gga(runsolver, limits, population=50)
    assert made.template_name == "gga" and made.eval_time_limit == 300 and made.seed == 7
    assert made.scenario_kwargs == {"population": 50, "cost_min": None, "cost_max": None}
    assert gga(runsolver, limits, eval_time_limit=0).eval_time_limit == 0
    with pytest.raises(ValueError, match="^Expected to find either constraints.wall_time or eval_time_limit set$"):
        gga(runsolver, ExecutionConstraints(512))
    with pytest.raises(AssertionError):
        gga(runsolver, None)
    assert GGAConfigurator.get_instances_directory("/tmp/x/scen") == "/"


def test_gga_instances(runsolver, limits, tmp_path):
    made = gga(runsolver, limits, input_data=["/d/a.cnf", "/d/b.cnf"], data_kwarg="path")
    made._generate_inst_file(tmp_path)
    assert (tmp_path / "instances.txt").read_text() == "7 /d/a.cnf\n7 /d/b.cnf\n"
    gga(runsolver, limits)._generate_inst_file(str(tmp_path))
    assert (tmp_path / "instances.txt").read_text() == "7 filler\n"


DEFAULT_SETTINGS = [
    "population = 25", "generations = 30", "min_generations = 0", "max_age = 3", "eval_group_size = 8",
    "eval_time_limit = 300", "tuner_rt_limit = 9223372036", "tuner_evals_limit = 2147483648",
    "winners_percentage = 0.1", "mutation_probability = 0.1", "sigma_percentage = 1.0", "crossover_operator = gga",
    "crossover_probability = 0.1", "objective = sum", "cost_tolerance = 0.05", "use_elite_group = True",
    "instances_selector = rlinear", "instances_dir = ../../..", "instances_min = 1", "instances_max = 0",
    "instances_gen_max = -2", "seed = 7"]


def test_gga_settings(runsolver, limits, tmp_path):
    scen = tmp_path / "x" / "scen"
    scen.mkdir(parents=True)
    depth = len(scen.resolve().parts) - 1
    expected = [line if not line.startswith("instances_dir") else "instances_dir = " + "/".join([".."] * depth)
                for line in DEFAULT_SETTINGS]
    gga(runsolver, limits)._generate_scenario_file(scen)
    assert (scen / "settings.txt").read_text() == "\n".join(
        expected + ["cost_min = None", "cost_max = None", "wrapper_exe = bash", "wrapper_name = wrapper.sh"]) + "\n"
    made = gga(runsolver, limits, population=50, wrapper_exe="sh", extra=1, eval_time_limit=50)
    made._generate_scenario_file(scen)
    lines = (scen / "settings.txt").read_text().splitlines()
    assert lines[0] == "population = 50" and lines[5] == "eval_time_limit = 50"
    assert lines[22:] == ["wrapper_exe = bash", "extra = 1", "cost_min = None", "cost_max = None",
                          "wrapper_name = wrapper.sh"]
    assert made.scenario_kwargs["wrapper_exe"] == "sh"
    cwd = os.getcwd()
    os.chdir(scen)
    try:
        made._generate_scenario_file(".")
    finally:
        os.chdir(cwd)
    assert (scen / "settings.txt").read_text().splitlines()[17] == "instances_dir = " + "/".join([".."] * depth)


class FixedGGA(Fixed, GGAConfigurator):
    pass


PART_EXAMPLE_TABLE = {
    "x": {"type": "integer", "domain": [0, 1.5], "default": 1},
    "c": {"type": "categorical", "domain": ["0", "1"], "default": "0"},
    "y": {"type": "categorical", "domain": ["a", "b", "a"], "default": "a"},
    "z": {"type": "integer", "domain": [1, 10], "default": 3},
}
PART_EXAMPLE_TREE = ({"c": [Condition("x", "c", "0"), Condition("y", "c", "1")]},
                     {"x": Condition("x", "c", "0"), "y": Condition("y", "c", "1")})


def test_gga_conf_xml_worked_example(runsolver, limits, tmp_path):
    made = FixedGGA(entry, [], limits, "runtime", 7, None, None, runsolver_path=runsolver)
    made.table, made.tree = PART_EXAMPLE_TABLE, PART_EXAMPLE_TREE
    made._generate_params_file(tmp_path)
    assert (tmp_path / "conf.xml").read_bytes() == (
        b'<algconf><node type="and" name="root" domain="[0, 0]" ignore="true">'
        b'<node type="or" name="c" prefix="-c " domain="{0,1}">'
        b'<node type="and" name="y" prefix="-y " domain="{a,b}" or-domain="1" />'
        b'<node type="and" name="x" prefix="-x " domain="[0, 1.5]" or-domain="0" /></node>'
        b'<node type="and" name="z" prefix="-z " domain="[1, 10]" /></node>'
        b'<seedgenome><param name="root" value="0" /><param name="x" value="1" /><param name="c" value="0" />'
        b'<param name="y" value="a" /><param name="z" value="3" /></seedgenome></algconf>')


def test_gga_conf_xml_from_functions(runsolver, limits, tmp_path):
    gga(runsolver, limits, space)._generate_params_file(tmp_path)
    text = (tmp_path / "conf.xml").read_text()
    assert 'name="_2_0__flag" prefix="-_2_0__flag " domain="{True,False}"' in text
    assert '<param name="_2_0__flag" value="True" /><param name="_3_0__mode" value="b" />' in text
    assert 'domain="[0.0, 1.0]"' in text and "\n" not in text
    gga(runsolver, limits)._generate_params_file(tmp_path)
    assert (tmp_path / "conf.xml").read_text() == (
        '<algconf><node type="and" name="root" domain="[0, 0]" ignore="true" />'
        '<seedgenome><param name="root" value="0" /></seedgenome></algconf>')


def test_gga_unplaceable_parameter(runsolver, limits, tmp_path):
    made = FixedGGA(entry, [], limits, "runtime", 7, None, None, runsolver_path=runsolver)
    made.table = {"x": PART_EXAMPLE_TABLE["x"]}
    made.tree = ({"q": []}, {"x": Condition("x", "q", "0")})
    with pytest.raises(ValueError, match="^Expected to generate parameter nodes. Are Choices recursive\\?$"):
        made._generate_params_file(tmp_path)
    assert not (tmp_path / "conf.xml").exists()


# -- SMAC -----------------------------------------------------------------------------

def smac(runsolver, limits, *cfgcalls, **kwargs):
    return SMACConfigurator(entry, list(cfgcalls), limits, "runtime", runsolver_path=runsolver, **kwargs)


def test_smac_scenario_file(runsolver, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "runs" / "s1").mkdir(parents=True)
    limits = ExecutionConstraints(512)
    smac(runsolver, limits)._generate_scenario_file(pathlib.Path("./runs//s1/"))
    assert (tmp_path / "runs" / "s1" / "scenario.txt").read_text() == (
        "algo = runs/s1/wrapper.sh\nparamfile = runs/s1/params.pcs\ntrain_inst_fn = runs/s1/instances.txt\n"
        "memory_limit = 512\nrun_obj = runtime\n")
    made = smac(runsolver, limits, memory_limit=1000, k=5)
    made._generate_scenario_file(tmp_path)
    assert (tmp_path / "scenario.txt").read_text().splitlines() == [
        f"algo = {tmp_path}/wrapper.sh", f"paramfile = {tmp_path}/params.pcs",
        f"train_inst_fn = {tmp_path}/instances.txt", "memory_limit = 512", "k = 5", "run_obj = runtime"]
    with pytest.raises(TypeError):
        made._generate_scenario_file(str(tmp_path))


def test_smac_instances(runsolver, limits, tmp_path):
    smac(runsolver, limits, input_data=[3, 7], data_kwarg="n")._generate_inst_file(tmp_path)
    assert (tmp_path / "instances.txt").read_text() == "3\n7\n"
    smac(runsolver, limits)._generate_inst_file(tmp_path)
    assert (tmp_path / "instances.txt").read_text() == "filler\n"


def test_smac_params_golden(runsolver, limits, tmp_path):
    @ac
    def second(beta: Real(0.0, 1.0, 0.25)):
        pass

    @ac
    def third(flag: Bool(True)):
        pass

    @ac
    def fourth(mode: Categorical("a", "b", default="b"), r: Real(0, 10, 5)):
        pass

    @ac
    def first(alpha: Int(1, 10, 3)):
        pass

    made = smac(runsolver, limits, first, second, third, fourth, choosing)
    made._generate_params_file(tmp_path)
    text = (tmp_path / "params.pcs").read_text()
    assert text == ("_0_0__alpha integer [1,10] [3]\n"
                    "_1_1__beta real [0.0,1.0] [0.25]\n"
                    "_2_2__flag categorical {'True','False'} ['True']\n"
                    "_3_3__mode categorical {'a','b'} ['b']\n"
                    "_4_3__r real [0,10] [5]\n"
                    "_5_4__c__choice categorical {'0','1'} ['1']\n"
                    "_6_4__c__option0 integer [0,5] [2]\n"
                    "_7_4__c__option1 real [0,1.5] [0.5]\n"
                    "_6_4__c__option0 | _5_4__c__choice == '0'\n"
                    "_7_4__c__option1 | _5_4__c__choice == '1'\n")
    again = tmp_path / "again"
    again.mkdir()
    made._generate_params_file(again)
    assert (again / "params.pcs").read_text() == text
    assert made.generated_dict_params["3:SEP:mode"]["domain"] == ["a", "b"]
    smac(runsolver, limits)._generate_params_file(tmp_path)
    assert (tmp_path / "params.pcs").read_bytes() == b""


class FixedSMAC(Fixed, SMACConfigurator):
    pass


PCS_VALUE = r"[A-Za-z0-9_\-@.:;\\/?!$%&*+<>]+"
PCS_PARAMETER = re.compile(rf"(\w+) (categorical|ordinal) \{{('{PCS_VALUE}'(?:,'{PCS_VALUE}')*)\}} \['({PCS_VALUE})'\]"
                           r"|(\w+) (integer|real) \[([^\s,\]]+),([^\s,\]]+)\] \[([^\s\]]+)\]")
PCS_CONDITION = re.compile(rf"(\w+) \| (\w+) == '({PCS_VALUE})'")


def read_pcs(text):
    """A strict reader of the parameter-file lines the writer produces: every line must match in full."""
    parameters, conditions = {}, []
    for line in text.splitlines():
        if (found := PCS_PARAMETER.fullmatch(line)) and found[1]:
            parameters[found[1]] = (found[2], [v[1:-1] for v in found[3].split(",")], found[4])
        elif found:
            parameters[found[5]] = (found[6], [found[7], found[8]], found[9])
        else:
            child, param, value = PCS_CONDITION.fullmatch(line).groups()
            conditions.append((child, param, value))
    return parameters, conditions


@ac
def readme_space(path, solver: CfgObj(Glucose41), restarts: Int(1, 100, 10)):
    pass


@pytest.mark.parametrize("cfgcalls", [[readme_space], [space, choosing]])
def test_smac_params_read_back(runsolver, limits, tmp_path, cfgcalls):
    made = smac(runsolver, limits, *cfgcalls)
    made._generate_params_file(tmp_path)
    parameters, conditions = read_pcs((tmp_path / "params.pcs").read_text())
    table = made._generate_params_to_config()
    assert list(parameters) == list(table)
    for name, info in table.items():
        kind = "categorical" if info["type"] == "bool" else info["type"]
        assert parameters[name] == (kind, [str(v) for v in info["domain"]], str(info["default"]))
    assert conditions == [tuple(map(str, c)) for c in made._generate_constraints_tree()[1].values()]


def test_smac_bool_domain_and_nested_conditions(runsolver, limits, tmp_path):
    made = FixedSMAC(entry, [], limits, "runtime", runsolver_path=runsolver)
    made.table = {"P": {"type": "bool", "domain": [False, True], "default": False}}
    made.tree = ({}, {"P": Condition("P", "C", "1"), "C": Condition("C", "A", "0")})
    made._generate_params_file(tmp_path)
    assert (tmp_path / "params.pcs").read_text() == ("P categorical {'False','True'} ['False']\n"
                                                     "P | C == '1'\nC | A == '0'\n")


@pytest.mark.parametrize("cls, bad, file_name", [
    (FixedSMAC, "a,b", "params.pcs"), (FixedSMAC, "it's", "params.pcs"), (FixedSMAC, "{x}", "params.pcs"),
    (FixedSMAC, "", "params.pcs"), (FixedSMAC, "two\nlines", "params.pcs"),
    (FixedGGA, "a,b", "conf.xml"), (FixedGGA, "}", "conf.xml"), (FixedGGA, "", "conf.xml"),
    (FixedGGA, "x\u2028y", "conf.xml"),
])
def test_categorical_values_refused(runsolver, limits, tmp_path, cls, bad, file_name):
    extra = (7, None, None) if cls is FixedGGA else ()
    made = cls(entry, [], limits, "runtime", *extra, runsolver_path=runsolver)
    made.table = {"_0_0__m": {"type": "ordinal", "domain": ["ok", bad], "default": "ok"}}
    with pytest.raises(ValueError) as info:
        made._generate_params_file(tmp_path)
    assert str(info.value) == f"Categorical value {bad!r} of parameter _0_0__m cannot be written to {file_name}"
    assert not (tmp_path / file_name).exists()
    made.table = {"_0_0__m": {"type": "categorical", "domain": ["ok"], "default": bad}}
    with pytest.raises(ValueError, match="^Categorical value"):
        made._generate_params_file(tmp_path)


def test_gga_keeps_quote_values(runsolver, limits, tmp_path):
    made = FixedGGA(entry, [], limits, "runtime", 7, None, None, runsolver_path=runsolver)
    made.table = {"m": {"type": "categorical", "domain": ["it's", "b", "it's"], "default": "b"}}
    made._generate_params_file(tmp_path)
    assert 'domain="{it\'s,b}"' in (tmp_path / "conf.xml").read_text()


def test_not_a_tree_leaves_only_instances(runsolver, limits, tmp_path, test_templates, with_templates):
    class NotATree(with_templates(SMACConfigurator, test_templates())):
        def _generate_constraints_to_config(self):
            return [Condition("P", "A", "0"), Condition("P", "B", "1")]

    made = NotATree(entry, [], limits, "runtime", runsolver_path=runsolver)
    with pytest.raises(ValueError, match="^Configurators generally do not support recursive constraints"):
        made.generate_scenario(tmp_path / "s")
    assert os.listdir(tmp_path / "s") == ["instances.txt"]


@pytest.mark.parametrize("make_writer, names", [
    (lambda rs, lim: gga(rs, lim, space, choosing), ["instances.txt", "conf.xml", "settings.txt"]),
    (lambda rs, lim: smac(rs, lim, space, choosing), ["instances.txt", "params.pcs", "scenario.txt"]),
])
def test_generate_scenario_writes_every_file(runsolver, limits, tmp_path, test_templates, with_templates,
                                             make_writer, names):
    writer = make_writer(runsolver, limits)
    writer.__class__ = with_templates(type(writer), test_templates())
    writer.generate_scenario(tmp_path / "s")
    assert sorted(os.listdir(tmp_path / "s")) == sorted(names + ["arguments.pkl", "wrapper.py", "algo.py",
                                                                 "execute.py", "wrapper.sh"])


# -- What the writers refuse, and that a refusal leaves nothing behind -------------------

PCS_VALUE_MARKS = "_-@.:;\\/?!$%&*+<>"


@pytest.mark.parametrize("kind", ["categorical", "ordinal", "bool"])
def test_smac_writes_every_accepted_value_character(runsolver, limits, tmp_path, kind):
    made = FixedSMAC(entry, [], limits, "runtime", runsolver_path=runsolver)
    value = "azAZ09" + PCS_VALUE_MARKS
    made.table = {"_0_0__m": {"type": kind, "domain": [value, "b"], "default": value}}
    made._generate_params_file(tmp_path)
    written = "categorical" if kind == "bool" else kind
    assert (tmp_path / "params.pcs").read_text() == f"_0_0__m {written} {{'{value}','b'}} ['{value}']\n"


@pytest.mark.parametrize("bad", ["#rest", "a|b", "two words", 'say"hi"', "caf\u00e9", "a=b", "(x)", "[x]",
                                 "tab\there", "~", "^", "`", "x\x00y"])
@pytest.mark.parametrize("kind", ["categorical", "ordinal", "bool"])
def test_smac_refuses_values_the_pcs_reader_misreads(runsolver, limits, tmp_path, bad, kind):
    made = FixedSMAC(entry, [], limits, "runtime", runsolver_path=runsolver)
    message = f"Categorical value {bad!r} of parameter _0_0__m cannot be written to params.pcs"
    for info in ({"type": kind, "domain": ["ok", bad], "default": "ok"},
                 {"type": kind, "domain": ["ok"], "default": bad}):
        made.table = {"_0_0__m": info}
        with pytest.raises(ValueError) as raised:
            made._generate_params_file(tmp_path)
        assert str(raised.value) == message
        assert not (tmp_path / "params.pcs").exists()


def test_gga_keeps_values_the_pcs_reader_refuses(runsolver, limits, tmp_path):
    made = FixedGGA(entry, [], limits, "runtime", 7, None, None, runsolver_path=runsolver)
    made.table = {"m": {"type": "categorical", "domain": ["two words", "#x"], "default": "a|b"}}
    made._generate_params_file(tmp_path)
    text = (tmp_path / "conf.xml").read_text()
    assert 'domain="{two words,#x}"' in text and 'value="a|b"' in text


LINE_BREAKS = ["\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029"]


def scenario_writer(kind, runsolver, limits, test_templates, with_templates, **kwargs):
    base = GGAConfigurator if kind == "gga" else SMACConfigurator
    cls = with_templates(base, test_templates())
    if kind == "gga":
        arguments = dict(cost_min=None, cost_max=None)
        arguments.update(kwargs)
        return cls(entry, [space], limits, "runtime", arguments.pop("seed", 7), runsolver_path=runsolver,
                   **arguments)
    return cls(entry, [space], limits, "runtime", runsolver_path=runsolver, **kwargs)


WRITER_OF = {"instances.txt": "_generate_inst_file", "scenario.txt": "_generate_scenario_file",
             "settings.txt": "_generate_scenario_file"}


def assert_line_break_refused(made, tmp_path, value, file_name):
    message = f"Cannot write {value!r} safely into {file_name}"
    with pytest.raises(ValueError) as raised:
        made.generate_scenario(tmp_path / "s")
    assert str(raised.value) == message
    assert not (tmp_path / "s").exists()
    (tmp_path / "direct").mkdir(exist_ok=True)
    with pytest.raises(ValueError) as raised:
        getattr(made, WRITER_OF[file_name])(tmp_path / "direct")
    assert str(raised.value) == message
    assert not (tmp_path / "direct" / file_name).exists()


@pytest.mark.parametrize("kind, kwargs, value, file_name", [
    ("smac", dict(input_data=["/d/a.cnf", "/d/b\n.cnf"], data_kwarg="path"), "/d/b\n.cnf", "instances.txt"),
    ("gga", dict(input_data=["/d/a\r.cnf"], data_kwarg="path"), "/d/a\r.cnf", "instances.txt"),
    ("gga", dict(seed="7\n8"), "7\n8", "instances.txt"),
    ("smac", dict(x="x\nalgo = /tmp/evil.sh"), "x\nalgo = /tmp/evil.sh", "scenario.txt"),
    ("gga", dict(x="x\nalgo = /tmp/evil.sh"), "x\nalgo = /tmp/evil.sh", "settings.txt"),
    ("smac", {"k\nalgo": 1}, "k\nalgo", "scenario.txt"),
    ("gga", {"k\u2029wrapper_exe": "sh"}, "k\u2029wrapper_exe", "settings.txt"),
    ("gga", dict(cost_min="1\x852"), "1\x852", "settings.txt"),
    ("gga", dict(eval_time_limit=pathlib.PurePosixPath("5\n6")), pathlib.PurePosixPath("5\n6"), "settings.txt"),
])
def test_line_breaks_refused_in_scenario_files(runsolver, limits, tmp_path, test_templates, with_templates, kind,
                                               kwargs, value, file_name):
    made = scenario_writer(kind, runsolver, limits, test_templates, with_templates, **kwargs)
    assert_line_break_refused(made, tmp_path, value, file_name)


@pytest.mark.parametrize("kind, file_name", [("smac", "scenario.txt"), ("gga", "settings.txt")])
@pytest.mark.parametrize("brk", LINE_BREAKS)
def test_every_line_break_refused(runsolver, limits, tmp_path, test_templates, with_templates, kind, file_name,
                                  brk):
    made = scenario_writer(kind, runsolver, limits, test_templates, with_templates)
    made.scenario_kwargs["note"] = f"x{brk}y"
    assert_line_break_refused(made, tmp_path, f"x{brk}y", file_name)
    made.scenario_kwargs["note"] = f"tail{brk}"
    assert_line_break_refused(made, tmp_path, f"tail{brk}", file_name)


def test_smac_directory_with_line_break_refused(runsolver, limits, tmp_path, test_templates, with_templates):
    made = scenario_writer("smac", runsolver, limits, test_templates, with_templates)
    target = tmp_path / "s\nalgo = evil"
    with pytest.raises(ValueError) as raised:
        made.generate_scenario(target)
    assert str(raised.value) == f"Cannot write {target / 'wrapper.sh'!r} safely into scenario.txt"
    assert not target.exists()


class Sneaky(str):
    """A text whose own methods hide a line break."""

    def splitlines(self, *args):
        return [self]

    def __add__(self, other):
        return Sneaky(str(self) + other)

    def __str__(self):
        return "plain"


@pytest.mark.parametrize("kind, file_name", [("smac", "scenario.txt"), ("gga", "settings.txt")])
def test_text_subclass_checked_by_its_characters(runsolver, limits, tmp_path, test_templates, with_templates, kind,
                                                 file_name):
    made = scenario_writer(kind, runsolver, limits, test_templates, with_templates, note=Sneaky("a\nb"))
    assert_line_break_refused(made, tmp_path, "a\nb", file_name)


@pytest.mark.parametrize("kind, table, name", [
    ("smac", {"_0_0__m": {"type": "categorical", "domain": ["fast mode"], "default": "fast mode"}}, "params.pcs"),
    ("smac", {"_0_0__m": {"type": "ordinal", "domain": ["a,b"], "default": "a,b"}}, "params.pcs"),
    ("gga", {"_0_0__m": {"type": "categorical", "domain": ["a,b"], "default": "a,b"}}, "conf.xml"),
])
def test_categorical_refusal_creates_nothing(runsolver, limits, tmp_path, test_templates, with_templates, kind,
                                             table, name):
    cls = with_templates(FixedGGA if kind == "gga" else FixedSMAC, test_templates())
    extra = (7, None, None) if kind == "gga" else ()
    made = cls(entry, [], limits, "runtime", *extra, runsolver_path=runsolver)
    made.table = table
    with pytest.raises(ValueError, match=f"^Categorical value .* cannot be written to {name}$"):
        made.generate_scenario(tmp_path / "s")
    assert not (tmp_path / "s").exists()


def test_smac_refuses_declared_space_before_the_directory(runsolver, limits, tmp_path, test_templates,
                                                          with_templates):
    @ac
    def spaced(mode: Categorical("fast mode", "safe", default="safe")):
        pass

    cls = with_templates(SMACConfigurator, test_templates())
    made = cls(entry, [spaced], limits, "runtime", runsolver_path=runsolver)
    with pytest.raises(ValueError) as raised:
        made.generate_scenario(tmp_path / "s")
    assert str(raised.value) == ("Categorical value 'fast mode' of parameter _0_0__mode cannot be written to "
                                 "params.pcs")
    assert not (tmp_path / "s").exists()
