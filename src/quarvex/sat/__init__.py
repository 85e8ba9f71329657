"""The native solver core: plug-in solvers behind one solver type.

The solver plug-ins are found in the directories named in QUARVEX_SOLVERS
(colon-separated) when quarvex.sat.corebridge is first imported. When the
variable is unset, the plug-ins bundled with the package (the "plugins"
folder beside this file) are used.
"""
import os as _os

if "QUARVEX_SOLVERS" not in _os.environ:
    _os.environ["QUARVEX_SOLVERS"] = _os.path.join(
        _os.path.dirname(_os.path.abspath(__file__)), "plugins")

del _os
