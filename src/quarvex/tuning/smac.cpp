// quarvex.tuning.smac: the SMAC back end, writing instances.txt, params.pcs
// (parameter lines, then condition lines) and scenario.txt.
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

PyObject* smac_class = nullptr;  // SMACConfigurator, lives as long as the process

void smac_init(py::object self, py::object entrypoint, py::object global_cfgcalls, py::object constraints,
               py::object run_obj, py::object data_kwarg, py::object seed_kwarg, py::object input_data,
               py::object runsolver_path, py::object quality_regex, py::kwargs settings) {
    py::dict keywords;
    keywords["input_data"] = input_data;
    py::module_::import("builtins").attr("super")(py::handle(smac_class), self).attr("__init__")(
        py::str("smac"), entrypoint, global_cfgcalls, runsolver_path, constraints, run_obj, data_kwarg, seed_kwarg,
        quality_regex, **keywords);
    py::dict scenario_kwargs;
    for (auto item : settings) scenario_kwargs[item.first] = item.second;
    scenario_kwargs["memory_limit"] = constraints.attr("memory");
    scenario_kwargs["run_obj"] = self.attr("run_obj");
    self.attr("scenario_kwargs") = scenario_kwargs;
}

void generate_inst_file(py::object self, py::object out_dir) {
    OpenFile file(quarvex::native::path_join(out_dir, "instances.txt"), "w");
    py::list instances = quarvex::native::list_copy(self.attr("_get_instances")());
    for (py::handle instance : instances) file.write(py::str(instance) + py::str("\n"));
    file.close();
}

bool quoted_type(py::handle type) {
    for (const char* word : {"categorical", "ordinal", "bool"})
        if (py::str(word).equal(type)) return true;
    return false;
}

// Refuses a categorical value that the parameter file's syntax cannot hold.
void check_categorical_values(py::handle table) {
    for (py::handle pair : items_of(table)) {
        py::object info = pair[py::int_(1)];
        if (!quoted_type(info[py::str("type")])) continue;
        PyObject* listed = PySequence_List(py::object(info[py::str("domain")]).ptr());
        if (!listed) throw py::error_already_set();
        py::list values = py::reinterpret_steal<py::list>(listed);
        values.append(info[py::str("default")]);
        for (py::handle value : values) {
            py::str text = py::str(value);
            bool bad = py::len(text) == 0 || quarvex::tuning::has_line_break(text);
            for (const char* mark : {",", "'", "{", "}"}) bad = bad || contains(text, py::str(mark));
            if (bad)
                throw py::value_error(py::str("Categorical value {!r} of parameter {} cannot be written to {}")
                                          .format(text, pair[py::int_(0)], py::str("params.pcs"))
                                          .cast<std::string>());
        }
    }
}

void generate_params_file(py::object self, py::object out_dir) {
    py::dict table = self.attr("_generate_params_to_config")();
    py::tuple tree = self.attr("_generate_constraints_tree")();
    check_categorical_values(table);
    OpenFile file(quarvex::native::path_join(out_dir, "params.pcs"), "w");
    py::str comma(","), quote("'");
    for (py::handle pair : items_of(table)) {
        py::object info = pair[py::int_(1)];
        py::object type = info[py::str("type")];
        py::object domain = info[py::str("domain")];
        py::object dflt = info[py::str("default")];
        py::str start("["), end("]");
        py::list texts;
        if (quoted_type(type)) {
            for (py::handle value : domain) texts.append(quote + py::str(value) + quote);
            start = py::str("{");
            end = py::str("}");
            dflt = quote + py::str(dflt) + quote;
        } else {
            for (py::handle value : domain) texts.append(py::str(value));
        }
        py::object written = py::str("bool").equal(type) ? py::object(py::str("categorical")) : type;
        file.write(py::str("{} {} {}{}{} [{}]\n").format(pair[py::int_(0)], written, start, comma.attr("join")(texts),
                                                         end, dflt));
    }
    for (auto item : py::dict(tree[1])) {
        py::object condition = py::reinterpret_borrow<py::object>(item.second);
        file.write(py::str("{} | {} == '{}'\n").format(condition[py::int_(0)], condition[py::int_(1)],
                                                       condition[py::int_(2)]));
    }
    file.close();
}

void generate_scenario_file(py::object self, py::object out_dir) {
    OpenFile file(quarvex::native::path_join(out_dir, "scenario.txt"), "w");
    file.write(py::str("algo = ") + py::str(quarvex::native::path_join(out_dir, "wrapper.sh")) + py::str("\n"));
    file.write(py::str("paramfile = ") + py::str(quarvex::native::path_join(out_dir, "params.pcs")) + py::str("\n"));
    file.write(py::str("train_inst_fn = ") + py::str(quarvex::native::path_join(out_dir, "instances.txt")) + py::str("\n"));
    for (py::handle pair : items_of(self.attr("scenario_kwargs")))
        file.write(py::str("{} = {}\n").format(pair[py::int_(0)], pair[py::int_(1)]));
    file.close();
}

}  // namespace

QUARVEX_MODULE(smac, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The SMAC back end: instances.txt, params.pcs and scenario.txt.";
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
            .build();
    smac_class = made.inc_ref().ptr();
    m.attr("SMACConfigurator") = made;
}
