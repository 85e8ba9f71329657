"""The package as users get it: scripts run from the checkout's root see the
built tree (no source folder shadows it), the wheel that `pip install .`
builds installs into a virtual environment and solves from any folder, and the
make targets install the Debian packages that they need."""
import os
import shlex
import shutil
import subprocess
import sys
import uuid

import pytest

from experiment_folder import wait_for_run_logs
from readme_blocks import run_readme_blocks

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(ROOT, "build"))
INTERPRETER = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

SOLVE = ("from quarvex.formulas import CNF\n"
         "from quarvex.solvers.sat import Glucose41\n"
         "cnf = CNF()\n"
         "cnf.add_clauses([[1, 2], [-1], [-2, 3]])\n"
         "s = Glucose41()\n"
         "s.add_clauses(cnf.clauses)\n"
         "print(s.solve(), s.model())\n")
EXPECTED = "True [-1, 2, 3]"


def _clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "QUARVEX_SOLVERS", "PYTHONSAFEPATH")}
    env.update(extra)
    return env


@pytest.mark.parametrize("how", ["script", "command"])
def test_run_from_checkout_root_uses_build_tree(how):
    env = _clean_env(PYTHONPATH=os.path.join(BUILD, "python"))
    if how == "command":
        argv = [INTERPRETER, "-c", SOLVE]
        script = None
    else:
        script = os.path.join(ROOT, "try_%s.py" % uuid.uuid4().hex)
        with open(script, "w") as f:
            f.write(SOLVE)
        argv = [INTERPRETER, script]
    try:
        done = subprocess.run(argv, cwd=ROOT, env=env, capture_output=True, text=True, timeout=120)
    finally:
        if script:
            os.unlink(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == EXPECTED


def test_readme_decodes_a_model_of_a_problem_to_its_names():
    printed = run_readme_blocks("from quarvex.modelling import Bool", "from quarvex.solvers.sat import Glucose41")
    decoded = printed[-2][0]
    assert sorted(str(literal).lstrip("~") for literal in decoded) == ["x", "y", "z"]
    values, holds = printed[-1]
    assert values == {str(literal).lstrip("~"): not str(literal).startswith("~") for literal in decoded}
    assert holds is True and sum(values.values()) == 1 and not values["z"]


# Packages only the tests and benchmarks use; building and the demo do without them.
TEST_ONLY = {"python3-pytest", "python3-cryptominisat", "minisat", "cadical", "expect", "munge", "slurmctld",
             "slurmd", "slurm-client"}
BUILD_NEEDS = {"g++", "cmake", "ninja-build", "pybind11-dev", "python3-dev", "libgtest-dev", "python3-pandas"}


@pytest.mark.parametrize("target, wanted", [("build", False), ("demo", False), ("test", True), ("bench", True)])
def test_make_target_installs_what_it_needs(tmp_path, target, wanted):
    # On a machine where every package is missing (a dpkg-query that finds nothing) and with an
    # apt-get that only records its arguments, each install step `make -n` shows is run.
    fake = tmp_path / "fake-bin"
    fake.mkdir()
    for name, body in {"dpkg-query": "exit 1", "apt-get": 'echo "$*" >> "$APT_LOG"', "sudo": 'exec "$@"'}.items():
        (fake / name).write_text("#!/bin/sh\n" + body + "\n")
        (fake / name).chmod(0o755)
    env = _clean_env(PATH=os.pathsep.join((str(fake), os.environ["PATH"])), APT_LOG=str(tmp_path / "apt"))
    shown = subprocess.run(["make", "-n", f"BUILD={tmp_path / 'build'}", target], cwd=ROOT, env=env,
                           capture_output=True, text=True, check=True, timeout=60)
    steps = [line for line in shown.stdout.splitlines() if "install-deps.sh" in line]
    assert steps
    for step in steps:
        subprocess.run(shlex.split(step), cwd=ROOT, env=env, capture_output=True, check=True, timeout=60)
    packages = set()
    for line in (tmp_path / "apt").read_text().splitlines():
        if line.split()[0] == "install":
            packages.update(word for word in line.split()[1:] if not word.startswith("-"))
    assert BUILD_NEEDS <= packages
    assert packages & TEST_ONLY == (TEST_ONLY if wanted else set())


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The wheel built from the checkout and a virtual environment (seeing Debian's packages)
    it is installed into."""
    if shutil.which("cmake") is None:
        pytest.fail("cmake is needed to build the wheel")
    tmp_path = tmp_path_factory.mktemp("wheel")
    wheels = tmp_path / "wheels"
    venv = tmp_path / "venv"
    # The wheel build reuses the test tree's CMake build, so only packing is timed here;
    # a fresh `pip install .` configures its own build folder.
    env = _clean_env(QUARVEX_PIP_BUILD=BUILD)
    subprocess.run([INTERPRETER, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation",
                    "-w", str(wheels), ROOT], check=True, env=env, capture_output=True, timeout=900)
    built = list(wheels.glob("quarvex-*.whl"))
    assert len(built) == 1
    subprocess.run([INTERPRETER, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "--no-index", "--no-deps", "-q",
                    str(built[0])], check=True, env=_clean_env(), capture_output=True, timeout=300)
    return built[0], venv


@pytest.mark.wheel
def test_wheel_installs_into_venv_and_solves_anywhere(installed, tmp_path):
    wheel, venv = installed
    assert "-cp3" in wheel.name
    python = str(venv / "bin" / "python")
    for folder in (tmp_path, ROOT):
        done = subprocess.run([python, "-c", SOLVE + "import quarvex; print(quarvex.__file__)"],
                              cwd=folder, env=_clean_env(), capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        answer, location = done.stdout.strip().splitlines()
        assert answer == EXPECTED
        assert location.startswith(str(venv))
    listing = subprocess.run([python, "-c", "import quarvex, os; r = os.path.dirname(quarvex.__file__); "
                              "print(sorted(os.listdir(os.path.join(r, 'sat', 'plugins'))))"],
                             cwd=tmp_path, env=_clean_env(), capture_output=True, text=True, check=True)
    assert listing.stdout.strip() == "['Cadical153.so', 'Glucose41.so']"
    for program in ("quarvex-scenario", "quarvex-solver-timestamp", "quarvex-solver-no-timestamp"):
        shown = subprocess.run([str(venv / "bin" / program), "--help"], cwd=tmp_path, env=_clean_env(),
                               capture_output=True, text=True, timeout=60)
        assert shown.returncode == 0 and shown.stdout.startswith(f"usage: {program}"), shown.stderr


GENERATE = """import sys
from quarvex.blackbox import ExecutionConstraints
from quarvex.running import SolverRunner
submit, adaptor = sys.argv[1:]
SolverRunner(["sat.cnf", "unsat.cnf"], "exp", submit, ExecutionConstraints(memory=1024, wall_time=120),
             solvers={"glucose": adaptor}, seeds=[1, 2], runsolver=False, unbuffer=False).generate_scenario(log=False)
"""
READ = """import os
from quarvex.running import ParsingInfo
from quarvex.running.processor import parse_scenario, verify
info = ParsingInfo.from_template(output_format="sat", model_format="competition")
table = parse_scenario("exp", info, trim_path="full", add_logs="full", simplify_index=False)
runs = table.stack(level=0, dropna=False)
runs.index = runs.index.set_names(["instance", "seed", "solver"])
runs = verify(runs[runs["logs_path"].notna()].reset_index())
for row in runs.itertuples():
    print(os.path.basename(row.instance), row.seed, row.solver, row.sat, row.verified)
"""


@pytest.mark.wheel
def test_experiment_with_the_glucose41_adaptor_from_the_venv(installed, tmp_path):
    """A small experiment run the way the README shows after `pip install .`: the environment's
    bin first on PATH, the checkout's job program and adaptor, and no build tree to fall back on."""
    _, venv = installed
    (tmp_path / "sat.cnf").write_text("p cnf 3 3\n1 -2 0\n2 3 0\n-1 -3 0\n")
    (tmp_path / "unsat.cnf").write_text("p cnf 2 4\n1 2 0\n-1 2 0\n1 -2 0\n-1 -2 0\n")
    env = _clean_env(PATH=os.pathsep.join((str(venv / "bin"), os.environ["PATH"])),
                     QUARVEX_BUILD=str(tmp_path / "no-build-tree"), QUARVEX_LOCAL_STATE=str(tmp_path / "state"),
                     QUARVEX_LOCAL_SLOTS="2")

    def run(*argv):
        done = subprocess.run(argv, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return done.stdout

    python = str(venv / "bin" / "python")
    run(python, "-c", GENERATE, os.path.join(ROOT, "scripts", "quarvex-local-submit"),
        os.path.join(ROOT, "scripts", "solvers", "glucose41"))
    run(str(venv / "bin" / "quarvex-scenario"), "exp", "launch")
    wait_for_run_logs(tmp_path / "exp" / "logs" / "output", 4, 300)
    assert sorted(run(python, "-c", READ).splitlines()) == [
        "sat.cnf 1 glucose SATISFIABLE True", "sat.cnf 2 glucose SATISFIABLE True",
        "unsat.cnf 1 glucose UNSATISFIABLE False", "unsat.cnf 2 glucose UNSATISFIABLE False"]


# A module that cannot be loaded because an import of its own fails lets that
# import's error through as it is (here the host's ModuleNotFoundError for a
# module blocked in sys.modules), and a second try after the repair loads it.
@pytest.mark.parametrize("target, blocked", [
    ("quarvex.formulas.clauseset", "random"),
    ("quarvex.encoders.pb.encoder", "pypblib"),
    ("quarvex.modelling.modelling", "tabulate"),
    ("quarvex.solvers.preprocessors", "quarvex.solvers.sat"),
    ("quarvex.solvers.sat.utils.loaders", "typing"),
    ("quarvex.blackbox", "enum"),
    ("quarvex.running.runner", "pathlib"),
    ("quarvex.running.processor", "pandas"),
    ("quarvex.tuning.basis", "inspect"),
    ("quarvex.tuning.tuner_base", "quarvex.blackbox"),
    ("quarvex.tuning.gga", "xml.etree.ElementTree"),
    ("quarvex.tuning.generic", "quarvex.internalutils"),
])
def test_failed_module_load_passes_the_import_error_through(target, blocked):
    script = (
        "import importlib, sys\n"
        f"sys.modules[{blocked!r}] = None\n"
        "try:\n"
        f"    importlib.import_module({target!r})\n"
        "except ImportError as error:\n"
        "    assert type(error) is ModuleNotFoundError, repr(error)\n"
        f"    assert str(error) == 'import of {blocked} halted; None in sys.modules', repr(error)\n"
        f"    assert error.__cause__ is None and {target!r} not in sys.modules\n"
        "else:\n"
        "    raise SystemExit('imported')\n"
        f"del sys.modules[{blocked!r}]\n"
        f"assert importlib.import_module({target!r}).__name__ == {target!r}\n"
        "print('ok')\n")
    done = subprocess.run([INTERPRETER, "-c", script], capture_output=True, text=True, timeout=300,
                          env=_clean_env(PYTHONPATH=os.path.join(BUILD, "python")))
    assert done.stdout.strip() == "ok", done.stderr
