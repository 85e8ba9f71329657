"""The bundled SAT solvers next to Debian's minisat and cadical programs.

Two tiers of fixed, seeded instances are written as DIMACS files, and every
solver of the table solves each file as a child process, one run at a time:
the minisat and cadical programs, and the Glucose41 and Cadical153 plug-ins
through bench/drivers/plugin_solve.py (it reads the file with the package's
DIMACS reader into the plug-in, solves and prints the answer and the model as
the cadical program does). All of them are started and timed alike: the wall
time from the start of the child to the return of the blocking wait for its
end; a timer kills the child at the limit. Every model is checked against the
instance, and a wrong model or two solvers disagreeing on an answer stops the
benchmark. The plug-ins' time inside the driver (reading and solving, without
the interpreter's start) is shown in two extra columns; the totals and ratios
use the child-process times only.

First tier (20 s limit): four families, random 3-SAT near the threshold,
pigeonhole, graph 3-colouring near its threshold, multiplier circuits for
factoring (42 instances). Harder tier (30 s limit): larger members of those
families plus quasigroup completion (Latin squares with holes) and Van der
Waerden colourings, the two smallest members of each family of a seeded pool
(11 instances, most taking minisat some 5 to 30 s here). Both tiers together
take some 11 to 12 minutes on a 15-core machine, quiet or shared.

For each tier it prints solved counts, PAR-2 totals (an unsolved instance
counts twice the limit), the ratios Glucose41 / minisat and Glucose41 /
cadical, and the PAR-2 of every family with the same two ratios.

Goal: Glucose41 solves at least as many instances as every other solver; its
PAR-2 is at most 0.8x minisat's and 0.8x the cadical program's, and no family
takes more than 1.1x minisat's time (first tier); at least as many solved as
minisat and PAR-2 at most 0.8x minisat's (harder tier).

Environment: QUARVEX_BENCH_TIMEOUT (seconds per instance of the first tier,
default 20), QUARVEX_BENCH_HARD_TIMEOUT (the harder tier's, default 30),
QUARVEX_BENCH_TIERS (which tiers, default "1,2"), QUARVEX_BENCH_SELECT
(comma-separated name prefixes for a shorter selection, e.g. "php,qwh-41"),
QUARVEX_BENCH_KEEP (a directory to keep the instances in).
"""
import itertools
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUARVEX_BUILD", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))
os.environ.setdefault("QUARVEX_SOLVERS", os.path.join(BUILD, "python", "quarvex", "sat", "plugins"))

from quarvex.formulas import CNF  # noqa: E402

TIMEOUT = float(os.environ.get("QUARVEX_BENCH_TIMEOUT", "20"))
HARD_TIMEOUT = float(os.environ.get("QUARVEX_BENCH_HARD_TIMEOUT", "30"))


# ------------------------------------------------------------------ families

def random_3sat(rng, n, ratio=4.26):
    clauses = []
    for _ in range(int(round(ratio * n))):
        vs = rng.sample(range(1, n + 1), 3)
        clauses.append([v if rng.random() < 0.5 else -v for v in vs])
    return n, clauses


def pigeonhole(holes):
    var = lambda p, h: p * holes + h + 1
    clauses = [[var(p, h) for h in range(holes)] for p in range(holes + 1)]
    for h in range(holes):
        for p, q in itertools.combinations(range(holes + 1), 2):
            clauses.append([-var(p, h), -var(q, h)])
    return (holes + 1) * holes, clauses


def colouring(rng, vertices, edges, colours=3):
    var = lambda v, c: v * colours + c + 1
    pairs = set()
    while len(pairs) < edges:
        u, v = rng.sample(range(vertices), 2)
        pairs.add((min(u, v), max(u, v)))
    clauses = [[var(v, c) for c in range(colours)] for v in range(vertices)]
    for v in range(vertices):
        for c, d in itertools.combinations(range(colours), 2):
            clauses.append([-var(v, c), -var(v, d)])
    for u, v in sorted(pairs):
        for c in range(colours):
            clauses.append([-var(u, c), -var(v, c)])
    # Colour symmetry: fix the colour of vertex 0.
    clauses.append([var(0, 0)])
    return vertices * colours, clauses


class Circuit:
    """Tseitin encoding of AND / XOR gates."""

    def __init__(self):
        self.n, self.clauses = 0, []

    def fresh(self):
        self.n += 1
        return self.n

    def and_(self, a, b):
        o = self.fresh()
        self.clauses += [[-o, a], [-o, b], [o, -a, -b]]
        return o

    def xor(self, a, b):
        o = self.fresh()
        self.clauses += [[-o, a, b], [-o, -a, -b], [o, -a, b], [o, a, -b]]
        return o

    def or_(self, a, b):
        o = self.fresh()
        self.clauses += [[o, -a], [o, -b], [-o, a, b]]
        return o

    def full_adder(self, a, b, c):
        t = self.xor(a, b)
        s = self.xor(t, c)
        carry = self.or_(self.and_(a, b), self.and_(t, c))
        return s, carry


def factoring(number, bits):
    """a * b == number with a, b of `bits` bits each and both > 1: satisfiable
    exactly when number has such a factorisation."""
    c = Circuit()
    a = [c.fresh() for _ in range(bits)]
    b = [c.fresh() for _ in range(bits)]
    # Array multiplier: rows of partial products added with ripple adders.
    total = [c.and_(a[i], b[0]) for i in range(bits)]
    out = [total[0]]
    total = total[1:]
    for j in range(1, bits):
        row = [c.and_(a[i], b[j]) for i in range(bits)]
        carry = None
        new = []
        for i in range(bits):
            x = total[i] if i < len(total) else None
            y = row[i]
            if x is None and carry is None:
                new.append(y)
            elif x is None or carry is None:
                other = x if x is not None else carry
                s = c.xor(other, y)
                carry = c.and_(other, y)
                new.append(s)
                continue
            else:
                s, carry = c.full_adder(x, y, carry)
                new.append(s)
                continue
        if carry is not None:
            new.append(carry)
        out.append(new[0])
        total = new[1:]
    out += total
    for k, lit in enumerate(out):
        c.clauses.append([lit] if (number >> k) & 1 else [-lit])
    for k in range(len(out), 2 * bits + 1):
        if (number >> k) & 1:
            c.clauses.append([])  # cannot happen for the numbers chosen
    c.clauses.append(a[1:])  # a > 1
    c.clauses.append(b[1:])  # b > 1
    return c.n, c.clauses


def latin_square(rng, n, moves):
    """A random Latin square of order n: the cyclic square moved through
    `moves` steps of the +-1 walk on incidence cubes (each step swaps the
    symbols of a 2x2 sub-square of lines, passing through improper cubes with
    one -1 entry)."""
    cube = [[[0] * n for _ in range(n)] for _ in range(n)]
    for r in range(n):
        for c in range(n):
            cube[r][c][(r + c) % n] = 1
    improper = None
    done = 0
    while done < moves or improper is not None:
        if improper is None:
            while True:
                r, c, s = rng.randrange(n), rng.randrange(n), rng.randrange(n)
                if cube[r][c][s] == 0:
                    break
            r2 = next(x for x in range(n) if cube[x][c][s] == 1)
            c2 = next(y for y in range(n) if cube[r][y][s] == 1)
            s2 = next(z for z in range(n) if cube[r][c][z] == 1)
        else:
            r, c, s = improper
            r2 = rng.choice([x for x in range(n) if cube[x][c][s] == 1])
            c2 = rng.choice([y for y in range(n) if cube[r][y][s] == 1])
            s2 = rng.choice([z for z in range(n) if cube[r][c][z] == 1])
        for (a, b, d), delta in (((r, c, s), 1), ((r, c2, s2), 1), ((r2, c, s2), 1), ((r2, c2, s), 1),
                                 ((r, c, s2), -1), ((r, c2, s), -1), ((r2, c, s), -1), ((r2, c2, s2), -1)):
            cube[a][b][d] += delta
        improper = (r2, c2, s2) if cube[r2][c2][s2] < 0 else None
        done += 1
    return [[next(z for z in range(n) if cube[r][c][z] == 1) for c in range(n)] for r in range(n)]


def quasigroup_with_holes(rng, n, holes):
    """Completion of a random Latin square of order n with a fraction `holes`
    of its cells emptied (satisfiable by construction). Variables only for the
    symbols an empty cell can still take; every empty cell gets exactly one,
    every symbol missing from a row or a column appears there exactly once."""
    square = latin_square(rng, n, n * n * n)
    cells = [(r, c) for r in range(n) for c in range(n)]
    empty = set(rng.sample(cells, int(round(holes * n * n))))
    row_has = [{square[r][c] for c in range(n) if (r, c) not in empty} for r in range(n)]
    col_has = [{square[r][c] for r in range(n) if (r, c) not in empty} for c in range(n)]
    var = {}
    for r, c in sorted(empty):
        for s in range(n):
            if s not in row_has[r] and s not in col_has[c]:
                var[r, c, s] = len(var) + 1
    clauses = []

    def exactly_one(lits):
        clauses.append(list(lits))
        clauses.extend([-a, -b] for a, b in itertools.combinations(lits, 2))

    for r, c in sorted(empty):
        exactly_one([var[r, c, s] for s in range(n) if (r, c, s) in var])
    for r in range(n):
        for s in range(n):
            if s not in row_has[r]:
                exactly_one([var[r, c, s] for c in range(n) if (r, c, s) in var])
    for c in range(n):
        for s in range(n):
            if s not in col_has[c]:
                exactly_one([var[r, c, s] for r in range(n) if (r, c, s) in var])
    return len(var), clauses


def van_der_waerden(n, red, blue):
    """Two-colourings of 1..n (true = red) with no red arithmetic progression
    of length `red` and no blue one of length `blue`."""
    clauses = []
    for step in range(1, n):
        for start in range(1, n + 1):
            for length, sign in ((red, -1), (blue, 1)):
                last = start + (length - 1) * step
                if last <= n:
                    clauses.append([sign * (start + k * step) for k in range(length)])
    return n, clauses


def is_prime(x):
    return x > 1 and all(x % d for d in range(2, int(x ** 0.5) + 1))


def instances():
    rng = random.Random(20261221)
    out = []
    for n in (175, 200, 225, 250):
        for k in range(4):
            out.append((f"3sat-{n}-{k}", *random_3sat(rng, n)))
    for holes in (6, 7, 8, 9):
        out.append((f"php-{holes}", *pigeonhole(holes)))
    for vertices in (300, 350, 400, 450):
        for k in range(3):
            out.append((f"col3-{vertices}-{k}", *colouring(rng, vertices, int(2.3 * vertices))))
    primes = [p for p in range(1 << 11, 1 << 16) if is_prime(p)]
    for bits in (12, 13, 14, 15, 16):
        lo = [p for p in primes if (1 << (bits - 1)) <= p < (1 << bits)]
        p, q = rng.sample(lo, 2)
        out.append((f"factor-sat-{bits}", *factoring(p * q, bits)))
        big = [x for x in range(1 << (2 * bits - 2), (1 << (2 * bits - 2)) + 3000) if is_prime(x)]
        out.append((f"factor-unsat-{bits}", *factoring(rng.choice(big), bits)))
    return out


def hard_instances():
    """The harder tier: larger members of the four families and two structured
    families (quasigroup completion, Van der Waerden colourings). The seeded
    pool below holds some 20 such instances (each taking minisat up to a minute
    here); the tier is the two smallest members of every family (the one
    pigeonhole member), so that it fits its share of the run. The whole pool
    is drawn all the same, which keeps every member's seed as it was.
    Generated on demand: (name, maker) pairs."""
    rng = random.Random(20261226)
    out = []
    for n in (260, 270, 280):
        for k in range(2):
            seed = rng.randrange(1 << 30)
            if (n, k) != (280, 0):  # solved at once
                out.append((f"3sat-{n}-{k}", lambda n=n, seed=seed: random_3sat(random.Random(seed), n)))
    out.append(("php-10", lambda: pigeonhole(10)))
    for vertices in (700, 800):
        for k in range(2):
            seed = rng.randrange(1 << 30)
            out.append((f"col3-{vertices}-{k}",
                        lambda v=vertices, seed=seed: colouring(random.Random(seed), v, int(2.3 * v))))
    for _ in range(2):
        rng.randrange(1 << 30)  # two larger graphs, too hard for the limit, left out
    primes = [p for p in range(1 << 16, 1 << 21) if is_prime(p)]
    for bits in (18, 19, 20, 21):
        lo = [p for p in primes if (1 << (bits - 1)) <= p < (1 << bits)]
        p, q = rng.sample(lo, 2)
        if bits == 20:
            out.append((f"factor-sat-{bits}", lambda x=p * q, bits=bits: factoring(x, bits)))
        if bits <= 20:
            start = 1 << (2 * bits - 2)
            x = next(y for y in range(start + rng.randrange(3000), start + 6000) if is_prime(y))
            out.append((f"factor-unsat-{bits}", lambda x=x, bits=bits: factoring(x, bits)))
    for order in (41, 42, 43, 44):
        seed = rng.randrange(1 << 30)
        out.append((f"qwh-{order}", lambda n=order, seed=seed: quasigroup_with_holes(random.Random(seed), n, 0.42)))
    for n, red, blue in ((114, 3, 11), (134, 3, 12), (135, 3, 12)):
        out.append((f"vdw-{red}-{blue}-{n}", lambda n=n, red=red, blue=blue: van_der_waerden(n, red, blue)))
    tier, members = [], {}
    for name, make in out:  # the pool lists each family from its smallest member up
        members[family(name)] = members.get(family(name), 0) + 1
        if members[family(name)] <= 2:
            tier.append((name, make))
    return tier

def write_dimacs(path, n, clauses):
    with open(path, "w") as f:
        f.write(f"p cnf {n} {len(clauses)}\n")
        for c in clauses:
            f.write(" ".join(map(str, c)) + " 0\n")


# ------------------------------------------------------------------- solvers

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drivers", "plugin_solve.py")
PLUGINS = ("Glucose41", "Cadical153")
PEERS = ("minisat", "cadical")
SOLVERS = PLUGINS + PEERS
SHORT = {"Glucose41": "G41", "Cadical153": "C153"}


def timed_child(command, timeout, out_path, env=None):
    """Runs `command` in a session of its own with its output in `out_path`.
    Answers the wall time from the start to the return of the blocking wait
    for its end, and its exit status (None when it was killed at the limit).
    A timer thread kills the child's process group at the limit; the wait
    leaves the child unreaped until the timer is called off, so the kill can
    only ever reach the child."""
    lock = threading.Lock()
    ended = False
    killed = False

    def kill():
        nonlocal killed
        with lock:
            if not ended:
                killed = True
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    with open(out_path, "wb") as out:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                 env=env, start_new_session=True)
        timer = threading.Timer(timeout, kill)
        try:
            timer.start()
            os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
            elapsed = time.perf_counter() - start
        except BaseException:
            kill()
            raise
        finally:
            with lock:
                ended = True
            timer.cancel()
            _, status = os.waitpid(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, (None if killed else child.returncode)


def read_competition_output(path):
    """The answer (True, False or None) and the model of a solver that prints
    "s ..." and "v ..." lines, and the comment "c in-process SECONDS" if any."""
    answer, model, inside = None, [], None
    with open(path) as f:
        for line in f:
            if line.startswith("v "):
                model += (int(word) for word in line.split()[1:] if word != "0")
            elif line.startswith("s "):
                answer = {"s SATISFIABLE": True, "s UNSATISFIABLE": False}.get(line.strip())
            elif line.startswith("c in-process "):
                inside = float(line.split()[2])
    return answer, model, inside


def read_minisat_result(path):
    """The answer and the model in the result file minisat writes."""
    try:
        with open(path) as f:
            words = f.read().split()
    except FileNotFoundError:
        return None, [], None
    answer = {"SAT": True, "UNSAT": False}.get(words[0] if words else None)
    return answer, [int(word) for word in words[1:] if word != "0"], None


def run_solver(solver, path, timeout, programs, folder):
    """Solves the DIMACS file at `path` with `solver` as a child process.
    Answers (answer, model, wall seconds, in-process seconds or None); the
    answer is None when the solver gave none inside the limit."""
    out_path = os.path.join(folder, solver + ".out")
    env = None
    if solver in PLUGINS:
        python = os.path.join(BUILD, "python")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [python, os.environ.get("PYTHONPATH")])))
        command = [sys.executable, DRIVER, solver, path]
        read = lambda: read_competition_output(out_path)
    elif solver == "minisat":
        result = os.path.join(folder, "minisat.result")
        if os.path.exists(result):
            os.unlink(result)
        command = [programs[solver], path, result]
        read = lambda: read_minisat_result(result)
    else:
        command = [programs[solver], path]
        read = lambda: read_competition_output(out_path)
    elapsed, code = timed_child(command, timeout, out_path, env)
    answer, model, inside = read()
    if code != {True: 10, False: 20}.get(answer) or elapsed > timeout:
        answer = None
    return answer, model, elapsed, inside


def check_model(solver, name, formula, model):
    """Stops the benchmark unless `model` is a consistent assignment that
    satisfies every clause of the instance."""
    literals = set(model)
    if any(-lit in literals for lit in literals) or formula.satisfied(model) is not True:
        raise SystemExit(f"{solver} gave a wrong model for {name}")


def family(name):
    return name.split("-")[0]


def run_tier(title, tier, timeout, programs, folder, select):
    """Solves every instance of the tier with every solver, one after the
    other; prints the table, the totals, the ratios and the per-family PAR-2.
    Stops the benchmark at a wrong model or when two solvers disagree."""
    solvers = SOLVERS
    totals = {s: [0, 0.0] for s in solvers}
    by_family = {}
    print(f"== {title}: time limit {timeout:g}s per instance")
    print(f"{'instance':22} {'vars':>6} {'clauses':>8}  " + "  ".join(f"{s:>12}" for s in solvers)
          + "  " + "  ".join(f"{SHORT[s] + ' inside':>11}" for s in PLUGINS))
    for name, make in tier:
        if select and not any(name.startswith(prefix) for prefix in select):
            continue
        n, clauses = make()
        path = os.path.join(folder, name + ".cnf")
        write_dimacs(path, n, clauses)
        formula = CNF()
        formula.add_clauses(clauses)
        results = {}
        for s in solvers:
            answer, model, elapsed, inside = run_solver(s, path, timeout, programs, folder)
            if answer is True:
                check_model(s, name, formula, model)
            results[s] = (answer, elapsed, inside)
            solved = answer is not None
            score = elapsed if solved else 2 * timeout
            totals[s][0] += solved
            totals[s][1] += score
            by_family.setdefault(family(name), {x: 0.0 for x in solvers})[s] += score
        sat = [s for s in solvers if results[s][0] is True]
        unsat = [s for s in solvers if results[s][0] is False]
        if sat and unsat:
            raise SystemExit(f"ANSWERS DISAGREE on {name}: {sat[0]} says satisfiable, {unsat[0]} unsatisfiable")
        cells = []
        for s in solvers:
            answer, elapsed, _ = results[s]
            tag = {True: "S", False: "U"}.get(answer)
            cells.append(f"{tag} {elapsed:9.3f}s" if tag else f"{'unsolved':>12}")
        inside = [results[s][2] for s in PLUGINS]
        cells += [f"{x:10.3f}s" if x is not None and results[s][0] is not None else f"{'-':>11}"
                  for s, x in zip(PLUGINS, inside)]
        print(f"{name:22} {n:6d} {len(clauses):8d}  " + "  ".join(cells), flush=True)
    if not by_family:
        return
    print()
    print(f"PAR-2 counts an unsolved instance as {2 * timeout:g}s")
    for s in solvers:
        print(f"{s:12} solved {totals[s][0]:3d}   PAR-2 {totals[s][1]:10.2f}s")
    g = totals["Glucose41"]
    for peer in PEERS:
        p = totals[peer]
        print(f"Glucose41 / {peer}: solved {g[0]} vs {p[0]}, PAR-2 ratio {g[1] / max(p[1], 1e-9):.3f}")
    print(f"{'family PAR-2':14}" + "".join(f"{s:>12}" for s in solvers) + f"{'G41/minisat':>13}{'G41/cadical':>13}")
    for fam, row in by_family.items():
        print(f"{fam:14}" + "".join(f"{row[s]:11.2f}s" for s in solvers)
              + f"{row['Glucose41'] / max(row['minisat'], 1e-9):13.3f}"
              + f"{row['Glucose41'] / max(row['cadical'], 1e-9):13.3f}")
    print()


def main():
    programs = {name: shutil.which(name) for name in PEERS}
    missing = [name for name, path in programs.items() if path is None]
    if missing:
        print("bench/solvers.py: missing peer programs:", ", ".join(missing))
        return 1
    keep = os.environ.get("QUARVEX_BENCH_KEEP")
    folder = keep or tempfile.mkdtemp(prefix="quarvex-bench-")
    os.makedirs(folder, exist_ok=True)
    tiers = os.environ.get("QUARVEX_BENCH_TIERS", "1,2").split(",")
    select = [x for x in os.environ.get("QUARVEX_BENCH_SELECT", "").split(",") if x]
    try:
        if "1" in tiers:
            first = [(name, lambda n=n, c=c: (n, c)) for name, n, c in instances()]
            run_tier("first tier", first, TIMEOUT, programs, folder, select)
        if "2" in tiers:
            run_tier("harder tier", hard_instances(), HARD_TIMEOUT, programs, folder, select)
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
