"""Formulas in conjunctive normal form: CNF, weighted CNF and quantified CNF."""

from .cnf import CNF
from .wcnf import WCNF

__all__ = ["CNF", "WCNF"]
