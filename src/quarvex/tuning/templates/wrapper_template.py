"""One evaluation for the configurator __@CONFIGURATOR#@NAME#__ (generated from a template).

Calling convention (ours; assumed, not verified against the configurator):
    wrapper.sh <instance> <seed> [-<configurator name> <value>]...
Single quotes around a value are removed. algo.py runs the entry point as a
child under runsolver and the execution limits; the last line printed here is
    Result: <SUCCESS|TIMEOUT|CRASHED>, <runtime>, <quality>
Runtime is the wall-clock time of the child in seconds. Quality is the last
match of the quality pattern in the child's output, as a float (its first
group when the pattern has groups), or the runtime when the objective is
runtime. With a cost limit, a run that crashed, timed out or printed no match
(or a last match that is no number) reports the cost limit as its quality;
without one, such a run is a crash whose quality is its runtime.
"""
import re
import signal
import sys
import time
from pathlib import Path

from quarvex.blackbox import BlackBoxRedirection, ExecutionConstraints, SystemBlackBox

# Every value below is the raw text the scenario generator put in.
QUALITY_REGEX = r'''__@MATCH#@REGEX#__'''
RUNSOLVER = r'''__@RUNSOLVER#@PATH#__'''
MEMORY = r'''__@MEM#@LIMIT#__'''
WALL_TIME = r'''__@WALL#@LIMIT#__'''
CPU_TIME = r'''__@CPU#@LIMIT#__'''
RUN_OBJ = r'''__@RUN#@OBJ#__'''
CONFIGURATOR = r'''__@CONFIGURATOR#@NAME#__'''
COST_MAX = r'''__@COST#@MAX#__'''

# A placeholder left as it was (no pattern, no cost limit) still reads as itself.
UNSET_REGEX = "__@MATCH" + "#@REGEX#__"
UNSET_COST = "__@COST" + "#@MAX#__"

HERE = Path(__file__).resolve().parent


def number(text):
    """None for "None", else the int or float the text writes."""
    if text == "None":
        return None
    try:
        return int(text)
    except ValueError:
        return float(text)


def unquote(value):
    if len(value) >= 2 and value[0] == "'" and value[-1] == "'":
        return value[1:-1]
    return value


def parse_arguments(argv):
    if len(argv) < 2:
        raise SystemExit("usage: wrapper.sh <instance> <seed> [-<name> <value>]...")
    instance, seed, rest = argv[0], argv[1], argv[2:]
    if len(rest) % 2:
        raise SystemExit("parameters come in pairs: -<name> <value>")
    pairs = []
    for position in range(0, len(rest), 2):
        name, value = rest[position], unquote(rest[position + 1])
        if not name.startswith("-"):
            raise SystemExit(f"parameter names start with '-': {name!r}")
        pairs += [name, value]
    return instance, seed, pairs


def run(instance, seed, pairs):
    limits = ExecutionConstraints(number(MEMORY), number(WALL_TIME), number(CPU_TIME))
    box = SystemBlackBox([sys.executable, str(HERE / "algo.py"), SystemBlackBox.Instance, SystemBlackBox.Seed,
                          *pairs], runsolver=RUNSOLVER)
    started = time.monotonic()
    child, _ = box._get_subprocess(instance=instance, seed=seed, constraints=limits,
                                   stderr=BlackBoxRedirection.Process, text=False)
    output = [line for line in child.stdout]
    child.wait()
    runtime = time.monotonic() - started
    return child.returncode, runtime, b"".join(output).decode(errors="replace"), limits


def status_of(code, runtime, limits):
    if code == 0:
        return "SUCCESS"
    stopped = {124, 128 + signal.SIGKILL, -signal.SIGKILL, 128 + signal.SIGXCPU, -signal.SIGXCPU}
    if code in stopped or (limits.wall_time is not None and runtime >= limits.wall_time):
        return "TIMEOUT"
    return "CRASHED"


def quality_of(text):
    if QUALITY_REGEX == UNSET_REGEX:
        return None
    matches = list(re.finditer(QUALITY_REGEX, text))
    if not matches:
        return None
    last = matches[-1]
    found = last.group(1) if last.re.groups else last.group(0)
    try:
        return float(found)
    except (TypeError, ValueError):  # the group took no part, or the text is no number
        return None


def main(argv):
    instance, seed, pairs = parse_arguments(argv)
    code, runtime, text, limits = run(instance, seed, pairs)
    sys.stdout.write(text)
    if text and not text.endswith("\n"):
        sys.stdout.write("\n")
    status = status_of(code, runtime, limits)
    cost_max = None if COST_MAX == UNSET_COST else float(COST_MAX)
    if RUN_OBJ == "runtime":
        quality = runtime
    else:
        quality = quality_of(text) if status == "SUCCESS" else None
        if quality is None:
            if cost_max is not None:
                quality = cost_max
            else:
                status, quality = "CRASHED", runtime
    print(f"Result: {status}, {runtime}, {quality}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
