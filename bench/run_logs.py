"""Run-log reader benchmark: general_parser on a timestamped run log.

The peer is the reader's loop written in plain Python (open the log, split the
timestamp prefix off each line, offer the line to every tag, record the
matches), run over the same tag objects of the "sat" template in the same
run. Each time is the best of three, ours and the peer's taking turns.

Goals: general_parser faster than the plain loop (the ratio is printed), and
its peak memory for a log of 10^6 lines at most 1.1x that for 10^5 lines
(the log is streamed).
"""

import os
import sys
import tempfile
import time
import tracemalloc

from quarvex.running import ParsingInfo
from quarvex.solvers.sat.utils.loaders import general_parser

LINES = int(os.environ.get("QUARVEX_BENCH_LOG_LINES", 1_000_000))
REPEATS = max(1, int(os.environ.get("QUARVEX_BENCH_REPEATS", 3)))


def write_log(path, lines):
    """A run log of `lines` solver lines: progress comments, then the answer and a model of
    500 literals (the same for every size, so that memory shows the reading alone)."""
    model_lines = 50
    with open(path, "w") as out:
        out.write("c ____QUARVEX_INPUT_FILE____: task.cnf\nc ____QUARVEX_SOLVER____: s\n"
                  "c STARTING TIME 1700000000000\nc QUARVEX BINARY /bin/solver \n")
        for i in range(lines - model_lines - 1):
            out.write("QUARVEX_STDOUT %d c [%d] restarts %d conflicts %d\n" % (i // 50, i, i // 7, i * 3))
        out.write("QUARVEX_STDOUT %d s SATISFIABLE\n" % lines)
        for i in range(model_lines):
            literals = " ".join(str((10 * i + k) * (-1) ** k) for k in range(1, 11))
            out.write("QUARVEX_STDOUT %d v %s\n" % (lines, literals))
        out.write("QUARVEX_STDOUT %d v 0\nc QUARVEX END \n" % lines)


def plain_general_parser(path, info):
    parsed = {}
    for name, tag in info.tags.items():
        if tag.save_history:
            parsed[name] = []
        else:
            if tag.timestamp:
                parsed["time_" + name] = None
            parsed[name] = None
    with open(path, errors="replace") as log:
        for line in log:
            stamp = None
            if line.startswith("QUARVEX_STDOUT"):
                _, stamp, line = line.split(" ", 2)
                stamp = int(stamp)
            for name, tag in info.tags.items():
                value = tag.match(line)
                if value is None:
                    continue
                if tag.save_history:
                    if stamp is not None and tag.timestamp:
                        value = (stamp, value)
                    parsed[name].append(value)
                else:
                    if tag.timestamp:
                        parsed["time_" + name] = stamp
                    parsed[name] = value
    return parsed


def timed(fn, *args):
    start = time.perf_counter()
    result = fn(*args)
    return time.perf_counter() - start, result


def peak_memory(path):
    info = ParsingInfo.from_template(output_format="sat", model_format="competition")
    tracemalloc.start()
    general_parser(path, info)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak


def main():
    with tempfile.TemporaryDirectory() as folder:
        big, small = os.path.join(folder, "big.o"), os.path.join(folder, "small.o")
        write_log(big, LINES)
        write_log(small, LINES // 10)
        ours_best = plain_best = float("inf")
        for _ in range(REPEATS):
            info = ParsingInfo.from_template(output_format="sat", model_format="competition")
            seconds, ours = timed(general_parser, big, info)
            ours_best = min(ours_best, seconds)
            info = ParsingInfo.from_template(output_format="sat", model_format="competition")
            seconds, plain = timed(plain_general_parser, big, info)
            plain_best = min(plain_best, seconds)
        if ours != plain:
            sys.exit("general_parser and the plain loop disagree")
        print("general_parser, %d lines: %.3f s; plain Python loop: %.3f s; ratio %.1fx faster"
              % (LINES, ours_best, plain_best, plain_best / ours_best))
        big_peak, small_peak = peak_memory(big), peak_memory(small)
        ratio = big_peak / small_peak
        print("peak memory: %d lines %.0f KiB, %d lines %.0f KiB; ratio %.2f (goal <= 1.1)"
              % (LINES, big_peak / 1024, LINES // 10, small_peak / 1024, ratio))
        print("goals %s" % ("met" if ours_best < plain_best and ratio <= 1.1 else "missed"))


if __name__ == "__main__":
    main()
