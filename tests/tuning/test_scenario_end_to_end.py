"""Generated scenarios run for real: the scripts, a fake configurator, and the generic launchers.

The fake configurator below is ours: it calls wrapper.sh with the calling
convention the templates state (instance, seed, then -<name> <value> pairs)
and reads the last "Result:" line. It is not GGA's or SMAC's own behaviour.
"""
import importlib.util
import json
import os
import py_compile
import stat
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import pytest

from quarvex.blackbox import ExecutionConstraints
from quarvex.tuning.basis import Bool, Int, ac
from quarvex.tuning.gga import GGAConfigurator
from quarvex.tuning.generic import save_configs_generic
from quarvex.tuning.smac import SMACConfigurator

BUILD_PYTHON = os.path.join(os.environ.get("QUARVEX_BUILD", os.path.join(os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))), "build")), "python")

USER_SCRIPT = textwrap.dedent('''
    import json
    import sys
    from pathlib import Path

    from quarvex.blackbox import ExecutionConstraints
    from quarvex.tuning.basis import Bool, Categorical, Choice, Dict, Int, Real, ac
    from quarvex.tuning.gga import GGAConfigurator
    from quarvex.tuning.smac import SMACConfigurator

    HERE = Path(__file__).resolve().parent


    class Label(str):
        """An instance type of the user's own."""


    @ac
    def solve(alpha: Int(1, 10, 3), beta: Real(0, 1, 0.25), flag: Bool(True),
              mode: Choice(Categorical("a", "b", default="a"), Dict({"depth": Int(0, 5, 2), "k": "const"}),
                           default=Categorical("a", "b", default="a"))):
        return {"alpha": alpha, "beta": beta, "flag": flag, "mode": mode}


    def entry(instance, seed):
        if instance == 0:
            raise RuntimeError("instance 0 breaks the solver")
        values = solve()
        typed = {key: [type(value).__name__, value] for key, value in values.items()}
        with open(HERE / "record.jsonl", "a") as record:
            record.write(json.dumps({"instance": [type(instance).__name__, instance],
                                     "seed": [type(seed).__name__, seed], "values": typed}) + "\\n")
        if instance != 9:
            print("progress 1.0")
            print("quality=%s" % (values["alpha"] * 10))


    if __name__ == "__main__":
        with open(HERE / "generated.txt", "a") as marker:
            marker.write("generated\\n")
        kind, out_dir, objective, cost = sys.argv[1:5]
        limits = ExecutionConstraints(512, 60)
        regex = r"quality=(\\d+)" if objective == "quality" else None
        instances = [Label("x"), Label("y")] if cost == "label" else [3, 0, 9]
        if kind == "gga":
            writer = GGAConfigurator(entry, [solve], limits, objective, 7, None, None if cost == "None" else int(cost),
                                     data_kwarg="instance", seed_kwarg="seed", input_data=instances,
                                     runsolver_path=sys.argv[5], quality_regex=regex)
        else:
            writer = SMACConfigurator(entry, [solve], limits, objective, data_kwarg="instance", seed_kwarg="seed",
                                      input_data=instances, runsolver_path=sys.argv[5], quality_regex=regex)
        writer.generate_scenario(out_dir)
''')


def environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = BUILD_PYTHON
    env["PATH"] = "/usr/bin:/bin:" + env.get("PATH", "")
    return env


@pytest.fixture
def user_script(tmp_path):
    script = tmp_path / "user" / "tune_me.py"
    script.parent.mkdir()
    script.write_text(USER_SCRIPT)
    return script


def generate(user_script, runsolver, kind, objective, cost="None"):
    out = user_script.parent / f"{kind}-{objective}-{cost}"
    subprocess.run([sys.executable, str(user_script), kind, str(out), objective, cost, str(runsolver)],
                   check=True, env=environment(), cwd=user_script.parent)
    return out


def fake_configurator(scenario, instance, seed, pairs):
    """Runs one evaluation the way our templates' calling convention states."""
    arguments = [str(instance), str(seed)]
    for name, value in pairs.items():
        arguments += [f"-{name}", value]
    done = subprocess.run(["bash", str(scenario / "wrapper.sh"), *arguments], capture_output=True, text=True,
                          env=environment(), timeout=120)
    assert done.returncode == 0, done.stderr
    last = done.stdout.strip().splitlines()[-1]
    assert last.startswith("Result: "), done.stdout
    status, runtime, quality = last[len("Result: "):].split(", ")
    return status, float(runtime), float(quality)


def records(user_script):
    path = user_script.parent / "record.jsonl"
    lines = path.read_text().splitlines() if path.exists() else []
    path.unlink(missing_ok=True)
    return [json.loads(line) for line in lines]


def gga_defaults(scenario):
    genome = ET.parse(scenario / "conf.xml").getroot().find("seedgenome")
    return {p.get("name"): p.get("value") for p in genome if p.get("name") != "root"}


def test_gga_scenario_runs_default_and_chosen_configuration(user_script, runsolver):
    scenario = generate(user_script, runsolver, "gga", "quality", "100")
    defaults = gga_defaults(scenario)
    assert list(defaults) == ["_0_0__alpha", "_1_0__beta", "_2_0__flag", "_3_0__mode__choice",
                              "_4_0__mode__option0", "_5_0__mode__option1__depth"]
    status, runtime, quality = fake_configurator(scenario, 3, 11, defaults)
    assert (status, quality) == ("SUCCESS", 30.0) and runtime > 0
    [seen] = records(user_script)
    assert seen == {"instance": ["int", 3], "seed": ["int", 11],
                    "values": {"alpha": ["int", 3], "beta": ["float", 0.25], "flag": ["bool", True],
                               "mode": ["str", "a"]}}
    chosen = dict(defaults, _0_0__alpha="7", _1_0__beta="0.5", _2_0__flag="'False'", _3_0__mode__choice="1",
                  _5_0__mode__option1__depth="4.0")
    assert fake_configurator(scenario, 3, 12, chosen)[::2] == ("SUCCESS", 70.0)
    [seen] = records(user_script)
    assert seen["values"] == {"alpha": ["int", 7], "beta": ["float", 0.5], "flag": ["bool", False],
                              "mode": ["dict", {"depth": 4, "k": "const"}]}
    assert fake_configurator(scenario, 0, 1, defaults)[::2] == ("CRASHED", 100.0)
    assert fake_configurator(scenario, 9, 1, defaults)[::2] == ("SUCCESS", 100.0)
    assert (user_script.parent / "generated.txt").read_text() == "generated\n"


def test_smac_scenario_runtime_and_refused_values(user_script, runsolver):
    scenario = generate(user_script, runsolver, "smac", "runtime")
    status, runtime, quality = fake_configurator(scenario, 3, 5, {"_2_0__flag": "True"})
    assert status == "SUCCESS" and quality == runtime > 0
    assert records(user_script)[0]["values"]["flag"] == ["bool", True]
    for bad in ({"_0_0__alpha": "2.5"}, {"_2_0__flag": "yes"}):
        assert fake_configurator(scenario, 3, 5, bad)[0] == "CRASHED"
    assert records(user_script) == []
    quality_scenario = generate(user_script, runsolver, "smac", "quality")
    assert fake_configurator(quality_scenario, 9, 1, {})[0] == "CRASHED"
    assert len(records(user_script)) == 1
    labelled = generate(user_script, runsolver, "smac", "runtime", "label")
    assert (labelled / "instances.txt").read_text() == "x\ny\n"
    assert fake_configurator(labelled, "y", 2, {})[0] == "SUCCESS"
    assert records(user_script)[0]["instance"] == ["Label", "y"]


@pytest.mark.parametrize("kind, objective, cost", [
    ("gga", "runtime", "None"), ("gga", "quality", "None"), ("gga", "quality", "100"),
    ("smac", "runtime", "None"), ("smac", "quality", "None"),
])
def test_generated_scripts_compile(tmp_path, runsolver, test_templates, kind, objective, cost):
    limits = ExecutionConstraints(512, 60, 30)
    regex = r"q=(\d+)" if objective == "quality" else None
    if kind == "gga":
        writer = GGAConfigurator(entry_point, [tuned], limits, objective, 1, None, None if cost == "None" else 100,
                                 runsolver_path=runsolver, quality_regex=regex)
    else:
        writer = SMACConfigurator(entry_point, [tuned], limits, objective, runsolver_path=runsolver,
                                  quality_regex=regex)
    writer.generate_scenario(tmp_path / "s")
    for name in ("wrapper.py", "algo.py", "execute.py"):
        py_compile.compile(str(tmp_path / "s" / name), doraise=True, cfile=str(tmp_path / (name + "c")))
    subprocess.run(["bash", "-n", str(tmp_path / "s" / "wrapper.sh")], check=True)
    wrapper = (tmp_path / "s" / "wrapper.py").read_text()
    assert ("__@COST#@MAX#__" in wrapper) == (cost == "None")
    assert ("__@MATCH#@REGEX#__" in wrapper) == (regex is None)


@pytest.mark.parametrize("output, quality", [
    ("q=7\nq=8.5\n", 8.5), ("q=many\n", None), ("none\n", None), ("q=1\nq=x\n", None), ("", None),
])
def test_wrapper_reads_the_last_match_as_a_number(tmp_path, runsolver, output, quality):
    writer = GGAConfigurator(entry_point, [tuned], ExecutionConstraints(512, 60), "quality", 1, None, 100,
                             runsolver_path=runsolver, quality_regex=r"q=(\S+)|none")
    writer.generate_scenario(tmp_path / "s")
    spec = importlib.util.spec_from_file_location("generated_wrapper", tmp_path / "s" / "wrapper.py")
    wrapper = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(wrapper)
    assert wrapper.quality_of(output) == quality


@ac
def tuned(x: Int(0, 9, 1), b: Bool(False)):
    return x, b


def entry_point():
    return tuned()


# -- generic configuration files and launchers ------------------------------------------

def test_save_configs_generic_launchers_run(user_script, runsolver, tmp_path):
    scenario = generate(user_script, runsolver, "gga", "quality", "100")
    out = tmp_path / "found"
    configs = {"x": {"_0_0__alpha": 9, "_3_0__mode__choice": "1", "_5_0__mode__option1__depth": "3"},
               "y": {"0:SEP:alpha": "2", "0:SEP:flag": "False"}, "z": {}}
    assert save_configs_generic(configs, out, str(scenario), "best") is None
    assert sorted(os.listdir(out)) == ["best0.json", "best0.sh", "best1.json", "best1.sh", "best2.json", "best2.sh"]
    assert (out / "best0.json").read_text() == json.dumps(configs["x"], indent=4)
    execute = (scenario / "execute.py").resolve()
    assert (out / "best1.sh").read_text() == (
        f'#!/bin/bash\npython3 {execute} --instance="$1" --seed="$2" --cfg_json={(out / "best1.json").resolve()}\n')
    assert stat.S_IMODE((out / "best1.sh").stat().st_mode) & 0o100
    for launcher in ("best0.sh", "best1.sh"):
        subprocess.run(["bash", str(out / launcher), "3", "21"], check=True, env=environment(), capture_output=True)
    first, second = records(user_script)
    assert first["instance"] == ["int", 3] and first["seed"] == ["int", 21]
    assert first["values"]["alpha"] == ["int", 9] and first["values"]["mode"] == ["dict", {"depth": 3, "k": "const"}]
    assert second["values"]["alpha"] == ["int", 2] and second["values"]["flag"] == ["bool", False]


def test_save_configs_generic_single_and_errors(tmp_path):
    scenario = tmp_path / "scen"
    scenario.mkdir()
    execute = scenario / "execute.py"
    execute.write_text("")
    with pytest.raises(AssertionError, match="^scenario path must exist and must point to a valid configuration "
                                             "scenario$"):
        save_configs_generic({}, tmp_path / "o", scenario, "n")
    execute.chmod(0o755)
    with pytest.raises(AssertionError, match="^scenario path must exist"):
        save_configs_generic({}, tmp_path / "o", tmp_path / "missing", "n")
    with pytest.raises(AssertionError) as info:
        save_configs_generic({}, scenario, scenario, "n")
    assert info.value.args == ()
    with pytest.raises(ValueError, match=r"^Configuration name must not contain '/': '\.\./n'$"):
        save_configs_generic({}, tmp_path / "o", scenario, "../n")
    assert not (tmp_path / "o").exists()
    save_configs_generic({"only": {"a": float("nan"), "é": 1}}, tmp_path / "o", scenario, 5)
    assert sorted(os.listdir(tmp_path / "o")) == ["5.json", "5.sh"]
    assert (tmp_path / "o" / "5.json").read_text() == '{\n    "a": NaN,\n    "\\u00e9": 1\n}'
    # A name only the file system's escapes can hold: the JSON file is written, the launcher's text
    # cannot be, and the host says so.
    with pytest.raises(UnicodeEncodeError):
        save_configs_generic({"c": {"a": 1}}, tmp_path / "esc", scenario, "a\udc80b")
    assert sorted(os.listdir(tmp_path / "esc")) == ["a\udc80b.json", "a\udc80b.sh"]
    save_configs_generic({}, tmp_path / "empty", scenario, "n")
    assert os.listdir(tmp_path / "empty") == []
    odd = tmp_path / "with space"
    odd.mkdir()
    (odd / "execute.py").write_text("")
    (odd / "execute.py").chmod(0o755)
    save_configs_generic({"a": {}}, tmp_path / "q", odd, "n")
    assert f"python3 '{(odd / 'execute.py').resolve()}' " in (tmp_path / "q" / "n.sh").read_text()
