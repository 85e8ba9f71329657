"""Quarvex demo: CNF, WCNF and QCNF formulas over numbered variables."""

import sys

from quarvex.formulas import CNF, WCNF
from quarvex.formulas.qcnf import QCNF


def main():
    cnf = CNF()
    cnf.add_comment("a small CNF")
    cnf.add_clauses([[1, -2], [2, 3], [-1, -3]])
    model = [1, 2, -3]
    print("CNF satisfied by", model, "->", cnf.satisfied(model))
    cnf.shuffle(seed=2024)
    print("CNF shuffled with seed 2024, as DIMACS:")
    cnf.write_dimacs(sys.stdout)

    wcnf = WCNF()
    wcnf.add_comment("a small weighted CNF")
    wcnf.add_clause([1, 2])
    wcnf.add_clause([-1], weight=3)
    wcnf.add_clause([-2], weight=0.5)
    assignment = [1, -2]
    print("\nWCNF feasible for", assignment, "->", wcnf.feasible(assignment),
          "with cost", wcnf.cost(assignment))
    wcnf.shuffle(seed=7)
    print("WCNF shuffled with seed 7:")
    wcnf.write_dimacs(sys.stdout)

    qcnf = QCNF()
    qcnf.add_comment("a small quantified CNF")
    qcnf.append_quant_set(QCNF.A, [1])
    qcnf.append_quant_set(QCNF.E, [2, 3])
    qcnf.add_clauses([[1, -2], [2, 3]])
    print("\nQCNF fully quantified ->", qcnf.is_fully_quantified())
    print("QCNF as QDIMACS:")
    qcnf.write_dimacs(sys.stdout)


if __name__ == "__main__":
    main()
