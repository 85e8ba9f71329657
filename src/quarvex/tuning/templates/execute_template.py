"""Runs the entry point of a tuning scenario with one configuration (generated from a template).

    execute.py --instance=<instance> --seed=<seed> --cfg_json=<file>

The JSON file maps configurator names (such as "_0_0__alpha") or flat names
(such as "0:SEP:alpha") to values. Text values, as configurators hand them
over, are converted by the type of their parameter; other values are passed
as they are. The entry point, the configurable functions and the map from
configurator names to flat names are read from arguments.pkl beside this
file. The user's script is loaded under another module name, so the code
under its `if __name__ == "__main__":` does not run again.
"""
import argparse
import builtins
import importlib.util
import json
import pickle
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
MODULE_PATH = r'''__@MODULE#@PATH#__'''
INPUT_TYPE = r'''__@INPUT#@TYPE#__'''
USER_MODULE = "quarvex_tuned_script"


def load_user_module():
    if USER_MODULE in sys.modules:
        return sys.modules[USER_MODULE]
    sys.path.insert(0, str(Path(MODULE_PATH).parent))
    spec = importlib.util.spec_from_file_location(USER_MODULE, MODULE_PATH)
    module = importlib.util.module_from_spec(spec)
    sys.modules[USER_MODULE] = module
    spec.loader.exec_module(module)
    return module


class ScenarioUnpickler(pickle.Unpickler):
    """Finds what the user's script defined under the module name it is loaded with."""

    def find_class(self, module, name):
        if module == "__main__":
            load_user_module()
            module = USER_MODULE
        return super().find_class(module, name)


def load_arguments():
    with open(HERE / "arguments.pkl", "rb") as stored:
        return ScenarioUnpickler(stored).load()


def convert_instance(text):
    if INPUT_TYPE == "str":
        return text
    if INPUT_TYPE in ("int", "float"):
        return getattr(builtins, INPUT_TYPE)(text)
    if INPUT_TYPE == "bool":
        if text in ("True", "False"):
            return text == "True"
        raise ValueError(f"Instance {text!r} is not a bool")
    kind = getattr(builtins, INPUT_TYPE, None)
    if kind is None:
        kind = getattr(load_user_module(), INPUT_TYPE)
    return kind(text)


def convert_value(text, type_word, name):
    if not isinstance(text, str):
        return text
    if type_word == "integer":
        try:
            return int(text)
        except ValueError:
            pass
        try:
            number = float(text)
        except ValueError:
            number = None
        if number is not None and number.is_integer():
            return int(number)
        raise ValueError(f"Value {text!r} of parameter {name} is not an integer")
    if type_word == "real":
        return float(text)
    if type_word == "bool":
        if text == "True":
            return True
        if text == "False":
            return False
        raise ValueError(f"Value {text!r} of parameter {name} is not a bool")
    return text


def configure(arguments, values):
    """Applies values keyed by configurator or flat names to every configurable function."""
    from quarvex.tuning.basis import NAMESPACE_SEPARATOR, config_flatten, config_str_to_dict

    lookup = arguments["reverse_index_lookup"]
    names = {flat: name for name, flat in lookup.items()}
    functions = arguments["global_cfgcalls"]
    spaces = [config_flatten(fn) for fn in functions]
    flat_values = [{local: leaf["default"] for local, leaf in space.items()} for space in spaces]
    for key, value in values.items():
        flat = lookup.get(key, key)
        if flat not in names:
            raise KeyError(f"Unknown parameter {key!r}")
        position, local = flat.split(NAMESPACE_SEPARATOR, 1)
        leaf = spaces[int(position)][local]
        flat_values[int(position)][local] = convert_value(value, leaf["type"], names[flat])
    for fn, flat in zip(functions, flat_values):
        fn._global_cnfg_fn.configure(config_str_to_dict(flat))


def run(instance, seed, values):
    arguments = load_arguments()
    configure(arguments, values)
    call = {}
    if arguments["data_kwarg"] is not None:
        call[arguments["data_kwarg"]] = convert_instance(instance)
    if arguments["seed_kwarg"] is not None:
        call[arguments["seed_kwarg"]] = int(seed)
    return arguments["entrypoint"](**call)


def main(argv):
    parser = argparse.ArgumentParser(description="Runs the entry point with one configuration.")
    parser.add_argument("--instance", required=True)
    parser.add_argument("--seed", required=True)
    parser.add_argument("--cfg_json", required=True)
    options = parser.parse_args(argv)
    with open(options.cfg_json) as stored:
        values = json.load(stored)
    run(options.instance, options.seed, values)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
