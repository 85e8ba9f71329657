// quarvex.tuning.gga: the GGA back end, writing instances.txt, conf.xml
// (the parameter tree with its conditions and defaults) and settings.txt.
#include <pybind11/pybind11.h>

#include <string>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "native/pyops.h"
#include "quarvex/tuning/support/files.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
using quarvex::tuning::OpenFile;
using quarvex::native::contains;
using quarvex::native::items_of;

namespace {

PyObject* gga_class = nullptr;       // GGAConfigurator, lives as long as the process
PyObject* element_tree = nullptr;    // xml.etree.ElementTree, bound as ET

// Takes a new reference for the time of the use. The pointer is filled in when the module is
// initialised.
py::object ET() { return py::reinterpret_borrow<py::object>(element_tree); }

[[noreturn]] void raise_value_error(py::handle text) {
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw py::error_already_set();
}

py::object join_path(py::handle directory, const char* name) {
    return py::module_::import("os").attr("path").attr("join")(directory, py::str(name));
}

// Runs the base class's __init__ first and then stores what the file writers read later:
// scenario_kwargs, eval_time_limit and seed. Keyword arguments without a parameter of their own
// land in settings and reach settings.txt through scenario_kwargs.
void gga_init(py::object self, py::object entrypoint, py::object global_cfgcalls, py::object constraints,
              py::object run_obj, py::object seed, py::object cost_min, py::object cost_max, py::object eval_time_limit,
              py::object data_kwarg, py::object seed_kwarg, py::object input_data, py::object runsolver_path,
              py::object quality_regex, py::kwargs settings) {
    py::dict keywords;
    keywords["input_data"] = input_data;
    keywords["cost_max"] = cost_max;
    // A C++ function has no class body, so super() needs both arguments spelled out. It names
    // gga_class and not type(self), which for a subclass would lead back to this function. The
    // base takes its arguments in another order than this signature, with runsolver_path ahead of
    // constraints.
    py::module_::import("builtins").attr("super")(py::handle(gga_class), self).attr("__init__")(
        py::str("gga"), entrypoint, global_cfgcalls, runsolver_path, constraints, run_obj, data_kwarg, seed_kwarg,
        quality_regex, **keywords);
    py::dict scenario_kwargs;
    for (auto item : settings) scenario_kwargs[item.first] = item.second;
    scenario_kwargs["cost_min"] = cost_min;
    scenario_kwargs["cost_max"] = cost_max;
    self.attr("scenario_kwargs") = scenario_kwargs;
    // An explicit eval_time_limit wins and wall_time is the fallback. With a wall_time of 60, a
    // limit of 10 gives 10 and None gives 60; None for both is refused.
    py::object wall_time = constraints.attr("wall_time");
    if (wall_time.is_none() && eval_time_limit.is_none())
        raise_value_error(py::str("Expected to find either constraints.wall_time or eval_time_limit set"));
    self.attr("eval_time_limit") = eval_time_limit.is_none() ? wall_time : eval_time_limit;
    self.attr("seed") = seed;
}

using quarvex::tuning::line_text;

// The lines of instances.txt: the seed, a blank and the instance.
py::list instance_lines(py::object self) {
    py::list instances = quarvex::native::list_copy(self.attr("_get_instances")());
    py::str seed = line_text(self.attr("seed"), "instances.txt");
    py::list lines;
    for (py::handle instance : instances)
        lines.append(seed + py::str(" ") + line_text(instance, "instances.txt") + py::str("\n"));
    return lines;
}

void generate_inst_file(py::object self, py::object out_dir) {
    // The lines are complete before the file is opened, so a value that raises does not leave a
    // truncated instances.txt behind.
    py::list lines = instance_lines(self);
    OpenFile file(join_path(out_dir, "instances.txt"), "w");
    for (py::handle line : lines) file.write(line);
    file.close();
}

// The types whose domain is written in braces. Ordinal is not among them, so its domain is written
// as the list's own text.
bool braced_type(py::handle type) {
    return py::str("categorical").equal(type) || py::str("bool").equal(type);
}

// The domain text: distinct values in braces for categorical and bool
// leaves (in the order they first appear), the list's text otherwise.
py::str domain_from_info(py::handle info) {
    py::object domain = info[py::str("domain")];
    if (!braced_type(info[py::str("type")])) return py::str(domain);
    // dict.fromkeys drops repeats and keeps the first position, so ["a", "b", "a"] becomes {a,b}.
    // The values must be hashable, and the join below accepts strings only. A numeric domain such
    // as [1, 10] has already returned as the text "[1, 10]".
    py::object distinct = py::module_::import("builtins").attr("dict").attr("fromkeys")(domain);
    return py::str("{") + py::str(",").attr("join")(distinct) + py::str("}");
}

// Refuses a categorical value that GGA's domain syntax cannot hold.
void check_categorical_values(py::handle table) {
    for (py::handle pair : items_of(table)) {
        py::object info = pair[py::int_(1)];
        py::object type = info[py::str("type")];
        // Ordinal values are held to the same rule as the braced types. Other types, such as
        // numeric ranges, are not looked at.
        if (!braced_type(type) && !py::str("ordinal").equal(type)) continue;
        // A fresh list, so that appending the default below does not add it to the domain held in
        // the table.
        PyObject* listed = PySequence_List(py::object(info[py::str("domain")]).ptr());
        if (!listed) throw py::error_already_set();
        py::list values = py::reinterpret_steal<py::list>(listed);
        values.append(info[py::str("default")]);
        for (py::handle value : values) {
            py::str text = py::str(value);
            // Refuses text that is empty or has a line break, then text with one of the three
            // marks. The value "a,b" beside "c" would be written as {a,b,c} and read back as three
            // values. The default goes through the same test as the domain.
            bool bad = py::len(text) == 0 || quarvex::tuning::has_line_break(text);
            for (const char* mark : {",", "{", "}"}) bad = bad || contains(text, py::str(mark));
            if (bad)
                raise_value_error(py::str("Categorical value {!r} of parameter {} cannot be written to {}")
                                      .format(text, pair[py::int_(0)], py::str("conf.xml")));
        }
    }
}

py::object sub_element(py::handle parent, const char* tag, py::dict attributes) {
    return ET().attr("SubElement")(parent, py::str(tag), attributes);
}

// Builds the document in memory in two parts under algconf: a tree of nodes in which a conditional
// parameter hangs below the one it depends on, and a seedgenome with the default of each
// parameter. The file is opened after both are finished.
void generate_params_file(py::object self, py::object out_dir) {
    py::dict table = self.attr("_generate_params_to_config")();
    py::object path = join_path(out_dir, "conf.xml");
    // Comes first so that an unwritable value is reported with its parameter's name before any
    // element is made.
    check_categorical_values(table);
    py::object algconf = ET().attr("Element")(py::str("algconf"));
    py::dict root_attributes;
    root_attributes["type"] = py::str("and");
    root_attributes["name"] = py::str("root");
    root_attributes["domain"] = py::str("[0, 0]");
    root_attributes["ignore"] = py::str("true");
    py::object root = sub_element(algconf, "node", root_attributes);
    // Two lookups: by_param is asked whether a parameter has others depending on it, and by_child
    // gives the condition of a dependent one, with its parent at position 1 and the or-domain at
    // position 2.
    py::tuple tree = self.attr("_generate_constraints_tree")();
    py::object by_param = tree[0], by_child = tree[1];

    py::dict remaining;
    // A separate dict that shrinks as nodes are placed. The table stays whole, since the
    // seedgenome below is filled from it.
    for (py::handle pair : items_of(table)) remaining[pair[py::int_(0)]] = pair[py::int_(1)];
    py::dict created;
    // Each pass places the nodes whose parent already exists. If B depends on A and the table
    // lists B first, the first pass skips B and places A, and the second places B under A. If A
    // comes first, one pass does both.
    while (py::len(remaining) != 0) {
        py::list placed;
        for (py::handle pair : items_of(remaining)) {
            py::str name = pair[py::int_(0)];
            py::dict attributes;
            // A parameter that others depend on becomes an "or" node and the rest become "and"
            // nodes.
            attributes["type"] = py::str(contains(by_param, name) ? "or" : "and");
            attributes["name"] = name;
            attributes["prefix"] = py::str("-") + name + py::str(" ");
            attributes["domain"] = domain_from_info(pair[py::int_(1)]);
            py::object parent = root;
            if (contains(by_child, name)) {
                py::object condition = by_child[name];
                // Must be text, since ElementTree raises TypeError when it serialises an attribute
                // of another type.
                attributes["or-domain"] = condition[py::int_(2)];
                py::object param = condition[py::int_(1)];
                // The parent has no node yet, so the name stays in remaining and is tried again in
                // the next pass.
                if (!contains(created, param)) continue;
                parent = created[param];
            }
            created[name] = sub_element(parent, "node", attributes);
            placed.append(name);
        }
        // A pass that places nothing would repeat forever. It happens when conditions form a
        // circle, or when a parent is not in the table at all.
        if (placed.empty()) raise_value_error(py::str("Expected to generate parameter nodes. Are Choices recursive?"));
        // Placed names are removed after the pass and not during it, so the mapping does not
        // change while its entries are being walked.
        for (py::handle name : placed) PyDict_DelItem(remaining.ptr(), name.ptr());
    }
    py::object genome = sub_element(algconf, "seedgenome", py::dict());
    // The root node is listed along with the real parameters. Its value 0 is the one value in the
    // domain [0, 0] given to it above.
    py::dict root_param;
    root_param["name"] = py::str("root");
    root_param["value"] = py::str("0");
    sub_element(genome, "param", root_param);
    for (py::handle pair : items_of(table)) {
        py::dict param;
        param["name"] = pair[py::int_(0)];
        // Converted to text because ElementTree accepts only strings as attribute values when it
        // writes them.
        param["value"] = py::str(pair[py::int_(1)][py::str("default")]);
        sub_element(genome, "param", param);
    }
    // Opened in binary mode because tostring returns bytes when no encoding is asked for.
    OpenFile file(path, "wb");
    file.write(ET().attr("tostring")(algconf));
    file.close();
}

py::object get_instances_directory(py::object scenario_dir) {
    // On POSIX an absolute second part makes os.path.join drop the first, so the result is "/"
    // whatever scenario_dir is.
    return py::module_::import("os").attr("path").attr("join")(scenario_dir, py::str("/"));
}

// The lines of settings.txt: GGA's defaults, the user's settings, then the
// wrapper.
py::list settings_lines(py::object self, py::object out_dir) {
    // A copy as a dict, which also lets the stored settings be any mapping or list of pairs that
    // dict() accepts.
    py::dict user = py::module_::import("builtins").attr("dict")(self.attr("scenario_kwargs"));
    py::object eval_time_limit = self.attr("eval_time_limit");
    py::object seed = self.attr("seed");
    py::object os_path = py::module_::import("os").attr("path");
    // Expresses the instance folder relative to the scenario folder. For "/" seen from
    // /home/u/scen this gives "../../..". Both functions work on path text, so out_dir need not
    // exist yet.
    py::object instances_dir =
        os_path.attr("relpath")(self.attr("get_instances_directory")(out_dir), os_path.attr("abspath")(out_dir));
    py::dict settings;
    settings["population"] = py::int_(25);
    settings["generations"] = py::int_(30);
    settings["min_generations"] = py::int_(0);
    settings["max_age"] = py::int_(3);
    settings["eval_group_size"] = py::int_(8);
    settings["eval_time_limit"] = eval_time_limit;
    // This limit and the next are too large for a signed 32-bit int, hence the long long literals.
    settings["tuner_rt_limit"] = py::int_(9223372036LL);
    settings["tuner_evals_limit"] = py::int_(2147483648LL);
    settings["winners_percentage"] = py::float_(0.1);
    settings["mutation_probability"] = py::float_(0.1);
    settings["sigma_percentage"] = py::float_(1.0);
    settings["crossover_operator"] = py::str("gga");
    settings["crossover_probability"] = py::float_(0.1);
    settings["objective"] = py::str("sum");
    settings["cost_tolerance"] = py::float_(0.05);
    settings["use_elite_group"] = py::bool_(true);
    settings["instances_selector"] = py::str("rlinear");
    settings["instances_dir"] = instances_dir;
    settings["instances_min"] = py::int_(1);
    settings["instances_max"] = py::int_(0);
    settings["instances_gen_max"] = py::int_(-2);
    settings["seed"] = seed;
    // Settings are applied in order of precedence. A user's value replaces a default and keeps its
    // place in the file, while a new key goes after the defaults. The two wrapper entries are
    // assigned after this, so a user's value for them is overwritten.
    for (auto item : user) settings[item.first] = item.second;
    settings["wrapper_exe"] = py::str("bash");
    settings["wrapper_name"] = py::str("wrapper.sh");
    py::list lines;
    for (auto item : settings)
        lines.append(line_text(item.first, "settings.txt") + py::str(" = ") + line_text(item.second, "settings.txt") +
                     py::str("\n"));
    return lines;
}

void generate_scenario_file(py::object self, py::object out_dir) {
    // The lines are built before the file is opened, as for instances.txt, so a refused value
    // leaves no partial settings.txt.
    py::list lines = settings_lines(self, out_dir);
    OpenFile file(join_path(out_dir, "settings.txt"), "w");
    for (py::handle line : lines) file.write(line);
    file.close();
}

// Every value of the three files checked, before the directory is made.
void check_scenario_values(py::object self, py::object out_dir) {
    // The results of these calls are dropped: they run for the exceptions they raise. Sharing the
    // helpers with the writers keeps both under the same rules, so a new check belongs in the
    // helper and not here.
    instance_lines(self);
    check_categorical_values(self.attr("_generate_params_to_config")());
    settings_lines(self, out_dir);
}

}  // namespace

QUARVEX_MODULE(gga, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The GGA back end: instances.txt, conf.xml and settings.txt.";
    py::object et = py::module_::import("xml.etree.ElementTree");
    element_tree = et.inc_ref().ptr();
    m.attr("ET") = et;
    // Cuts the module's own name at its last dot to find the package, so quarvex.tuning.gga leads
    // to quarvex.tuning.tuner_base.
    std::string package = py::str(m.attr("__name__")).cast<std::string>();
    package = package.substr(0, package.rfind('.'));
    py::object base = py::module_::import((package + ".tuner_base").c_str()).attr("TunerBase");
    m.attr("TunerBase") = base;
    py::object made =
        ClassBuilder(m, "GGAConfigurator", py::make_tuple(base))
            .doc("Writes a scenario directory for the GGA configurator.")
            .method("__init__", &gga_init, py::arg("entrypoint"), py::arg("global_cfgcalls"), py::arg("constraints"),
                    py::arg("run_obj"), py::arg("seed"), py::arg("cost_min"), py::arg("cost_max"),
                    py::arg("eval_time_limit") = py::none(), py::arg("data_kwarg") = py::none(),
                    py::arg("seed_kwarg") = py::none(), py::arg("input_data") = py::none(),
                    py::arg("runsolver_path") = py::none(), py::arg("quality_regex") = py::none())
            .method("_generate_inst_file", &generate_inst_file, py::arg("out_dir"),
                    py::doc("Writes instances.txt: the seed and one instance per line."))
            .method("_generate_params_file", &generate_params_file, py::arg("out_dir"),
                    py::doc("Writes conf.xml: the parameter tree and the default genome."))
            .method("_generate_scenario_file", &generate_scenario_file, py::arg("out_dir"),
                    py::doc("Writes settings.txt: GGA's settings, one per line."))
            .method("_check_scenario_values", &check_scenario_values, py::arg("out_dir"),
                    py::doc("Refuses any value that instances.txt, conf.xml or settings.txt cannot hold."))
            .static_method("get_instances_directory", &get_instances_directory, py::arg("scenario_dir"),
                           py::doc("The folder the instance paths are relative to: the filesystem root."))
            .build();
    // gga_init passes this pointer to super(), so it has to be set before the first instance is
    // made. The extra reference keeps the class alive even if the module attribute is rebound.
    gga_class = made.inc_ref().ptr();
    m.attr("GGAConfigurator") = made;
}
