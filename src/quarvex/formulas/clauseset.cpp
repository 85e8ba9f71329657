// quarvex.formulas.clauseset: the variable manager, the line writer, the
// formula exception and the abstract clause-set base of every formula.
#include <pybind11/pybind11.h>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "quarvex/formulas/support/formula_support.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
namespace qf = quarvex::formulas;

namespace {

// Looked up on each call, so a replacement put into the builtins module takes effect at once.
py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// Puts the line break before each line except the first, so the text never ends in one: printing
// "a" and then "b" gives "a", a break and "b". Whoever wants a final line break adds it, as
// ClauseSet.write_dimacs does.
py::object make_new_line_streamer(py::module_& m) {
    return ClassBuilder(m, "NewLineStreamer")
        .method("__init__",
                [](py::object self, py::object stream) {
                    self.attr("stream") = stream;
                    self.attr("printed_before") = py::bool_(false);
                },
                py::arg("stream"))
        .method("print",
                [](py::object self, py::args args) {
                    py::object print = builtin("print");
                    py::object stream = self.attr("stream");
                    // A print without values writes just the line break that the previous line was
                    // left without.
                    if (qf::truthy(self.attr("printed_before"))) print(py::arg("file") = stream);
                    print(*args, py::arg("file") = stream, py::arg("end") = "");
                    self.attr("printed_before") = py::bool_(true);
                })
        .build();
}

// Holds the highest variable number in use and the two dictionaries for named literals. Most
// operations call qf functions, which native code elsewhere also calls directly on an exact
// VarManager, so changing a method here alone would not change those callers.
py::object make_var_manager(py::module_& m) {
    return ClassBuilder(m, "VarManager")
        .method("__init__",
                [](py::object self) {
                    self.attr("_max_var") = py::int_(0);
                    self.attr("mapping") = py::dict();
                    self.attr("inverse_mapping") = py::dict();
                })
        .method("max_var", [](py::object self) { return self.attr("_max_var"); })
        .method("new_var", [](py::object self) { return qf::var_manager_new_var(self); })
        .method("extend_vars",
                [](py::object self, py::object how_many) {
                    // The comparison returns -1 when it fails, for instance for a string. That is
                    // not 1, so the error is picked up by the check that follows, before the
                    // counter is touched.
                    if (PyObject_RichCompareBool(how_many.ptr(), py::int_(0).ptr(), Py_LT) == 1)
                        qf::raise_with(PyExc_ValueError, "Cannot extend a negative quantity");
                    if (PyErr_Occurred()) throw py::error_already_set();
                    py::object current = self.attr("_max_var");
                    // Interpreter arithmetic keeps the counter free of any size limit: 5 extended
                    // by 3 becomes 8, and extending by 0 leaves it as it was.
                    self.attr("_max_var") = qf::steal(PyNumber_InPlaceAdd(current.ptr(), how_many.ptr()));
                },
                py::arg("how_many"))
        .method("set_minimum_vars",
                [](py::object self, py::object minimum) { qf::var_manager_set_minimum(self, minimum); },
                py::arg("minimum"))
        .method("add_var", [](py::object self, py::object lit) { return qf::var_manager_add_var(self, lit); },
                py::arg("lit"))
        .method("get_lit",
                [](py::object self, py::object lit, py::object insert) {
                    // `insert` may be any object; its truth value is what counts.
                    return qf::var_manager_get_lit(self, lit, qf::truthy(insert));
                },
                py::arg("lit"), py::arg("insert") = py::bool_(true))
        .method("decode_dimacs", [](py::object self, py::object model) { return qf::var_manager_decode(self, model); },
                py::arg("model"))
        .build();
}

// Calls a variable-manager operation: natively on our own manager, through
// the manager's own method otherwise.
py::object manager_of(py::object self) { return self.attr("var_manager"); }

// Builds the base class that formulas derive from. It keeps the variable manager and the comment
// lines, while the subclass supplies the clauses and `_write_dimacs`. Methods reach each other
// through attributes of self, so an override in a subclass takes part in the shared ones.
py::object make_clause_set(py::module_& m, py::object abc_base, py::object default_stream) {
    // VarManager must already be on the module, since the constructor below captures the class for
    // its default.
    py::object var_manager_class = m.attr("VarManager");
    return ClassBuilder(m, "ClauseSet", py::make_tuple(abc_base))
        .method("__init__",
                [var_manager_class](py::object self, py::object var_manager) {
                    // Each formula gets its own manager unless one is passed in. A manager that is
                    // passed is stored as it is, so formulas given the same one share their
                    // variable numbering.
                    if (var_manager.is_none()) var_manager = var_manager_class();
                    self.attr("var_manager") = var_manager;
                    self.attr("_header") = py::list();
                },
                py::arg("var_manager") = py::none())
        .method("to_dimacs", [](py::object self, py::object clause) { return qf::convert_clause(self, clause); },
                py::arg("clause"))
        .method("_get_lit_clause", [](py::object self, py::object clause) { return qf::get_lit_clause(self, clause); },
                py::arg("clause"))
        .method("extend_vars",
                [](py::object self, py::object how_many) { manager_of(self).attr("extend_vars")(how_many); },
                py::arg("how_many"))
        .method("set_minimum_vars",
                [](py::object self, py::object minimum) {
                    py::object vm = manager_of(self);
                    // The native shortcut is right just for the exact class; a subclass of
                    // VarManager may have its own set_minimum_vars, which must be the one to run.
                    if (qf::is_exact_var_manager(vm))
                        qf::var_manager_set_minimum(vm, minimum);
                    else
                        vm.attr("set_minimum_vars")(minimum);
                },
                py::arg("minimum"))
        .method("max_var", [](py::object self) { return manager_of(self).attr("max_var")(); })
        .method("decode_dimacs",
                [](py::object self, py::object model) { return manager_of(self).attr("decode_dimacs")(model); },
                py::arg("model"))
        .method("header",
                [](py::object self) { return py::module_::import("copy").attr("deepcopy")(self.attr("_header")); })
        .method("new_var", [](py::object self) { return manager_of(self).attr("new_var")(); })
        .static_method("_verify", [](py::object clauses, py::object model) { return qf::verify(clauses, model); },
                       py::arg("clauses"), py::arg("model"))
        .static_method("_verify_clause",
                       [](py::object clause, py::object model) { return qf::verify_clause(clause, model); },
                       py::arg("clause"), py::arg("model"))
        .abstract_method("_write_dimacs", [](py::object self, py::object stream) {}, py::arg("self"), py::arg("stream"))
        .method("write_dimacs",
                [](py::object self, py::object stream) {
                    // The stream goes by keyword, so an implementation in a subclass has to name
                    // its parameter `stream`.
                    self.attr("_write_dimacs")(py::arg("stream") = stream);
                    // Ends the last line, which `_write_dimacs` may leave open. `__str__` skips
                    // this step, so its text gets no such addition.
                    builtin("print")(py::arg("file") = stream);
                },
                py::arg("stream") = default_stream)
        .method("write_dimacs_file",
                [](py::object self, py::object file_path) {
                    py::object file = builtin("open")(file_path, "w");
                    try {
                        // Goes through self, so an overridden write_dimacs also decides what lands
                        // in the file.
                        self.attr("write_dimacs")(file);
                    } catch (...) {
                        // Close on the failing path too; the first error wins.
                        PyObject *type, *value, *trace;
                        PyErr_Fetch(&type, &value, &trace);
                        // The C call returns null on failure where a pybind11 call would throw a
                        // second exception inside this handler. The error from closing is then
                        // cleared and the exception being handled is thrown on.
                        PyObject* closed = PyObject_CallMethod(file.ptr(), "close", nullptr);
                        Py_XDECREF(closed);
                        PyErr_Clear();
                        PyErr_Restore(type, value, trace);
                        throw;
                    }
                    // On the normal path close is outside the try block, so an error while the
                    // last text is written out reaches the caller.
                    file.attr("close")();
                },
                py::arg("file_path"),
                py::doc("Writes the formula in DIMACS format into the specified file.\n\n"
                        ":param file_path: Path to a writable file.\n"
                        ":type file_path: str\n"))
        .method("add_comment",
                [](py::object self, py::object comment) {
                    // This is the live list, whereas the `header` method returns a deep copy.
                    // Additions must go through here to show up in the output.
                    py::object header = self.attr("_header");
                    if (PyUnicode_Check(comment.ptr())) {
                        header.attr("append")(comment);
                        return;
                    }
                    // An empty list is not accepted as "no comments": it falls through to the
                    // error at the end, as a tuple does.
                    if (qf::truthy(comment) && PyList_Check(comment.ptr())) {
                        // All items are checked before the first is added, so a list with one bad
                        // item leaves the header unchanged.
                        for (py::handle item : comment)
                            if (!PyUnicode_Check(item.ptr())) qf::raise_cnf("All comments must be of type string.");
                        for (py::handle item : comment) header.attr("append")(item);
                        return;
                    }
                    // For the comment 7, the message names '7' and the type <class 'int'>.
                    std::string text = py::str(comment).cast<std::string>();
                    std::string type_text = py::str(py::type::handle_of(comment)).cast<std::string>();
                    qf::raise_cnf(("String of list of strings is expected. No method to add '" + text +
                                   "' comment of type " + type_text + ".")
                                      .c_str());
                },
                py::arg("comment"),
                py::doc("Adds the specified comment into the formula's header.\n\n"
                        ":param comment: Comment to append to the header.\n"
                        ":type comment: str or list[str]\n"))
        .method("_extend_vars_literals",
                [](py::object self, py::object clause) { qf::extend_vars_literals(self, clause); },
                py::arg("clause"))
        .method("_gen_shuffle_vars",
                [](py::object self, py::object mapping_list, py::object polarity, py::object rnd) {
                    // Asks self for the variable count, so an overridden max_var decides the size
                    // of the mapping.
                    return qf::gen_shuffle_vars(self.attr("max_var")(), mapping_list, polarity, rnd);
                },
                py::arg("mapping_list"), py::arg("polarity"), py::arg("rnd"))
        .method("_shuffle_clauses",
                [](py::object self, py::object clauses, py::object mapping_list, py::object rnd) {
                    return qf::shuffle_clauses(clauses, mapping_list, rnd);
                },
                py::arg("clauses"), py::arg("mapping_list"), py::arg("rnd"))
        .method("_shuffle_vars",
                [](py::object self, py::object clause, py::object shuffle, py::object literals, py::object rnd) {
                    // rnd is touched only when the literals are to be shuffled; otherwise None is
                    // passed and rnd may be anything.
                    py::object shuffle_fn = qf::truthy(literals) ? py::object(rnd.attr("shuffle")) : py::none();
                    qf::shuffle_vars(clause, shuffle, literals, shuffle_fn);
                },
                py::arg("clause"), py::arg("shuffle"), py::arg("literals"), py::arg("rnd"))
        .method("_gen_rnd",
                [](py::object self, py::object seed) -> py::object {
                    py::object random = py::module_::import("random");
                    // Without a seed the `random` module itself is returned, so draws use and
                    // advance its global state. With a seed there is a separate generator. Both
                    // offer the same functions, such as shuffle, so callers need not tell them
                    // apart.
                    if (seed.is_none()) return random;
                    return random.attr("Random")(seed);
                },
                py::arg("seed"))
        .method("__str__",
                [](py::object self) {
                    py::object buffer = py::module_::import("io").attr("StringIO")();
                    self.attr("_write_dimacs")(py::arg("stream") = buffer);
                    // The text must be taken before close, which discards the buffer.
                    py::object text = buffer.attr("getvalue")();
                    buffer.attr("close")();
                    return text;
                })
        .method("__repr__", [](py::object self) { return py::str(self); })
        .build();
}

}  // namespace

QUARVEX_MODULE(clauseset, m) {
    m.attr("io") = py::module_::import("io");
    m.attr("sys") = py::module_::import("sys");
    m.attr("random") = py::module_::import("random");
    py::object abc = py::module_::import("abc");
    m.attr("ABC") = abc.attr("ABC");
    m.attr("abstractmethod") = abc.attr("abstractmethod");

    m.attr("NewLineStreamer") = make_new_line_streamer(m);
    m.attr("CNFException") = ClassBuilder(m, "CNFException", py::make_tuple(py::handle(PyExc_Exception)))
                                 .doc("Invalid CNF operation.")
                                 .build();
    // VarManager comes before ClauseSet, whose builder reads it back from the module.
    m.attr("VarManager") = make_var_manager(m);
    // The default stream is the sys.stdout of import time; replacing sys.stdout later does not
    // redirect a write_dimacs call that names no stream.
    m.attr("ClauseSet") = make_clause_set(m, abc.attr("ABC"), py::module_::import("sys").attr("stdout"));
    // Comes last, when the classes it may look for are all on the module.
    qf::register_clauseset(m);
}
