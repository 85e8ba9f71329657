"""The linear-search module: one function without behaviour."""
import subprocess
import sys

import pytest

from quarvex.solvers import lsu


def test_linear_does_nothing():
    assert lsu.linear() is None and lsu.linear() is None
    assert lsu.__doc__ is None and lsu.linear.__doc__ is None
    assert [n for n in vars(lsu) if not n.startswith("__")] == ["linear"]


@pytest.mark.parametrize("args, kwargs, message", [
    ((1,), {}, "linear() takes 0 positional arguments but 1 was given"),
    ((1, 2), {}, "linear() takes 0 positional arguments but 2 were given"),
    ((), {"x": 1}, "linear() got an unexpected keyword argument 'x'"),
])
def test_linear_takes_no_arguments(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        lsu.linear(*args, **kwargs)
    assert str(caught.value) == message


def test_imports_nothing_else_of_the_system():
    code = ("import sys, quarvex.solvers.lsu as m; m.linear(); "
            "print(sorted(n for n in sys.modules if n.startswith('quarvex')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={"PYTHONPATH": sys.path[0]}).stdout
    assert out.strip() == "['quarvex', 'quarvex.solvers', 'quarvex.solvers.lsu']"
