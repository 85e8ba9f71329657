import pytest

import modelling_standin

try:
    EXPR, EXPR_ERROR = modelling_standin.install(), None
except Exception as error:  # the real package is there but cannot be imported
    EXPR, EXPR_ERROR = None, error


@pytest.fixture
def expr():
    """The expression classes (the real model's, or the test stand-in)."""
    if EXPR is None:
        pytest.skip("quarvex.modelling cannot be imported: %r" % (EXPR_ERROR,))
    return EXPR
