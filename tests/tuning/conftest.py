import os
import pathlib
import stat

import pytest

from quarvex.blackbox import ExecutionConstraints

TEMPLATE_NAMES = ("wrapper_template.py", "algo_template.py", "execute_template.py", "wrapper_template.sh")


@pytest.fixture
def runsolver(tmp_path):
    """A stand-in for runsolver (not on this machine): it drops its limit options and runs the rest."""
    path = tmp_path / "bin" / "runsolver"
    path.parent.mkdir()
    path.write_text('#!/bin/bash\nwhile [[ "$1" == -[CWM] ]]; do shift 2; done\nexec "$@"\n')
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


@pytest.fixture
def limits():
    return ExecutionConstraints(512, 300)


@pytest.fixture
def test_templates(tmp_path):
    """A folder of small templates; each test writes the texts it needs."""
    folder = tmp_path / "templates"
    folder.mkdir()

    def write(**texts):
        for name in TEMPLATE_NAMES:
            key = name.replace(".", "_")
            (folder / name).write_text(texts.get(key, "plain\n"))
        return folder

    return write


@pytest.fixture
def with_templates():
    """Makes a subclass of a back end that reads its templates from a given folder."""
    def make(cls, folder):
        return type("Test" + cls.__name__, (cls,), {"_get_template_folder": lambda self: pathlib.Path(folder)})

    return make
