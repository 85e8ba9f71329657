"""Tseitin encodings of the leaves and connectives, and the translation environment."""
import itertools
import random

import pytest

import small_sat
from quarvex.formulas.cnf import CNF
from quarvex.modelling import modelling as m
from quarvex.modelling.modelling import (And, Bool, BoolConstant, CNFTranslator, ExactDictionaryComparator, If, Iff,
                                         Int, Not, Or, Xor)

TRUE, FALSE = BoolConstant.True_Constant, BoolConstant.False_Constant


class Recording(CNFTranslator):
    """An environment that records every call of the protocol (and so encodes
    through the methods, one call per node)."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def tseytin_encode(self, expr):
        self.calls.append(("tseytin_encode", type(expr).__name__))
        return super().tseytin_encode(expr)

    def new_var(self):
        v = super().new_var()
        self.calls.append(("new_var", v))
        return v

    def add_clause(self, clause):
        self.calls.append(("add_clause", list(clause)))
        return super().add_clause(clause)

    def add_clauses(self, clauses):
        self.calls.append(("add_clauses", [list(c) for c in clauses]))
        return super().add_clauses(clauses)


def environment(kind="plain"):
    env = CNFTranslator() if kind == "plain" else Recording()
    xs = [Bool(name=n) for n in "xyzw"]
    for v in xs:
        env.var(v)
    return env, xs


def shared_or(x, y):
    o = Or(x, y)
    return And(o, o)


WORKED = [
    (lambda x, y, z, w: x, [], 1),
    (lambda x, y, z, w: TRUE, [[5]], 5),
    (lambda x, y, z, w: FALSE, [[-5]], 5),
    (lambda x, y, z, w: Not(x), [[-1, -5], [1, 5]], 5),
    (lambda x, y, z, w: And(x, y, z), [[-1, -2, -3, 5], [-5, 1], [-5, 2], [-5, 3]], 5),
    (lambda x, y, z, w: Or(x, y, z), [[1, 2, 3, -5], [5, -1], [5, -2], [5, -3]], 5),
    (lambda x, y, z, w: Xor(x, y), [[-1, -2, -5], [1, 2, -5], [1, -2, 5], [-1, 2, 5]], 5),
    (lambda x, y, z, w: Xor(x, y, z), [[-1, -2, -5], [1, 2, -5], [1, -2, 5], [-1, 2, 5],
                                       [-5, -3, -6], [5, 3, -6], [5, -3, 6], [-5, 3, 6]], 6),
    (lambda x, y, z, w: Xor(x, y, z, w), [[-1, -2, -5], [1, 2, -5], [1, -2, 5], [-1, 2, 5],
                                          [-3, -4, -6], [3, 4, -6], [3, -4, 6], [-3, 4, 6],
                                          [-5, -6, -7], [5, 6, -7], [5, -6, 7], [-5, 6, 7]], 7),
    (lambda x, y, z, w: If(x, y), [[-1, -5], [1, 5], [5, 2, -6], [6, -5], [6, -2]], 6),
    (lambda x, y, z, w: Iff(x, y), [[-1, -5], [1, 5], [5, 2, -6], [6, -5], [6, -2], [-2, -7], [2, 7],
                                    [7, 1, -8], [8, -7], [8, -1], [-6, -8, 9], [-9, 6], [-9, 8]], 9),
    (lambda x, y, z, w: shared_or(x, y), [[1, 2, -5], [5, -1], [5, -2], [-5, -5, 6], [-6, 5], [-6, 5]], 6),
    (lambda x, y, z, w: And(), [[5]], 5),
    (lambda x, y, z, w: Or(), [[-5]], 5),
    (lambda x, y, z, w: And(x), [[-1, 5], [-5, 1]], 5),
]


@pytest.mark.parametrize("kind", ["plain", "recording"])
@pytest.mark.parametrize("make, clauses, literal", WORKED)
def test_worked_examples(kind, make, clauses, literal):
    env, xs = environment(kind)
    node = make(*xs)
    assert env.tseytin_encode(node) == literal and env.formula.clauses == clauses
    assert env.tseytin_encode(node) == literal and env.formula.clauses == clauses  # cached: nothing added
    assert env.max_var() == max([4] + [abs(l) for c in clauses for l in c])


@pytest.mark.parametrize("make, calls", [
    (lambda x, y: Not(x), [("tseytin_encode", "Not"), ("tseytin_encode", "Bool"), ("new_var", 5),
                           ("add_clause", [-1, -5]), ("add_clause", [1, 5])]),
    (lambda x, y: Xor(x, y), [("tseytin_encode", "Xor"), ("tseytin_encode", "Bool"), ("tseytin_encode", "Bool"),
                              ("new_var", 5),
                              ("add_clauses", [[-1, -2, -5], [1, 2, -5], [1, -2, 5], [-1, 2, 5]])]),
    (lambda x, y: If(x, y), [("tseytin_encode", "If"), ("tseytin_encode", "Or"), ("tseytin_encode", "Not"),
                             ("tseytin_encode", "Bool"), ("new_var", 5), ("add_clause", [-1, -5]),
                             ("add_clause", [1, 5]), ("tseytin_encode", "Bool"), ("new_var", 6),
                             ("add_clause", [5, 2, -6]), ("add_clause", [6, -5]), ("add_clause", [6, -2])]),
])
def test_call_pattern(make, calls):
    env, (x, y, _, _) = environment("recording")
    env.tseytin_encode(make(x, y))
    assert env.calls == calls


def test_cache_holds_id_keyed_pairs_with_the_helper_nodes():
    env, (x, y, _, _) = environment()
    node = If(x, y)
    env.tseytin_encode(node)
    cache = env.encoding_cache
    assert type(cache) is dict and all(k == id(v[0]) and type(v) is tuple for k, v in cache.items())
    assert [(type(n).__name__, lit) for n, lit in cache.values()] == [
        ("Bool", 1), ("Not", 5), ("Bool", 2), ("Or", 6), ("If", 6)]
    assert cache[id(node)] == (node, 6)
    built_not = next(n for n, _ in cache.values() if type(n) is Not)
    assert built_not.operand is x


def test_entries_a_script_stores_or_removes_count():
    env, (x, y, _, _) = environment()
    node = And(x, y)
    env.encoding_cache[id(node)] = (node, 42)
    assert env.tseytin_encode(node) == 42 and env.formula.clauses == []
    del env.encoding_cache[id(node)]
    assert env.tseytin_encode(node) == 5 and len(env.formula.clauses) == 3


def test_identity_not_structure_decides_sharing():
    env, (x, y, _, _) = environment()
    first, second = And(x, y), And(x, y)
    assert (env.tseytin_encode(first), env.tseytin_encode(second)) == (5, 6)
    twin = Bool(name="x")
    assert env.tseytin_encode(twin) == 1 and len(env.encoding_cache) == 5
    assert env.tseytin_encode(TRUE) == env.tseytin_encode(And(TRUE, TRUE).operands[0]) == 7
    assert env.tseytin_encode(BoolConstant(True)) == 8


def test_a_direct_tseytin_call_encodes_again():
    env, (x, y, _, _) = environment()
    node = Or(x, y)
    assert env.tseytin_encode(node) == 5 and node.tseytin(env) == 6 and env.tseytin_encode(node) == 5


class Lazy(Bool):
    def tseytin(self, cnf_env):
        return None


class Failing(Bool):
    def tseytin(self, cnf_env):
        raise RuntimeError("no encoding")


@pytest.mark.parametrize("kind", ["plain", "recording"])
def test_failures_keep_what_was_done(kind):
    env, (x, y, _, _) = environment(kind)
    lazy = Lazy(name="x")
    with pytest.raises(AssertionError) as caught:
        env.tseytin_encode(lazy)
    assert str(caught.value) == "result of reification should be a literal" and env.encoding_cache == {}
    node = And(Not(x), Failing(name="y"))
    with pytest.raises(RuntimeError, match="no encoding"):
        env.tseytin_encode(node)
    assert env.formula.clauses == [[-1, -5], [1, 5]] and len(env.encoding_cache) == 2
    with pytest.raises(KeyError, match="'q'"):
        env.tseytin_encode(Or(x, Bool(name="q")))
    with pytest.raises(NotImplementedError, match="^Not implemented on class <class '.*Int'>$"):
        env.tseytin_encode(Int(name="i"))


@pytest.mark.parametrize("operands", [[], ["x"]])
def test_narrow_xor_refused_before_anything(operands):
    env, xs = environment()
    node = Xor(*[xs[0] for _ in operands])
    with pytest.raises(AssertionError):
        env.tseytin_encode(node)
    assert env.max_var() == 4 and env.formula.clauses == [] and env.encoding_cache == {}


def tree_text(node):
    if type(node) is Xor:
        return "X(%s)" % ", ".join(tree_text(o) for o in node.operands)
    return node.name


@pytest.mark.parametrize("count, text", [
    (2, "X(a, b)"), (3, "X(X(a, b), c)"), (4, "X(X(a, b), X(c, d))"), (5, "X(X(X(a, b), X(c, d)), e)"),
    (6, "X(X(X(a, b), X(c, d)), X(e, f))"), (7, "X(X(X(a, b), X(c, d)), X(X(e, f), g))"),
])
def test_complete_tree(count, text):
    leaves = [Bool(name=n) for n in "abcdefg"[:count]]
    node = Xor(*leaves)
    tree = node._as_complete_tree()
    assert tree_text(tree) == text and tree is not node and node.operands == leaves


class Marker(And):
    """A foreign node: the walk must hand over what it made before asking it."""
    seen = None

    def tseytin(self, cnf_env):
        Marker.seen = [list(c) for c in cnf_env.formula.clauses]
        return super().tseytin(cnf_env)


def test_foreign_nodes_see_the_clauses_made_before_them():
    env, (x, y, z, _) = environment()
    literal = env.tseytin_encode(Or(Not(x), Marker(y, z)))
    assert Marker.seen == [[-1, -5], [1, 5]] and literal == 7
    assert env.formula.clauses[2:] == [[-2, -3, 6], [-6, 2], [-6, 3], [5, 6, -7], [7, -5], [7, -6]]


def test_a_literal_above_the_counter_raises_it_before_the_next_fresh_variable():
    results = []
    for kind in ("plain", "recording"):
        env, (x, y, z, _) = environment(kind)
        env.formula.var_manager.mapping["x"] = 100
        results.append((env.tseytin_encode(Or(And(x, y), z)), env.formula.clauses))
    assert results[0] == results[1] and results[0][0] == 101


def random_tree(rnd, leaves, depth):
    if depth == 0 or rnd.random() < 0.2:
        return rnd.choice(leaves + [TRUE, FALSE] if rnd.random() < 0.1 else leaves)
    kind = rnd.choice([And, Or, Xor, Not, If, Iff])
    if kind is Not:
        return Not(random_tree(rnd, leaves, depth - 1))
    if kind in (If, Iff):
        return kind(random_tree(rnd, leaves, depth - 1), random_tree(rnd, leaves, depth - 1))
    children = [random_tree(rnd, leaves, depth - 1) for _ in range(rnd.randint(0 if kind is not Xor else 2, 4))]
    if children and rnd.random() < 0.3:
        children.append(children[0])  # a shared operand object
    return kind(*children)


def test_clauses_define_the_literal_and_both_paths_agree():
    rnd = random.Random(11)
    for _ in range(60):
        names = ["v%d" % i for i in range(rnd.randint(1, 6))]
        leaves = [Bool(name=n) for n in names]
        tree = random_tree(rnd, leaves, 4)
        outcome = []
        for env in (CNFTranslator(), Recording()):
            for leaf in leaves:
                env.var(leaf)
            literal = env.tseytin_encode(tree)
            outcome.append((literal, env.formula.clauses, [(type(n), l) for n, l in env.encoding_cache.values()]))
        assert outcome[0] == outcome[1]
        literal, clauses, _ = outcome[0]
        for bits in itertools.product([False, True], repeat=len(names)):
            units = [i + 1 if b else -(i + 1) for i, b in enumerate(bits)]
            value = tree.evaluate(dict(zip(names, bits)))
            assert small_sat.satisfiable(clauses, units + [literal if value else -literal])
            assert not small_sat.satisfiable(clauses, units + [-literal if value else literal])


@pytest.mark.parametrize("kind, depth", [("plain", 100000), ("recording", 20000)])
def test_deep_chains_end_in_a_result_or_a_recursion_error(kind, depth):
    env, (x, _, _, _) = environment(kind)
    node = x
    for _ in range(depth):
        node = Not(node)
    if kind == "plain":
        assert env.tseytin_encode(node) == depth + 4 and len(env.formula.clauses) == 2 * depth
    else:
        with pytest.raises(RecursionError):
            env.tseytin_encode(node)


# ------------------------------------------------------------ the environment

def test_new_translator_and_numbering():
    env = CNFTranslator()
    assert type(env.formula) is CNF and m.DimacsCNF is CNF and env.encoding_cache == {}
    assert env.max_var() == 0 and env.new_var() == 1
    a = Bool(name="a")
    assert env.var(a) == 2 and env.index_var("a") == 2 and env.new_var() == 3
    assert env.var(Bool(name="a")) == 4 and env.index_var("a") == 4
    env.set_minimum_vars(2)
    assert env.max_var() == 4
    env.set_minimum_vars(minimum=9)
    assert env.new_var() == 10
    with pytest.raises(KeyError, match="'b'"):
        env.index_var("b")
    assert env.add_clause(clause=[1, -11]) is None and env.add_clauses([[2]]) is None
    assert env.formula.clauses == [[1, -11], [2]] and env.max_var() == 11
    with pytest.raises(AssertionError):
        env.var("a")


def test_add_constr_asks_the_constraint():
    env = CNFTranslator()
    seen = []

    class Constraint:
        def to_cnf_dimacs(self, cnf_env):
            seen.append(cnf_env)
            return "ignored"
    assert env.add_constr(Constraint()) is None and seen == [env]


def test_exact_dictionary_comparator():
    node = And()
    first, second = ExactDictionaryComparator(node), ExactDictionaryComparator(node)
    assert vars(first) == {"obj": node} and first == second and hash(first) == hash(node)
    assert not first == ExactDictionaryComparator(And())
    assert {first: 1}[second] == 1

    class Sub(ExactDictionaryComparator):
        pass
    with pytest.raises(AssertionError, match="^ExactDictionaryComparator is only intended to be used as a dict wrapper$"):
        first == Sub(node)
    with pytest.raises(TypeError):
        hash(ExactDictionaryComparator([]))
