"""Solvers and solving utilities."""
