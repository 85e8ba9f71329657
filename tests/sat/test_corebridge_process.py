"""corebridge behaviour that needs its own process: discovery settings,
refused and broken plug-ins, the fatal stop, Ctrl-C during long calls."""
import os
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

BUILD = os.environ.get("QUARVEX_BUILD") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
PLUGINS = os.path.join(BUILD, "testing-plugins")
BUNDLED = os.path.join(BUILD, "python", "quarvex", "sat", "plugins")
FATAL = "Unexpected Unrecoverable error on Quarvex solver: "


def plugin_dir(name):
    return os.path.join(PLUGINS, name)


def environment(solvers):
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    env.pop("QUARVEX_SOLVERS", None)
    if solvers is not None:
        env["QUARVEX_SOLVERS"] = solvers
    return env


def run(code, solvers, cwd, timeout=30):
    """Runs `code` in a fresh interpreter; the child is killed whatever happens."""
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=environment(solvers),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = child.communicate(timeout=timeout)
        return child.returncode, out, err
    finally:
        child.kill()
        child.wait()


LIST_MODULE = """
from quarvex.sat import corebridge as c
for name in sorted(n for n, v in vars(c).items() if isinstance(v, type)):
    cls = getattr(c, name)
    print(name, cls.__name__, cls.__qualname__, cls.__module__, cls.__doc__)
    if name != "PyiSAT":
        cls()
"""


def test_two_directories(tmp_path):
    code, out, err = run(LIST_MODULE, plugin_dir("scripted") + ":" + plugin_dir("nothing"), tmp_path)
    assert (code, err) == (0, "")
    assert out.splitlines() == ["Nothing Nothing Nothing sat.solvers Nothing",
                                "PyiSAT PyiSAT PyiSAT builtins Abstract Solver",
                                "Scripted Scripted Scripted sat.solvers Scripted"]


def test_file_names_and_empty_entries(tmp_path):
    folder = tmp_path / "odd"
    folder.mkdir()
    shutil.copy(os.path.join(plugin_dir("nothing"), "Nothing.so"), folder / "Upper.SO")
    shutil.copy(os.path.join(plugin_dir("scripted"), "Scripted.so"), folder / "multi.4.1.so")
    for ignored in (".hidden.so", "versioned.so.1", "plain.txt"):
        (folder / ignored).write_text("not a library")
    (tmp_path / "garbage.so").write_text("not a library")  # only an empty entry would find it
    code, out, err = run(LIST_MODULE, "::" + str(folder) + "::", tmp_path)
    assert (code, err) == (0, "")
    assert out.splitlines() == ["Nothing Upper Upper sat.solvers Nothing",
                                "PyiSAT PyiSAT PyiSAT builtins Abstract Solver",
                                "Scripted multi multi sat.solvers Scripted"]


def test_reimport_holds_pyisat_only(tmp_path):
    code, out, err = run("""
        import sys, importlib
        from quarvex.sat import corebridge as first
        del sys.modules["quarvex.sat.corebridge"]
        second = importlib.import_module("quarvex.sat.corebridge")
        print(second is first, sorted(n for n, v in vars(second).items() if isinstance(v, type)))
        first.Scripted().solve()
    """, plugin_dir("scripted"), tmp_path)
    assert (code, out, err) == (0, "False ['PyiSAT']\n", "")


@pytest.mark.parametrize("road", ["import quarvex.sat.corebridge as c", "from quarvex.sat import corebridge as c",
                                  "import quarvex.solvers.sat as c"])
def test_unset_variable_points_at_the_bundled_folder(tmp_path, road):
    code, out, err = run(road + "\nimport os\nprint(os.environ['QUARVEX_SOLVERS'])", None, tmp_path)
    assert (code, err) == (0, "")
    assert os.path.realpath(out.strip()) == os.path.realpath(BUNDLED)


def test_set_variable_is_kept(tmp_path):
    code, out, err = run("import quarvex.sat.corebridge as c, os\nprint(repr(os.environ['QUARVEX_SOLVERS']),"
                         " [n for n, v in vars(c).items() if isinstance(v, type)])", "", tmp_path)
    assert (code, out, err) == (0, "'' ['PyiSAT']\n", "")


def test_library_that_fails_to_load_ends_with_status_1(tmp_path):
    code, out, err = run("import quarvex.sat.corebridge", plugin_dir("unloadable"), tmp_path)
    assert code == 1 and "Unloadable.so" in err and "undefined symbol" in err
    (tmp_path / "lib").mkdir()
    (tmp_path / "lib" / "junk.so").write_text("junk")
    code, out, err = run("import quarvex.sat.corebridge", str(tmp_path / "lib"), tmp_path)
    assert code == 1 and "junk.so" in err and err.endswith("\n")


def test_library_without_name_is_refused_every_time(tmp_path):
    path = os.path.join(plugin_dir("nameless"), "Nameless.so")
    code, out, err = run("""
        import sys
        for attempt in range(2):
            try:
                import quarvex.sat.corebridge
            except ImportError as error:
                print(error)
            sys.modules.pop("quarvex.sat.corebridge", None)
    """, plugin_dir("scripted") + ":" + plugin_dir("nameless"), tmp_path)
    assert (code, err) == (0, "")
    assert out.splitlines() == [f"solver plug-in {path} does not export name_isat_solver"] * 2


@pytest.mark.parametrize("call", ["s.solve()", "s.model()", "s.add_clauses([[1]])", "s.set('p.x', 1)",
                                  "s.get('p.x')", "Scripted(throw='foreign', **{'p.x': 2})"])
def test_foreign_exception_is_a_fatal_stop(tmp_path, call):
    code, out, err = run(f"""
        from quarvex.sat.corebridge import Scripted
        s = Scripted(throw="foreign")
        {call}
        print("survived")
    """, plugin_dir("scripted"), tmp_path)
    assert (code, out, err) == (255, "", FATAL + "Scripted\n")


INTERRUPTED = """
    import os, signal, sys, threading
    from quarvex.sat.corebridge import Scripted
    s = Scripted()
    s.set("notify_fd", 1)
    {setup}
    try:
        {call}
        print("returned")
    except TypeError as error:
        print(error)
    for later in (s.max_var, s.model, s.solve, lambda: s.get("log"), lambda: s.set("answer", 1), s.clone):
        try:
            later()
        except TypeError as error:
            print(error)
    probe = Scripted()
    destroyed = probe.get("destroyed")
    del s, later
    print("destroyed", probe.get("destroyed") - destroyed)
    print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)
    try:
        os.kill(os.getpid(), signal.SIGINT)
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
"""

GUARDED = {
    "solve": ('s.set("block", True)', "s.solve([1])"),
    "solve_limited": ('s.set("block", True)', "s.solve_limited()"),
    "solve_hard_limited": ('s.set("block", True)', "s.solve_hard_limited()"),
    "propagate": ('s.set("block", True)', "s.propagate([1])"),
    "add_clauses": ('s.set("block_after", 2)', "s.add_clauses([[1], [2], [3]])"),
}


def interrupt_child(tmp_path, setup, call, sender):
    code = INTERRUPTED.format(setup=setup, call=call)
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path,
                             env=environment(plugin_dir("scripted")), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "blocking\n"
        sender(child)
        out, err = child.communicate(timeout=30)
        return child.returncode, out, err
    finally:
        child.kill()
        child.wait()


@pytest.mark.parametrize("setup, call", GUARDED.values(), ids=GUARDED.keys())
def test_sigint_abandons_a_guarded_call(tmp_path, setup, call):
    code, out, err = interrupt_child(tmp_path, setup, call, lambda child: child.send_signal(signal.SIGINT))
    assert (code, err) == (0, "")
    assert out.splitlines() == ["Interrupted solver with KeyboardInterrupt"] + \
        ["Interrupted solver cannot be called again"] * 6 + ["destroyed 1", "True", "KeyboardInterrupt"]


def test_clone_reports_the_version_before_the_cancelled_flag(tmp_path):
    code, out, err = interrupt_child(tmp_path, 's.set("block", True); s.set("version", 2)', "s.solve()",
                                     lambda child: child.send_signal(signal.SIGINT))
    assert out.splitlines()[6] == "This solver does not support this method (implemented interface is older)"


def test_sigint_to_another_thread_reaches_the_main_thread(tmp_path):
    setup = """s.set("block", True)
    helper = threading.Thread(target=lambda: threading.Event().wait(60), daemon=True)
    helper.start()
    print("helper", flush=True)"""
    code = INTERRUPTED.format(setup=setup, call="s.solve()")
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path,
                             env=environment(plugin_dir("scripted")), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        child.stdout.readline()  # the helper thread runs
        assert child.stdout.readline() == "blocking\n"
        # Deliver SIGINT to the helper thread only.
        threads = [int(t) for t in os.listdir(f"/proc/{child.pid}/task") if int(t) != child.pid]
        assert len(threads) == 1
        _tgkill(child.pid, threads[0], signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        child.wait()
    assert err == ""
    assert out.splitlines()[0] == "Interrupted solver with KeyboardInterrupt"


def _tgkill(pid, tid, sig):
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    SYS_tgkill = 234  # x86-64
    assert libc.syscall(SYS_tgkill, pid, tid, sig) == 0


def test_more_than_1000_libraries_are_refused(tmp_path):
    folder = tmp_path / "many"
    folder.mkdir()
    library = os.path.join(plugin_dir("nothing"), "Nothing.so")
    for i in range(1001):
        os.symlink(library, folder / f"s{i}.so")
    code, out, err = run("""
        try:
            import quarvex.sat.corebridge
        except ImportError as error:
            print(error)
    """, str(folder), tmp_path)
    assert (code, err) == (0, "")
    assert out.startswith("too many solver plug-ins (at most 1000): cannot load " + str(folder) + "/s")
