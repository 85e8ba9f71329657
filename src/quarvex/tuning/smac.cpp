// quarvex.tuning.smac: the SMAC back end, writing instances.txt, params.pcs
// (parameter lines, then condition lines) and scenario.txt.
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "native/pyops.h"
#include "quarvex/tuning/support/files.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
using quarvex::tuning::OpenFile;
using quarvex::native::items_of;

namespace {

// Supplies the SMAC side of a scenario directory. The constructor passes the common arguments to
// TunerBase and keeps every other keyword as a scenario setting. Later the base's
// generate_scenario calls _check_scenario_values and then the three writers on the same object.
// The check runs the line and entry builders that the writers use and drops their results, so a
// value they refuse stops the run before the directory exists. Module loading must set smac_class
// before an instance is made, because the constructor needs it for super().
PyObject* smac_class = nullptr;  // SMACConfigurator, lives as long as the process

void smac_init(py::object self, py::object entrypoint, py::object global_cfgcalls, py::object constraints,
               py::object run_obj, py::object data_kwarg, py::object seed_kwarg, py::object input_data,
               py::object runsolver_path, py::object quality_regex, py::kwargs settings) {
    // Passed by name because input_data stands near the end of the base's parameter list. cost_max
    // is not passed at all, so it keeps the base's default of None.
    py::dict keywords;
    keywords["input_data"] = input_data;
    // The positional order is that of the base's __init__, not of this function: runsolver_path
    // comes before constraints there. super() gets the class and the instance explicitly, since a
    // native function has no enclosing class body to take them from.
    py::module_::import("builtins").attr("super")(py::handle(smac_class), self).attr("__init__")(
        py::str("smac"), entrypoint, global_cfgcalls, runsolver_path, constraints, run_obj, data_kwarg, seed_kwarg,
        quality_regex, **keywords);
    py::dict scenario_kwargs;
    for (auto item : settings) scenario_kwargs[item.first] = item.second;
    // Set after the caller's settings are copied, so the constraint wins: with memory_limit=5 in
    // the settings and a constraint of 2000, the file gets "memory_limit = 2000".
    scenario_kwargs["memory_limit"] = constraints.attr("memory");
    scenario_kwargs["run_obj"] = self.attr("run_obj");
    self.attr("scenario_kwargs") = scenario_kwargs;
}

using quarvex::tuning::line_text;

// The lines of instances.txt: the text form of each instance.
py::list instance_lines(py::object self) {
    py::list lines;
    // The number 3 becomes the line "3"; a text with a line break raises ValueError, since it
    // would read as two instances.
    for (py::handle instance : quarvex::native::list_copy(self.attr("_get_instances")()))
        lines.append(line_text(instance, "instances.txt") + py::str("\n"));
    return lines;
}

void generate_inst_file(py::object self, py::object out_dir) {
    // All lines are built before the file is opened, because mode "w" empties the file at once and
    // a refused value would leave it incomplete.
    py::list lines = instance_lines(self);
    OpenFile file(quarvex::native::path_join(out_dir, "instances.txt"), "w");
    for (py::handle line : lines) file.write(line);
    file.close();
}

bool quoted_type(py::handle type) {
    // The comparison is Python equality, so a type that is not a text simply matches none of the
    // words.
    for (const char* word : {"categorical", "ordinal", "bool"})
        if (py::str(word).equal(type)) return true;
    return false;
}

// Whether the parameter file's reader takes c inside a quoted value as it
// is: ASCII letters, digits and a few marks.
bool pcs_value_char(Py_UCS4 c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static constexpr std::string_view marks = "_-@.:;\\/?!$%&*+<>";
    // The range test has to come before the cast, which keeps only the low byte: U+0140 would turn
    // into 0x40, the "@" of the marks, and pass. Comma, quotes, blanks, brackets and braces are
    // not among the marks, so they are refused.
    return c != 0 && c < 128 && marks.find(static_cast<char>(c)) != std::string_view::npos;
}

// The text form of a quoted value, refused when it is empty or holds a
// character the reader would drop, change or take as syntax.
py::str pcs_value_text(py::handle value, py::handle name) {
    py::str text = quarvex::tuning::text_form(value);
    PyObject* raw = text.ptr();
    Py_ssize_t length = PyUnicode_GET_LENGTH(raw);
    // An empty text is bad from the start and skips the loop. Otherwise the loop ends at the first
    // refused character: "a b" stops at index 1, the blank.
    bool bad = length == 0;
    for (Py_ssize_t i = 0; i < length && !bad; ++i) bad = !pcs_value_char(PyUnicode_READ_CHAR(raw, i));
    if (bad)
        quarvex::native::raise_with(PyExc_ValueError,
                                    py::str("Categorical value {!r} of parameter {} cannot be written to {}")
                                        .format(text, name, py::str("params.pcs")));
    return text;
}

// One parameter of the table: for a quoted type, the checked texts of its
// domain values and of its default.
struct ParamEntry {
    // For a type that is not quoted, texts and dflt stay empty and the writer takes domain and
    // default straight from info.
    py::object name, info, type;
    bool quoted = false;
    py::list texts;
    py::str dflt;
};

// Reads the table once and checks every quoted value, before anything is
// written.
std::vector<ParamEntry> checked_params(py::handle table) {
    std::vector<ParamEntry> entries;
    for (py::handle pair : items_of(table)) {
        ParamEntry entry;
        entry.name = pair[py::int_(0)];
        entry.info = pair[py::int_(1)];
        entry.type = entry.info[py::str("type")];
        entry.quoted = quoted_type(entry.type);
        if (entry.quoted) {
            // The checked texts are kept in the entry, so the writer puts down exactly what was
            // checked and does not convert the values a second time.
            for (py::handle value : quarvex::native::list_copy(entry.info[py::str("domain")]))
                entry.texts.append(pcs_value_text(value, entry.name));
            entry.dflt = pcs_value_text(entry.info[py::str("default")], entry.name);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void generate_params_file(py::object self, py::object out_dir) {
    py::dict table = self.attr("_generate_params_to_config")();
    // Raises ValueError when the conditions do not form a tree. Like checked_params below, it runs
    // before the open, so a failure does not touch params.pcs.
    py::tuple tree = self.attr("_generate_constraints_tree")();
    std::vector<ParamEntry> entries = checked_params(table);
    OpenFile file(quarvex::native::path_join(out_dir, "params.pcs"), "w");
    py::str comma(","), quote("'");
    for (const ParamEntry& entry : entries) {
        // Square brackets enclose the domain of an unquoted type, braces that of a quoted one. A
        // type t with domain 1, 5 and default 2 gives "n t [1,5] [2]"; a categorical with a, b and
        // default a gives "n categorical {'a','b'} ['a']".
        py::str start("["), end("]");
        py::list texts;
        py::object dflt;
        if (entry.quoted) {
            for (py::handle text : entry.texts) texts.append(quote + py::reinterpret_borrow<py::str>(text) + quote);
            start = py::str("{");
            end = py::str("}");
            dflt = quote + entry.dflt + quote;
        } else {
            py::object domain = entry.info[py::str("domain")];
            dflt = entry.info[py::str("default")];
            for (py::handle value : domain) texts.append(py::str(value));
        }
        // A bool is written as a categorical whose values are the quoted texts of its domain; all
        // other types keep their own name.
        py::object written = py::str("bool").equal(entry.type) ? py::object(py::str("categorical")) : entry.type;
        file.write(py::str("{} {} {}{}{} [{}]\n").format(entry.name, written, start, comma.attr("join")(texts), end,
                                                         dflt));
    }
    // The second part of the tree maps each child to its one remaining condition (child, param,
    // value). The record (c, p, x) becomes "c | p == 'x'".
    for (auto item : py::dict(tree[1])) {
        py::object condition = py::reinterpret_borrow<py::object>(item.second);
        file.write(py::str("{} | {} == '{}'\n").format(condition[py::int_(0)], condition[py::int_(1)],
                                                       condition[py::int_(2)]));
    }
    file.close();
}

// The lines of scenario.txt: the three files, then one line per setting.
py::list scenario_lines(py::object self, py::object out_dir) {
    const char* const name = "scenario.txt";
    py::list lines;
    // The joined paths pass through line_text as well, so an output directory with a line break in
    // its name is refused.
    for (auto [key, file] : {std::pair{"algo", "wrapper.sh"}, std::pair{"paramfile", "params.pcs"},
                             std::pair{"train_inst_fn", "instances.txt"}})
        lines.append(py::str(key) + py::str(" = ") + line_text(quarvex::native::path_join(out_dir, file), name) +
                     py::str("\n"));
    // Keys are checked like values, because a setting's name comes from the caller's keywords and
    // may be any text.
    for (py::handle pair : items_of(self.attr("scenario_kwargs")))
        lines.append(line_text(pair[py::int_(0)], name) + py::str(" = ") + line_text(pair[py::int_(1)], name) +
                     py::str("\n"));
    return lines;
}

void generate_scenario_file(py::object self, py::object out_dir) {
    py::list lines = scenario_lines(self, out_dir);
    OpenFile file(quarvex::native::path_join(out_dir, "scenario.txt"), "w");
    for (py::handle line : lines) file.write(line);
    file.close();
}

// Every value of the three files checked, before the directory is made.
void check_scenario_values(py::object self, py::object out_dir) {
    // Called only for the exceptions they raise; the returned lists are dropped and the writers
    // build them again.
    instance_lines(self);
    checked_params(self.attr("_generate_params_to_config")());
    scenario_lines(self, out_dir);
}

}  // namespace

QUARVEX_MODULE(smac, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The SMAC back end: instances.txt, params.pcs and scenario.txt.";
    // The base is looked up beside this module: "quarvex.tuning.smac" is cut at its last dot to
    // "quarvex.tuning", and ".tuner_base" is added.
    std::string package = py::str(m.attr("__name__")).cast<std::string>();
    package = package.substr(0, package.rfind('.'));
    py::object base = py::module_::import((package + ".tuner_base").c_str()).attr("TunerBase");
    m.attr("TunerBase") = base;
    py::object made =
        ClassBuilder(m, "SMACConfigurator", py::make_tuple(base))
            .doc("Writes a scenario directory for the SMAC configurator.")
            .method("__init__", &smac_init, py::arg("entrypoint"), py::arg("global_cfgcalls"), py::arg("constraints"),
                    py::arg("run_obj"), py::arg("data_kwarg") = py::none(), py::arg("seed_kwarg") = py::none(),
                    py::arg("input_data") = py::none(), py::arg("runsolver_path") = py::none(),
                    py::arg("quality_regex") = py::none())
            .method("_generate_inst_file", &generate_inst_file, py::arg("out_dir"),
                    py::doc("Writes instances.txt: one instance per line."))
            .method("_generate_params_file", &generate_params_file, py::arg("out_dir"),
                    py::doc("Writes params.pcs: parameter lines, then condition lines."))
            .method("_generate_scenario_file", &generate_scenario_file, py::arg("out_dir"),
                    py::doc("Writes scenario.txt: the program, the files and the settings."))
            .method("_check_scenario_values", &check_scenario_values, py::arg("out_dir"),
                    py::doc("Refuses any value that instances.txt, params.pcs or scenario.txt cannot hold."))
            .build();
    // This extra reference is never given back, so the raw pointer stays valid even if the module
    // attribute is deleted or replaced.
    smac_class = made.inc_ref().ptr();
    m.attr("SMACConfigurator") = made;
}
