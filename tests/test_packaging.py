"""The package as users get it: scripts run from the checkout's root see the
built tree (no source folder shadows it), and the wheel that `pip install .`
builds installs into a virtual environment and solves from any folder."""
import os
import shutil
import subprocess
import sys
import uuid

import pytest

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


@pytest.mark.wheel
def test_wheel_installs_into_venv_and_solves_anywhere(tmp_path):
    if shutil.which("cmake") is None:
        pytest.fail("cmake is needed to build the wheel")
    wheels = tmp_path / "wheels"
    venv = tmp_path / "venv"
    # The wheel build reuses the test tree's CMake build, so only packing is timed here;
    # a fresh `pip install .` configures its own build folder.
    env = _clean_env(QUARVEX_PIP_BUILD=BUILD)
    subprocess.run([INTERPRETER, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation",
                    "-w", str(wheels), ROOT], check=True, env=env, capture_output=True, timeout=900)
    built = list(wheels.glob("quarvex-*.whl"))
    assert len(built) == 1 and "-cp3" in built[0].name
    subprocess.run([INTERPRETER, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    python = str(venv / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "-q", str(built[0])],
                   check=True, env=_clean_env(), capture_output=True, timeout=300)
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
