import math
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from quarvex.blackbox import BlackBoxRedirection, ExecutionConstraints, SystemBlackBox

PROCESS = BlackBoxRedirection.Process


def start(args, constraints=None, **options):
    box = SystemBlackBox(args, **options)
    return box._get_subprocess(instance="/data/task.cnf", seed=7, constraints=constraints,
                               stderr=PROCESS, text=False)


@pytest.mark.parametrize("values", [
    (), (512,), (512, 300.0), (1, 2, 3), (0.5, None, 1e9), (None, None, None),
])
def test_constraints_hold_their_values(values):
    limits = ExecutionConstraints(*values)
    expected = dict(zip(["memory", "wall_time", "cpu_time"], list(values) + [None] * 3))
    assert limits.serialize() == expected
    assert vars(limits) == expected
    again = ExecutionConstraints.deserialize(limits.serialize())
    assert again == limits and type(again) is ExecutionConstraints
    assert ExecutionConstraints(**expected) == limits


@pytest.mark.parametrize("name, value, error, message", [
    ("memory", True, TypeError, "memory must be a number or None"),
    ("wall_time", "300", TypeError, "wall_time must be a number or None"),
    ("cpu_time", [1], TypeError, "cpu_time must be a number or None"),
    ("memory", 0, ValueError, "memory must be greater than 0"),
    ("wall_time", -1.5, ValueError, "wall_time must be greater than 0"),
    ("cpu_time", math.nan, ValueError, "cpu_time must be greater than 0"),
])
def test_constraints_refuse(name, value, error, message):
    with pytest.raises(error) as raised:
        ExecutionConstraints(**{name: value})
    assert str(raised.value) == message


def test_constraints_equality_and_hash():
    assert ExecutionConstraints(1, 2) == ExecutionConstraints(memory=1, wall_time=2.0)
    assert ExecutionConstraints(1, 2) != ExecutionConstraints(1, 2, 3)
    assert ExecutionConstraints(1) != (1, None, None)
    assert ExecutionConstraints.__hash__ is None
    with pytest.raises(TypeError):
        hash(ExecutionConstraints())
    with pytest.raises(TypeError):
        ExecutionConstraints.deserialize({"memory": 1, "extra": 2})


def test_placeholders_and_the_child_streams():
    assert SystemBlackBox.Instance is not SystemBlackBox.Seed
    script = "import os, sys; print(os.getsid(0) == os.getpid(), repr(sys.stdin.read()), sys.argv[1:])"
    child, command = start([sys.executable, "-c", script, SystemBlackBox.Instance, SystemBlackBox.Seed, 3])
    assert command == [sys.executable, "-c", script, "/data/task.cnf", "7", "3"]
    assert isinstance(child, subprocess.Popen)
    assert child.stdout.read() == b"True '' ['/data/task.cnf', '7', '3']\n"
    assert child.wait() == 0


def test_deserialize_takes_any_mapping_and_refuses_the_rest():
    from collections import UserDict
    assert ExecutionConstraints.deserialize(UserDict(memory=5, wall_time=2)) == ExecutionConstraints(5, 2)
    for stored in ([1, 2], "memory", 5):
        with pytest.raises(TypeError, match="must be a mapping"):
            ExecutionConstraints.deserialize(stored)


def test_command_goes_through_unbuffer_runsolver_and_timeout(tmp_path):
    # The unbuffer stand-in prints the command it was given, one item a line.
    echo = tmp_path / "echo-args"
    echo.write_text('#!/bin/sh\nprintf "%s\\n" "$@"\n')
    echo.chmod(0o755)
    limits = ExecutionConstraints(memory=512, wall_time=300.0, cpu_time=10)
    child, command = start(["solver", SystemBlackBox.Instance], limits,
                           unbuffer=str(echo), runsolver="/opt/runsolver")
    timeout = subprocess.run(["sh", "-c", "command -v timeout"], capture_output=True, text=True).stdout.strip()
    expected = [str(echo), "/opt/runsolver", "-C", "10", "-W", "300.0", "-M", "512",
                timeout, "-k", "2", "300.0", "solver", "/data/task.cnf"]
    assert command == expected
    assert child.stdout.read().decode().splitlines() == expected[1:]
    child.wait()
    child, plain = start(["solver"], ExecutionConstraints(memory=64), runsolver=str(echo))
    assert plain == [str(echo), "-M", "64", "solver"]
    assert child.stdout.read() == b"-M\n64\nsolver\n"
    child.wait()


def test_wall_time_stops_the_group_while_a_grandchild_holds_the_output():
    began = time.time()
    child, _ = start(["bash", "-c", "sleep 60 & echo started; sleep 60"], ExecutionConstraints(wall_time=1))
    assert child.stdout.read() == b"started\n"
    assert time.time() - began < 15
    assert child.wait(timeout=10) != 0


def test_cpu_time_ends_a_busy_child():
    child, _ = start(["bash", "-c", "while :; do :; done"], ExecutionConstraints(cpu_time=0.5))
    child.stdout.read()
    assert child.wait(timeout=30) in (-signal.SIGXCPU, -signal.SIGKILL)


def test_memory_limit_refuses_a_large_allocation():
    script = "try:\n    bytearray(1 << 30)\nexcept MemoryError:\n    print('refused')\nelse:\n    print('granted')"
    child, _ = start([sys.executable, "-c", script], ExecutionConstraints(memory=256))
    assert child.stdout.read() == b"refused\n"
    child.wait()
    child, _ = start([sys.executable, "-c", script])
    assert child.stdout.read() == b"granted\n"
    child.wait()


@pytest.mark.parametrize("limits", [{"memory": math.inf}, {"cpu_time": math.inf}, {"memory": 1e300, "cpu_time": 10**30}])
def test_limits_beyond_range_are_no_limits(limits):
    child, _ = start(["echo", "hi"], ExecutionConstraints(**limits))
    assert child.stdout.read() == b"hi\n" and child.wait() == 0


def test_text_mode_and_refused_redirection():
    box = SystemBlackBox(["echo", "hi"])
    child, _ = box._get_subprocess(instance="x", seed=1, constraints=None, stderr=PROCESS, text=True)
    assert child.stdout.read() == "hi\n"
    child.wait()
    with pytest.raises(TypeError):
        box._get_subprocess(instance="x", seed=1, constraints=None, stderr=None, text=False)


def test_no_resource_module_no_thread_no_signal_handler():
    script = textwrap.dedent("""
        import signal, sys, threading
        sys.modules["resource"] = None
        from quarvex.blackbox import BlackBoxRedirection, ExecutionConstraints, SystemBlackBox
        import quarvex.internalutils
        signals = [s for s in signal.Signals if s not in (signal.SIGKILL, signal.SIGSTOP)]
        before = [signal.getsignal(s) for s in signals]
        box = SystemBlackBox(["sh", "-c", "echo ok"])
        child, _ = box._get_subprocess(instance="i", seed=0, text=False,
                                       constraints=ExecutionConstraints(64, 5, 5),
                                       stderr=BlackBoxRedirection.Process)
        print(child.stdout.read().decode().strip(), child.wait())
        assert [signal.getsignal(s) for s in signals] == before
        assert threading.active_count() == 1
        assert "resource" not in sys.modules or sys.modules["resource"] is None
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok 0\n"
