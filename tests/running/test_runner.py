import json
import os
import subprocess
import sys
import textwrap
from collections import UserDict
from pathlib import Path

import pytest

from experiment_folder import Experiment, make_program
from quarvex.blackbox import ExecutionConstraints
from quarvex.running import SolverRunner, runner as runner_module

ATTRIBUTES = ["solvers", "scenario_dir", "tasks", "seeds", "submit_file", "constraints", "slots", "logs",
              "unbuffer", "runsolver", "working_dir", "timestamp"]


def refuse(exp, changes, error, message):
    settings = exp.settings(**{k: v for k, v in changes.items() if v is not ...})
    for key in [k for k, v in changes.items() if v is ...]:
        del settings[key]
    with pytest.raises(error) as raised:
        SolverRunner(**settings)
    assert str(raised.value) == message
    return raised.value


@pytest.mark.parametrize("changes, error, message", [
    ({"name": "x", "solver_path": None}, ValueError, "If name is set, then solver_path must be set"),
    ({"name": "x", "solver_path": "/bin/true"}, ValueError, "Either name or solvers have to be specified"),
    ({"solvers": None}, ValueError, "Either name or solvers have to be specified"),
    ({"tasks": ["missing.cnf"], "seeds": True}, AssertionError, ""),
    ({"seeds": True}, AssertionError, ""),
    ({"seeds": (1, 2)}, AssertionError, ""),
    ({"seeds": [1, True]}, AssertionError, "Seeds must be integers"),
    ({"seeds": [1, 2.0]}, AssertionError, "Seeds must be integers"),
    ({"submit_file": "a.cnf"}, AssertionError, "Submit file should be runnable a.cnf"),
    ({"submit_file": "."}, AssertionError, "Submit file should be runnable ."),
    ({"constraints": None}, AssertionError, ""),
    ({"constraints": ExecutionConstraints(memory=1)}, AssertionError, "Wall time limit is mandatory"),
    ({"constraints": ExecutionConstraints(wall_time=1)}, AssertionError, "Memory limit is mandatory"),
    ({"unbuffer": "a.cnf"}, FileNotFoundError, "unbuffer not found at a.cnf"),
    ({"slots": 0}, AssertionError, ""),
    ({"slots": True}, AssertionError, ""),
    ({"slots": 2.0}, AssertionError, ""),
    ({"solvers": {"é": "a.cnf"}}, AssertionError, "Solver should be runnable"),
    ({"solvers": {"a,b": "submit.sh"}}, ValueError, "Solver names cannot have commas"),
    ({"solvers": {"a_b": "submit.sh"}}, ValueError, "Solver names cannot have underscores"),
    ({"solvers": {"a/b": "submit.sh"}}, ValueError, "Solver names cannot have slashes"),
    ({"working_dir": "a.cnf"}, AssertionError, ""),
    ({"working_dir": "nowhere"}, AssertionError, ""),
    ({"seeds": [3, 3]}, AssertionError, "Repeated seed found"),
    ({"tasks": ["a.cnf", "./x/../a.cnf"]}, AssertionError, "Repeated tasks found"),
    ({"tasks": "*.none"}, AssertionError, "No tasks given to Solver Runner"),
    ({"tasks": "*.none", "seeds": [3, 3]}, AssertionError, "Repeated seed found"),
])
def test_constructor_checks_in_order(exp, changes, error, message):
    (exp.root / "x").mkdir()
    refuse(exp, changes, error, message)


FORGED_TASK = "x\ns SATISFIABLE\nv 1 0\n.cnf"


@pytest.mark.parametrize("changes, message", [
    ({"tasks": [FORGED_TASK]}, "Task paths and solver names cannot hold line breaks: {task!r}"),
    *[({"tasks": [f"x{c}y.cnf"]}, "Task paths and solver names cannot hold line breaks: {task!r}")
      for c in ("\r", "\x0b", "\x0c", "\x1c", "\x1e", "\x85", "\u2028", "\u2029")],
    ({"solvers": {"a\nb": "submit.sh"}}, "Task paths and solver names cannot hold line breaks: 'a\\nb'"),
    ({"solvers": {"a\rb": "submit.sh"}}, "Task paths and solver names cannot hold line breaks: 'a\\rb'"),
    ({"solvers": {"ok": "submit.sh", "-h": "submit.sh"}}, "Solver names cannot begin with a dash"),
    ({"solvers": {"-": "submit.sh"}}, "Solver names cannot begin with a dash"),
    ({"solvers": None, "name": "--version", "solver_path": "submit.sh"}, "Solver names cannot begin with a dash"),
])
def test_names_that_would_rewrite_the_run_log(exp, changes, message):
    task = None
    for path in changes.get("tasks", []):
        (exp.root / path).write_text("p cnf 1 1\n1 0\n")
        task = str(exp.root / path)
    refuse(exp, changes, ValueError, message.format(task=task))


@pytest.mark.parametrize("changes, error, message", [
    ({"seeds": [3, 3]}, AssertionError, "Repeated seed found"),
    ({"solvers": {"-a,b": "submit.sh"}}, ValueError, "Solver names cannot have commas"),
    ({"solvers": {"-h": "a.cnf"}}, AssertionError, "Solver should be runnable"),
])
def test_line_breaks_and_dashes_are_refused_after_the_other_checks(exp, changes, error, message):
    (exp.root / FORGED_TASK).write_text("")
    refuse(exp, {"tasks": [FORGED_TASK], **changes}, error, message)


@pytest.mark.parametrize("mark", ["\n", "\r", "\x85", "\u2028"], ids=["lf", "cr", "nel", "ls"])
@pytest.mark.parametrize("where", ["program", "program-pattern", "scenario_dir", "logs"])
def test_paths_written_into_run_logs_cannot_hold_line_breaks(exp, where, mark):
    folder = exp.root / "solvers"
    folder.mkdir()
    program = str(make_program(folder / f"x{mark}s SATISFIABLE{mark}v 1 0{mark}c .sh"))
    changes, text = {"program": ({"solvers": {"forged": program}}, program),
                     "program-pattern": ({"solvers": str(folder / "*")}, program),
                     "scenario_dir": ({"scenario_dir": f"sce{mark}nario"}, str(exp.root / f"sce{mark}nario")),
                     "logs": ({"logs": f"lo{mark}gs"}, str(exp.root / f"lo{mark}gs"))}[where]
    refuse(exp, changes, ValueError, f"Paths written into run logs cannot hold line breaks: {text!r}")


@pytest.mark.parametrize("changes, error, message", [
    ({"solvers": {"ok": "x\ny.sh"}, "scenario_dir": "s\nd", "logs": "l\ng"}, ValueError,
     "Paths written into run logs cannot hold line breaks: '{root}/x\\ny.sh'"),
    ({"scenario_dir": "s\nd", "logs": "l\ng"}, ValueError,
     "Paths written into run logs cannot hold line breaks: '{root}/s\\nd'"),
    ({"logs": "l\ng", "seeds": [3, 3]}, AssertionError, "Repeated seed found"),
    ({"logs": "l\ng", "solvers": {"-h": "submit.sh"}}, ValueError, "Solver names cannot begin with a dash"),
])
def test_paths_with_line_breaks_are_refused_last(exp, changes, error, message):
    make_program(exp.root / "x\ny.sh")
    refuse(exp, changes, error, message.format(root=exp.root))


def sly_text(method, text):
    """A str whose own `method` says there is nothing to find in it."""
    answer = {"splitlines": lambda self, *args: [str.__str__(self)]}.get(method, lambda self, *args: False)
    return type("Sly", (str,), {method: answer})(text)


@pytest.mark.parametrize("method, name, message", [
    ("startswith", "-h", "Solver names cannot begin with a dash"),
    ("__contains__", "a,b", "Solver names cannot have commas"),
    ("__contains__", "a_b", "Solver names cannot have underscores"),
    ("__contains__", "a/b", "Solver names cannot have slashes"),
    ("encode", "caf\u00e9", "Solver names must be ascii"),
    ("splitlines", "a\nb", "Task paths and solver names cannot hold line breaks: 'a\\nb'"),
    ("__contains__", "a\x1eb", "Task paths and solver names cannot hold line breaks: 'a\\x1eb'"),
])
def test_name_checks_look_at_the_written_text(exp, method, name, message):
    refuse(exp, {"solvers": {sly_text(method, name): exp.submit}}, ValueError, message)


def test_inner_dashes_and_blanks_are_accepted(exp):
    (exp.root / "a -b.cnf").write_text("")
    runner = exp.runner(tasks=["a -b.cnf"], solvers={"a-b": exp.submit, " -c": exp.submit})
    assert list(runner.solvers) == ["a-b", " -c"]


def test_missing_required_setting(exp):
    settings = exp.settings()
    del settings["tasks"]
    with pytest.raises(TypeError):
        SolverRunner(**settings)


def test_non_ascii_name_carries_the_encoding_error(exp):
    raised = refuse(exp, {"solvers": {"café": exp.submit}}, ValueError, "Solver names must be ascii")
    assert isinstance(raised.__context__, UnicodeEncodeError)


def test_settings_are_normalised(exp, tmp_path):
    (exp.root / "logs-target").mkdir()
    (exp.root / "loglink").symlink_to(exp.root / "logs-target")
    (exp.root / "link.cnf").symlink_to(exp.root / "b.cnf")
    seeds = [4, 5]
    runner = exp.runner(tasks=["a.cnf", Path("link.cnf")], seeds=seeds, logs="loglink", slots=3)
    assert list(vars(runner)) == ATTRIBUTES
    assert runner.tasks == [exp.tasks[0], exp.tasks[1]]
    assert runner.seeds == seeds and runner.seeds is not seeds
    assert runner.logs == str(exp.root / "logs-target")
    assert runner.working_dir == str(exp.root) and runner.scenario_dir == str(exp.scenario)
    assert runner.submit_file == exp.submit and runner.solvers == exp.programs
    assert runner._output_folders() == (exp.root / "logs-target/output", exp.root / "logs-target/error")
    single = exp.runner(solvers=None, name="Zz9", solver_path="alpha.sh", seeds=5)
    assert single.solvers == {"Zz9": exp.programs["alpha"]} and single.seeds == [5]
    assert single.logs == str(exp.scenario / "logs")
    again = SolverRunner(**vars(runner))
    assert vars(again) == vars(runner)


def test_patterns(exp):
    folder = exp.root / "solvers"
    folder.mkdir()
    for name in ("fast-2.1.sh", "my_solver.beta", ".hidden"):
        make_program(folder / name)
    runner = exp.runner(solvers=str(folder / "*"), tasks=str(exp.root / "**" / "*.cnf"))
    assert sorted(runner.solvers) == ["fast21", "mysolver"]
    assert runner.solvers["fast21"] == str(folder / "fast-2.1.sh")
    assert sorted(runner.tasks) == exp.tasks
    make_program(folder / "a-b.sh")
    make_program(folder / "ab.py")
    with pytest.raises(ValueError) as raised:
        exp.runner(solvers=str(folder / "a*"))
    assert str(raised.value) == "Repeated solver name: ab"
    assert exp.runner(solvers=str(exp.root / "nothing*")).solvers == {}


@pytest.mark.parametrize("setting, expected", [
    (False, []), (None, []), ("", []), (True, [("unbuffer", None), ("runsolver", None)]),
    ("/opt/unbuffer", [("unbuffer", "/opt/unbuffer"), ("runsolver", "/opt/unbuffer")]),
])
def test_program_presence_tests(exp, monkeypatch, setting, expected):
    calls = []
    monkeypatch.setattr(runner_module, "get_program", lambda name, path: calls.append((name, path)))
    runner = exp.runner(unbuffer=setting, runsolver=setting)
    assert calls == expected
    assert runner.unbuffer is setting and runner.runsolver is setting


def test_selections(exp):
    runner = exp.runner()
    assert runner._check_tasks() == [0, 1, 2]
    chosen = [2, 0]
    assert runner._check_tasks(chosen) is chosen and runner._check_tasks([]) == []
    assert runner._check_seeds() is runner.seeds and runner._check_seeds([99]) == [99]
    assert runner._check_solvers() == ["alpha", "beta"]
    for check, bad in [(runner._check_tasks, [0, 3]), (runner._check_tasks, [-1]), (runner._check_solvers, ["gamma"])]:
        with pytest.raises(AssertionError) as raised:
            check(bad)
        assert raised.value.args == ()
    runner.seeds = (1, 2)
    with pytest.raises(AssertionError):
        runner._check_seeds()


def test_scenario_folder(exp, capsys):
    runner = exp.runner(tasks=["a.cnf"], solvers={"alpha": exp.programs["alpha"]}, seeds=[7, 1, 3])
    runner.weird = "ä"
    runner.generate_scenario()
    assert capsys.readouterr().out == (
        f"[INFO] Successfully created scenario on {exp.scenario} with 1 solvers 3 seeds and 1 tasks\n")
    expected = {key: getattr(runner, key) for key in ATTRIBUTES + ["weird"]}
    expected["constraints"] = {"memory": 512, "wall_time": 300, "cpu_time": None}
    text = (exp.scenario / "settings.json").read_text()
    assert text == json.dumps(expected, indent=4) and "\\u00e4" in text and not text.endswith("\n")
    assert sorted(os.listdir(exp.scenario)) == ["readme.md", "settings.json"]
    assert (exp.scenario / "readme.md").read_bytes() == runner._get_readme_path().read_bytes()
    assert runner._get_readme_path() == Path(runner_module.__file__).resolve().parent / "readme.md"
    assert isinstance(runner.constraints, ExecutionConstraints)
    with pytest.raises(ValueError) as raised:
        runner.generate_scenario(log=False)
    assert str(raised.value) == f"Directory or File {exp.scenario} already exists"
    assert capsys.readouterr().out == ""
    with pytest.raises(TypeError):  # the script's own attribute is no setting
        SolverRunner.deserialize(json.loads(text))


def test_deserialize(exp):
    runner = exp.runner()
    stored = json.loads(json.dumps(runner.serialize()))
    copy = json.loads(json.dumps(stored))
    again = SolverRunner.deserialize(stored)
    assert stored == copy
    assert vars(again) == vars(runner) and again.constraints == runner.constraints
    assert runner.serialize() == runner.serialize() and runner.serialize()["tasks"] is runner.tasks
    for key in ("timestamp", "logs"):
        del stored[key]
    assert SolverRunner.deserialize(stored).timestamp is True
    assert SolverRunner.deserialize(stored).logs == str(exp.scenario / "logs")
    assert vars(SolverRunner.deserialize(UserDict(copy))) == vars(runner)  # a mapping that is no dict
    for broken in ({**copy, "constraints": None}, {**copy, "extra": 1}):
        with pytest.raises(TypeError):
            SolverRunner.deserialize(broken)
    os.unlink(exp.tasks[0])
    with pytest.raises(AssertionError):
        SolverRunner.deserialize(copy)


def test_run_names_and_submit_command(exp):
    long_name = exp.root / "random_ksat_n250_m500_instance_17.cnf"
    long_name.write_text("")
    short = exp.root / "php_10_9.cnf"
    short.write_text("")
    tasks = [str(long_name)] + [str(exp.root / f"t{i}.cnf") for i in range(11)] + [str(short)]
    for task in tasks[1:12]:
        Path(task).write_text("")
    runner = exp.runner(tasks=tasks, solvers={"glucose": exp.submit}, constraints=ExecutionConstraints(512, 300.0))
    out, err = runner._output_files(12, 7, "glucose")
    assert out == exp.scenario / "logs/output/php_10_9.cnf_glucose_7_12.o"
    assert err == exp.scenario / "logs/error/php_10_9.cnf_glucose_7_12.e"
    assert runner._output_files(0, 7, "glucose")[0].name == "random_ksat_n250_m500_instance_glucose_7_0.o"
    settings = exp.scenario / "settings.json"
    assert runner._format_command(12, 7, "glucose", settings) == [
        exp.submit, "quarvex-solver-timestamp", "glucose", "300.0", "512", "1", str(out), str(err),
        str(exp.scenario), str(short), "7", "glucose"]
    for flag, wrapper in [(1, "quarvex-solver-timestamp"), ("x", "quarvex-solver-timestamp"),
                          (0, "quarvex-solver-no-timestamp"), ("", "quarvex-solver-no-timestamp"),
                          (None, "quarvex-solver-no-timestamp")]:
        runner.timestamp = flag
        assert runner._format_command(0, 1, "glucose", settings)[1] == wrapper
    runner.constraints = ExecutionConstraints(64, 300)
    assert runner._format_command(0, 1, "glucose", settings)[3:5] == ["300", "64"]
    runner._verify_output_folders()
    runner._verify_output_folders()
    assert sorted(os.listdir(exp.scenario / "logs")) == ["error", "output"]


class Recorder:
    def __init__(self, fail_at=None):
        self.commands, self.fail_at = [], fail_at

    def __call__(self, command, **options):
        assert options == {"shell": False}
        if len(self.commands) == self.fail_at:
            raise FileNotFoundError("submit program gone")
        self.commands.append(command)


def runs(recorder):
    return [(Path(c[9]).name, c[10], c[11]) for c in recorder.commands]


@pytest.fixture
def recorder(monkeypatch):
    recorder = Recorder()
    monkeypatch.setattr(subprocess, "Popen", recorder)
    return recorder


def test_launch_order_selection_and_repeats(exp, recorder, capsys):
    runner = exp.runner()
    settings = exp.scenario / "settings.json"
    runner._launch_tasks(settings, tasks=[1, 0, 1], solvers=["beta", "alpha", "beta"])
    assert runs(recorder) == [("b.cnf", s, v) for s in "12" for v in ("beta", "alpha")] + \
                             [("a.cnf", s, v) for s in "12" for v in ("beta", "alpha")]
    assert recorder.commands[0][8] == str(exp.scenario)
    assert capsys.readouterr().out == ""
    assert sorted(os.listdir(exp.scenario / "logs")) == ["error", "output"]


def test_launch_refuses_existing_logs_unless_overwriting(exp, recorder):
    runner = exp.runner()
    settings = exp.scenario / "settings.json"
    runner._verify_output_folders()
    last_error = runner._output_files(2, 2, "beta")[1]
    last_error.write_text("old")
    with pytest.raises(ValueError) as raised:
        runner._launch_tasks(settings)
    assert str(raised.value) == f"Output already exists. Specify overwrite option or remove {last_error}"
    assert recorder.commands == []
    other = runner._output_files(0, 1, "alpha")[0]
    other.write_text("old")
    runner._launch_tasks(settings, True, tasks=[2])
    assert not last_error.exists() and other.exists()
    assert len(recorder.commands) == 4


def test_messages_name_paths_with_undecodable_bytes_whole(tmp_path, monkeypatch):
    root = tmp_path.resolve() / os.fsdecode(b"odd \xff 'dir'")
    root.mkdir()
    monkeypatch.chdir(root)
    exp = Experiment(root)
    missing = str(root / "no-submit")
    refuse(exp, {"submit_file": missing}, AssertionError, f"Submit file should be runnable {missing}")
    runner = exp.runner()
    runner.generate_scenario(log=False)
    with pytest.raises(ValueError) as raised:
        runner.generate_scenario(log=False)
    assert str(raised.value) == f"Directory or File {exp.scenario} already exists"
    runner._verify_output_folders()
    first = runner._output_files(0, 1, "alpha")[0]
    first.write_text("old")
    with pytest.raises(ValueError) as raised:
        runner._launch_tasks(exp.scenario / "settings.json")
    assert str(raised.value) == f"Output already exists. Specify overwrite option or remove {first}"
    with pytest.raises(ValueError) as raised:
        exp.runner(logs=str(root))._clean_output()
    assert str(raised.value) == f"Refusing to remove log folder {root}: it contains {exp.scenario}"


def test_launch_stops_at_a_submit_program_that_cannot_start(exp, monkeypatch):
    recorder = Recorder(fail_at=2)
    monkeypatch.setattr(subprocess, "Popen", recorder)
    runner = exp.runner()
    runner._verify_output_folders()
    failing = runner._output_files(0, 2, "alpha")[0]
    failing.write_text("old")
    with pytest.raises(FileNotFoundError):
        runner._launch_tasks(exp.scenario / "settings.json", overwrite=True)
    assert runs(recorder) == [("a.cnf", "1", "alpha"), ("a.cnf", "1", "beta")]
    assert not failing.exists()


def test_real_submit_processes_are_started(exp):
    log = exp.root / "started"
    submit = make_program(exp.root / "record.sh", f'echo "$1 ${{11}}" >> "{log}"')
    runner = exp.runner(submit_file=str(submit), tasks=["a.cnf"], seeds=[5])
    runner._launch_tasks(exp.scenario / "settings.json")
    import time
    for _ in range(200):
        if log.exists() and len(log.read_text().splitlines()) == 2:
            break
        time.sleep(0.02)
    assert sorted(log.read_text().splitlines()) == ["quarvex-solver-timestamp alpha", "quarvex-solver-timestamp beta"]


def test_clean(exp):
    runner = exp.runner()
    runner._verify_output_folders()
    logs = {(i, s, v): runner._output_files(i, s, v) for i in range(3) for s in (1, 2) for v in ("alpha", "beta")}
    for pair in logs.values():
        for path in pair:
            path.write_text("")
    runner._clean_output(tasks=[1, 1])
    left = {key for key, pair in logs.items() if pair[0].exists() and pair[1].exists()}
    assert left == {key for key in logs if key[0] != 1}
    runner._clean_output(tasks=[1])  # nothing left to remove: no error
    (exp.scenario / "logs" / "stray").write_text("")
    runner._clean_output()
    assert not (exp.scenario / "logs").exists()
    with pytest.raises(FileNotFoundError):
        runner._clean_output()


@pytest.mark.parametrize("target", ["file", "dangling", "folder"])
def test_logs_that_are_links_are_the_links_themselves(exp, recorder, target):
    outside = exp.root / "outside"
    if target == "file":
        outside.write_text("keep")
    elif target == "folder":
        outside.mkdir()
        (outside / "inside").write_text("keep")
    runner = exp.runner(tasks=["a.cnf"], seeds=[1], solvers={"alpha": exp.programs["alpha"]})
    settings = exp.scenario / "settings.json"
    runner._verify_output_folders()
    out, err = runner._output_files(0, 1, "alpha")
    assert (out, err) == (exp.scenario / "logs/output/a.cnf_alpha_1_0.o", exp.scenario / "logs/error/a.cnf_alpha_1_0.e")

    def untouched():
        assert outside.exists() == (target != "dangling")
        if target == "file":
            assert outside.read_text() == "keep"
        elif target == "folder":
            assert os.listdir(outside) == ["inside"]

    out.symlink_to(outside)
    with pytest.raises(ValueError) as raised:
        runner._launch_tasks(settings)
    assert str(raised.value) == f"Output already exists. Specify overwrite option or remove {out}"
    assert recorder.commands == [] and out.is_symlink()
    runner._launch_tasks(settings, True)
    assert recorder.commands[0][6:8] == [str(out), str(err)]
    assert not os.path.lexists(out)
    untouched()
    out.symlink_to(outside)
    runner._clean_output(tasks=[0])
    assert not os.path.lexists(out)
    untouched()
    out.symlink_to(outside)
    runner._clean_output()
    assert not (exp.scenario / "logs").exists()
    untouched()


def test_log_folder_given_through_a_link(exp, recorder):
    (exp.root / "logs-target").mkdir()
    (exp.root / "loglink").symlink_to("logs-target")
    runner = exp.runner(logs="loglink", tasks=["a.cnf"], seeds=[1], solvers={"alpha": exp.programs["alpha"]})
    runner._launch_tasks(exp.scenario / "settings.json")
    assert recorder.commands[0][6] == str(exp.root / "logs-target/output/a.cnf_alpha_1_0.o")
    runner._clean_output()
    assert (exp.root / "loglink").is_symlink() and not (exp.root / "logs-target").exists()


@pytest.mark.parametrize("logs, contained", [
    ("/", "/"), (".", "{root}/scenario"), ("{root}/scenario", "{root}/scenario"), ("{root}/..", "{root}/scenario"),
])
def test_clean_refuses_a_log_folder_holding_the_experiment(exp, logs, contained):
    runner = exp.runner(logs=logs.format(root=exp.root), working_dir=str(exp.root))
    resolved = Path(logs.format(root=exp.root)).resolve()
    with pytest.raises(ValueError) as raised:
        runner._clean_output()
    assert str(raised.value) == (f"Refusing to remove log folder {resolved}: it contains "
                                 f"{Path(contained.format(root=exp.root)).resolve()}")
    assert os.path.exists(exp.tasks[0]) and exp.root.exists()


def test_list_tasks(exp, capsys):
    exp.runner().list_tasks()
    assert capsys.readouterr().out == "".join(f"<Id: {i} task: {t} >\n" for i, t in enumerate(exp.tasks))


@pytest.mark.parametrize("refusal", ["RuntimeError('no resource here')", "KeyError('resource')"])
def test_runner_import_fails_with_the_error_of_resource(refusal):
    # Only ImportError counts as a missing resource module; any other error
    # fails the import as that very error.
    script = textwrap.dedent(f"""
        import sys
        refusal = {refusal}
        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "resource":
                    raise refusal
        sys.modules.pop("resource", None)
        sys.meta_path.insert(0, Refuse())
        try:
            import quarvex.running.runner
        except BaseException as error:
            assert error is refusal, repr(error)
            assert error.__cause__ is None and "quarvex.running.runner" not in sys.modules
            print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.stdout.strip() == "ok", done.stderr


def test_runner_imports_without_resource():
    script = textwrap.dedent("""
        import sys
        sys.modules["resource"] = None
        from quarvex.running import runner
        assert runner.res is None and runner.SolverRunner.__module__ == "quarvex.running.runner"
        print(list(vars(runner.SolverRunner))[2:17])
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(["__init__", "_output_folders", "_output_files", "_format_command",
                                       "_verify_output_folders", "_check_tasks", "_check_seeds", "_check_solvers",
                                       "_launch_tasks", "list_tasks", "_clean_output", "_get_readme_path",
                                       "serialize", "deserialize", "generate_scenario"])
