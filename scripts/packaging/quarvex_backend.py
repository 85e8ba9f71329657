"""Build backend for `pip install .`: setuptools' own, found offline.

pip builds in an isolated environment and first installs the build
requirements into it from a package index. Where no index can be reached, the
interpreter's own setuptools and wheel (Debian's python3-setuptools and
python3-wheel) are used instead: their folders are added to the search path of
the build process only, and only when setuptools cannot be imported there.
"""
import site
import sys


def _find_setuptools():
    try:
        import setuptools.build_meta  # noqa: F401
        return
    except ImportError:
        pass
    prefixes = [p for p in (sys.base_prefix, sys.prefix) if p]
    for folder in site.getsitepackages(prefixes):
        if folder not in sys.path:
            sys.path.append(folder)
    import setuptools.build_meta  # noqa: F401


_find_setuptools()

from setuptools.build_meta import *  # noqa: E402,F401,F403
from setuptools.build_meta import __all__  # noqa: E402,F401
from setuptools import build_meta as _setuptools_backend  # noqa: E402


def _already_here(requirements):
    """Drops the requirements that are importable already (setuptools asks
    for wheel, which the interpreter has), so pip need not fetch them."""
    missing = []
    for requirement in requirements:
        name = requirement.split(";")[0].split("[")[0].strip()
        for sign in "<>=!~ ":
            name = name.split(sign)[0]
        try:
            __import__(name.replace("-", "_"))
        except ImportError:
            missing.append(requirement)
    return missing


def get_requires_for_build_wheel(config_settings=None):
    return _already_here(_setuptools_backend.get_requires_for_build_wheel(config_settings))


def get_requires_for_build_sdist(config_settings=None):
    return _already_here(_setuptools_backend.get_requires_for_build_sdist(config_settings))
