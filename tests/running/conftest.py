import pytest

from experiment_folder import Experiment


@pytest.fixture
def exp(tmp_path, monkeypatch):
    root = tmp_path.resolve()
    monkeypatch.chdir(root)
    return Experiment(root)
