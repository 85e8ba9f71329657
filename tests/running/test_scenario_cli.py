import json
import os
import sys
from pathlib import Path

import pytest

from quarvex.running import SolverRunner, runner as runner_module


@pytest.fixture
def scenario(exp):
    exp.runner().generate_scenario(log=False)
    return exp.scenario


@pytest.fixture
def calls(monkeypatch):
    calls = []
    for name in ("_launch_tasks", "_clean_output", "list_tasks"):
        monkeypatch.setattr(SolverRunner, name,
                            lambda self, *args, _name=name, **kwargs: calls.append((_name, args, kwargs)))
    return calls


def main(monkeypatch, *args):
    monkeypatch.setattr(sys, "argv", ["quarvex-scenario", *map(str, args)])
    return runner_module._scenario_entrypoint()


NONE = {"tasks": None, "seeds": None, "solvers": None}


@pytest.mark.parametrize("args, expected", [
    (["launch"], ("_launch_tasks", False, NONE)),
    (["launch", "--overwrite", "--task", "0,2", "--seed", " 1 ,-2", "--solver", "a, b"],
     ("_launch_tasks", True, {"tasks": [0, 2], "seeds": [1, -2], "solvers": ["a", " b"]})),
    (["launch", "--task", "1", "--task", "2", "--solver", ""],
     ("_launch_tasks", False, {**NONE, "tasks": [2], "solvers": [""]})),
    (["clean", "--overwrite"], ("_clean_output", None, NONE)),
    (["clean", "--seed", "3"], ("_clean_output", None, {**NONE, "seeds": [3]})),
    (["list", "--overwrite", "--task", "1"], ("list_tasks", None, {})),
])
def test_actions(exp, scenario, calls, monkeypatch, args, expected):
    (exp.root / "link").symlink_to(scenario)
    assert main(monkeypatch, "link", *args) is None
    name, overwrite, kwargs = expected
    assert calls[0][0] == name and calls[0][2] == kwargs
    if overwrite is not None:
        assert calls[0][1] == (scenario / "settings.json", overwrite)
    assert os.getcwd() == str(exp.root)  # the working folder of the settings


@pytest.mark.parametrize("args, message", [
    (["launch", "--task", ""], "argument --task: invalid GenericList value: ''"),
    (["launch", "--task", "1,,2"], "argument --task: invalid GenericList value: '1,,2'"),
    (["launch", "--seed", "1,"], "argument --seed: invalid GenericList value: '1,'"),
    (["launch", "--seed", "x"], "argument --seed: invalid GenericList value: 'x'"),
    (["run"], "argument action: invalid choice: 'run' (choose from 'launch', 'clean', 'list')"),
    ([], "the following arguments are required: action"),
    (["list", "--task"], "argument --task: expected one argument"),
    (["list", "--what"], "unrecognized arguments: --what"),
])
def test_parse_errors(exp, scenario, monkeypatch, capsys, args, message):
    os.unlink(scenario / "settings.json")  # nothing may be read
    with pytest.raises(SystemExit) as raised:
        main(monkeypatch, scenario, *args)
    assert raised.value.code == 2
    out, err = capsys.readouterr()
    assert err == f"error: {message}\n"
    assert out.startswith("usage: quarvex-scenario") and "Solver executer wrapper" in out
    assert "Solvers to use (defaults to all solvers)" in out
    assert os.getcwd() == str(exp.root)


def test_not_a_folder_is_no_parse_error(exp, monkeypatch, capsys):
    for path in ("a.cnf", "nowhere"):
        with pytest.raises(NotADirectoryError) as raised:
            main(monkeypatch, path, "list")
        assert raised.value.args == (path,)
    assert capsys.readouterr() == ("", "")


def test_missing_settings(exp, scenario, monkeypatch):
    os.unlink(scenario / "settings.json")
    with pytest.raises(RuntimeError) as raised:
        main(monkeypatch, scenario, "list")
    assert str(raised.value) == "Settings file not found in the scenario"
    assert isinstance(raised.value.__context__, FileNotFoundError)
    assert os.getcwd() == str(scenario)


def test_relative_working_folder_and_list(exp, scenario, monkeypatch, capsys):
    (scenario / "work").mkdir()
    settings = json.loads((scenario / "settings.json").read_text())
    settings["working_dir"] = "work"
    (scenario / "settings.json").write_text(json.dumps(settings))
    main(monkeypatch, scenario, "list")
    assert os.getcwd() == str(scenario / "work")
    assert capsys.readouterr().out.splitlines()[0] == f"<Id: 0 task: {exp.tasks[0]} >"
