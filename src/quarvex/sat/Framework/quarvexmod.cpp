// quarvex.sat.corebridge: module entry point, handler table and plug-in
// discovery.
//
// The first initialisation in a process scans every directory named in
// QUARVEX_SOLVERS for "*.so" files (any case, hidden files skipped), loads
// each and adds one subclass of PyiSAT per library, named after the file
// stem, under the name the plug-in reports. Later initialisations (a
// re-import after the module was discarded) publish PyiSAT only. A library
// that cannot be loaded ends the process with status 1; one that cannot
// serve as a plug-in makes this and every later import fail with the same
// ImportError.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Extern/glob/glob.h"
#include "quarvexdec.h"

#ifdef QUARVEX_COREBRIDGE_READERS
#include "utils_module.h"
#endif

namespace {

PyMethodDef sat_module_methods[] = {
    // ---- readers: fast_int, fast_int_list, load_cnf, load_wcnf go here ----
#ifdef QUARVEX_COREBRIDGE_READERS
    QUARVEX_UTILS_MODULE_METHODS,
#endif
    // -------------------------------------------------------------------------
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef sat_module_def = {
    PyModuleDef_HEAD_INIT,
    "quarvex.sat.corebridge",
    "Solvers Python bindings",
    0,  // no per-module state: a re-import runs the initialisation again
    sat_module_methods,
    nullptr, nullptr, nullptr, nullptr,
};

// Allocated at the first initialisation and never freed; its existence
// marks that discovery has run.
SolverHandle* solver_handlers = nullptr;
// Why discovery refused, when it did; repeated by every later import.
std::string* discovery_refusal = nullptr;

void refuse(const std::string& message) {
    discovery_refusal = new std::string(message);
    PyErr_SetString(PyExc_ImportError, message.c_str());
}

// The directory entries of QUARVEX_SOLVERS: split at every ':'; an empty
// text before a separator is an entry, a trailing separator adds none.
std::vector<std::string> solver_directories(const char* value) {
    std::vector<std::string> entries;
    if (value == nullptr) return entries;
    std::string text(value);
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type colon = text.find(':', start);
        if (colon == std::string::npos) {
            entries.push_back(text.substr(start));
            break;
        }
        entries.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return entries;
}

// Creates the class of one loaded library. False with an exception set
// (the refusal recorded) when the library cannot serve as a plug-in.
bool add_solver_class(PyObject* module, const std::string& path, const std::string& file, void* handle,
                      int index) {
    if (index >= QUARVEX_MAX_SOLVERS) {
        refuse("too many solver plug-ins (at most " + std::to_string(QUARVEX_MAX_SOLVERS) +
               "): cannot load " + path);
        return false;
    }
    dlerror();
    auto name_function = reinterpret_cast<name_isat_solver_t>(dlsym(handle, "name_isat_solver"));
    if (name_function == nullptr) {
        refuse("solver plug-in " + path + " does not export name_isat_solver");
        return false;
    }
    const char* display_name = nullptr;
    try {
        display_name = name_function();
    } catch (...) {
        display_name = nullptr;
    }
    if (display_name == nullptr || display_name[0] == '\0') {
        refuse("solver plug-in " + path + " reports no name");
        return false;
    }
    // The class name: the file name up to its first '.', at most 49 characters.
    std::string stem = file.substr(0, file.find('.'));
    if (stem.size() > 49) stem.resize(49);
    // The interpreter copies this name; the display name it keeps by pointer.
    const std::string qualified = "sat.solvers." + stem;

    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(display_name)},
        {Py_tp_base, &PyAbstractSolver_Type},
        {0, nullptr},
    };
    PyType_Spec spec = {
        qualified.c_str(),
        static_cast<int>(sizeof(PyAbstractSolver)),
        0,
        Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_VERSION_TAG,
        slots,
    };
    PyObject* created = PyType_FromSpec(&spec);
    if (created == nullptr) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        refuse("cannot create the solver class of plug-in " + path);
        return false;
    }
    PyTypeObject* solver_type = reinterpret_cast<PyTypeObject*>(created);
    solver_type->tp_name = display_name;
    solver_handlers[index].tp = solver_type;
    solver_handlers[index].handle = handle;
    Py_INCREF(created);  // the table's reference
    if (PyModule_AddObject(module, display_name, created) != 0) {
        Py_DECREF(created);
        return false;
    }
    return true;
}

bool discover_solvers(PyObject* module) {
    solver_handlers = new SolverHandle[QUARVEX_MAX_SOLVERS]();
    int index = 0;
    for (const std::string& directory : solver_directories(std::getenv("QUARVEX_SOLVERS"))) {
        for (glob::glob scan(directory + "/*.so"); scan; scan.next()) {
            const std::string file = scan.current_match();
            const std::string path = directory + "/" + file;
            void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
            if (handle == nullptr) {
                std::fprintf(stderr, "%s\n", dlerror());
                std::fflush(stderr);
                std::exit(1);
            }
            if (!add_solver_class(module, path, file, handle, index)) return false;
            ++index;
        }
    }
    return true;
}

}  // namespace

void* get_quarvex_solver_handler(PyTypeObject* type) {
    if (solver_handlers == nullptr) return nullptr;
    for (int i = 0; i < QUARVEX_MAX_SOLVERS; ++i)
        if (solver_handlers[i].tp == type && type != nullptr) return solver_handlers[i].handle;
    return nullptr;
}

void quarvex_fatal_stop(PyTypeObject* type) {
    static const char head[] = "Unexpected Unrecoverable error on Quarvex solver: ";
    const char* name = type != nullptr && type->tp_name != nullptr ? type->tp_name : "";
    ssize_t ignored = ::write(2, head, sizeof(head) - 1);
    ignored = ::write(2, name, std::strlen(name));
    ignored = ::write(2, "\n", 1);
    (void)ignored;
    std::exit(-1);
}

PyMODINIT_FUNC PyInit_corebridge() {
    PyObject* module = PyModule_Create2(&sat_module_def, 1013);
    if (module == nullptr) return nullptr;
    if (PyType_Ready(&PyAbstractSolver_Type) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_INCREF(&PyAbstractSolver_Type);
    if (PyModule_AddObject(module, "PyiSAT", reinterpret_cast<PyObject*>(&PyAbstractSolver_Type)) != 0) {
        Py_DECREF(&PyAbstractSolver_Type);
        Py_DECREF(module);
        return nullptr;
    }
    if (discovery_refusal != nullptr) {
        PyErr_SetString(PyExc_ImportError, discovery_refusal->c_str());
        Py_DECREF(module);
        return nullptr;
    }
    if (solver_handlers != nullptr) return module;
    if (!discover_solvers(module)) {
        if (discovery_refusal == nullptr) refuse("solver plug-in discovery failed");
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
