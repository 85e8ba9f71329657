"""Solves one DIMACS file with one bundled solver plug-in, as a program.

    plugin_solve.py CLASS FILE

The file is read into a new CLASS solver of quarvex.sat.corebridge by the
package's DIMACS reader, then solved. The output is what a competition solver
prints: "s SATISFIABLE" with the model on one "v ... 0" line, "s UNSATISFIABLE"
or "s UNKNOWN"; the exit code is 10, 20 or 0 accordingly. A comment line
"c in-process SECONDS" gives the time from the start of reading to the answer.
"""
import sys
import time

from quarvex.sat import corebridge


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    solver = getattr(corebridge, argv[1])()
    start = time.perf_counter()
    solver.load_cnf(argv[2])
    answer = solver.solve()
    elapsed = time.perf_counter() - start
    lines = [f"c in-process {elapsed:.6f}"]
    if answer is True:
        lines += ["s SATISFIABLE", "v " + " ".join(map(str, solver.model())) + " 0"]
    else:
        lines.append("s UNSATISFIABLE" if answer is False else "s UNKNOWN")
    sys.stdout.write("\n".join(lines) + "\n")
    return {True: 10, False: 20}.get(answer, 0)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
