"""One configured run of the entry point (generated from a template).

    algo.py <instance> <seed> [-<configurator name> <value>]...

Started by wrapper.py under the execution limits. The configuration, the
entry point and the configurable functions come from arguments.pkl beside
this file; the conversions and the call are execute.py's.
"""
import importlib.util
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Kept so that the scenario generator's values reach this script too.
MODULE_PATH = r'''__@MODULE#@PATH#__'''
INPUT_TYPE = r'''__@INPUT#@TYPE#__'''


def load_execute():
    spec = importlib.util.spec_from_file_location("quarvex_scenario_execute", HERE / "execute.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main(argv):
    if len(argv) < 2 or len(argv) % 2:
        raise SystemExit("usage: algo.py <instance> <seed> [-<name> <value>]...")
    values = {}
    for position in range(2, len(argv), 2):
        values[argv[position][1:]] = argv[position + 1]
    execute = load_execute()
    execute.run(argv[0], argv[1], values)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
