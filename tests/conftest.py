import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(_ROOT, "build"))

# Tests import the built tree, never the sources.
sys.path.insert(0, os.path.join(_BUILD, "python"))
sys.path.insert(1, os.path.join(_ROOT, "tests", "support"))
