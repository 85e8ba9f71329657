"""Utilities around SAT and MaxSAT solvers: reading their output."""
