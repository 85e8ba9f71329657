"""The SAT solver classes, one per loaded plug-in, under their display names.

    from quarvex.solvers.sat import Glucose41
"""
from quarvex.sat import corebridge as _corebridge

__all__ = []
for _name, _value in vars(_corebridge).items():
    if (isinstance(_value, type) and _value is not _corebridge.PyiSAT
            and issubclass(_value, _corebridge.PyiSAT)):
        globals()[_name] = _value
        __all__.append(_name)

del _name, _value
