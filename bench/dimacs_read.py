"""Reading speed of the native DIMACS readers, next to peers measured in the same run.

Files: a generated CNF of about 200 MB and a WCNF of about 100 MB, each plain,
gzip- and bzip2-compressed (QUARVEX_BENCH_SCALE scales the sizes).

Modes:
  (a) corebridge.load_cnf / load_wcnf into a formula
  (b) the same readers straight into the Cadical153 plug-in (no lists built)
  (c) libcadical's own read_dimacs, in bench_dimacs_read (CNF only)
  (d) a plain-Python line reader building the same lists
  zcat: decompressing the gzip file to /dev/null
  engine, engine+cadical: our C++ reader alone, and feeding libcadical directly
  (both in bench_dimacs_read), which separate the reader's cost from the
  plug-in's clause intake

Goals: (b) within 1.2x of (c) on plain files; (a) at least 4x faster than (d);
gzip in mode (b) within 1.3x of zcat.
"""
import bz2
import gc
import gzip
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))

from quarvex.sat import corebridge  # noqa: E402

SCALE = float(os.environ.get("QUARVEX_BENCH_SCALE", "1"))
CNF_BYTES = int(200e6 * SCALE)
WCNF_BYTES = int(100e6 * SCALE)
PEER = os.path.join(BUILD, "bench", "bench_dimacs_read")
MB = 1e6


def chunk_of_clauses(rng, num_vars, weighted, top):
    lines = []
    for _ in range(20000):
        width = rng.randint(2, 8)
        lits = " ".join(str(rng.randint(1, num_vars) * rng.choice((1, -1))) for _ in range(width))
        if weighted:
            roll = rng.random()
            weight = (str(top) if roll < 0.3 else
                      str(rng.randint(1, 1000)) if roll < 0.8 else
                      "%.3f" % rng.uniform(0.5, 100.0))
            lines.append("%s %s 0\n" % (weight, lits))
        else:
            lines.append(lits + " 0\n")
    return "".join(lines).encode()


def generate(path, target, weighted):
    """Writes distinct random chunks until the file reaches `target` bytes."""
    rng = random.Random(7)
    num_vars, top = 1000000, 1000000
    chunks = [chunk_of_clauses(rng, num_vars, weighted, top) for _ in range(40)]
    plan, planned = [], 0
    while planned < target:
        plan.append(len(plan) % len(chunks))
        planned += len(chunks[plan[-1]])
    num_clauses = 20000 * len(plan)
    with open(path, "wb") as out:
        out.write(b"c generated for the reading benchmark\n")
        out.write(("p wcnf %d %d %d\n" % (num_vars, num_clauses, top) if weighted else
                   "p cnf %d %d\n" % (num_vars, num_clauses)).encode())
        for index in plan:
            out.write(chunks[index])
    return os.path.getsize(path)


def compress(path, program, suffix):
    target = path + suffix
    with open(path, "rb") as source, open(target, "wb") as out:
        subprocess.run([program, "-c"], stdin=source, stdout=out, check=True)
    return target


def timed(action):
    gc.collect()
    start = time.perf_counter()
    result = action()
    elapsed = time.perf_counter() - start
    del result
    gc.collect()
    return elapsed


def python_reader(path, weighted):
    opener = gzip.open if path.endswith(".gz") else bz2.open if path.endswith(".bz2") else open
    clauses, soft, header = [], [], []
    top = None
    with opener(path, "rb") as lines:
        for line in lines:
            if line[:1] == b"c":
                header.append(line.rstrip(b"\n").decode())
            elif line[:1] == b"p":
                fields = line.split()
                if weighted:
                    top = float(fields[4])
            elif line.strip():
                fields = line.split()
                if weighted:
                    w = float(fields[0]) if b"." in fields[0] else int(fields[0])
                    lits = [int(x) for x in fields[1:-1]]
                    (clauses.append(lits) if w >= top else soft.append((w, lits)))
                else:
                    clauses.append([int(x) for x in fields[:-1]])
    return clauses, soft, header


def peer(mode, path):
    out = subprocess.run([PEER, mode, path], check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1].split()[0])


def cadical_solver():
    return getattr(corebridge, "Cadical153", None)


def run(label, path, size, weighted):
    load = corebridge.load_wcnf if weighted else corebridge.load_cnf
    times = {}
    times["a"] = timed(lambda: load(path))
    solver_class = cadical_solver()
    if solver_class is not None:
        times["b"] = timed(lambda: load(path, solver=solver_class()))
    if not weighted and os.path.exists(PEER):
        times["c"] = peer("cadical", path)
        times["engine"] = peer("engine", path)
        times["engine+cadical"] = peer("engine-cadical", path)
    times["d"] = timed(lambda: python_reader(path, weighted))
    if path.endswith(".gz"):
        with open(os.devnull, "wb") as sink:
            start = time.perf_counter()
            subprocess.run(["zcat", path], stdout=sink, check=True)
            times["zcat"] = time.perf_counter() - start
    rates = "  ".join("%s %7.1f MB/s" % (k, size / MB / t) for k, t in times.items())
    print("%-10s %s" % (label, rates))
    return times


def ratio_line(name, value, goal, better):
    ok = value <= goal if better == "lower" else value >= goal
    print("  %-44s %6.2fx  (goal %s %.1fx: %s)" % (name, value, "<=" if better == "lower" else ">=",
                                                   goal, "met" if ok else "NOT met"))


def main():
    workdir = tempfile.mkdtemp(prefix="quarvex_bench_")
    try:
        print("generating files (scale %.2f) in %s" % (SCALE, workdir))
        cnf = os.path.join(workdir, "big.cnf")
        wcnf = os.path.join(workdir, "big.wcnf")
        cnf_size = generate(cnf, CNF_BYTES, False)
        wcnf_size = generate(wcnf, WCNF_BYTES, True)
        files = []
        for path, size, weighted in ((cnf, cnf_size, False), (wcnf, wcnf_size, True)):
            files.append((path, size, weighted))
            files.append((compress(path, "gzip", ".gz"), size, weighted))
            files.append((compress(path, "bzip2", ".bz2"), size, weighted))
        print("sizes: cnf %.0f MB, wcnf %.0f MB (rates below are of the uncompressed text)"
              % (cnf_size / MB, wcnf_size / MB))
        if cadical_solver() is None:
            print("note: the Cadical153 plug-in is not available; mode (b) skipped")
        if not os.path.exists(PEER):
            print("note: %s not built; mode (c) skipped" % PEER)
        results = {}
        for path, size, weighted in files:
            label = os.path.basename(path).replace("big.", "")
            results[label] = run(label, path, size, weighted)

        print("ratios (times):")
        for label, times in results.items():
            if "b" in times and "c" in times and label == "cnf":
                ratio_line("%s: (b) / (c)" % label, times["b"] / times["c"], 1.2, "lower")
            if "a" in times and "d" in times:
                ratio_line("%s: (d) / (a), speed-up over Python" % label, times["d"] / times["a"], 4.0,
                           "higher")
            if "b" in times and "zcat" in times:
                ratio_line("%s: (b) / zcat" % label, times["b"] / times["zcat"], 1.3, "lower")
            if "engine+cadical" in times and "c" in times:
                print("  %-44s %6.2fx  (information: our reader into libcadical, no plug-in)"
                      % ("%s: engine+cadical / (c)" % label, times["engine+cadical"] / times["c"]))
            if "engine" in times and "zcat" in times:
                print("  %-44s %6.2fx  (information: reading alone, no clause intake)"
                      % ("%s: engine alone / zcat" % label, times["engine"] / times["zcat"]))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
