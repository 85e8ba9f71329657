import pytest


@pytest.fixture
def expr():
    """The expression classes of the modelling module."""
    from quarvex.modelling import modelling

    return modelling
