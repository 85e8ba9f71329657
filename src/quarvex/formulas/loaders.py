"""Formula loading from DIMACS files (plain, gzip or bzip2).

Both functions read through the native readers of quarvex.sat.corebridge
and accept any path-like object.
"""
import os


def load_cnf(path):
    """Return the CNF formula of the DIMACS file at `path`."""
    from quarvex.sat import corebridge
    return corebridge.load_cnf(os.fspath(path))


def load_wcnf(path):
    """Return the WCNF formula of the WCNF file at `path`."""
    from quarvex.sat import corebridge
    return corebridge.load_wcnf(os.fspath(path))
