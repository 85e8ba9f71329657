"""Code run in a fresh interpreter, for checks whose failure would bring the interpreter down."""
import os
import subprocess

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_PYTHON = os.path.join(os.environ.get("QUARVEX_BUILD", os.path.join(_ROOT, "build")), "python")


def run_python(code):
    """Runs `code` with /usr/bin/python3 on the build tree and returns the finished process.

    The interpreter's debug allocator fills freed memory, so an object read after it was freed
    fails at once instead of by chance."""
    env = dict(os.environ, PYTHONPATH=BUILD_PYTHON, PYTHONMALLOC="debug")
    return subprocess.run(["/usr/bin/python3", "-c", code], env=env, capture_output=True, text=True, timeout=300)
