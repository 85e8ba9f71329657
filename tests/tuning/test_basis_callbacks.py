"""User code run in the middle of a walk: mappings whose items() list changes under the walk, set()
callbacks of configured factories, and structures deeper than the C stack under a raised recursion
limit."""
import collections.abc
import os
import subprocess
import sys
import textwrap

import pytest

from quarvex.tuning import basis as b
from quarvex.tuning.basis import Bool, CfgCls, Dict, Int
from quarvex.tuning.gga import GGAConfigurator
from quarvex.tuning.smac import SMACConfigurator

LEAF = {"type": "integer", "domain": [0, 1], "default": 0}


class SharedItems(collections.abc.Mapping):
    """A mapping whose items() hands out the list it keeps."""

    def __init__(self, entries):
        self.pairs = list(entries)

    def __getitem__(self, key):
        return dict(self.pairs)[key]

    def __iter__(self):
        return iter(dict(self.pairs))

    def __len__(self):
        return len(self.pairs)

    def items(self):
        return self.pairs


def emptying(mapping, base=dict):
    """A dict of `base` whose first membership test or length query empties mapping.pairs."""

    class Emptying(base):
        def __contains__(self, key):
            mapping.pairs.clear()
            return base.__contains__(self, key)

        def __len__(self):
            mapping.pairs.clear()
            return base.__len__(self)

    return Emptying


def test_walks_keep_the_pairs_items_handed_out():
    outer = SharedItems([])
    outer.pairs += [("a", emptying(outer)(LEAF)), ("b", dict(LEAF))]
    assert b._config_flatten(outer, []) == {"a": LEAF, "b": LEAF}

    described = SharedItems([])
    described.pairs += [("x", emptying(described)(LEAF)), ("y", {"type": "bool", "domain": [0], "default": True})]
    made = b.get_params_as_obj(described)
    assert list(made) == ["x", "y"] and made["x"] == Int(0, 1, 0) and made["y"] == Bool(True)


class Target:
    @classmethod
    def get_config(cls):
        return {"params": {}}

    def __init__(self):
        self.seen = []

    def set(self, key, value):
        self.seen.append((key, value))
        configured.pairs.clear()


configured = SharedItems([])


class Handing(Dict):
    """Hands out `configured` (or the mapping given) as the configured values."""

    def __init__(self, values=configured):
        super().__init__({})
        self.values = values

    def instantiate(self, cfg):
        return self.values


def test_factory_sets_every_pair_items_handed_out():
    configured.pairs[:] = [("a", 1), ("b", 2), ("c", 3)]
    param = CfgCls(Target)
    param.dt_params = Handing()
    assert param.instantiate({})().seen == [("a", 1), ("b", 2), ("c", 3)]


class OddItems(dict):
    def __init__(self, listed):
        super().__init__()
        self.listed = listed

    def items(self):
        return self.listed


@pytest.mark.parametrize("listed, error, seen", [
    ([["a", 1], ("b", 2)], None, [("a", 1), ("b", 2)]),
    ([("a", 1), 5], TypeError, [("a", 1)]),
    ([("a", 1, 2)], ValueError, []),
])
def test_factory_unpacks_pairs_or_raises(listed, error, seen):
    made = []

    class Keeping(Target):
        def __init__(self):
            super().__init__()
            made.append(self)

        def set(self, key, value):
            self.seen.append((key, value))

    param = CfgCls(Keeping)
    param.dt_params = Handing(OddItems(listed))
    factory = param.instantiate({})
    if error is None:
        factory()
    else:
        with pytest.raises(error):
            factory()
    assert made[0].seen == seen


class Instance(str):
    """An instance whose text form empties the list it came in."""

    def __str__(self):
        holder.listed.clear()
        return str.__str__(self)


class Holder:
    seed = 7

    def _get_instances(self):
        return self.listed


holder = Holder()


@pytest.mark.parametrize("writer, line", [(GGAConfigurator, "7 {}\n"), (SMACConfigurator, "{}\n")])
def test_instance_files_keep_the_list_handed_out(tmp_path, writer, line):
    names = [f"inst{i}" for i in range(4)]
    holder.listed = [Instance(name) for name in names]
    writer._generate_inst_file(holder, tmp_path)
    assert (tmp_path / "instances.txt").read_text() == "".join(line.format(n) for n in names)


DEEP_SCRIPT = textwrap.dedent("""
    import sys, threading
    from quarvex.tuning import basis as b
    from quarvex.tuning.basis import Choice, Int, ac

    sys.setrecursionlimit(10 ** 7)
    depth = 60000
    chain, other = Int(0, 1, 0), Int(0, 1, 0)
    for _ in range(depth):
        chain, other = Choice(chain, default=chain), Choice(other)
    cfg = 0
    for _ in range(depth):
        cfg = {"choice": 0, "option0": cfg}
    description, conditions, params = LEAF, {}, LEAF
    for _ in range(depth):
        description, conditions, params = {"a": description}, {"a": conditions}, {"a": params}

    def annotated(p: chain):
        pass

    actions = [chain.get_params, chain.get_constraints, lambda: chain.instantiate(cfg),
               lambda: chain == other, lambda: chain.in_domain(other), lambda: ac(annotated),
               lambda: b._config_flatten(description, []),
               lambda: b._constraints_flatten(conditions, params, ["0"])]
    outcomes = []

    def run():
        for action in actions:
            try:
                action()
                outcomes.append("done")
            except RecursionError:
                outcomes.append("RecursionError")

    run()
    threading.stack_size(256 * 1024)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    print(" ".join(outcomes))
""").replace("LEAF", repr(LEAF))


def test_structures_deeper_than_the_stack_raise_recursion_error(tmp_path):
    script = tmp_path / "deep.py"
    script.write_text(DEEP_SCRIPT)
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=600,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.split() == ["RecursionError"] * 16
