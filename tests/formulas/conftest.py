import pytest

import modelling_standin

EXPR = modelling_standin.install()


@pytest.fixture
def expr():
    """The expression classes (the real model's, or the test stand-in)."""
    return EXPR
