import os
import shutil
from pathlib import Path

import pytest

from quarvex import internalutils as iu


@pytest.fixture
def files(tmp_path):
    program = tmp_path / "prog.sh"
    program.write_text("#!/bin/sh\n")
    program.chmod(0o755)
    plain = tmp_path / "plain.txt"
    plain.write_text("x")
    folder = tmp_path / "folder"
    folder.mkdir()
    folder.chmod(0o755)
    (tmp_path / "link").symlink_to(program)
    (tmp_path / "dangling").symlink_to(tmp_path / "missing")
    return tmp_path


@pytest.mark.parametrize("name, expected", [
    ("prog.sh", True), ("link", True), ("plain.txt", False), ("folder", False),
    ("missing", False), ("dangling", False),
])
def test_is_exe(files, name, expected):
    assert iu.is_exe(str(files / name)) is expected
    assert iu.is_exe(files / name) is expected


def test_get_program_with_a_path_makes_it_absolute(files, monkeypatch):
    monkeypatch.chdir(files)
    assert iu.get_program("prog", "prog.sh") == str(files / "prog.sh")
    assert iu.get_program("prog", Path("link")) == str(files / "link")


@pytest.mark.parametrize("name", ["plain.txt", "folder", "missing"])
def test_get_program_refuses_what_cannot_run(files, name):
    with pytest.raises(FileNotFoundError) as error:
        iu.get_program("unbuffer", files / name)
    assert str(error.value) == f"unbuffer not found at {files / name}"


@pytest.mark.parametrize("name", [os.fsdecode(b"odd-\xff-byte"), "nul\0inside", "-dash 'quote\nline"])
def test_get_program_names_an_odd_path_whole(files, name):
    with pytest.raises(FileNotFoundError) as error:
        iu.get_program("unbuffer", str(files / name))
    assert str(error.value) == f"unbuffer not found at {files / name}"


def test_get_program_searches_path(files, monkeypatch):
    monkeypatch.setenv("PATH", f"{files}{os.pathsep}/usr/bin:/bin")
    assert iu.get_program("prog.sh") == str(files / "prog.sh")
    assert iu.get_program("sh", None) == os.path.abspath(shutil.which("sh"))
    with pytest.raises(FileNotFoundError) as error:
        iu.get_program("runsolver")
    assert str(error.value) == "runsolver not found on PATH"
    with pytest.raises(FileNotFoundError):
        iu.get_program("folder")


def test_exists(files):
    assert iu.exists(files / "folder") and iu.exists(str(files / "plain.txt"))
    assert not iu.exists(files / "dangling")


@pytest.mark.parametrize("text, megabytes", [
    ("512", 512), ("512M", 512), ("2G", 2048), ("0", 0), ("007M", 7),
    ("123456789012345678901234567890", 123456789012345678901234567890),
])
def test_parse_mem_units(text, megabytes):
    assert iu.parse_mem_units(text) == megabytes
    assert type(iu.parse_mem_units(text)) is int


@pytest.mark.parametrize("text", ["", "M", "G", "2K", "2g", " 2", "2 M", "-5", "1.5G", "٣", "2GM", 512, None, "\udc80"])
def test_parse_mem_units_refuses(text):
    with pytest.raises(ValueError) as error:
        iu.parse_mem_units(text)
    assert str(error.value) == f"Invalid memory size: {text!r}"
