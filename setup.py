"""Wheel build: runs the CMake build of the project and packs the importable
tree it produces (extension modules, package initialisers, templates and the
bundled solver plug-ins) into the wheel. Test plug-ins and test modules stay
out of it."""
import os
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_ext import build_ext
from setuptools.dist import Distribution

ROOT = os.path.dirname(os.path.abspath(__file__))
PACKAGES = ("quarvex", "pypblib")


class BuildWithCMake(build_ext):
    """Builds everything with CMake in build/pip and copies the packages of
    build/pip/python into the wheel's staging folder."""

    def run(self):
        build_dir = os.environ.get("QUARVEX_PIP_BUILD", os.path.join(ROOT, "build", "pip"))
        if not os.path.exists(os.path.join(build_dir, "build.ninja")):
            subprocess.check_call([
                "cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                "-DPython3_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 1)])
        tree = os.path.join(build_dir, "python")
        for package in PACKAGES:
            target = os.path.join(self.build_lib, package)
            if os.path.exists(target):
                shutil.rmtree(target)
            shutil.copytree(os.path.join(tree, package), target,
                            ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))


class BinaryDistribution(Distribution):
    """The wheel holds compiled modules: tag it for this interpreter and platform."""

    def has_ext_modules(self):
        return True


# setuptools' own metadata folder goes into the build folder, not the sources.
EGG_BASE = os.path.join(ROOT, "build")
os.makedirs(EGG_BASE, exist_ok=True)

setup(
    options={"egg_info": {"egg_base": EGG_BASE}},
    distclass=BinaryDistribution,
    cmdclass={"build_ext": BuildWithCMake},
    packages=[],
    zip_safe=False,
)
