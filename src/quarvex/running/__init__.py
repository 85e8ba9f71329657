"""Benchmarking experiments: describing, launching and reading runs of solvers."""
from quarvex.running.runner import SolverRunner
from quarvex.running.parsing import ParsingInfo

__all__ = ["SolverRunner", "ParsingInfo"]
