"""Result processing: the result table of a scenario, scores over run tables, the verification column."""
import math
import os
import warnings

import numpy as np
import pandas as pd
import pytest

from experiment_folder import Experiment
from quarvex.formulas import CNF, WCNF
from quarvex.running import ParsingInfo, processor
from quarvex.running.processor import (average_over_seeds, get_scores, get_scores_solvers, num_solved, par_score,
                                       parse_scenario, verify, virtual_best_solver)

SAT = ParsingInfo.from_template(output_format="sat", model_format="competition")


def run_log(task, solver, seed, lines, timestamp=True):
    header = (f"c ____QUARVEX_INPUT_FILE____: {task}\nc ____QUARVEX_SOLVER____: {solver}\n"
              f"c ____QUARVEX_SEED____: {seed}\nc STARTING TIME 1000\nc QUARVEX BINARY /bin/{solver} \n")
    body = "".join((f"QUARVEX_STDOUT {10 * (k + 1)} " if timestamp else "") + line + "\n" for k, line in enumerate(lines))
    return header + body + "c QUARVEX END \n"


class Scenario:
    """A generated scenario whose run logs the test writes itself."""

    def __init__(self, root, **settings):
        self.exp = Experiment(root)
        self.runner = self.exp.runner(**settings)
        self.runner.generate_scenario(log=False)
        self.path = self.runner.scenario_dir
        self.output = self.runner._output_folders()[0]

    def write(self, i, seed, solver, lines=("s SATISFIABLE", "v 1 0")):
        out = self.runner._output_files(i, seed, solver)[0]
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(run_log(self.runner.tasks[i], solver, seed, lines))
        return out

    def write_all(self, lines=("s SATISFIABLE", "v 1 0")):
        for i in range(len(self.runner.tasks)):
            for seed in self.runner.seeds:
                for solver in self.runner.solvers:
                    self.write(i, seed, solver, lines)


@pytest.fixture
def scenario(tmp_path, monkeypatch):
    root = tmp_path.resolve()
    monkeypatch.chdir(root)
    return lambda **settings: Scenario(root, **settings)


def one(exp_solvers, name="alpha"):
    return {name: exp_solvers[name]}


# ------------------------------------------------------------ parse_scenario

LAYOUTS = {
    "one solver, one seed": (("alpha",), [1], True, ["a.cnf", "b.cnf", "c.cnf"],
                             ["seed", "sat", "time_sat", "model", "solver"]),
    "one solver, two seeds": (("alpha",), [1, 2], True, [(t, s) for t in ("a.cnf", "b.cnf", "c.cnf") for s in (1, 2)],
                              ["sat", "time_sat", "model", "solver"]),
    "two solvers, one seed": (("alpha", "beta"), [1], True, ["a.cnf", "b.cnf", "c.cnf"],
                              [(s, f) for s in ("alpha", "beta") for f in ("seed", "sat", "time_sat", "model")]),
    "two solvers, two seeds": (("alpha", "beta"), [1, 2], True,
                               [(t, s) for t in ("a.cnf", "b.cnf", "c.cnf") for s in (1, 2)],
                               [(s, f) for s in ("alpha", "beta") for f in ("sat", "time_sat", "model")]),
    "not simplified": (("alpha",), [1], False, [("a.cnf", 1), ("b.cnf", 1), ("c.cnf", 1)],
                       [("alpha", "sat"), ("alpha", "time_sat"), ("alpha", "model")]),
}


@pytest.mark.parametrize("solvers, seeds, simplify, rows, columns", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_table_layouts(scenario, solvers, seeds, simplify, rows, columns):
    s = scenario(seeds=seeds)
    s.runner.solvers = {name: s.runner.solvers[name] for name in solvers}
    s.write_all()
    table = parse_scenario(s.path, SAT, trim_path="name", simplify_index=simplify)
    # Task order; within a task the output folder's listing order.
    assert sorted(table.index) == rows and list(table.columns) == columns
    assert [label[0] if isinstance(label, tuple) else label for label in table.index] == \
        [label[0] if isinstance(label, tuple) else label for label in rows]
    if isinstance(rows[0], tuple):
        assert list(table.index.names) == ["instance", "seed"]
    else:
        assert table.index.name is None
    first = table.iloc[0]
    key = (lambda field: field) if len(solvers) == 1 and simplify else (lambda field: (solvers[0], field))
    assert first[key("sat")] == "SATISFIABLE" and first[key("time_sat")] == 10 and first[key("model")] == [1]
    if "seed" in columns:
        assert set(table["seed"]) == {1}
    if "solver" in columns:
        assert set(table["solver"]) == {"alpha"}


@pytest.mark.parametrize("trim_path, labels", [
    ("common", ["a.cnf", "b.cnf", "c.cnf"]), (True, ["a.cnf", "b.cnf", "c.cnf"]), ("name", ["a.cnf", "b.cnf", "c.cnf"]),
    ("full", None), (False, None),
])
def test_instance_labels(scenario, trim_path, labels):
    s = scenario(seeds=[1])
    s.write_all()
    table = parse_scenario(s.path, {"alpha": SAT, "beta": SAT}, trim_path=trim_path)
    assert list(table.index) == (labels or s.runner.tasks)


def test_common_prefix_is_made_of_characters(tmp_path, monkeypatch):
    tmp_path = tmp_path.resolve()
    monkeypatch.chdir(tmp_path)
    for name in ("a1.cnf", "a2.cnf"):
        (tmp_path / name).write_text("p cnf 1 1\n1 0\n")
    tasks = [str(tmp_path / "a1.cnf"), str(tmp_path / "a2.cnf")]
    s = Scenario(tmp_path, tasks=tasks, scenario_dir=str(tmp_path / "s2"), seeds=[1])
    s.write(0, 1, "alpha")
    s.write(1, 1, "alpha")
    assert list(parse_scenario(s.path, SAT).index) == ["../a1.cnf", "../a2.cnf"]
    single = Scenario(tmp_path, tasks=tasks[:1], scenario_dir=str(tmp_path / "s3"), seeds=[1])
    single.write(0, 1, "alpha")
    table = parse_scenario(single.path, SAT, add_logs=True)
    assert list(table.index) == ["."] and list(table["logs_path"]) == ["."]


def test_log_paths(scenario):
    s = scenario(seeds=[1])
    written = [s.write(i, 1, "alpha") for i in range(3)]
    full = parse_scenario(s.path, SAT, add_logs="full")
    assert list(full["logs_path"]) == [str(p) for p in written] and os.path.isabs(full["logs_path"].iloc[0])
    trimmed = parse_scenario(s.path, SAT, add_logs="trimmed")
    prefix = os.path.commonprefix([str(p) for p in written])
    assert list(trimmed["logs_path"]) == [os.path.relpath(str(p), prefix) for p in written]
    assert "logs_path" in full.columns and "logs_path" not in parse_scenario(s.path, SAT).columns


def test_log_discovery(scenario):
    """Names are read from the right; dot names and names that are not UTF-8 count; error logs and other
    indices are not read."""
    s = scenario(seeds=[1])
    s.write(0, 1, "alpha")
    (s.output / ".hidden_beta_7_0.o").write_text(run_log("a", "beta", 7, ["s UNSATISFIABLE"]))
    (s.output / os.fsdecode(b"b\xff.cnf_beta_8_1.o")).write_text(run_log("b", "beta", 8, ["s SATISFIABLE"]))
    (s.output / os.fsdecode(b"\xfe")).write_text("not read")
    (s.output / "x_alpha_1_00.o").write_text(run_log("a", "alpha", 1, ["s UNSATISFIABLE"]))
    (s.output / "x_alpha_1_9.o").write_text("not read")
    (s.output.parent / "error").mkdir(exist_ok=True)
    (s.output.parent / "error" / "a.cnf_alpha_1_1.e").write_text("s SATISFIABLE\n")
    table = parse_scenario(s.path, SAT, trim_path="name", simplify_index=False)
    assert sorted(table.index) == [("a.cnf", 1), ("a.cnf", 7), ("b.cnf", 8)]
    assert table.loc[("a.cnf", 1), ("alpha", "sat")] == "SATISFIABLE"
    assert table.loc[("b.cnf", 8), ("beta", "sat")] == "SATISFIABLE"
    assert table.loc[("a.cnf", 7), ("beta", "sat")] == "UNSATISFIABLE"
    assert pd.isna(table.loc[("a.cnf", 7), ("alpha", "sat")])


@pytest.mark.parametrize("name, error", [("x_bad_0.o", ValueError), ("3_0.o", IndexError), ("_0.o", ValueError)])
def test_malformed_log_names(scenario, name, error):
    s = scenario(seeds=[1])
    s.write(0, 1, "alpha")
    (s.output / name).write_text("")
    with pytest.raises(error):
        parse_scenario(s.path, SAT)


def test_missing_runs_and_tasks(scenario):
    s = scenario()
    s.write(0, 1, "alpha")
    s.write(0, 2, "beta", ["c no answer"])
    table = parse_scenario(s.path, SAT, trim_path="name")
    assert sorted(table.index) == [("a.cnf", 1), ("a.cnf", 2)]
    assert table.loc[("a.cnf", 1), ("alpha", "sat")] == "SATISFIABLE" and pd.isna(table.loc[("a.cnf", 2), ("alpha", "sat")])
    assert pd.isna(table.loc[("a.cnf", 2), ("beta", "sat")]) and pd.isna(table.loc[("a.cnf", 2), ("beta", "model")])


def test_each_log_is_read_afresh(scenario):
    """A log without the header lines does not continue the model of the log read before it."""
    s = scenario(seeds=[1])
    s.write(0, 1, "alpha", ["s SATISFIABLE", "v 1 -2 0"])
    s.write(1, 1, "alpha").write_text("v 3 0\n")
    table = parse_scenario(s.path, SAT, trim_path="name")
    assert table.loc["a.cnf", "model"] == [1, -2] and table.loc["b.cnf", "model"] == [3]


def test_templates_given_per_solver(scenario):
    s = scenario(seeds=[1])
    s.write(0, 1, "alpha")
    maxsat = ParsingInfo.from_template(output_format="maxsat", model_format="competition")
    table = parse_scenario(s.path, {"alpha": SAT, "beta": maxsat}, trim_path="name")
    assert list(table.columns) == ["seed", "sat", "time_sat", "model", "cost", "time_cost", "solver"]
    assert pd.isna(table["cost"].iloc[0])
    both = parse_scenario(s.path, {"alpha": SAT, "beta": maxsat}, simplify_index=False)
    assert both[("beta", "sat")].isna().all()


def test_history_fields_have_no_time_column(scenario):
    s = scenario(seeds=[1])
    s.write(0, 1, "alpha", ["o 4", "o 2"])
    info = ParsingInfo.from_template(output_format="maxsat", model_format="competition")
    info.tags["cost"].save_history = True
    table = parse_scenario(s.path, info)
    assert list(table.columns) == ["seed", "sat", "time_sat", "model", "cost", "solver"]
    assert table["cost"].iloc[0] == [(10, 4), (20, 2)]


def test_scenario_errors(scenario, tmp_path):
    with pytest.raises(AssertionError):
        parse_scenario(tmp_path / "nowhere", SAT, trim_path="other")
    with pytest.raises(AssertionError):
        parse_scenario(tmp_path / "nowhere", SAT, add_logs="name")
    with pytest.raises(FileNotFoundError):
        parse_scenario(tmp_path / "nowhere", SAT)
    s = scenario(seeds=[1])
    with pytest.raises(ValueError, match="^Nothing to parse. Please expand ParsingInfo$"):
        parse_scenario(s.path, SAT)
    empty = parse_scenario(s.path, {"alpha": SAT}, simplify_index=False)
    assert len(empty) == 0 and list(empty.columns) == [("alpha", "sat"), ("alpha", "time_sat"), ("alpha", "model")]
    s.write(0, 1, "alpha")
    with pytest.raises(AssertionError):
        parse_scenario(s.path, {"beta": SAT})
    with pytest.raises(AssertionError):
        parse_scenario(s.path, {"alpha": object()})
    with pytest.raises(ValueError, match="Nothing to parse"):
        parse_scenario(s.path, ParsingInfo({}), simplify_index=False)


# --------------------------------------------------------------------- scores

def runs(rows, columns=("instance", "solver", "sat")):
    return pd.DataFrame([dict(zip(columns, row)) for row in rows], columns=list(columns))


def test_num_solved_averages_over_seeds():
    table = runs([("X", "A", "S"), ("X", "A", None), ("X", "A", "S"), ("Y", "A", "S"), ("Y", "A", "U"), ("Y", "A", "S"),
                  ("X", "B", None), ("Y", "B", math.nan)])
    result = num_solved(table)
    assert list(result.index) == ["A", "B"] and list(result.columns) == ["sat"]
    assert result["sat"].tolist() == pytest.approx([2 / 3 + 1, 0.0])
    assert average_over_seeds(table, "instance")["instance"].tolist() == [2.0, 2.0]


def test_repeated_column_label_counts_rows_with_every_cell():
    """A label naming two columns: a run counts when neither of its cells is missing."""
    table = pd.DataFrame([["X", "A", "S", "S"], ["X", "A", None, "S"], ["Y", "A", "S", None]],
                         columns=["instance", "solver", "sat", "sat"])
    assert num_solved(table)["sat"].tolist() == [0.5]


def test_par_score():
    table = runs([("X", "A", None), ("X", "A", math.nan), ("X", "A", 300), ("X", "A", 301)],
                 ("instance", "solver", "time_cost"))
    result = par_score(table, "time_cost", 10, 300)
    assert result["par_time_cost"].tolist() == [3000, 3000, 300, 3000]
    assert list(table.columns) == ["instance", "solver", "time_cost"] and result is not table
    again = par_score(result, "time_cost", 2, 300)
    assert list(again.columns) == list(result.columns) and again["par_time_cost"].tolist() == [600, 600, 300, 600]
    floats = table.astype({"time_cost": float})
    assert par_score(floats, "time_cost", 10, 300)["par_time_cost"].tolist() == [3000, 3000, 300, 3000]
    assert par_score(floats, "time_cost", 0.5, 300.5)["par_time_cost"].tolist() == [150.25, 150.25, 300, 150.25]
    with pytest.raises(TypeError):
        par_score(runs([("X", "A", "text")], ("instance", "solver", "t")), "t", 2, 1)


def best_table(rows):
    return virtual_best_solver(runs(rows, ("instance", "solver", "cost", "time_cost")))


def test_virtual_best_solver_ties():
    best = best_table([("X", "A", 5, 80), ("X", "B", 5, 50), ("X", "C", 6, 1), ("Y", "A", 3, 7), ("Y", "B", 3, 7),
                       ("Z", "A", None, 1), ("W", "A", 2.7, 9), ("W", "B", 4, 1), ("V", "A", 1, math.nan),
                       ("V", "B", 1, 0)])
    assert list(best.index) == ["X", "Y", "W", "V"] and list(best.columns) == ["cost", "time_cost", "solver"]
    assert best["cost"].tolist() == [5, 3, 2, 1] and best["solver"].tolist() == ["B", "A", "A", "A"]
    assert best["time_cost"].tolist()[:3] == [50, 7, 9] and math.isnan(best["time_cost"].tolist()[3])


def test_all_numeric_rows_come_through_floats():
    """Rows of a table whose columns are all numeric are read through their common type, as row iteration gives them."""
    table = pd.DataFrame({"instance": [1, 1, 2], "solver": [7, 8, 7], "cost": [3.0, 2.0, 5.9],
                          "time_cost": [1.5, 2.5, 0.5]})
    best = virtual_best_solver(table)
    assert best.values.tolist() == [[2.0, 2.5, 8.0], [5.0, 0.5, 7.0]]
    assert all(type(solver) is float for solver in best["solver"])
    assert get_scores(table)["score"].tolist() == pytest.approx([2 / 3, 1.0, 5 / 5.9])


SCORE_RUNS = [("X", "A", 10, 1), ("X", "A", 5, 2), ("X", "B", 5, 3), ("X", "B", None, 4),
              ("Y", "B", 0, 1), ("Y", "A", 3, 2), ("Z", "A", None, 1), ("Z", "B", math.nan, 1)]


def test_get_scores_worked_example():
    scores = get_scores(runs(SCORE_RUNS, ("instance", "solver", "cost", "time_cost")))
    assert list(scores.columns) == ["score", "solver", "instance"] and list(scores.index) == list(range(6))
    assert scores[["instance", "solver"]].values.tolist() == [["X", "A"], ["X", "B"], ["Y", "B"], ["Y", "A"],
                                                              ["Z", "A"], ["Z", "B"]]
    assert scores["score"].tolist() == [0.75, 0.5, 1.0, 0.0, 0.0, 0.0]
    solvers = get_scores_solvers(runs(SCORE_RUNS, ("instance", "solver", "cost", "time_cost")))
    assert list(solvers.index) == ["A", "B"] and solvers["score"].tolist() == pytest.approx([0.75 / 3, 1.5 / 3])


def test_missing_instance_or_solver_rows_are_left_out():
    rows = SCORE_RUNS + [(None, "A", 1, 1), ("X", math.nan, 1, 1), (math.nan, None, 1, 1)]
    table = runs(rows, ("instance", "solver", "cost", "time_cost"))
    clean = runs(SCORE_RUNS, ("instance", "solver", "cost", "time_cost"))
    for fn in (get_scores, get_scores_solvers, virtual_best_solver):
        pd.testing.assert_frame_equal(fn(table), fn(clean))
    with_sat = table.rename(columns={"cost": "sat"})
    pd.testing.assert_frame_equal(num_solved(with_sat), num_solved(clean.rename(columns={"cost": "sat"})))
    assert len(par_score(table, "cost", 2, 100)) == len(rows)


def test_empty_run_tables():
    empty = runs([], ("instance", "solver", "sat", "cost", "time_cost", "model"))
    assert list(num_solved(empty).columns) == ["sat"] and len(num_solved(empty)) == 0
    assert list(par_score(empty, "cost", 2, 5).columns) == list(empty.columns) + ["par_cost"]
    assert list(virtual_best_solver(empty).columns) == ["cost", "time_cost", "solver"]
    assert list(get_scores(empty).columns) == ["score", "solver", "instance"]
    assert list(get_scores_solvers(empty).columns) == ["score"]
    assert len(get_scores_solvers(empty)) == 0
    assert list(verify(empty).columns) == list(empty.columns) + ["verified"]
    no_time = runs([], ("instance", "cost"))
    assert len(get_scores_solvers(no_time)) == 0


class LongFrame(pd.DataFrame):
    """A frame that counts more rows than its columns hold."""

    def __len__(self):
        return super().__len__() + 3


@pytest.mark.parametrize("fn", [num_solved, virtual_best_solver, get_scores, get_scores_solvers])
def test_tables_whose_length_and_columns_disagree_are_refused(fn):
    table = LongFrame(runs(SCORE_RUNS, ("instance", "solver", "cost", "time_cost")).assign(sat="S"))
    with pytest.raises(ValueError, match="^the column '(instance|cost)' does not hold one value for each of the "
                                         "table's 11 rows$"):
        fn(table)
    with pytest.raises(ValueError, match="does not hold one value"):
        average_over_seeds({"instance": ["X"], "solver": ["A"], "sat": ["S"]}, "sat")


def test_cost_column_is_required():
    table = runs([("X", "A", "S")])
    for fn in (virtual_best_solver, get_scores, get_scores_solvers):
        with pytest.raises(AssertionError, match="^expected to find cost as column$"):
            fn(table)


def test_scores_agree_with_a_groupby():
    rng = np.random.default_rng(5)
    n = 600
    table = pd.DataFrame({"instance": rng.choice([f"i{k}" for k in range(40)], n),
                          "solver": rng.choice(["A", "B", "C"], n),
                          "cost": rng.integers(0, 6, n).astype(float), "time_cost": rng.integers(0, 4, n)})
    table.loc[rng.random(n) < 0.2, "cost"] = np.nan
    table["sat"] = table["cost"]
    expected = table.groupby(["solver", "instance"], sort=False)["sat"].apply(lambda c: c.notna().mean())
    expected = expected.groupby(level=0, sort=False).sum()
    got = num_solved(table)["sat"]
    assert list(got.index) == list(expected.index) and got.tolist() == pytest.approx(expected.tolist())
    with_cost = table.dropna(subset=["cost"]).sort_values(["cost", "time_cost"], kind="stable")
    best = with_cost.groupby("instance", sort=False).head(1).set_index("instance")
    vbs = virtual_best_solver(table)
    assert vbs.loc[best.index, "solver"].tolist() == best["solver"].tolist()
    assert vbs.loc[best.index, "cost"].tolist() == best["cost"].tolist()


# ------------------------------------------------------------------ verify

@pytest.fixture
def formulas(tmp_path, monkeypatch):
    """Two CNF files and two WCNF files; loads are counted by path."""
    paths = {}
    for name, text in {"s.cnf": "p cnf 2 2\n1 2 0\n-1 0\n", "t.cnf": "p cnf 1 1\n1 0\n",
                       "s.wcnf": "p wcnf 2 3 9\n9 1 2 0\n3 -1 0\n4 -2 0\n"}.items():
        (tmp_path / name).write_text(text)
        paths[name] = str(tmp_path / name)
    loads = []
    for loader in ("load_cnf", "load_wcnf"):
        original = getattr(processor, loader)
        monkeypatch.setattr(processor, loader, lambda path, original=original: loads.append(path) or original(path))
    return paths, loads


def test_verify_sat_table(formulas):
    paths, loads = formulas
    s, t = paths["s.cnf"], paths["t.cnf"]
    table = pd.DataFrame({"instance": [s, t, s, s, t, None, "/no/such.cnf", s],
                          "solver": ["A"] * 8,
                          "model": [[-1, 2], [1], [1, 2], (-1, 2), [-1], [1], None, np.array([-1, 2])]},
                         index=[0, 0, 1, 1, 2, 2, 3, 3])
    result = verify(table)
    assert result["verified"].tolist() == [True, True, False, False, False, False, False, False]
    assert sorted(loads) == sorted([s, t]) and "verified" not in table.columns and result is not table
    again = verify(result.assign(model=[[2, -1]] * 6 + [None, [2]]))
    assert list(again.columns) == ["instance", "solver", "model", "verified"]
    assert again["verified"].tolist() == [True, False, True, True, False, False, False, False]


def test_verify_maxsat_table(formulas):
    paths, loads = formulas
    w = paths["s.wcnf"]
    big = 2 ** 63
    table = pd.DataFrame({"instance": [w] * 6, "solver": ["A"] * 6,
                          "model": [[-1, 2], [-1, 2], [-1, 2], [1, -2], [1, 2, -big], [1, 2, -10 ** 12]],
                          "cost": pd.Series([4, None, math.nan, 3, 7, 7], dtype=object)})
    assert verify(table)["verified"].tolist() == [True, True, False, True, False, True]
    assert loads == [w]
    table.loc[0, "model"] = [0, 1]
    with pytest.raises(ValueError):
        verify(table)


@pytest.mark.parametrize("name, cost", [("s.cnf", None), ("s.wcnf", 4)], ids=["sat", "maxsat"])
def test_verify_refuses_contradictory_models(formulas, name, cost):
    """A model holding a literal and its negation is False, and for MaxSAT the other rows are still checked."""
    path = formulas[0][name]
    table = pd.DataFrame({"instance": [path] * 3, "model": [[-1, 2, 1], [-1, 2], [2, -1, -2, 1]]})
    if cost is not None:
        table["cost"] = [cost] * 3
    assert verify(table)["verified"].tolist() == [False, True, False]


def test_verify_loads_nothing_without_list_models(formulas):
    paths, loads = formulas
    table = pd.DataFrame({"instance": ["/no/such/file.cnf"] * 2, "model": [None, math.nan]})
    assert verify(table)["verified"].tolist() == [False, False] and loads == []
    with pytest.raises(AssertionError):
        verify(table.drop(columns="model"))
    with pytest.raises(KeyError):
        verify(table.drop(columns="instance"))
    lazy = processor.LazyVerify(paths["t.cnf"], "sat")
    assert lazy.formula is None and lazy.verify([1], None) is True and isinstance(lazy.formula, CNF)
    weighted = processor.LazyVerify(paths["s.wcnf"], "maxsat")
    assert weighted.verify([-1, 2], 4) is True and isinstance(weighted.formula, WCNF)
    assert loads == [paths["t.cnf"], paths["s.wcnf"]]


def test_processor_module_layout():
    import subprocess
    import sys
    import quarvex.running
    probe = "import sys, quarvex.running; print('quarvex.running.processor' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}).stdout == "False\n"
    assert processor.ParsingInfo is quarvex.running.ParsingInfo
    assert processor.general_parser is not None and processor.pd is pd and processor.np is np
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        get_scores(runs(SCORE_RUNS, ("instance", "solver", "cost", "time_cost")))
