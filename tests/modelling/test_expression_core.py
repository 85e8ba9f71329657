"""The modelling module's set-up, the tree core, the leaves, the connectives'
constructors and evaluation, and the arithmetic nodes."""

import copy
import subprocess
import sys
import textwrap

import pytest

from quarvex.modelling import modelling as m

TRUTH = "Expression should not be evaluted to a Python boolean expression"

CLASSES = [
    ("TruthTable", None), ("Problem", None), ("ExactDictionaryComparator", None), ("CNFTranslator", None),
    ("ExpressionProperties", None), ("Expression", None), ("AbelianSemiGroup", "Expression"),
    ("UnitaryExpression", "Expression"), ("BiExpression", "Expression"), ("Constraint", "Expression"),
    ("ExplicitConstraint", "Constraint"), ("Equality", "ExplicitConstraint"), ("ImplicitConstraint", "Constraint"),
    ("LessThan", "ExplicitConstraint"), ("LessOrEqual", "ExplicitConstraint"),
    ("GreaterThan", "ExplicitConstraint"), ("GreaterOrEqual", "ExplicitConstraint"),
    ("ExpressionVariable", "Expression"), ("ExpressionConstant", "Expression"),
    ("BoolConstant", "ExpressionConstant"), ("Bool", "ExpressionVariable"), ("Int", "ExpressionVariable"),
    ("Add", "AbelianSemiGroup"), ("Substract", "BiExpression"), ("And", "AbelianSemiGroup"),
    ("Xor", "AbelianSemiGroup"), ("Or", "AbelianSemiGroup"), ("Not", "UnitaryExpression"),
    ("Minus", "UnitaryExpression"), ("If", "BiExpression"), ("Iff", "BiExpression"),
    ("Multiply", "AbelianSemiGroup"), ("Power", "BiExpression"), ("Representor", None),
    ("PBNormalization", None), ("DistributiveCNF", None), ("SymbolicCNF", None),
]
IMPORTS = ["isinstance", "copy", "DimacsCNF", "Encoder", "Glucose41", "parse_boolean_environment", "uuid", "re",
           "itertools", "tabulate", "gcd", "reduce"]
FUNCTIONS = ["_find_negation", "_is_tautology", "_has_equals", "_check_tautology", "resolve"]


@pytest.fixture
def xyz():
    return m.Bool("x"), m.Bool("y"), m.Bool("z")


# ------------------------------------------------------------------ set-up

def test_module_namespace_in_order():
    names = [k for k in vars(m) if not (k.startswith("__") and k.endswith("__"))]
    assert names == IMPORTS + [c for c, _ in CLASSES] + FUNCTIONS
    assert m.__doc__ is None and m.__package__ == "quarvex.modelling"
    assert m.isinstance is isinstance and m.copy is copy
    from quarvex.solvers.sat import Glucose41
    from quarvex.formulas.cnf import CNF
    assert m.Glucose41 is Glucose41 and m.DimacsCNF is CNF
    for name, base in CLASSES:
        cls = getattr(m, name)
        assert type(cls) is type and cls.__module__ == "quarvex.modelling.modelling"
        assert cls.__qualname__ == name and cls.__doc__ is None and "__slots__" not in vars(cls)
        assert cls.__bases__ == ((getattr(m, base),) if base else (object,))


def test_class_attributes_and_singletons():
    t, f = m.BoolConstant.True_Constant, m.BoolConstant.False_Constant
    assert type(t) is m.BoolConstant and t.constant is True and f.constant is False
    assert m.BoolConstant(True) is not t and m.BoolConstant(True).exactly_equals(t)
    symbols = {"Add": "+", "Substract": "-", "And": "&", "Xor": "^", "Or": "|", "Not": "~", "Minus": "-",
               "If": "->", "Iff": "<->", "Multiply": "*", "Power": "**", "Equality": "==", "LessThan": "<",
               "LessOrEqual": "<=", "GreaterThan": ">", "GreaterOrEqual": ">="}
    assert {name: vars(getattr(m, name))["symbol"] for name in symbols} == symbols
    assert not any("symbol" in vars(getattr(m, c)) for c in ("Bool", "Int", "BoolConstant", "Constraint",
                                                              "ImplicitConstraint"))
    assert m.ExpressionVariable.name_pattern.pattern == "[a-zA-Z][A-Za-z0-9_]*"
    assert m.ExpressionVariable.name_pattern.flags == m.re.compile("").flags
    assert "__hash__" in vars(m.Expression) and "__eq__" not in vars(m.Bool)


@pytest.mark.parametrize("breakage, repair", [
    ("sys.modules['tabulate'] = None", "del sys.modules['tabulate']"),
    ("import quarvex.solvers.sat as s; kept = s.Glucose41; del s.Glucose41", "s.Glucose41 = kept"),
    ("import quarvex.encoders.pb as p; kept = p.Encoder; del p.Encoder", "p.Encoder = kept"),
])
def test_failed_import_leaves_nothing_and_retries(breakage, repair):
    script = textwrap.dedent(f"""
        import sys
        {breakage}
        try:
            import quarvex.modelling.modelling
        except ImportError:
            pass
        else:
            raise SystemExit("imported")
        assert "quarvex.modelling.modelling" not in sys.modules
        {repair}
        from quarvex.modelling import modelling as m
        assert m.BoolConstant.True_Constant.constant is True
        assert m.And(m.Bool("x"), m.Bool("y")).evaluate({{"x": 1, "y": 1}}) is True
        import quarvex.modelling.modelling as again
        assert again is m
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "ok", done.stderr


def test_bare_load_without_package_fails():
    script = textwrap.dedent("""
        import importlib.util, importlib.machinery, quarvex.modelling.modelling as real, sys
        path = real.__file__
        del sys.modules["quarvex.modelling.modelling"]
        spec = importlib.util.spec_from_file_location("modelling", path)
        try:
            importlib.util.module_from_spec(spec)
        except ImportError as e:
            print("refused", "modelling" in sys.modules)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "refused False", done.stderr


# ----------------------------------------------------------------- leaves

@pytest.mark.parametrize("name, valid", [
    ("x", True), ("x1", True), ("Value_2", True), ("1x", False), ("_x", False), ("a-b", False), ("a b", False),
    ("x\n", False), ("é", False), ("", False),
])
def test_name_rule(name, valid):
    for cls in (m.Bool, m.Int):
        if valid:
            assert cls(name).name == name
        else:
            with pytest.raises(ValueError) as error:
                cls(name)
            assert str(error.value) == "Invalid name " + name


def test_generated_names_and_bad_arguments():
    a, b = m.Bool(None), m.Bool(name=None)
    assert len(a.name) == 32 and set(a.name) <= set("0123456789abcdef") and a.name != b.name
    assert str(a) == a.name
    with pytest.raises(TypeError):
        m.Bool(3)
    for call in (lambda: m.Bool("x", "y"), lambda: m.Int(), lambda: m.ExpressionVariable("x", 1),
                 lambda: m.ExpressionConstant(1, extra=2), lambda: m.AbelianSemiGroup(1), lambda: m.Expression(1)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(AssertionError):
        m.BoolConstant(1)
    with pytest.raises(AssertionError):
        m.BoolConstant(0)


@pytest.mark.parametrize("args, kwargs", [
    ((1, 2), {}), ((None,), {"x": 3}), (("True", 2), {}), ((), {"constant": 1, "extra": 2}),
])
def test_bool_constant_checks_its_value_before_surplus_arguments(args, kwargs):
    with pytest.raises(AssertionError) as error:
        m.BoolConstant(*args, **kwargs)
    assert error.value.args == ()


def test_bool_constant_surplus_after_a_truth_value_is_refused():
    for call in (lambda: m.BoolConstant(True, 2), lambda: m.BoolConstant(False, x=3),
                 lambda: m.BoolConstant(True, constant=True), lambda: m.BoolConstant()):
        with pytest.raises(TypeError):
            call()
    assert m.BoolConstant(constant=False).constant is False


def test_leaf_equality_text_and_evaluation():
    x = m.Bool("x")
    assert x.exactly_equals(m.Bool("x")) and not x.exactly_equals(m.Int("x"))
    assert not x.exactly_equals(m.ExpressionVariable("x")) and not x.exactly_equals(3)
    assert m.ExpressionConstant(1).exactly_equals(m.ExpressionConstant(True))
    assert not m.BoolConstant(True).exactly_equals(m.ExpressionConstant(True))
    assert str(m.BoolConstant.False_Constant) == "False" and str(m.ExpressionConstant(7)) == "7"
    assert x.evaluate({"x": 1}) == 1 and type(x.evaluate({"x": 1})) is int
    with pytest.raises(KeyError):
        x.evaluate({})
    assert m.ExpressionConstant(5).evaluate(None) == 5
    ops = x.list_operands()
    ops.append(1)
    assert x.list_operands() == []
    assert hash(m.Bool("a")) == hash(m.Bool("b")) == hash(m.Bool) and hash(m.Int("a")) == hash(m.Int)


def test_constant_answers():
    x, n = m.Bool("x"), m.Int("n")
    assert (x.is_literal(), x.is_fully_boolean(), n.is_fully_boolean()) == (True, True, False)
    assert m.BoolConstant(True).is_fully_boolean() and not m.BoolConstant(True).is_literal()
    for leaf in (m.ExpressionVariable("v"), m.ExpressionConstant(1), m.Add(x), m.Substract(x, 1)):
        with pytest.raises(NotImplementedError) as error:
            leaf.is_fully_boolean()
        assert str(error.value) == "On type " + str(type(leaf))
    with pytest.raises(NotImplementedError) as error:
        n.tseytin(None)
    assert str(error.value) == "Not implemented on class " + str(m.Int)
    with pytest.raises(NotImplementedError) as error:
        m.Expression().list_operands()
    assert str(error.value) == "On type " + str(m.Expression)
    with pytest.raises(NotImplementedError) as error:
        m.Bool.operate(1)
    assert str(error.value) == "On type " + str(m.Bool)
    assert m.Not(x).is_unitary() and not m.And().is_unitary() and m.Expression().try_flatten() is not None


# ------------------------------------------------------------- tree core

def test_truth_test_refused(xyz):
    x, y, _ = xyz
    for use in (lambda: bool(x), lambda: not m.And(x, y), lambda: x if m.Or(x) else y):
        with pytest.raises(ValueError) as error:
            use()
        assert str(error.value) == TRUTH


def test_structural_equality_and_hash(xyz):
    x, y, z = xyz
    assert m.And(x, y).exactly_equals(m.And(m.Bool("x"), m.Bool("y")))
    assert not m.And(x, y).exactly_equals(m.And(y, x)) and not m.And(x, y).exactly_equals(m.And(x, y, z))
    assert m.Add(x, 1).exactly_equals(m.Add(x, True)) and not m.Add(x, 1).exactly_equals(m.Add(x, m.Bool("q")))
    assert not m.Add(x, 1).exactly_equals(m.Add(x, m.ExpressionConstant(1)))
    assert not m.And(x, y).exactly_equals(m.Or(x, y)) and not m.Add(x).exactly_equals(1)
    assert hash(m.And(x, y)) == hash(m.And(y, x)) == hash(m.And(x, x)) == hash(m.And)
    assert hash(m.Add(x, 1)) == hash(m.Add) ^ hash(m.Bool) ^ 1
    assert hash(m.Not(x)) == hash(m.Not) ^ hash(m.Bool)
    with pytest.raises(TypeError):
        hash(m.Add(x, [[1]]))  # the inner list is one unhashable operand
    with pytest.raises(AssertionError):
        m.And(x)._exactly_equal_operands(m.Or(x))


class _Answer:
    """A plain value whose == gives whatever it was made with."""

    def __init__(self, answer):
        self.answer = answer

    def __eq__(self, other):
        return self.answer


def test_exactly_equal_constant_returns_the_answer_itself(xyz):
    x, y, _ = xyz
    node_answer, odd = m.Bool("q"), object()
    assert m.Expression._exactly_equal_constant(_Answer(node_answer), 1) is node_answer
    assert m.Expression._exactly_equal_constant(_Answer(odd), 1) is odd
    assert m.Expression._exactly_equal_constant(1, True) is True and m.Expression._exactly_equal_constant(2, 3) is False

    class Odd(m.Bool):
        def exactly_equals(self, o):
            return odd

    assert m.Expression._exactly_equal_constant(Odd("x"), y) is odd
    assert m.Expression._exactly_equal_constant(x, m.Bool("x")) is True
    assert m.Expression._exactly_equal_constant(x, _Answer(odd)) is False
    assert m.Expression._exactly_equal_constant(_Answer(odd), x) is False
    # exactly_equals itself still takes the truth of each pair
    assert m.Add(x, _Answer(1)).exactly_equals(m.Add(x, 5))
    assert not m.Add(x, _Answer(0)).exactly_equals(m.Add(x, 5))
    with pytest.raises(ValueError) as error:
        m.Add(x, _Answer(node_answer)).exactly_equals(m.Add(x, 5))
    assert str(error.value) == TRUTH


def test_rec_list_operands_and_search(xyz):
    x, y, z = xyz
    inner = m.Or(y, z)
    tree = m.And(x, inner)
    assert tree.rec_list_operands() == [x, inner, y, z] or [id(v) for v in tree.rec_list_operands()] == [
        id(x), id(inner), id(y), id(z)]
    assert [id(v) for v in m.And(inner, inner).rec_list_operands()] == [id(inner), id(inner), id(y), id(z),
                                                                        id(y), id(z)]
    assert m.Add(x, 1).rec_list_operands()[1] == 1 and x.rec_list_operands() == []
    deep = m.And(x, m.Or(y, m.Not(z)))
    assert deep.find_exactly_equals(deep) is deep
    assert deep.find_exactly_equals(m.Not(m.Bool("z"))) is deep.operands[1]
    assert deep.find_exactly_equals(m.Bool("w")) is None
    with pytest.raises(AssertionError):
        deep.find_exactly_equals(3)


def test_with_properties_copies_like_deepcopy(xyz):
    x, y, _ = xyz
    shared = m.And(x, y)
    tree = m.Or(shared, shared, m.Not(x), m.BoolConstant.True_Constant)
    props = m.ExpressionProperties(True)
    made = tree.with_properties(props)
    assert made._properties is props and tree._properties is not props and made.exactly_equals(tree)
    assert made.operands[0] is made.operands[1] and made.operands[0] is not shared
    assert made.operands[2].operand is made.operands[0].operands[0]  # x copied once
    assert made.operands[3] is not m.BoolConstant.True_Constant and tree.operands[3] is m.BoolConstant.True_Constant
    reference = copy.deepcopy(tree)
    assert [type(v) for v in made.rec_list_operands()] == [type(v) for v in reference.rec_list_operands()]
    assert vars(made.operands[0]).keys() == vars(shared).keys()


def test_with_properties_honours_a_scripts_copy_hook(xyz):
    x, y, _ = xyz
    calls = []

    class Marked(m.Bool):
        def __deepcopy__(self, memo):
            calls.append(self.name)
            return m.Bool(self.name)

    tree = m.And(x, m.Not(Marked("k")))
    made = tree.with_properties(m.ExpressionProperties())
    assert calls == ["k"] and type(made.operands[1].operand) is m.Bool and made.operands[0] is not x


# ------------------------------------------------------------ connectives

def test_connective_constructors(xyz):
    x, y, z = xyz
    assert m.And(x, [y, z]).operands == [x, y, z] or [id(o) for o in m.And(x, (y, z)).operands] == [
        id(x), id(y), id(z)]
    assert [id(o) for o in m.And([x, y]).operands] == [id(x), id(y)] and m.And().operands == []

    class L(list):
        pass

    assert len(m.Add(L([x, [1, 2]]), 3).operands) == 3
    gen = (v for v in [x])
    assert m.Add(gen).operands[0] is gen
    with pytest.raises(TypeError) as error:
        m.Not(m.Int("n"))
    assert str(error.value) == "Unexpected non boolean operand in a boolean expression"
    for bad in (m.Minus(x), m.Multiply(x), m.Power(x, 2)):
        with pytest.raises(TypeError):
            m.Or(x, bad)
    with pytest.raises(NotImplementedError) as error:
        m.And(x, m.Add(x))
    assert str(error.value) == "On type " + str(m.Add)
    with pytest.raises(AttributeError):
        m.And(x, True)
    with pytest.raises(AttributeError):
        m.And(x, [y, [z]])
    with pytest.raises(TypeError):
        m.And(x, k=y)
    assert m.If(left=x, right=y).right is y and m.Not(operand=x).operand is x
    lst = m.And(x, y).list_operands()
    lst.append(z)
    c = m.Constraint()
    assert c.is_fully_boolean() and m.Or(x, m.ImplicitConstraint(x)).operands[1].constr is x
    with pytest.raises(AssertionError):
        m.ImplicitConstraint(m.Int("n"))


def test_literals_and_clauses(xyz):
    x, y, _ = xyz
    assert m.Not(x).is_literal() and not m.Not(m.Not(x)).is_literal()
    assert not m.Not(m.BoolConstant.True_Constant).is_literal() and not m.Not(m.And(x, y)).is_literal()
    assert m.Or(x, m.Not(y)).is_clause() and m.Or().is_clause()
    assert not m.Or(x, m.And(x, y)).is_clause() and not m.Or(x, m.BoolConstant.True_Constant).is_clause()


@pytest.mark.parametrize("l, r, expected", [
    (True, True, (True, True, False, True, True)),
    (True, False, (False, True, True, False, False)),
    (False, True, (False, True, True, True, False)),
    (False, False, (False, False, False, True, True)),
    (1, 2, (True, True, 3, 2, False)),
    (True, None, (False, True, TypeError, None, False)),
    (0, None, (False, False, TypeError, True, False)),
])
def test_evaluation_table(xyz, l, r, expected):
    x, y, _ = xyz
    interp = {"x": l, "y": r}
    for cls, want in zip((m.And, m.Or, m.Xor, m.If, m.Iff), expected):
        if want is TypeError:
            with pytest.raises(TypeError):
                cls(x, y).evaluate(interp)
        else:
            got = cls(x, y).evaluate(interp)
            assert got == want and type(got) is type(want)


def test_evaluation_edges(xyz):
    x, y, z = xyz
    assert m.And().evaluate({}) is True and m.Or().evaluate({}) is False
    for bad in (m.Xor(), m.Xor(x)):
        with pytest.raises(AssertionError):
            bad.evaluate({"x": True})
    assert m.And(x, y).evaluate({"x": False}) is False and m.If(x, y).evaluate({"x": 0}) is True
    assert m.Or(x, y).evaluate({"x": True}) is True
    for cls in (m.Xor, m.Iff):
        with pytest.raises(KeyError):
            cls(x, y).evaluate({"x": True})
    assert m.If(x, y).evaluate({"x": True, "y": 5}) == 5 and m.Iff(x, y).evaluate({"x": 2, "y": True}) is False
    assert m.Xor(x, y, z).evaluate({"x": True, "y": True, "z": True}) is True
    assert m.Xor(x, y).evaluate({"x": True, "y": 1}) == 0
    assert m.Not(x).evaluate({"x": 0}) is True and m.Not(x).evaluate({"x": 5}) is False
    with pytest.raises(ValueError):
        m.And(x).evaluate({"x": m.Bool("q")})
    assert m.Equality(m.Add(x, y), 1).evaluate({"x": True, "y": False}) is True
    assert m.LessThan(x, 1).evaluate({"x": 0}) is True and m.ImplicitConstraint(x).evaluate({"x": 7}) == 7


def test_arithmetic(xyz):
    x, y, z = xyz
    t = {"x": True, "y": True, "z": False}
    assert m.Add().evaluate({}) == 0 and m.Multiply().evaluate({}) == 1
    assert m.Add(x, y, z).evaluate(t) == 2 and type(m.Add(x).evaluate(t)) is int
    assert m.Multiply(3, x).evaluate(t) == 3 and m.Multiply(3, z).evaluate(t) == 0
    assert m.Minus(x).evaluate(t) == -1 and m.Substract(x, z).evaluate(t) == 1
    assert m.Power(2, -1).evaluate({}) == 0.5
    with pytest.raises(TypeError):
        m.Minus("a").evaluate({})
    with pytest.raises(KeyError):
        m.Substract(m.Bool("missing"), m.Minus("a")).evaluate({})
    assert (m.Minus(x).is_fully_boolean(), m.Multiply().is_fully_boolean(), m.Power(1, 2).is_fully_boolean()) == (
        False, False, False)


def test_subclass_methods_are_honoured(xyz):
    x, y, _ = xyz

    class Shown(m.And):
        def evaluate(self, interpretation):
            return "mine"

        def list_operands(self):
            return self.operands[:1]

    node = m.Or(m.Not(Shown(x, y)), x)
    assert node.evaluate({"x": False}) is False  # Not of the truthy "mine"
    assert hash(m.Not(Shown(x, y))) == hash(m.Not) ^ hash(Shown) ^ hash(m.Bool)
    assert m.Not(Shown(x, y)).exactly_equals(m.Not(Shown(x, m.Bool("q"))))  # through the listed operands
    assert not m.Not(Shown(x, y)).exactly_equals(m.Not(Shown(y, y)))
    try:
        m.Bool.evaluate = lambda self, i: True
        assert m.And(x, y).evaluate({}) is True
    finally:
        del m.Bool.evaluate
    assert m.And(x, y).evaluate({"x": 1, "y": 0}) is False


def test_deep_chains_give_results():
    depth = 100_000
    x = m.Bool("x")
    a, b = x, m.Bool("x")
    for _ in range(depth):
        a, b = m.Not(a), m.Not(b)
    assert a.exactly_equals(b) and hash(a) == hash(b)
    assert a.evaluate({"x": True}) is True
    c = a.with_properties(m.ExpressionProperties())
    assert c.exactly_equals(a)
    assert len(a.rec_list_operands()) == depth
    assert a.find_exactly_equals(x) is a.operand
