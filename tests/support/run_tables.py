"""Run tables for the score functions: one row per run, from a result table of parse_scenario."""


def run_table(result):
    """The long form of a result table read with simplify_index=False and add_logs set.

    The solver level of the columns becomes a row level (`stack(level=0, dropna=False)`), the
    runs without a log are dropped (a solver that has no log for an instance and seed), and the
    three row levels become the ordinary columns "instance", "seed" and "solver".
    """
    stacked = result.stack(level=0, dropna=False)
    stacked.index = stacked.index.set_names(["instance", "seed", "solver"])
    stacked = stacked[stacked["logs_path"].notna()]
    return stacked.reset_index()
