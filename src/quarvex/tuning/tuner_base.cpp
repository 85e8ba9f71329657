// quarvex.tuning.tuner_base: the configurator base. It checks what a back
// end is given, flattens the spaces of the configurable functions into one
// table of configurator names, reduces their conditions to a tree and writes
// the files of a scenario directory that every configurator shares.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "native/pyops.h"
#include "quarvex/tuning/support/files.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
using quarvex::tuning::OpenFile;
using quarvex::native::contains;
using quarvex::native::items_of;
using quarvex::native::equal;
using quarvex::native::is_instance;
using quarvex::native::list_copy;
using quarvex::native::raise_bare;

namespace {

// Holds what configurator back ends share, from checking the arguments to filling the scenario
// directory. The constructor builds two tables that the rest relies on: flat names to parameter
// descriptions, and configurator names to flat names. The parameter and condition methods
// translate through the inverse of the second table, and the condition tree is reduced from their
// result. generate_scenario checks all values first, then makes the directory, lets the back end
// write its own files and adds the pickle and the scripts. The module handle kept here must be
// filled at load time, since later calls take their imported names from it.
py::module_& this_module() {
    static py::module_* made = new py::module_();  // lives as long as the process
    return *made;
}

// Names the module took from its neighbours when it was loaded.
py::object imported(const char* name) { return this_module().attr(name); }

py::object path_type() { return py::module_::import("pathlib").attr("Path"); }

// The path is made absolute against the working directory of the moment and written with forward
// slashes, so the generated scripts do not depend on where they are started.
py::str posix_resolved(py::handle path) { return path_type()(path).attr("resolve")().attr("as_posix")(); }

// Every ASCII letter and digit.
bool safe_char(Py_UCS4 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

py::object safe_char_set() {
    // Ends up with 62 one-character texts: 26 small letters, 26 capitals and 10 digits.
    py::set made;
    for (Py_UCS4 c = 0; c < 128; ++c)
        if (safe_char(c)) made.add(py::str(std::string(1, static_cast<char>(c))));
    return made;
}

py::str safe_python_id(py::str name) {
    py::str sep = imported("NAMESPACE_SEPARATOR");
    // The separator is replaced as a whole before the single characters are looked at; otherwise
    // each of its unsafe characters would become one underscore, whatever the separator's length.
    py::str replaced = name.attr("replace")(sep, py::str("__"));
    PyObject* text = replaced.ptr();
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    std::string out;
    out.reserve(static_cast<size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
        // One code point gives one ASCII character, so "lr-max" becomes "lr_max". Different names
        // can meet here, as "a-b" and "a.b" both give "a_b"; tuner_init therefore puts a running
        // number in front.
        out.push_back(safe_char(c) ? static_cast<char>(c) : '_');
    }
    return py::str(out);
}

py::list resolve_instances(py::object input_data) {
    if (input_data.is_none()) {
        py::list filler;
        filler.append(py::str("filler"));
        return filler;
    }
    // Only a list is taken as the instances themselves. Any other value goes to glob as a pattern,
    // in which "**" also spans subdirectories.
    if (PyList_Check(input_data.ptr())) return list_copy(input_data);
    py::list found;
    py::object matches = py::module_::import("glob").attr("glob")(input_data, py::arg("recursive") = true);
    py::object make_path = path_type();
    for (py::handle match : matches) {
        py::object path = make_path(match);
        // Directories that match are left out, and files are kept as absolute path texts. If
        // nothing is left, the empty list is refused by the type check in tuner_init.
        if (py::bool_(path.attr("is_file")())) found.append(py::str(path.attr("resolve")()));
    }
    return found;
}

// hasattr(o, name): only AttributeError means "no"; any other error of the
// lookup passes through.
bool has_attribute(py::handle o, const char* name) {
    // A successful lookup returns a new reference, which has to be released. After an
    // AttributeError the pending exception must be cleared, or it would surface in a later
    // interpreter call.
    PyObject* found = PyObject_GetAttrString(o.ptr(), name);
    if (found) {
        Py_DECREF(found);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

void tuner_init(py::object self, py::object template_name, py::object entrypoint, py::object global_cfgcalls,
                py::object runsolver_path, py::object constraints, py::object run_obj, py::object data_kwarg,
                py::object seed_kwarg, py::object quality_regex, py::object input_data, py::object cost_max) {
    self.attr("template_name") = template_name;
    self.attr("entrypoint") = entrypoint;
    self.attr("global_cfgcalls") = global_cfgcalls;
    // Data and the keyword that receives it only make sense together, so exactly one None is an
    // error. The test looks at the argument as given, because resolve_instances never returns
    // None.
    if (input_data.is_none() != data_kwarg.is_none())
        quarvex::native::raise_with(PyExc_ValueError, py::str("Either specify both input data and data_kwarg or set them both to None"));
    py::list instances = resolve_instances(input_data);
    self.attr("input_data") = instances;
    if (!is_instance(constraints, imported("ExecutionConstraints"))) raise_bare(PyExc_AssertionError);
    // Memory is the one limit required here; the back end also writes it into its settings.
    if (constraints.attr("memory").is_none()) quarvex::native::raise_with(PyExc_AssertionError, py::str("Memory constraint is required"));
    self.attr("constraints") = constraints;
    self.attr("run_obj") = run_obj;
    self.attr("data_kwarg") = data_kwarg;
    self.attr("seed_kwarg") = seed_kwarg;
    // which() returns None when the program is not on the search path, and Path(None) then raises
    // TypeError, so construction stops here.
    if (runsolver_path.is_none()) runsolver_path = py::module_::import("shutil").attr("which")("runsolver");
    self.attr("runsolver_path") = path_type()(runsolver_path);
    self.attr("quality_regex") = quality_regex;
    self.attr("cost_max") = cost_max;
    // Each function must carry the mark of the configurable decorator before config_flatten is
    // called on it further down.
    for (py::handle fn : global_cfgcalls) {
        if (!has_attribute(fn, "_global_cnfg_fn"))
            quarvex::native::raise_with(PyExc_TypeError, py::str("Function ") + fn.attr("__name__") + py::str(" missing configurable decorator"));
    }
    py::str runtime("runtime"), quality("quality");
    if (!run_obj.equal(runtime) && !run_obj.equal(quality))
        quarvex::native::raise_with(PyExc_ValueError,
              py::str("Unsupported value for 'run_obj': '{}'. Supported values are 'runtime' or 'quality'")
                  .format(run_obj));
    // When optimizing for runtime the regex may be None; its placeholder then stays in wrapper.py.
    if (run_obj.equal(quality) && !PyUnicode_Check(quality_regex.ptr()))
        quarvex::native::raise_with(PyExc_ValueError, py::str("Expected quality regex match if optimizing for quality"));
    // Collects the exact types, so a list of 1 and True counts two kinds and is refused. An empty
    // list counts none and is refused too.
    py::set kinds;
    for (py::handle instance : instances)
        kinds.add(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr()))));
    if (kinds.size() != 1) raise_bare(PyExc_AssertionError);
    py::object first = instances[0];
    // Testing the first instance is enough, since all share its type by now. Subclasses of str,
    // int and float pass as well.
    if (!PyUnicode_Check(first.ptr()) && !PyLong_Check(first.ptr()) && !PyFloat_Check(first.ptr()))
        raise_bare(PyExc_AssertionError);
    // Only the name of this type, such as "str", reaches the generated scripts.
    self.attr("input_type") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(first.ptr())));

    py::dict generated;
    py::str sep = imported("NAMESPACE_SEPARATOR");
    py::object config_flatten = imported("config_flatten");
    Py_ssize_t position = 0;
    for (py::handle fn : global_cfgcalls) {
        // The function's position goes in front, so two functions may both have a parameter "lr":
        // the names begin with 0 and 1. The same function listed twice also gets separate entries.
        py::str prefix = py::str(std::to_string(position++)) + sep;
        for (py::handle pair : items_of(config_flatten(fn)))
            generated[prefix + py::str(pair[py::int_(0)])] = pair[py::int_(1)];
    }
    self.attr("generated_dict_params") = generated;
    py::dict index;
    position = 0;
    for (auto item : generated) {
        py::str flat = py::reinterpret_borrow<py::str>(item.first);
        // The running number keeps the names apart even when their safe forms are equal. If the
        // third entry is "lr" of function 0, its safe form is "0__lr" and its configurator name
        // "_2_0__lr". The numbers follow the insertion order of the generated table.
        index[py::str("_" + std::to_string(position++) + "_") + safe_python_id(flat)] = flat;
    }
    self.attr("index_dict_params") = index;
}

py::dict get_mangle_name(py::object self) {
    py::dict result;
    // Turning the table round loses nothing, because the flat names are keys of the generated
    // table and therefore differ from each other.
    for (py::handle pair : items_of(self.attr("index_dict_params"))) result[pair[py::int_(1)]] = pair[py::int_(0)];
    return result;
}

py::dict generate_params_to_config(py::object self) {
    py::dict mangle = self.attr("_get_mangle_name")();
    py::dict result;
    // Keeps the order of the generated table. A flat name without a configurator name raises
    // KeyError instead of being skipped.
    for (py::handle pair : items_of(self.attr("generated_dict_params")))
        result[mangle[pair[py::int_(0)]]] = pair[py::int_(1)];
    return result;
}

py::list get_instances(py::object self) { return list_copy(self.attr("input_data")); }

py::list generate_constraints_to_config(py::object self) {
    py::dict mangle = self.attr("_get_mangle_name")();
    py::object constraints_flatten = imported("constraints_flatten");
    py::object condition = imported("Condition");
    py::list result;
    Py_ssize_t position = 0;
    for (py::handle fn : self.attr("global_cfgcalls")) {
        // The position is passed on because the names in the records must carry the same function
        // prefix that tuner_init gave the parameters; a name that differs fails in the lookup
        // below with KeyError.
        for (py::handle record : constraints_flatten(fn, py::str(std::to_string(position)))) {
            py::tuple fields = py::tuple(py::reinterpret_borrow<py::object>(record));
            if (fields.size() != 3) throw py::value_error("a condition has three fields: child, param and value");
            result.append(condition(mangle[fields[0]], mangle[fields[1]], fields[2]));
        }
        // Counts every function, also one without conditions, to stay in step with the numbering
        // in tuner_init.
        ++position;
    }
    return result;
}

// Whether `edges` gives i a condition on the param j.
bool depends_on(py::handle i, py::handle j, py::dict& edges) {
    // A param that is nobody's child has no entry; asking for one would raise KeyError.
    if (!contains(edges, i)) return false;
    for (py::handle record : edges[i])
        if (equal(py::reinterpret_borrow<py::object>(record)[py::int_(1)], j)) return true;
    return false;
}

// Removes from edges[i] every condition on the param j, from the last one.
void del_dependency(py::handle i, py::handle j, py::dict& edges) {
    // This is the list held by the dict, not a copy, so the deletions below change edges itself.
    py::list conditions = edges[i];
    // Going backwards, a deletion moves only records already seen. With matches at 1 and 2, index
    // 2 goes first and then 1; going forwards, the second match would slip to index 1 and be
    // passed over.
    for (Py_ssize_t at = static_cast<Py_ssize_t>(conditions.size()) - 1; at >= 0; --at) {
        py::object record = conditions[at];
        if (equal(record[py::int_(1)], j) && PySequence_DelItem(conditions.ptr(), at)) throw py::error_already_set();
    }
}

void append_under(py::dict& map, py::handle key, py::handle record) {
    if (!contains(map, key)) map[key] = py::list();
    // The stored value already is a list, so the conversion yields the same object and the append
    // shows in the map.
    py::list(map[key]).append(record);
}

py::tuple generate_constraints_tree(py::object self) {
    py::list conditions = list_copy(self.attr("_generate_constraints_to_config")());
    // Each condition is filed twice: under the param it tests and under the child it governs.
    py::dict by_param, expanded;
    for (py::handle record : conditions) {
        py::object c = py::reinterpret_borrow<py::object>(record);
        append_under(by_param, c[py::int_(1)], c);
        append_under(expanded, c[py::int_(0)], c);
    }
    py::dict by_child;
    // Deletions go to these copies, while expanded stays complete. It is being iterated and asked
    // about dependencies below, and deleting from it would skip records and hide links.
    for (auto item : expanded) by_child[item.first] = list_copy(item.second);
    // Drops every condition that a nearer one implies. Say b depends on a, and c on both a and b.
    // For child c and j = b, param a is found under b and under c, so c loses its condition on a
    // and keeps the one on b. This leaves the chain a, b, c.
    for (auto child : expanded) {
        for (py::handle record : child.second) {
            py::object j = py::reinterpret_borrow<py::object>(record)[py::int_(1)];
            for (auto param : by_param) {
                if (depends_on(j, param.first, expanded) && depends_on(child.first, param.first, expanded))
                    del_dependency(child.first, param.first, by_child);
            }
        }
    }
    // More than one condition left also means no tree: c depending on two unrelated params keeps
    // both, and two conditions of c on the same param are both kept as well.
    for (auto item : by_child) {
        // A cycle can leave a child without any condition: no tree either.
        if (py::len(item.second) != 1)
            quarvex::native::raise_with(PyExc_ValueError,
                  py::str("Configurators generally do not support recursive constraints. Constraints have to form a "
                          "tree. i.e Choice cannot become self recursive"));
    }
    py::dict tree;
    for (auto item : by_child) tree[item.first] = py::reinterpret_borrow<py::list>(item.second)[0];
    // The first part still holds all conditions, including those dropped from the tree; only the
    // second is reduced to one condition per child.
    return py::make_tuple(by_param, tree);
}

py::object get_template_folder(py::object) {
    py::object file = this_module().attr("__file__");
    return quarvex::native::path_join(path_type()(file).attr("resolve")().attr("parent"), "templates");
}

py::str main_script_path() {
    // The script that was started, not this module. An interactive session has no __file__ there,
    // and the lookup raises AttributeError.
    py::object main = py::module_::import("sys").attr("modules")[py::str("__main__")];
    return posix_resolved(main.attr("__file__"));
}

// Rewrites a file in place, each line through the replacements in order.
void rewrite(py::handle path, const std::vector<std::pair<py::str, py::object>>& replacements) {
    py::list lines;
    {
        // The inner block closes the source before the same path is opened for writing, which
        // empties it; all lines must be in memory by then.
        OpenFile source(path, "r", quarvex::tuning::verbatim_text());
        lines = source.object().attr("readlines")();
    }
    OpenFile target(path, "w", quarvex::tuning::verbatim_text());
    for (py::handle line : lines) {
        py::object text = py::reinterpret_borrow<py::object>(line);
        // Each replacement works on the result of the one before, so the order matters if a value
        // contains a later placeholder. A placeholder broken over two lines is not found.
        for (const auto& [placeholder, value] : replacements) text = text.attr("replace")(placeholder, value);
        target.write(text);
    }
    target.close();
}

// The values for the placeholders, nearly all turned into text. The check before the directory is
// made and the writing afterwards both fill it through script_values, so they read the object in
// the same way.
struct ScriptValues {
    py::object quality_regex;  // None: its placeholder stays
    py::str runsolver, memory, wall, cpu, run_obj, template_name;
    py::object cost_max;  // None: its placeholder stays
    py::str module_path, input_type, python;
};

py::str text_of(py::handle value) { return py::str(value); }

ScriptValues script_values(py::object self) {
    ScriptValues v;
    v.quality_regex = self.attr("quality_regex");
    // Resolved here and not in the constructor, so a relative path follows the working directory
    // at the time of generation.
    v.runsolver = posix_resolved(self.attr("runsolver_path"));
    py::object constraints = self.attr("constraints");
    v.memory = text_of(constraints.attr("memory"));
    v.wall = text_of(constraints.attr("wall_time"));
    v.cpu = text_of(constraints.attr("cpu_time"));
    v.run_obj = py::reinterpret_borrow<py::object>(self.attr("run_obj"));
    v.template_name = py::reinterpret_borrow<py::object>(self.attr("template_name"));
    py::object cost_max = self.attr("cost_max");
    // Decided by truth value, so 0 is treated like None.
    v.cost_max = py::bool_(cost_max) ? py::object(text_of(cost_max)) : py::object(py::none());
    v.module_path = main_script_path();
    v.input_type = self.attr("input_type").attr("__name__");
    v.python = py::module_::import("sys").attr("executable");
    return v;
}

// Refuses a value the generated scripts could not hold as the plain text
// of one literal.
void check_script_value(py::handle given) {
    // A str subclass is checked by its characters (an exact copy), not by
    // its own __contains__ or endswith.
    py::object value = quarvex::tuning::plain_value(given);
    // The value ends up inside a literal on one line: a single quote would end the literal early,
    // and a line break would cut it in two.
    for (const char* bad : {"\n", "\r", "'"}) {
        if (contains(value, py::str(bad)))
            quarvex::native::raise_with(PyExc_ValueError, py::str("Cannot write {!r} safely into the generated scripts").format(value));
    }
    if (contains(value, py::str(std::string(1, '\0'))) || py::bool_(value.attr("endswith")(py::str("\\"))))
        quarvex::native::raise_with(PyExc_ValueError, py::str("Cannot write {!r} safely into the generated scripts").format(value));
}

void check_script_values(py::object self) {
    py::object regex = self.attr("quality_regex");
    // None has no characters to check, and the containment test would raise TypeError on it; it
    // only means that the placeholder stays. The same holds for cost_max below.
    if (!regex.is_none()) check_script_value(regex);
    // Gathering the values can fail by itself, for instance when the main module has no file.
    // Doing it here brings that error up before the directory exists.
    ScriptValues v = script_values(self);
    for (py::handle value : {py::handle(v.runsolver), py::handle(v.memory), py::handle(v.wall), py::handle(v.cpu),
                             py::handle(v.run_obj), py::handle(v.template_name)})
        check_script_value(value);
    if (!v.cost_max.is_none()) check_script_value(v.cost_max);
    for (py::handle value : {py::handle(v.module_path), py::handle(v.input_type), py::handle(v.python)})
        check_script_value(value);
}

void copy_template(py::handle folder, const char* template_name, py::handle target) {
    // copyfile copies the contents but not the permission bits, which is why the scripts that are
    // to be run get theirs separately.
    py::module_::import("shutil").attr("copyfile")(quarvex::native::path_join(folder, template_name), target);
}

void add_owner_execute(py::handle path) {
    py::module_ os = py::module_::import("os");
    py::module_ stat = py::module_::import("stat");
    py::object mode = os.attr("stat")(path).attr("st_mode");
    // Adds the owner's execute bit and keeps the others: 0644 becomes 0744, and 0755 stays as it
    // is.
    os.attr("chmod")(path, mode | stat.attr("S_IEXEC"));
}

void store_autocfg(py::object self, py::object out_dir) {
    // Read again from the object, not handed over by the check, so the attributes must not change
    // between the two.
    ScriptValues v = script_values(self);
    py::object folder = self.attr("_get_template_folder")();
    py::object out = path_type()(out_dir);
    using Replacements = std::vector<std::pair<py::str, py::object>>;

    Replacements wrapper_py;
    // A value of None is left out of the list, since str.replace accepts only text.
    if (!v.quality_regex.is_none()) wrapper_py.emplace_back(py::str("__@MATCH#@REGEX#__"), v.quality_regex);
    wrapper_py.emplace_back(py::str("__@RUNSOLVER#@PATH#__"), v.runsolver);
    wrapper_py.emplace_back(py::str("__@MEM#@LIMIT#__"), v.memory);
    wrapper_py.emplace_back(py::str("__@WALL#@LIMIT#__"), v.wall);
    wrapper_py.emplace_back(py::str("__@CPU#@LIMIT#__"), v.cpu);
    wrapper_py.emplace_back(py::str("__@RUN#@OBJ#__"), v.run_obj);
    wrapper_py.emplace_back(py::str("__@CONFIGURATOR#@NAME#__"), v.template_name);
    if (!v.cost_max.is_none()) wrapper_py.emplace_back(py::str("__@COST#@MAX#__"), v.cost_max);
    // Shared by algo.py and execute.py, which take the same two values.
    Replacements module_scripts{{py::str("__@MODULE#@PATH#__"), v.module_path},
                                {py::str("__@INPUT#@TYPE#__"), v.input_type}};
    Replacements wrapper_sh{{py::str("__@RUNSOLVER#@PATH#__"), v.runsolver},
                            {py::str("__@CONFIGURATOR#@NAME#__"), v.template_name},
                            {py::str("__@PYTHON#@PATH#__"), v.python}};

    py::object wrapper = quarvex::native::path_join(out, "wrapper.py");
    // The copy has to come first, as rewrite changes a file in place; this way the template itself
    // is never written to.
    copy_template(folder, "wrapper_template.py", wrapper);
    rewrite(wrapper, wrapper_py);

    py::object algo = quarvex::native::path_join(out, "algo.py");
    copy_template(folder, "algo_template.py", algo);
    rewrite(algo, module_scripts);

    py::object execute = quarvex::native::path_join(out, "execute.py");
    copy_template(folder, "execute_template.py", execute);
    rewrite(execute, module_scripts);
    add_owner_execute(execute);

    py::object shell = quarvex::native::path_join(out, "wrapper.sh");
    copy_template(folder, "wrapper_template.sh", shell);
    // Rewriting afterwards keeps this mode, because opening an existing file for writing empties
    // it without replacing it.
    py::module_::import("os").attr("chmod")(shell, py::int_(0755));
    rewrite(shell, wrapper_sh);
    add_owner_execute(shell);
}

void generate_pickle_file(py::object self, py::object out_dir) {
    py::dict arguments;
    arguments["entrypoint"] = self.attr("entrypoint");
    arguments["global_cfgcalls"] = self.attr("global_cfgcalls");
    arguments["data_kwarg"] = self.attr("data_kwarg");
    arguments["seed_kwarg"] = self.attr("seed_kwarg");
    // Maps configurator names back to flat names, so whoever loads the pickle can translate the
    // parameters the configurator chose.
    arguments["reverse_index_lookup"] = self.attr("index_dict_params");
    OpenFile file(quarvex::native::path_join(path_type()(out_dir), "arguments.pkl"), "wb");
    // pickle writes bytes, hence the "wb" above. It stores plain functions by module and name and
    // not by their code, so they must be importable wherever the file is loaded.
    py::module_::import("pickle").attr("dump")(arguments, file.object());
    file.close();
}

void generate_scenario(py::object self, py::object out_dir) {
    py::object path = path_type()(out_dir);
    // Anything already at the path is refused, so no earlier scenario is mixed with or overwritten
    // by this one.
    if (py::bool_(path.attr("exists")()))
        quarvex::native::raise_with(PyExc_ValueError, py::str("Directory or File {} already exists").format(posix_resolved(path)));
    // Both checks must stay ahead of mkdir, so that a refused value leaves no directory behind.
    check_script_values(self);
    self.attr("_check_scenario_values")(path);
    // Makes only the last level; a missing parent directory raises FileNotFoundError.
    path.attr("mkdir")();
    // The steps are looked up on the object, so a back end's own versions run. If one fails, the
    // directory remains, and a further call with the same path is refused by the test above.
    for (const char* step : {"_generate_inst_file", "_generate_params_file", "_generate_scenario_file",
                             "_generate_pickle_file", "_store_autocfg"})
        self.attr(step)(path);
}

// Stands behind the abstract methods and also behind the default _check_scenario_values, so a back
// end with nothing to check need not define one.
void no_body(py::object, py::object) {}

}  // namespace

QUARVEX_MODULE(tuner_base, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The configurator base: checks, configurator names, the condition tree and the scenario directory.";
    // Must be set before any function calls imported(), which reads its names from this module.
    this_module() = m;
    py::module_ basis = py::module_::import("quarvex.tuning.basis");
    // Stored as attributes and looked up at each use, so replacing one on the module changes what
    // later calls work with.
    for (const char* name : {"config_flatten", "constraints_flatten", "NAMESPACE_SEPARATOR", "Condition"})
        m.attr(name) = basis.attr(name);
    m.attr("ExecutionConstraints") = py::module_::import("quarvex.blackbox").attr("ExecutionConstraints");
    py::object abc = py::module_::import("abc");

    m.attr("TunerBase") =
        ClassBuilder(m, "TunerBase", py::make_tuple(abc.attr("ABC")))
            .doc("Base of the configurator back ends: what every scenario directory needs.")
            .attr("SAFE_CHAR_SET", safe_char_set())
            .method("__init__", &tuner_init, py::arg("template_name"), py::arg("entrypoint"),
                    py::arg("global_cfgcalls"), py::arg("runsolver_path"), py::arg("constraints"), py::arg("run_obj"),
                    py::arg("data_kwarg"), py::arg("seed_kwarg"), py::arg("quality_regex"),
                    py::arg("input_data") = py::none(), py::arg("cost_max") = py::none())
            .static_method("_safe_python_id", &safe_python_id, py::arg("name"),
                           py::doc("The name with the separator as __ and every other character that is no ASCII "
                                   "letter or digit as _."))
            .abstract_method("_generate_inst_file", &no_body, py::doc("Writes the configurator's instance file."))
            .abstract_method("_generate_params_file", &no_body, py::doc("Writes the configurator's parameter file."))
            .abstract_method("_generate_scenario_file", &no_body,
                             py::doc("Writes the configurator's scenario or settings file."))
            .method("_get_template_folder", &get_template_folder,
                    py::doc("The folder of the script templates, beside this module."))
            .method("_store_autocfg", &store_autocfg, py::arg("out_dir"),
                    py::doc("Writes the four scripts from the templates."))
            .method("_check_scenario_values", &no_body, py::arg("out_dir"),
                    py::doc("Refuses, before the directory is made, any value that the back end's own files cannot "
                            "hold; the base's own files need nothing here."))
            .method("generate_scenario", &generate_scenario, py::arg("out_dir"),
                    py::doc("Creates the scenario directory and writes every file of it."))
            .method("_generate_pickle_file", &generate_pickle_file, py::arg("out_dir"),
                    py::doc("Writes arguments.pkl."))
            .method("_get_mangle_name", &get_mangle_name, py::doc("Flat name to configurator name."))
            .method("_generate_params_to_config", &generate_params_to_config,
                    py::doc("Configurator name to parameter description."))
            .method("_generate_constraints_to_config", &generate_constraints_to_config,
                    py::doc("The conditions of every function over configurator names."))
            .method("_generate_constraints_tree", &generate_constraints_tree,
                    py::doc("(constraint_by_param, constraint_by_child): the conditions as a tree."))
            .method("_get_instances", &get_instances, py::doc("A copy of the instance list."))
            .build();
}
