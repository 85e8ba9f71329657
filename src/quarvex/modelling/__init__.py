"""Boolean and pseudo-Boolean models as expression trees, and their translation into CNF."""

from .modelling import Bool, ExpressionConstant, If, Iff, Not

__all__ = ["Bool", "Not", "If", "Iff", "ExpressionConstant"]
