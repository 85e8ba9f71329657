"""Cardinality and pseudo-Boolean encodings into clauses."""

from .encoder import Encoder

__all__ = ["Encoder"]
