"""A small DPLL for the tests that check what clauses mean."""


def satisfiable(clauses, assumptions=()):
    """Is there a model of `clauses` in which every literal of `assumptions` is true?"""
    values = {}
    for literal in assumptions:
        if values.setdefault(abs(literal), literal > 0) != (literal > 0):
            return False

    def search(values):
        values = dict(values)
        while True:
            unit = branch = None
            for clause in clauses:
                open_literals = []
                for literal in clause:
                    value = values.get(abs(literal))
                    if value is None:
                        open_literals.append(literal)
                    elif value == (literal > 0):
                        break
                else:
                    if not open_literals:
                        return False
                    if len(open_literals) == 1:
                        unit = open_literals[0]
                        break
                    if branch is None:
                        branch = open_literals[0]
            if unit is not None:
                values[abs(unit)] = unit > 0
            elif branch is not None:
                return (search({**values, abs(branch): branch > 0})
                        or search({**values, abs(branch): branch < 0}))
            else:
                return True

    return search(values)
