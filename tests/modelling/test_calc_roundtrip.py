"""Text written by str() of a tree parses back into a tree that evaluates alike."""

import itertools
import random

import pytest

from quarvex.modelling import Bool, If, Iff, calc
from quarvex.modelling.modelling import Expression

LETTERS = "abc"
TREES = 2000


def boolean(rng, depth):
    if depth == 0 or rng.random() < 0.15:
        return Bool(name=rng.choice(LETTERS))
    kind = rng.randrange(9)
    if kind == 0:
        return ~boolean(rng, depth - 1)
    if kind == 1:
        return If(boolean(rng, depth - 1), boolean(rng, depth - 1))
    if kind == 2:
        return Iff(boolean(rng, depth - 1), boolean(rng, depth - 1))
    if kind in (3, 8):
        left, right = arithmetic(rng, depth - 1), arithmetic(rng, depth - 1)
        return rng.choice([lambda: left < right, lambda: left <= right, lambda: left > right,
                           lambda: left >= right, lambda: left == right])()
    left, right = boolean(rng, depth - 1), boolean(rng, depth - 1)
    return rng.choice([lambda: left & right, lambda: left | right, lambda: left ^ right])()


def arithmetic(rng, depth):
    if depth == 0 or rng.random() < 0.25:
        return rng.choice([lambda: rng.randint(-3, 3), lambda: Bool(name=rng.choice(LETTERS))])()
    kind = rng.randrange(6)
    if kind == 0:
        return -arithmetic(rng, depth - 1)
    if kind == 1:
        return arithmetic(rng, depth - 1) ** rng.randint(0, 2)
    if kind == 2:
        return boolean(rng, depth - 1)
    left, right = arithmetic(rng, depth - 1), arithmetic(rng, depth - 1)
    return rng.choice([lambda: left + right, lambda: left - right, lambda: left * right])()


def random_trees(seed, count):
    rng = random.Random(seed)
    while count:
        try:
            tree = boolean(rng, rng.randint(1, 6))
        except Exception:  # an operand a node class refuses: draw again
            continue
        if isinstance(tree, Expression):
            count -= 1
            yield tree


def outcome(tree, interpretation):
    try:
        return "value", Expression._evaluate_constant(tree, interpretation)
    except Exception as error:
        return "error", type(error)


@pytest.mark.parametrize("seed", range(4))
def test_str_parses_back_to_an_equivalent_tree(seed):
    for tree in random_trees(seed, TREES // 4):
        text = str(tree)
        parsed = calc.parse_boolean_environment(text)
        assert parsed is not None, text
        names = sorted({n.name for n in tree.rec_list_operands() + [tree] if isinstance(n, Bool)})
        for values in itertools.product([False, True], repeat=len(names)):
            interpretation = dict(zip(names, values))
            assert outcome(parsed, interpretation) == outcome(tree, interpretation), (text, interpretation)
