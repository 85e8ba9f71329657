import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(_ROOT, "build"))

# Tests import the built tree, never the sources.
sys.path.insert(0, os.path.join(_BUILD, "python"))
sys.path.insert(1, os.path.join(_ROOT, "tests", "support"))
# ... and so do the interpreters the tests start, however pytest itself was started.
_TREE = os.path.join(_BUILD, "python")
if _TREE not in os.environ.get("PYTHONPATH", "").split(os.pathsep):
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (_TREE, os.environ.get("PYTHONPATH")) if p)

# Solver plug-ins seen by the test process: the bundled ones and the loadable test plug-ins.
os.environ["QUARVEX_SOLVERS"] = ":".join(os.path.join(_BUILD, d) for d in ("python/quarvex/sat/plugins", "testing-plugins/scripted", "testing-plugins/nothing", "testing-plugins/partial"))
