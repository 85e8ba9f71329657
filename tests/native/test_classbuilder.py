import abc
import copy
import pickle

import pytest

from quarvex_native_testing import classbuilder as cb


def test_class_identity_and_order():
    assert cb.Shape.__module__ == "quarvex_native_testing.classbuilder"
    assert cb.Shape.__qualname__ == "Shape"
    assert type(cb.Shape) is abc.ABCMeta
    assert cb.Shape.__doc__ == "A figure in the plane."
    names = [k for k in vars(cb.Shape) if not k.startswith("__") or k == "__init__"]
    assert names[:6] == ["SIDES", "__init__", "area", "unit", "make", "label"]


def test_abstract_members_block_instantiation():
    assert cb.Shape.__abstractmethods__ == frozenset({"area"})
    with pytest.raises(TypeError):
        cb.Shape()
    assert cb.Shape.area.__isabstractmethod__ is True
    assert cb.Shape.area.__doc__ == "Area of the figure."


def test_methods_bind_and_state_lives_in_dict():
    sq = cb.Square("sq")
    assert sq.area() == 4 and sq.label == "sq" and vars(sq) == {"name": "sq"}
    assert cb.Square.unit() == 1 and cb.Square.unit.__doc__ == "One."
    assert isinstance(cb.Square.make(), cb.Square)
    with pytest.raises(AttributeError):
        sq.label = "x"
    assert cb.Square().name == "shape"


def test_default_evaluated_once():
    a = cb.Square().collect()
    b = cb.Square().collect()
    assert a is b and a == [1, 1]


def test_subclass_copy_and_pickle():
    class Mine(cb.Square):
        def area(self):
            return 9

    assert Mine().area() == 9
    sq = cb.Square("p")
    assert pickle.loads(pickle.dumps(sq)).name == "p"
    assert copy.deepcopy(sq).name == "p"
