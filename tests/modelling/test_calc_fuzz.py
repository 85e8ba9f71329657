import os
import subprocess
import sys

FUZZER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calc_fuzz.py")


def test_a_short_fuzzing_run_finds_no_fault():
    # In a process of its own, so that a crash fails this test instead of the run.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, FUZZER, "--seconds", "8", "--seed", "20261226"],
                          capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
