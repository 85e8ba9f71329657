"""A small stand-in for the expression model, for the formula tests only.

It offers the few classes the variable manager relies on (Expression,
ExpressionVariable, Bool, UnitaryExpression, Not). `install()` enters it in
sys.modules as quarvex.modelling and quarvex.modelling.modelling, and as the
`modelling` attribute of the quarvex package, but only while the real
package is absent; with the real package present it does nothing.
"""

import os
import re
import sys
import types


class Expression:
    def is_literal(self):
        return False

    def __str__(self):
        return type(self).__name__


class ExpressionVariable(Expression):
    def __init__(self, name):
        self.name = name

    def __str__(self):
        return self.name


class Bool(ExpressionVariable):
    name_pattern = "[a-zA-Z][A-Za-z0-9_]*"

    def __init__(self, name):
        if not re.fullmatch(self.name_pattern, name):
            raise ValueError("Invalid name " + name)
        super().__init__(name)

    def is_literal(self):
        return True


class UnitaryExpression(Expression):
    def __init__(self, operand):
        self.operand = operand


class Not(UnitaryExpression):
    def __init__(self, operand):
        if not isinstance(operand, (Bool, Not)):
            raise TypeError("Unexpected non boolean operand in a boolean expression")
        super().__init__(operand)

    def is_literal(self):
        return isinstance(self.operand, ExpressionVariable) and self.operand.is_literal()

    def __str__(self):
        return "~" + str(self.operand)


def _package_dirs():
    import quarvex

    return [os.path.join(p, "modelling") for p in quarvex.__path__ if os.path.isdir(os.path.join(p, "modelling"))]


def _real_package_present():
    # The package's initialiser, not just its folder (which holds calc early on).
    return any(os.path.exists(os.path.join(d, "__init__.py")) for d in _package_dirs())


def install():
    """Registers the stand-in unless the real modelling package exists.

    Returns the module that provides the expression classes."""
    if "quarvex.modelling" in sys.modules:
        return sys.modules["quarvex.modelling"]
    import quarvex

    if _real_package_present():
        import quarvex.modelling

        return quarvex.modelling
    module = types.ModuleType("quarvex.modelling")
    module.__doc__ = "Stand-in expression model used by the formula tests."
    for cls in (Expression, ExpressionVariable, Bool, UnitaryExpression, Not):
        setattr(module, cls.__name__, cls)
    module.modelling = module
    module.__path__ = _package_dirs()  # its sibling modules (calc) stay importable
    sys.modules["quarvex.modelling"] = module
    sys.modules["quarvex.modelling.modelling"] = module
    quarvex.modelling = module
    return module
