// quarvex.formulas.qcnf: the quantified CNF formula, a CNF matrix under a
// quantifier prefix.
#include <pybind11/pybind11.h>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "quarvex/formulas/support/formula_support.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
namespace qf = quarvex::formulas;

namespace {

// Python objects that the module initialiser stores and the functions below read. Each raw pointer
// owns a reference that is not given back, so the objects outlive the calls that use them and no
// destructor runs after the interpreter has shut down. type is filled last, so qcnf() gives a
// usable class once initialisation is complete.
struct QcnfClass {
    PyObject* type = nullptr;
    PyObject* exception = nullptr;
    PyObject* cnf = nullptr;
} qcnf_class;

py::object qcnf() { return qf::borrow(qcnf_class.type); }
// Builds super(QCNF, self). Naming QCNF instead of the type of self matters for subclasses: the
// lookup then starts after QCNF in the method order, where super(type(self), self) would find
// QCNF's own method again and recurse.
py::object base_of(py::handle self) { return py::module_::import("builtins").attr("super")(qcnf(), self); }
py::object deepcopy(py::handle value) { return py::module_::import("copy").attr("deepcopy")(value); }

[[noreturn]] void raise_qcnf(const std::string& message) { qf::raise_with(qcnf_class.exception, message); }

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// Marks the numbers prev + 1 up to the current counter as free. A counter that went from 3 to 6
// adds 4, 5 and 6; one that did not move adds nothing. The caller must read prev before it raises
// the counter.
void update_range_free_vars(py::object self, py::object prev) {
    py::object free_vars = self.attr("free_vars");
    py::object last = self.attr("max_var")();
    py::object one = py::int_(1);
    for (py::object v = qf::steal(PyNumber_Add(prev.ptr(), one.ptr())); !qf::greater(v, last);
         v = qf::steal(PyNumber_Add(v.ptr(), one.ptr())))
        free_vars.attr("add")(v);
}

// Checks the quantifier and the whole variable set before it changes the formula. With counter 5
// and free variables 2 and 5, the set [2, 7] passes: the counter goes to 7, 6 and 7 become free,
// then 2 and 7 are taken out, which leaves 5 and 6 free. variables is walked several times and
// then stored itself, so it must be a container, not a one-pass iterator.
void append_quant_set(py::object self, py::object quantifier, py::object variables) {
    int known = PySequence_Contains(qcnf().attr("QUANTIFIERS").ptr(), quantifier.ptr());
    if (known < 0) throw py::error_already_set();
    if (!known) raise_qcnf("Unexpected quantifier: " + text_of(quantifier));
    // An attribute that is already a list is taken as the same object, so the append at the end
    // reaches the formula.
    py::list quants = self.attr("quants");
    py::object last = py::none();
    // With no level yet, last stays None, which differs from both quantifiers, so the first level
    // may be either.
    if (py::len(quants)) last = quants[py::len(quants) - 1][py::int_(0)];
    if (qf::equal(quantifier, last))
        raise_qcnf(py::str("Found two succeeding levels with the same quantifier: {}")
                       .attr("format")(quantifier)
                       .cast<std::string>());
    py::object zero = py::int_(0);
    py::object count = self.attr("max_var")();
    py::object free_vars = self.attr("free_vars");
    for (py::handle value : variables) {
        int not_positive = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_LE);
        if (not_positive < 0) throw py::error_already_set();
        if (not_positive) raise_qcnf("Expected positive positively quantified variables");
        int within = PyObject_RichCompareBool(value.ptr(), count.ptr(), Py_LE);
        if (within < 0) throw py::error_already_set();
        // A number above the counter is new and needs no further test; one within it must still be
        // free.
        if (within) {
            int free = PySequence_Contains(free_vars.ptr(), value.ptr());
            if (free < 0) throw py::error_already_set();
            if (!free) raise_qcnf("Found variable " + text_of(value) + " already quantified");
        }
    }
    // This has to come before the discards: raising the counter adds the new numbers to free_vars,
    // and in the other order the newly quantified ones would stay there as free.
    self.attr("_extend_vars")(variables);
    free_vars = self.attr("free_vars");
    for (py::handle value : variables) free_vars.attr("discard")(value);
    quants.append(py::make_tuple(quantifier, variables));
}

// "p cnf" with the formula's own counter and the matrix's clause count.
py::object problem_line(py::handle self, py::handle matrix) {
    // The formula's counter can be ahead of the matrix's, for instance after new_var, so variables
    // without a clause are still covered by the problem line.
    py::object max_var = self.attr("max_var")();
    py::object num_clauses = matrix.attr("num_clauses")();
    py::tuple values = py::make_tuple(max_var, num_clauses);
    return qf::steal(PyUnicode_Format(py::str("p cnf %d %d").ptr(), values.ptr()));
}

// Both roads keep one order: header comments, problem line, quantifier levels, clauses. An exact
// QCNF goes through TextSink, where the level ("e", [1, 2]) becomes "e 1 2 0"; a subclass instance
// goes through the streamer's print method.
void write_dimacs(py::object self, py::object stream) {
    py::object matrix = self.attr("_matrix");
    py::object header = self.attr("_header");
    if (reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())) != qcnf_class.type) {
        py::object print = qf::borrow(qf::classes().new_line_streamer)(stream).attr("print");
        for (py::handle entry : header) print("c", entry);
        print(problem_line(self, matrix));
        for (py::handle level : self.attr("quants")) {
            py::tuple pair = qf::unpack_exactly(level, 2);
            py::str variables = qf::join_literals(pair[1]);
            print(pair[0], variables, "0");
        }
        for (py::handle clause : matrix.attr("clauses")) print(qf::join_literals(clause), "0");
        return;
    }
    qf::TextSink sink(stream);
    sink.write([&] {
        for (py::handle entry : header) {
            sink.begin_line();
            sink.append("c ");
            sink.append_text(entry);
        }
        // The counts are read before the line is begun, so an error in either method leaves no
        // started line behind.
        py::object problem = problem_line(self, matrix);
        sink.begin_line();
        sink.append_text(problem);
        for (py::handle level : self.attr("quants")) {
            py::tuple pair = qf::unpack_exactly(level, 2);
            sink.clause_line_after(pair[0].ptr(), pair[1].ptr());
        }
        for (py::handle clause : matrix.attr("clauses")) sink.clause_line(clause.ptr());
    });
}

// Brings two counters together around a clause operation. With the formula at 5 and the matrix at
// 3, the matrix first rises to 5, so a new name gets 6; afterwards the formula rises to 6 through
// its own set_minimum_vars, which also records 6 as free.
py::object add_through_matrix(py::object self, const char* operation, py::args args, py::kwargs kwargs) {
    py::object matrix = self.attr("_matrix");
    // The matrix numbers new names above every variable the formula counts.
    matrix.attr("set_minimum_vars")(self.attr("max_var")());
    py::object result = matrix.attr(operation)(*args, **kwargs);
    self.attr("set_minimum_vars")(self.attr("_matrix").attr("max_var")());
    return result;
}

}  // namespace

QUARVEX_MODULE(qcnf, m) {
    std::string package = m.attr("__name__").cast<std::string>();
    package = package.substr(0, package.rfind('.'));
    py::module_ clauseset = py::module_::import((package + ".clauseset").c_str());
    // Fills the registry that write_dimacs and the clause helpers read through classes(), so it
    // belongs before the class can be used.
    qf::register_clauseset(clauseset);
    py::module_ cnf_module = py::module_::import((package + ".cnf").c_str());
    py::object clause_set = clauseset.attr("ClauseSet");
    m.attr("ClauseSet") = clause_set;
    m.attr("NewLineStreamer") = clauseset.attr("NewLineStreamer");
    m.attr("CNF") = cnf_module.attr("CNF");
    qcnf_class.cnf = py::object(cnf_module.attr("CNF")).release().ptr();
    m.attr("sys") = py::module_::import("sys");

    py::object exception = ClassBuilder(m, "QCNFException", py::make_tuple(py::handle(PyExc_Exception)))
                               .doc("Invalid QCNF operation.")
                               .build();
    m.attr("QCNFException") = exception;
    qcnf_class.exception = exception.inc_ref().ptr();

    py::str existential("e"), universal("a");
    // The stdout object found at import becomes the default argument, so a later reassignment of
    // sys.stdout does not change it. Passing None to an exact QCNF makes TextSink look up the
    // current stdout instead.
    py::object default_stream = py::module_::import("sys").attr("stdout");
    py::object cls = ClassBuilder(m, "QCNF", py::make_tuple(clause_set))
        .attr("E", existential)
        .attr("A", universal)
        .attr("QUANTIFIERS", py::make_tuple(existential, universal))
        .method("__init__",
                [](py::object self, py::args args, py::kwargs kwargs) {
                    base_of(self).attr("__init__")(*args, **kwargs);
                    self.attr("_matrix") = qf::borrow(qcnf_class.cnf)();
                    self.attr("free_vars") = py::set();
                    self.attr("quants") = py::list();
                })
        .method("num_clauses", [](py::object self) { return self.attr("_matrix").attr("num_clauses")(); })
        .property("clauses", [](py::object self) { return self.attr("_matrix").attr("clauses"); })
        .method("num_quant_levels", [](py::object self) { return py::len(self.attr("quants")); })
        .method("is_fully_quantified", [](py::object self) { return !qf::truthy(self.attr("free_vars")); })
        .method("quant_level",
                [](py::object self, py::object index) {
                    // Rejects negative indices, which the item lookup below would otherwise count
                    // from the end of the list.
                    self.attr("_check_quant_index")(index);
                    return qf::steal(PyObject_GetItem(self.attr("quants").ptr(), index.ptr()));
                },
                py::arg("index"))
        .method("_check_quant_index",
                [](py::object self, py::object index) {
                    py::object levels = py::int_(py::len(self.attr("quants")));
                    int below = PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT);
                    if (below < 0) throw py::error_already_set();
                    // The upper test is skipped once the index is known to be negative. With 3
                    // levels, 0 to 2 pass, while -1 and 3 raise.
                    int beyond = below ? 0 : PyObject_RichCompareBool(index.ptr(), levels.ptr(), Py_GE);
                    if (beyond < 0) throw py::error_already_set();
                    if (below || beyond)
                        raise_qcnf(py::str("Index {} out of quant levels range [0-{}].")
                                       .attr("format")(index, levels)
                                       .cast<std::string>());
                },
                py::arg("index"))
        .method("get_quant_levels", [](py::object self) { return deepcopy(self.attr("quants")); })
        .method("filter_quantifier",
                [](py::object self, py::object wanted) {
                    py::list result;
                    for (py::handle level : self.attr("quants")) {
                        py::tuple pair = qf::unpack_exactly(level, 2);
                        // Hands out copies, so a caller can edit the result without touching the
                        // prefix. The stored variables need a copy method, as lists and sets have.
                        if (qf::equal(pair[0], wanted)) result.append(pair[1].attr("copy")());
                    }
                    return result;
                },
                py::arg("f_quantifier"))
        .method("split_quant",
                [](py::object self) {
                    py::object cls = qcnf();
                    return py::make_tuple(self.attr("filter_quantifier")(cls.attr("E")),
                                          self.attr("filter_quantifier")(cls.attr("A")));
                })
        .method("append_quant_set", &append_quant_set, py::arg("quantifier"), py::arg("variables"))
        .method("append_quant_sets",
                [](py::object self, py::object sets) {
                    py::object append = self.attr("append_quant_set");
                    for (py::handle item : sets) {
                        py::tuple pair = qf::unpack_exactly(item, 2);
                        // Sets are applied one by one; when one is rejected, those before it stay
                        // appended.
                        append(pair[0], pair[1]);
                    }
                },
                py::arg("sets"))
        .method("new_var",
                [](py::object self) {
                    py::object v = base_of(self).attr("new_var")();
                    // A new variable belongs to no level yet. The matrix's counter is not raised
                    // here; add_through_matrix catches up before the next clause.
                    self.attr("free_vars").attr("add")(v);
                    return v;
                })
        .method("extend_vars",
                [](py::object self, py::object how_many) {
                    py::object prev = self.attr("max_var")();
                    base_of(self).attr("extend_vars")(how_many);
                    self.attr("_update_range_free_vars")(prev);
                },
                py::arg("how_many"))
        .method("set_minimum_vars",
                [](py::object self, py::object minimum) {
                    py::object prev = self.attr("max_var")();
                    base_of(self).attr("set_minimum_vars")(minimum);
                    self.attr("_update_range_free_vars")(prev);
                },
                py::arg("minimum"))
        .method("_update_range_free_vars", &update_range_free_vars, py::arg("prev"))
        .method("_extend_vars",
                [](py::object self, py::object values) {
                    py::list magnitudes;
                    // Signs are dropped, so [-4, 2] asks for 4. An empty collection makes max
                    // raise ValueError.
                    for (py::handle value : values) magnitudes.append(qf::steal(PyNumber_Absolute(value.ptr())));
                    py::object greatest = py::module_::import("builtins").attr("max")(magnitudes);
                    self.attr("set_minimum_vars")(greatest);
                    self.attr("_matrix").attr("set_minimum_vars")(greatest);
                },
                py::arg("values"))
        .method("add_clause",
                [](py::object self, py::args args, py::kwargs kwargs) {
                    return add_through_matrix(self, "add_clause", args, kwargs);
                })
        .method("add_clauses",
                [](py::object self, py::args args, py::kwargs kwargs) {
                    return add_through_matrix(self, "add_clauses", args, kwargs);
                })
        .method("copy",
                [](py::object self) {
                    // Builds a plain QCNF even for a subclass instance, then replaces its fresh
                    // state with copies, so the two formulas share no prefix, free set or variable
                    // manager.
                    py::object copied = qcnf()();
                    copied.attr("_matrix") = self.attr("_matrix").attr("copy")();
                    copied.attr("_header") = deepcopy(self.attr("_header"));
                    copied.attr("var_manager") = deepcopy(self.attr("var_manager"));
                    copied.attr("quants") = deepcopy(self.attr("quants"));
                    copied.attr("free_vars") = deepcopy(self.attr("free_vars"));
                    return copied;
                })
        .method("_write_dimacs", &write_dimacs, py::arg("stream") = default_stream)
        .build();
    m.attr("QCNF") = cls;
    qcnf_class.type = cls.inc_ref().ptr();
}
