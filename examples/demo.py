"""Quarvex demo: CNF, WCNF and QCNF formulas over numbered variables, a
cardinality encoding, solving with the bundled Glucose41 plug-in, and a
formula over named variables of the expression model, and a small puzzle
modelled with Boolean connectives and a cardinality constraint, translated
into CNF and solved."""

import sys

from quarvex.formulas import CNF, WCNF
from quarvex.formulas.qcnf import QCNF
from quarvex.encoders.pb import Encoder
from quarvex.solvers.sat import Glucose41
from quarvex.modelling import Bool, Iff, If, Not
from quarvex.modelling.modelling import Problem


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

    # At most 2 of the variables 1..5 are true, at least one of 1, 2, 3 is,
    # and 4 implies 5; solve, then forbid the model found and solve again.
    formula = CNF()
    nv, clauses = Encoder.at_most_k([1, 2, 3, 4, 5], 2)
    formula.add_clauses(clauses)
    formula.add_clauses([[1, 2, 3], [-4, 5]])
    print("\nAt most 2 of 1..5 (%d clauses, greatest variable %d)" % (len(clauses), nv))
    solver = Glucose41()
    solver.add_clauses(formula.clauses)
    while solver.solve():
        model = solver.model()
        chosen = [lit for lit in model[:5] if lit > 0]
        print("Glucose41 model: true among 1..5 ->", chosen,
              "| satisfied:", formula.satisfied(model))
        solver.add_clause([-lit for lit in chosen] + [v for v in range(1, 6) if v not in chosen])
    print("No further model: the solver answers", solver.solve())

    # Named variables: the formula numbers them as it meets them, and a model
    # found by the solver decodes back into the named literals.
    rain, wet, umbrella = Bool("rain"), Bool("wet"), Bool("umbrella")
    named = CNF()
    named.add_clauses([[Not(rain), wet], [rain, umbrella], [Not(wet)]])
    print("\nNamed variables numbered as", named.var_manager.mapping)
    solver = Glucose41()
    solver.add_clauses(named.clauses)
    print("Glucose41 answers", solver.solve(), "with the literals",
          [lit.name if isinstance(lit, Bool) else "not " + lit.operand.name
           for lit in named.decode_dimacs(solver.model())])

    # A puzzle: three lamps. Red on means green off; green or blue is on;
    # blue is on exactly when red is off; and at most one lamp is on.
    red, green, blue = Bool("red"), Bool("green"), Bool("blue")
    puzzle = Problem(If(red, ~green))
    puzzle.add_constr(green | blue)
    puzzle.add_constr(Iff(blue, ~red))
    puzzle.add_constr(red + green + blue <= 1)
    print("\nPuzzle:", puzzle.represent())
    cnf = puzzle.to_cnf_dimacs()
    print("Translated into %d clauses over %d variables" % (len(cnf.clauses), cnf.max_var()))
    solver = Glucose41()
    solver.add_clauses(cnf.clauses)
    while solver.solve():
        lamps = cnf.decode_dimacs(solver.model())
        on = [lit.name for lit in lamps if isinstance(lit, Bool)]
        print("Glucose41 model: lamps on ->", on, "| the problem holds:",
              puzzle.evaluate({lit.name if isinstance(lit, Bool) else lit.operand.name: isinstance(lit, Bool)
                               for lit in lamps}))
        solver.add_clause([-cnf.var_manager.mapping[name] if name in on else cnf.var_manager.mapping[name]
                           for name in ("red", "green", "blue")])
    print("No further model: the solver answers", solver.solve())


if __name__ == "__main__":
    main()
