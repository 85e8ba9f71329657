"""The run-log reader, the parsing templates, solver-output records and the model check."""
import locale
import math
import subprocess

import pytest

from child_python import run_python
from quarvex.formulas import CNF, WCNF
from quarvex.running import ParsingInfo
from quarvex.running import parsing
from quarvex.solvers.sat.utils import loaders
from quarvex.solvers.sat.utils.loaders import (GeneralParser, MaxSatSolverOutput, SatSolverOutput, _verify,
                                               general_parser, load_maxsat_output, load_sat_output)


class Tag:
    """A tag that matches the lines starting with `key` and returns what `value` makes of the line."""

    def __init__(self, key, save_history=False, timestamp=False, value=lambda line: line):
        self.key, self.value = key, value
        self.save_history, self.timestamp, self.numpy_type = save_history, timestamp, "O"

    def match(self, line):
        return self.value(line) if line.startswith(self.key) else None


@pytest.fixture
def log(tmp_path):
    """log(text or bytes) -> path of a log file holding it byte for byte."""
    def make(content, name="run.o"):
        path = tmp_path / name
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return path
    return make


def template(kind="sat"):
    return ParsingInfo.from_template(output_format=kind, model_format="competition")


def generic(info):
    """The same tags behind a subclass, so that the reader calls their own `match`."""
    tags = {}
    for name, tag in info.tags.items():
        wrapper = type("Wrapped" + type(tag).__name__, (type(tag),), {"match": lambda self, line: type(self).__mro__[1].match(self, line)})
        copy = wrapper.__new__(wrapper)
        copy.__dict__.update(tag.__dict__)
        tags[name] = copy
    return ParsingInfo(tags)


# ------------------------------------------------------------ general_parser

FLAGS = {
    # (save_history, timestamp): value after a timestamped match then an untimed one
    "history with times": ((True, True), {"f": [(1500, "k one\n"), "k two\n"]}),
    "history without times": ((True, False), {"f": ["k one\n", "k two\n"]}),
    "last match with time": ((False, True), {"time_f": None, "f": "k two\n"}),
    "last match only": ((False, False), {"f": "k two\n"}),
}


@pytest.mark.parametrize("flags, expected", FLAGS.values(), ids=FLAGS.keys())
def test_history_and_time_entries(log, flags, expected):
    info = ParsingInfo({"f": Tag("k", *flags)})
    assert GeneralParser(info).parsed == {k: ([] if isinstance(v, list) else None) for k, v in expected.items()}
    parsed = general_parser(log("QUARVEX_STDOUT 1500 k one\nc other\nk two\n"), info)
    assert parsed == expected and list(parsed) == list(expected)


def test_last_timestamped_match_keeps_its_time(log):
    parsed = general_parser(log("k 1\nQUARVEX_STDOUT 7 k 2\nc x\n"), ParsingInfo({"f": Tag("k", timestamp=True)}))
    assert parsed == {"time_f": 7, "f": "k 2\n"}


def test_falsy_values_are_matches_and_two_tags_share_a_line(log):
    info = ParsingInfo({"zero": Tag("a", value=lambda line: 0), "empty": Tag("a", value=lambda line: ""),
                        "none": Tag("a", value=lambda line: None), "all": Tag("", save_history=True)})
    parsed = general_parser(log("a\nb"), info)
    assert parsed == {"zero": 0, "empty": "", "none": None, "all": ["a\n", "b"]}


def test_empty_log_gives_the_initial_mapping(log):
    parsed = general_parser(log(""), template("maxsat"))
    assert parsed == {"time_sat": None, "sat": None, "model": None, "time_cost": None, "cost": None}


LINES = {
    "timestamped": ("QUARVEX_STDOUT 1500 s line\n", (1500, "s line\n")),
    "blanks in the rest kept": ("QUARVEX_STDOUT 3 a  b \n", (3, "a  b \n")),
    "prefix glued to text": ("QUARVEX_STDOUTxy 7 rest\n", (7, "rest\n")),
    "signed time": ("QUARVEX_STDOUT -4 r\n", (-4, "r\n")),
    "int() spelling of a time": ("QUARVEX_STDOUT 1_0\t r\n", (10, "r\n")),
    "large time": ("QUARVEX_STDOUT 123456789012345678901234 r\n", (123456789012345678901234, "r\n")),
    # More decimal digits than int() converts by default.
    "time beyond int()'s digit limit": ("QUARVEX_STDOUT %s s x\n" % ("9" * 5000), "QUARVEX_STDOUT %s s x\n" % ("9" * 5000)),
    "header line": ("c ____QUARVEX_SEED____: 3\n", "c ____QUARVEX_SEED____: 3\n"),
    "one blank only": ("QUARVEX_STDOUT 12\n", "QUARVEX_STDOUT 12\n"),
    "no blank": ("QUARVEX_STDOUT\n", "QUARVEX_STDOUT\n"),
    "empty time": ("QUARVEX_STDOUT  s x\n", "QUARVEX_STDOUT  s x\n"),
    "time not a number": ("QUARVEX_STDOUT 1.5 s x\n", "QUARVEX_STDOUT 1.5 s x\n"),
    "prefix not at the start": (" QUARVEX_STDOUT 1 x\n", " QUARVEX_STDOUT 1 x\n"),
}


@pytest.mark.parametrize("line, offered", LINES.values(), ids=LINES.keys())
def test_timestamp_prefix(log, line, offered):
    """Malformed timestamped lines reach the tags whole, without a time, and the read goes on."""
    info = ParsingInfo({"f": Tag("", save_history=True, timestamp=True)})
    assert general_parser(log(line + "end"), info)["f"] == [offered, "end"]


@pytest.mark.parametrize("line, offered", LINES.values(), ids=LINES.keys())
def test_timestamp_prefix_with_the_templates(log, line, offered):
    """The predefined tags see the same lines and times as any other tag."""
    answer = offered if isinstance(offered, str) else offered[1]
    time = None if isinstance(offered, str) else offered[0]
    text = line.replace(answer, "s SATISFIABLE\n") if answer.startswith("s ") else line
    expected_sat = "SATISFIABLE" if answer.startswith("s ") else None
    parsed = general_parser(log(text), template())
    assert (parsed["sat"], parsed["time_sat"]) == (expected_sat, time if expected_sat else None)


@pytest.mark.parametrize("data", [b"a\r\nb\rc\n", b"a\rb\r\nc", b"a\r"])
def test_universal_newlines(log, data):
    info = ParsingInfo({"f": Tag("", save_history=True)})
    text = data.decode().replace("\r\n", "\n").replace("\r", "\n")
    assert general_parser(log(data), info)["f"] == text.splitlines(keepends=True)


def test_undecodable_bytes_are_replaced(log):
    data = b"s SATISFIABLE\nc \xff\xfe\xe2\x82 x\nv 1 \xc3(\nv 2 0\n"
    info = ParsingInfo({"f": Tag("", save_history=True), **template().tags})
    parsed = general_parser(log(data), info)
    assert parsed["f"] == data.decode(locale.getpreferredencoding(False), "replace").splitlines(keepends=True)
    assert (parsed["sat"], parsed["model"]) == ("SATISFIABLE", [2])


def test_long_lines_across_reads(log):
    """Lines longer than the reader's chunks, and characters of several bytes, keep their place."""
    literals = list(range(1, 200_001))
    text = "c é€𝄞\ns SATISFIABLE\nv " + " ".join(map(str, literals)) + "\nv -0\n"
    parsed = general_parser(log("QUARVEX_STDOUT 1 ".join(["", *text.splitlines(keepends=True)])), template())
    assert parsed["model"] == literals and parsed["time_sat"] == 1


def test_errors_pass_through(log, tmp_path):
    with pytest.raises(FileNotFoundError):
        general_parser(tmp_path / "missing.o", template())
    info = ParsingInfo({})
    parser = GeneralParser(info)
    info.tags["late"] = Tag("x", save_history=True)
    with pytest.raises(KeyError, match="late"):
        parser.process_line("x\n")

    def fail(line):
        raise RuntimeError("tag failed")
    with pytest.raises(RuntimeError, match="tag failed"):
        general_parser(log("a\n"), ParsingInfo({"f": Tag("a", value=fail)}))


def test_template_reader_agrees_with_the_tags_own_methods(log):
    """Reading through the predefined tags in place gives what their `match` methods give."""
    lines = ["c ____QUARVEX_INPUT_FILE____: a.cnf\n", "c STARTING TIME 12\n", "o 9\n", "s UNKNOWN\n",
             "v 1 -2\n", "v 3 0\n", "o 4\n", "o x\n", "s OPTIMUM FOUND  \n", "v 5\n", "v\n", "vx 1\n",
             "v 1 a 0\n", "s SATISFIABLE\n", "v -9 10 0 11\n", "o -3\n", "s UNSATISFIABLE", ]
    text = "".join(("QUARVEX_STDOUT %d " % i if i % 3 else "") + line for i, line in enumerate(lines))
    for kind in ("sat", "maxsat"):
        fast, slow = general_parser(log(text), template(kind)), general_parser(log(text), generic(template(kind)))
        assert fast == slow
    assert fast == {"time_sat": 16, "sat": "UNSATISFIABLE", "model": [-9, 10], "time_cost": None, "cost": -3}
    shared = template()
    shared.tags["again"] = shared.tags["model"]
    text = "s SATISFIABLE\nv 1 2\nv 3 0\n"
    parsed = general_parser(log(text), shared)
    assert parsed["model"] is parsed["again"] and parsed["model"] == [1, 2, 1, 2, 3, 3]


def test_literals_that_int_refuses_do_not_match(log):
    """A model or cost line holding a number int() does not convert matches nothing, on both roads."""
    huge = "9" * 5000
    text = f"s SATISFIABLE\nv 1 2\nv 3 {huge} 0\no 4\no {huge}\nv -5 0\n"
    for info in (template("maxsat"), generic(template("maxsat"))):
        parsed = general_parser(log(text), info)
        assert parsed["model"] == [1, 2, -5] and parsed["cost"] == 4


# ------------------------------------------------------------------ templates

def test_template_tags():
    sat, maxsat = template("sat"), template("maxsat")
    assert list(sat.tags) == ["sat", "model"] and list(maxsat.tags) == ["sat", "model", "cost"]
    flags = {name: (tag.save_history, tag.timestamp, tag.numpy_type) for name, tag in maxsat.tags.items()}
    assert flags == {"sat": (False, True, "O"), "model": (False, False, "O"), "cost": (False, True, "float64")}
    assert isinstance(sat, parsing.ParsingInfo) and parsing.ParsingInfo is ParsingInfo
    again = template("sat")
    assert all(again.tags[name] is not tag for name, tag in sat.tags.items())


@pytest.mark.parametrize("output_format, model_format, message", [
    ("pb", "competition", "Unknown output format: pb"),
    (None, "other", "Unknown output format: None"),
    ("sat", "dimacs", "Unknown model format: dimacs"),
])
def test_unknown_templates(output_format, model_format, message):
    with pytest.raises(ValueError) as info:
        ParsingInfo.from_template(output_format=output_format, model_format=model_format)
    assert str(info.value) == message


ANSWERS = {
    "s SATISFIABLE\n": ("SATISFIABLE", "SATISFIABLE"),
    "s UNSATISFIABLE": ("UNSATISFIABLE", "UNSATISFIABLE"),
    "s OPTIMUM FOUND\n": (None, "OPTIMUM FOUND"),
    "s UNKNOWN\n": (None, None),
    "s SATISFIABLE_\n": (None, None),
    "c s SATISFIABLE\n": (None, None),
}


@pytest.mark.parametrize("line", ANSWERS)
def test_answer_tag(line):
    assert (template("sat").tags["sat"].match(line), template("maxsat").tags["sat"].match(line)) == ANSWERS[line]


def test_model_tag_lists():
    tag = template().tags["model"]
    first = tag.match("v 1 -2\n")
    assert tag.match("v 3 0\n") is first and first == [1, -2, 3]
    assert tag.match("c comment\n") is None and tag.match("o 3\n") is None
    assert tag.match("s SATISFIABLE\n") is None
    second = tag.match("v -1 0\n")
    assert second is not first and first == [1, -2, 3] and second == [-1]
    assert tag.match("c ____QUARVEX_INPUT_FILE____: f.cnf\n") is None
    assert tag.match("v 0\n") == [] and tag.match("v\n") == []
    assert tag.match("v 1 x\n") is None and tag.match("vv 1\n") is None
    assert tag.match("v 99999999999999999999 0\n") == [99999999999999999999]


@pytest.mark.parametrize("line, cost", [("o 12\n", 12), ("o -3", -3), ("o  7 \n", 7), ("o 1.5\n", None),
                                        ("o\n", None), ("o 1 2\n", None), ("oo 1\n", None), ("c o 1\n", None)])
def test_cost_tag(line, cost):
    assert template("maxsat").tags["cost"].match(line) == cost


def test_one_template_reads_each_log_afresh(log):
    info = template()
    header = "c ____QUARVEX_INPUT_FILE____: x\n"
    first = general_parser(log(header + "s SATISFIABLE\nv 1 0\n", "a.o"), info)
    second = general_parser(log(header + "c no answer\n", "b.o"), info)
    third = general_parser(log(header + "v 2 0\n", "c.o"), info)
    assert (first["model"], second["model"], third["model"]) == ([1], None, [2])


@pytest.mark.parametrize("road", [template, lambda: generic(template())], ids=["in place", "own methods"])
def test_reads_share_no_model_state(log, road):
    """Every read starts with an empty model, also without a header line, and a model it returned stays as it is."""
    info = road()
    first = general_parser(log("v 1 -2 0\n", "a.o"), info)
    second = general_parser(log("v 3 0\n", "b.o"), info)
    assert (first["model"], second["model"]) == ([1, -2], [3])
    info.tags["model"].match("v 4 0\n")
    parser = GeneralParser(info)
    parser.process_line("v 5 0\n")
    assert (first["model"], second["model"], parser.parsed["model"]) == ([1, -2], [3], [5])


# -------------------------------------------------------------------- records

CNF_TEXT = "p cnf 3 3\n1 0\n-1 2 0\n-2 3 -1 0\n"


def test_records_from_cadical_output(tmp_path):
    formula_path = tmp_path / "f.cnf"
    formula_path.write_text(CNF_TEXT)
    out = tmp_path / "cadical.out"
    with open(out, "wb") as stream:
        subprocess.run(["cadical", str(formula_path)], stdout=stream, check=False)
    record = load_sat_output(out, "competition")
    assert isinstance(record, SatSolverOutput) and record.sat == "SATISFIABLE"
    assert sorted(record.model, key=abs) == [1, 2, 3]
    formula = CNF()
    formula.add_clauses([[1], [-1, 2], [-2, 3, -1]])
    assert record.verify_on(formula) is True
    formula.add_clause([-3])
    assert record.verify_on(formula) is False


def test_records_from_a_run_log(log):
    path = log("c ____QUARVEX_INPUT_FILE____: f.wcnf\nc QUARVEX BINARY /bin/x \n"
               "QUARVEX_STDOUT 3 o 5\nQUARVEX_STDOUT 8 o 2\nQUARVEX_STDOUT 9 s OPTIMUM FOUND\n"
               "QUARVEX_STDOUT 9 v -1 2 0\nc QUARVEX END \n")
    record = load_maxsat_output(path, "competition")
    assert record == MaxSatSolverOutput([-1, 2], "OPTIMUM FOUND", 2) and record._fields == ("model", "sat", "cost")
    formula = WCNF()
    formula.add_clause([2])
    formula.add_clause([1], weight=2)
    formula.add_clause([-1], weight=3)
    assert record.verify_on(formula) is True
    assert record._replace(cost=3).verify_on(formula) is False
    sat = load_sat_output(path, "competition")
    assert sat == SatSolverOutput([-1, 2], None)
    empty = load_sat_output(log("c nothing\n", "e.o"), "competition")
    assert empty == (None, None) and empty.verify_on(object()) is True
    with pytest.raises(ValueError, match="Unknown model format: x"):
        load_sat_output(path, "x")


class Formula:
    """A stand-in formula answering each check with a fixed value."""

    def __init__(self, check, cost=None):
        self.check, self.computed = check, cost

    def satisfied(self, model):
        return self.check

    def cost(self, model):
        return self.computed


class Weighted(WCNF):
    def __init__(self, check, cost=None):
        super().__init__()
        self.check, self.computed = check, cost

    def feasible(self, model):
        return self.check

    def cost(self, model):
        return self.computed


VERIFY = {
    "no model, no cost": ((None, object(), None), True),
    "no model, a cost": ((None, object(), 3), False),
    "no model, cost 0": ((None, object(), 0), False),
    "unsatisfied": (([1], Formula(False), None), False),
    "undetermined": (([1], Formula(None), None), False),
    "empty result is falsy": (([1], Formula([]), None), False),
    "satisfied, no cost": (([1], Formula(True), None), True),
    "truthy check": (([1], Formula("yes"), None), True),
    "cost equal": (([1], Formula(1, 7), 7), True),
    "cost equal as float": (([1], Formula(1, 7), 7.0), True),
    "cost differs": (([1], Formula(1, 7), 6), False),
    "cost zero compared": (([1], Formula(1, 0), 0), True),
    "cost NaN": (([1], Formula(1, 7), math.nan), False),
    "WCNF subclass infeasible": (([1], Weighted(False, 0), 0), False),
    "WCNF subclass feasible": (([1], Weighted(True, 4), 4), True),
}


@pytest.mark.parametrize("arguments, expected", VERIFY.values(), ids=VERIFY.keys())
def test_verify_decisions(arguments, expected):
    assert _verify(*arguments) is expected


def real_formulas():
    """A CNF and a WCNF with the same hard clauses, satisfied by every model holding 2 or both 1 and -1."""
    cnf = CNF()
    cnf.add_clauses([[1, 2], [-1, 2]])
    wcnf = WCNF()
    wcnf.add_clauses([[1, 2], [-1, 2]])
    wcnf.add_clause([-1], weight=4)
    wcnf.add_clause([-2], weight=5)
    return cnf, wcnf


CONTRADICTORY = {
    "literal and its negation": lambda: [1, -1],
    "every variable both ways": lambda: [1, -1, 2, -2, 3, -3],
    "two models run together": lambda: [1, 2, -1, 2],
    "literals beyond 64 bits": lambda: [2 ** 70, 2, -2 ** 70],
    "a tuple": lambda: (2, 1, -2),
    "an iterator": lambda: iter([-1, 2, 1]),
}


@pytest.mark.parametrize("model", CONTRADICTORY.values(), ids=CONTRADICTORY.keys())
def test_contradictory_models_are_not_verified(model):
    """A model holding a literal and its negation is refused before any clause or cost is looked at."""
    cnf, wcnf = real_formulas()
    assert _verify(model(), cnf) is False and _verify(model(), wcnf) is False and _verify(model(), wcnf, 5) is False
    assert _verify(model(), Formula(True, 0), 0) is False
    assert SatSolverOutput(model(), "SATISFIABLE").verify_on(cnf) is False
    assert MaxSatSolverOutput(model(), "OPTIMUM FOUND", 5).verify_on(wcnf) is False


@pytest.mark.parametrize("model, cost", [([2, 2], None), ([0, 2], None), ([2, -1], 5)],
                         ids=["repeated literal", "literal 0", "with its cost"])
def test_models_without_contradiction_are_checked_as_before(model, cost):
    cnf, wcnf = real_formulas()
    assert _verify(model, wcnf, cost) is True and _verify(model, cnf) is True
    assert _verify(iter(model), cnf) is True and _verify(iter(model), wcnf) is True


def test_contradictory_model_read_from_an_output_file(log):
    path = log("o 5\ns OPTIMUM FOUND\nv 1 2 0\nv -1 2 0\n")
    cnf, wcnf = real_formulas()
    assert load_sat_output(path, "competition").verify_on(cnf) is False
    record = load_maxsat_output(path, "competition")
    assert record == ([1, 2, -1, 2], "OPTIMUM FOUND", 5) and record.verify_on(wcnf) is False


HOOKED_MODEL = """
import pandas
from quarvex.formulas import CNF, WCNF
from quarvex.running import processor
from quarvex.solvers.sat.utils.loaders import MaxSatSolverOutput, _verify

def hooked(self, *args):
    model.clear()
    return getattr(int, {hook!r})(self, *args)

Literal = type("Literal", (int,), {{"__hash__": int.__hash__, {hook!r}: hooked}})

def fresh():
    # A model list holding the only references to its literals.
    global model
    model = [Literal(v) for v in {values!r}]
    return model

COST = {cost!r}
formula = CNF() if COST is None else WCNF()
formula.add_clause([1])
if COST is None:
    formula.add_clause([2])
    text = "p cnf 40 2\\n1 0\\n2 0\\n"
else:
    formula.add_clause([-2], weight=3)
    text = "p wcnf 40 2 10\\n10 1 0\\n3 -2 0\\n"
with open({path!r}, "w") as file:
    file.write(text)
table = {{"instance": [{path!r}], "model": [fresh()]}}
if COST is not None:
    table["cost"] = [COST]
print(_verify(fresh(), formula, COST), MaxSatSolverOutput(fresh(), "s", COST).verify_on(formula),
      bool(processor.verify(pandas.DataFrame(table))["verified"][0]))
"""

HOOKS = {
    # hook (whose call empties the model list), the model's literals, reported cost, answer
    "negation": ("__neg__", list(range(1, 41)), None, True),
    "negation, model with a contradiction": ("__neg__", list(range(1, 41)) + [-7], None, False),
    "negation, with a cost": ("__neg__", list(range(1, 41)), 3, True),
    "hash": ("__hash__", list(range(1, 41)), None, True),
    "equality of a repeated literal": ("__eq__", [2, 2] + list(range(1, 41)), None, True),
}


@pytest.mark.parametrize("hook, values, cost, expected", HOOKS.values(), ids=HOOKS.keys())
def test_model_items_that_empty_the_model(tmp_path, hook, values, cost, expected):
    """The check reads the model once into literals it holds itself, so an item whose methods empty
    the model list neither brings the interpreter down nor changes the answer."""
    code = HOOKED_MODEL.format(hook=hook, values=values, cost=cost, path=str(tmp_path / "f.cnf"))
    child = run_python(code)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == [str(expected)] * 3


class Passes:
    """An iterable that hands out the first literal list on its first pass and the second on every later one."""

    def __init__(self, first, later):
        self.passes = 0
        self.first, self.later = first, later

    def next_pass(self):
        self.passes += 1
        return iter(self.first if self.passes == 1 else self.later)

    def __iter__(self):
        return self.next_pass()


class PassesList(list):
    def __init__(self, first, later):
        super().__init__(later)
        self.counter = Passes(first, later)

    def __iter__(self):
        return self.counter.next_pass()

    passes = property(lambda self: self.counter.passes)


class PassesTuple(tuple):
    def __new__(cls, first, later):
        made = super().__new__(cls, later)
        made.counter = Passes(first, later)
        return made

    def __iter__(self):
        return self.counter.next_pass()

    passes = property(lambda self: self.counter.passes)


def satisfiable_cnf():
    cnf = CNF()
    cnf.add_clauses([[1], [2]])
    return cnf


def weighted():
    wcnf = WCNF()
    wcnf.add_clause([1])
    wcnf.add_clause([-2], weight=3)
    return wcnf


SECOND_PASS = {
    # the first pass is the model; a later pass would verify
    "falsified, satisfied later": (satisfiable_cnf, [-1, 2], [1, 2], None),
    "infeasible, feasible later": (weighted, [-1, -2], [1, -2], None),
    "dearer, cheaper later": (weighted, [1, 2], [1, -2], 0),
}
MODEL_FORMS = {"iterable": Passes, "list subclass": PassesList, "tuple subclass": PassesTuple}


@pytest.mark.parametrize("form", MODEL_FORMS.values(), ids=MODEL_FORMS.keys())
@pytest.mark.parametrize("formula, first, later, cost", SECOND_PASS.values(), ids=SECOND_PASS.keys())
def test_model_is_read_once_for_every_check(form, formula, first, later, cost):
    """The contradiction check, the formula's check and the cost all get the first reading."""
    model = form(first, later)
    assert _verify(model, formula(), cost) is False
    assert model.passes == 1
    assert _verify(form(later, later), formula(), cost) is True


def test_formula_gets_the_one_reading():
    seen = []

    class Recording(Formula):
        def satisfied(self, model):
            seen.append(list(model))
            return True

    assert _verify(Passes([1, 2], [3]), Recording(True)) is True and seen == [[1, 2]]


def test_verify_with_real_formulas():
    cnf = CNF()
    cnf.add_clauses([[1, 2], [-1, 3]])
    assert _verify([], cnf) is False and _verify([], CNF()) is True
    assert _verify([2, -1], cnf) is True and _verify([1, -3, 2], cnf) is False
    with pytest.raises(AttributeError):
        _verify([2, -1], cnf, 1)
    wcnf = WCNF()
    wcnf.add_clause([1, 2])
    wcnf.add_clause([-1], weight=4)
    wcnf.add_clause([-2], weight=5)
    assert _verify([1, 2], wcnf) is True and _verify([1, 2], wcnf, 9) is True and _verify([1, 2], wcnf, 4) is False
    assert _verify([-1, -2], wcnf) is False
    with pytest.raises(ValueError):
        _verify([1, 0], wcnf, 1)
    assert loaders.WCNF is WCNF
