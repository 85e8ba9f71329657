"""Benchmarking experiments: describing, launching and reading runs of solvers."""
from quarvex.running.runner import SolverRunner

__all__ = ["SolverRunner"]
