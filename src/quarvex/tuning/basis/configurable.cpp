// Configurable functions (the decorator and its configuration holder), the
// call-time injection, and configurable calls, classes and objects.
#include <string>

#include "native/classbuilder.h"
#include "state.h"
#include "substitute.h"

namespace quarvex::tuning {

using quarvex::native::ClassBuilder;

// Lets functions, calls, classes and objects take configured values when they are used. A
// decorated function gets a substitute and a holder, which turns a nested configuration into a
// mapping of values; inject_and_call joins such a mapping with the arguments of a call. CfgCall,
// CfgCls and CfgObj stand for nested parts of a configuration and turn their share of it into a
// substitute or a finished object. Types and helpers are shared through BasisState, which
// add_configurable fills in an order that later steps rely on.
py::list get_fn_provided_args(py::handle fn, py::handle args) {
    BasisState& s = state();
    py::object signature = s.signature(fn);
    py::list names;
    Py_ssize_t wanted = py::len(args);
    for (py::handle pair : items_of(signature.attr("parameters"))) {
        // Tested before the parameter is looked at, so no arguments give no names. For f(a, b,
        // *rest, c), two arguments give a and b, while five give a, b and rest: rest is listed
        // once for all extra values, and c cannot be filled by position.
        if (static_cast<Py_ssize_t>(names.size()) == wanted) break;
        py::object kind = pair[py::int_(1)].attr("kind");
        if (compare(kind, s.positional_only, Py_EQ) || compare(kind, s.positional_or_keyword, Py_EQ) ||
            compare(kind, s.var_positional, Py_EQ))
            names.append(pair[py::int_(0)]);
    }
    return names;
}

namespace {

bool text_has(const py::str& text, const py::handle& part) { return contains(text, part); }

// Adds the configured values to kwargs, drops those already filled by position and calls fn.
// kwargs is changed in place, so both entry points hand in a dictionary of their own. For f(a, b)
// with configured a = 1 and b = 2, a call with 5 first gains both keywords, then loses a, and ends
// as f(5, b=2).
py::object inject_and_call(py::handle fn, py::handle injectable, py::handle keyword, py::tuple args,
                           py::dict kwargs) {
    py::object values;
    if (!keyword.is_none()) {
        py::dict rest;
        // The entry under the keyword is itself a mapping whose items become separate arguments.
        // With the keyword opts, {opts: {a: 1}, b: 2} is taken apart into {a: 1} and {b: 2}, which
        // are then merged.
        for (py::handle pair : items_of(injectable))
            if (!compare(pair[py::int_(0)], keyword, Py_EQ)) rest[pair[py::int_(0)]] = pair[py::int_(1)];
        values = merge_dict_rec(injectable[keyword], rest);
    } else {
        values = py::reinterpret_borrow<py::object>(injectable);
    }
    for (py::handle pair : items_of(values)) {
        py::object name = pair[py::int_(0)];
        // A keyword given by the caller wins over the configured value.
        if (!contains(kwargs, name)) kwargs[name] = pair[py::int_(1)];
    }
    // A name filled by position must not come as a keyword too, or Python refuses the call because
    // of multiple values for one argument.
    for (py::handle name : get_fn_provided_args(fn, args))
        if (PyDict_Contains(kwargs.ptr(), name.ptr()) == 1) PyDict_DelItem(kwargs.ptr(), name.ptr());
    PyObject* result = PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr());
    if (result) return py::reinterpret_steal<py::object>(result);
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    // Building this object takes the pending error and clears the indicator, so the Python calls
    // below can run; restore puts the error back.
    py::error_already_set original;
    py::str text(original.value());
    py::object name = py::reinterpret_borrow<py::object>(fn).attr("__name__");
    // Matches Python's own wording, as in "f() missing 1 required positional argument: 'x'". A
    // missing keyword-only argument reads differently, and so does a message that names another
    // function; those errors are passed on unchanged.
    if (!(text_has(text, name) && text_has(text, py::str("missing")) &&
          text_has(text, py::str("required positional argument")))) {
        original.restore();
        throw py::error_already_set();
    }
    py::object replacement = py::reinterpret_borrow<py::object>(PyExc_TypeError)(
        py::str("Detected error while calling configurable function {}. Please consider adding your function "
                "to the list of configurable functions.")
            .format(name));
    // Both setters take over a reference, so each is given one of its own. The first error stays
    // readable as the cause of the new one.
    PyException_SetCause(replacement.ptr(), original.value().inc_ref().ptr());
    PyException_SetContext(replacement.ptr(), original.value().inc_ref().ptr());
    PyErr_SetObject(PyExc_TypeError, replacement.ptr());
    throw py::error_already_set();
}

// call_with_injectable(fn, injectable, keyword, *args, **kwargs): every
// keyword belongs to the call, whatever its name.
py::object call_with_injectable_entry(py::args all, py::kwargs kwargs) {
    if (all.size() < 3)
        throw py::type_error("call_with_injectable() needs the function, the injectable mapping and the keyword");
    // The first three values steer the injection, and what follows them goes to the function by
    // position.
    py::tuple args = all[py::slice(3, static_cast<Py_ssize_t>(all.size()), 1)];
    return inject_and_call(all[0], all[1], all[2], args, dict_copy(kwargs));
}

// The substitute is built with the holder, and the same holder is stored under _global_cnfg_fn. A
// configuration applied through that attribute therefore changes the object the substitute was
// given.
py::object wrap_function(py::object fn, py::object constraints) {
    BasisState& s = state();
    py::object holder = s.GlobalConfigurableFn(fn, constraints);
    PyObject* made = new_substitute(s.Substitute.ptr(), SubstituteKind::decorated, fn.ptr(), holder.ptr(), nullptr);
    if (!made) throw py::error_already_set();
    py::object substitute = py::reinterpret_steal<py::object>(made);
    s.wraps(fn)(substitute);
    substitute.attr("__module__") = fn.attr("__module__");
    substitute.attr("_global_cnfg_fn") = holder;
    return substitute;
}

// Serves both spellings of the decorator. Used bare, it receives the function as its single
// argument and wraps it with no constraints; otherwise constraints must be a list, and the result
// is a decorator still waiting for its function. Calling ac() with nothing raises AssertionError,
// since None is not a list.
py::object ac(py::args args, py::object constraints) {
    if (args.size() == 1 && PyCallable_Check(py::object(args[0]).ptr()) && constraints.is_none())
        return wrap_function(args[0], py::list());
    if (!PyList_Check(constraints.ptr())) raise_bare(PyExc_AssertionError);
    py::list given = constraints;
    py::options options;
    options.disable_function_signatures();
    // The list is copied at each use, so functions decorated by the same decorator object do not
    // share one list of constraints.
    return py::cpp_function([given](py::object fn) { return wrap_function(fn, list_copy(given)); },
                            py::name("decorator"), py::arg("fn"));
}

void build_holder(py::module_& m) {
    BasisState& s = state();
    s.GlobalConfigurableFn = ClassBuilder(m, "GlobalConfigurableFn")
        .doc("The configuration of one configurable function and the values its calls receive.")
        .method("__init__", [](py::object self, py::object fn, py::object constraints) {
            self.attr("fn") = fn;
            self.attr("_constraints") = constraints;
            self.attr("_external_configuration") = py::bool_(false);
            // _configure reads this mapping and _dt, so both have to be set before the call that
            // ends the constructor.
            self.attr("_injectable") = py::dict();
            py::tuple scan = get_params_obj_fn(fn);
            self.attr("_dt") = scan[0];
            self.attr("_keyword") = scan[1];
            // The defaults are gathered under flat names and then nested, the form _configure
            // takes, so the holder has values before a configuration arrives. Calling _configure
            // directly leaves _external_configuration false.
            py::dict defaults;
            for (auto item : config_flatten(fn))
                defaults[item.first] = py::reinterpret_borrow<py::object>(item.second)[py::str("default")];
            self.attr("_configure")(config_str_to_dict(defaults));
        }, py::arg("fn"), py::arg("constraints"))
        .method("configure", [](py::object self, py::object cfg) {
            // The flag follows the values: if applying the configuration throws, it keeps its
            // former state.
            self.attr("_configure")(cfg);
            self.attr("_external_configuration") = py::bool_(true);
        }, py::arg("cfg"), py::doc("Applies a configuration given in nested form."))
        .method("_configure", [](py::object self, py::object cfg) {
            // The new mapping is built apart and assigned at the end, so a name missing from cfg
            // or a failing instantiate leaves the previous values in force.
            py::dict fresh;
            for (py::handle pair : items_of(self.attr("_dt"))) {
                py::object name = pair[py::int_(0)];
                fresh[name] = pair[py::int_(1)].attr("instantiate")(cfg[name]);
            }
            // Entries that are not among the names in _dt are carried over from the present
            // mapping; the others have just been replaced.
            for (py::handle pair : items_of(self.attr("_injectable")))
                if (!contains(fresh, pair[py::int_(0)])) fresh[pair[py::int_(0)]] = pair[py::int_(1)];
            self.attr("_injectable") = fresh;
        }, py::arg("cfg"))
        .method("get_params", [](py::object self) { return get_params_fn(self.attr("fn")); },
                py::doc("Parameter name to description for the function's tunable parameters."))
        .method("get_original_fn", [](py::object self) { return self.attr("fn"); },
                py::doc("The undecorated function."))
        .static_method("get_fn_provided_args", &get_fn_provided_args, py::arg("fn"), py::arg("args"),
                       py::doc("The names of the parameters that the positional arguments fill."))
        .static_method("call_with_injectable", &call_with_injectable_entry,
                       py::doc("Calls fn with the configured values the caller does not give."))
        .build();
    m.attr("GlobalConfigurableFn") = s.GlobalConfigurableFn;
}

// The entries of dt_params as the configured part's domain: a dict whose
// every key is an entry and every value lies in that entry's domain.
bool configured_in_domain(py::object self, py::object item) {
    // An entry can itself be a configurable part whose in_domain leads back here, so the stack is
    // checked at each level of nesting.
    ensure_stack_room();
    if (!PyDict_Check(item.ptr())) return false;
    py::object dt = self.attr("dt_params").attr("dt");
    // Only the keys of the item are tested: an empty dict passes, and a key that dt does not know
    // fails.
    for (py::handle pair : items_of(item)) {
        py::object key = pair[py::int_(0)];
        if (!contains(dt, key)) return false;
        if (!truth(dt[key].attr("in_domain")(pair[py::int_(1)]))) return false;
    }
    return true;
}

// Maps the name of each entry to that entry's constraints. A nested configurable entry contributes
// a mapping of the same form, so the result follows the nesting.
py::dict configured_constraints(py::object self) {
    ensure_stack_room();
    py::dict result;
    for (py::handle pair : items_of(self.attr("dt_params").attr("dt")))
        result[pair[py::int_(0)]] = pair[py::int_(1)].attr("get_constraints")();
    return result;
}

py::object configured_description(py::object self) {
    ensure_stack_room();
    return self.attr("dt_params").attr("get_params")();
}

// Shared by CfgCall and CfgCls, which differ in the kind and in the keyword they pass.
// new_substitute returns a new reference or null with an error set.
py::object new_configured(SubstituteKind kind, py::handle target, py::handle injectable, py::handle keyword) {
    BasisState& s = state();
    PyObject* made = new_substitute(s.Substitute.ptr(), kind, target.ptr(), injectable.ptr(), keyword.ptr());
    if (!made) throw py::error_already_set();
    py::object substitute = py::reinterpret_steal<py::object>(made);
    s.wraps(target)(substitute);
    substitute.attr("_configured") = py::bool_(true);
    return substitute;
}

// With the message as a template argument, each instance is a plain function whose address can be
// given to the class builder. Such an argument must name an object with static storage, hence the
// named arrays below instead of string literals.
template <const char* Message>
void not_callable(py::object, py::args, py::kwargs) {
    throw py::type_error(Message);
}

constexpr char cfg_call_message[] =
    "CfgCall object type hint is not really callable. You probably forgot a configurable decorator.";
constexpr char cfg_cls_message[] =
    "CfgCls object type hint is not really callable. You probably forgot a configurable decorator.";
constexpr char cfg_obj_message[] =
    "CfgObj object type hint is not really callable. You probably forgot a configurable decorator.";

// The bases are read from the state while the classes are built: Parameter has to be set
// beforehand, and CfgCls has to be finished before CfgObj, which derives from it.
void build_configurables(py::module_& m) {
    BasisState& s = state();
    s.CfgCall = ClassBuilder(m, "CfgCall", py::make_tuple(s.Parameter))
        .doc("A configurable call of another function, tuned as part of the same space.")
        .attr("has_default", py::bool_(false))
        .method("__init__", [](py::object self, py::object fn) {
            self.attr("fn") = fn;
            self.attr("default") = py::none();
            py::tuple scan = get_params_obj_fn(fn);
            // The scanned entries go into one Dict, so the domain test, the constraints, the
            // description and instantiate all work from the same set.
            self.attr("dt_params") = state().Dict(scan[0]);
            self.attr("keyword") = scan[1];
            init_base(state().CfgCall, self);
        }, py::arg("fn"))
        .method("in_domain", &configured_in_domain, py::arg("item"))
        .method("get_constraints", &configured_constraints)
        .method("__eq__", [](py::object self, py::object o) {
            // Two objects are equal when they hold the very same function; a second function with
            // an identical body is a different one.
            return is_instance(o, state().CfgCall) && o.attr("fn").is(self.attr("fn"));
        }, py::arg("o"))
        .method("instantiate", [](py::object self, py::object cfg) {
            ensure_stack_room();
            // Fixes the values for this part, nested ones included, and wraps them in a
            // substitute; fn is not called here.
            py::object injectable = self.attr("dt_params").attr("instantiate")(cfg);
            return new_configured(SubstituteKind::configured_call, self.attr("fn"), injectable, self.attr("keyword"));
        }, py::arg("cfg"))
        .method("get_params_dict", &configured_description)
        .method("__call__", &not_callable<cfg_call_message>)
        .build();
    m.attr("CfgCall") = s.CfgCall;

    s.CfgCls = ClassBuilder(m, "CfgCls", py::make_tuple(s.Parameter))
        .doc("A configurable class: its objects take the configured values through set(name, value).")
        .attr("has_default", py::bool_(false))
        .method("__init__", [](py::object self, py::object cls) {
            self.attr("cls") = cls;
            self.attr("default") = py::none();
            py::object config = cls.attr("get_config")();
            // The entries come from the class's own get_config. The converting function is fetched
            // from the module by name at each construction.
            self.attr("dt_params") = state().Dict(state().module.attr("get_params_as_obj")(config));
            init_base(state().CfgCls, self);
        }, py::arg("cls"))
        .method("in_domain", &configured_in_domain, py::arg("item"))
        .method("get_constraints", &configured_constraints)
        .method("__eq__", [](py::object self, py::object o) {
            return is_instance(o, state().CfgCls) && o.attr("cls").is(self.attr("cls"));
        }, py::arg("o"))
        .method("instantiate", [](py::object self, py::object cfg) {
            ensure_stack_room();
            py::object injectable = self.attr("dt_params").attr("instantiate")(cfg);
            // Gives a substitute for the class, unlike CfgObj, which gives an object of it. There
            // is no keyword, so None is passed.
            return new_configured(SubstituteKind::factory, self.attr("cls"), injectable, py::none());
        }, py::arg("cfg"))
        .method("get_params_dict", &configured_description)
        .method("__call__", &not_callable<cfg_cls_message>)
        .build();
    m.attr("CfgCls") = s.CfgCls;

    s.CfgObj = ClassBuilder(m, "CfgObj", py::make_tuple(s.CfgCls))
        .doc("A configurable object: one object of the class, built and set up when the\n"
             "configuration is applied.")
        .method("__eq__", [](py::object self, py::object o) {
            // Python asks the right operand first when its type is a subclass that overrides the
            // comparison, so a CfgCls and a CfgObj of the same class are unequal in either order.
            return is_instance(o, state().CfgObj) && o.attr("cls").is(self.attr("cls"));
        }, py::arg("o"))
        .method("instantiate", [](py::object self, py::object cfg) {
            ensure_stack_room();
            py::object injectable = self.attr("dt_params").attr("instantiate")(cfg);
            // The class is called without arguments and then receives its values one by one
            // through set, so its constructor must work with none. An error in set passes on, and
            // no object is returned.
            py::object made = self.attr("cls")();
            for (py::handle pair : items_of(injectable)) made.attr("set")(pair[py::int_(0)], pair[py::int_(1)]);
            return made;
        }, py::arg("cfg"))
        .method("__call__", &not_callable<cfg_obj_message>)
        .attr("__hash__", py::none())
        .build();
    m.attr("CfgObj") = s.CfgObj;
}

}  // namespace

// Entry for C callers: returns a new reference, or null with a Python error set. args must be a
// tuple, since the borrow does not check it; kwargs may be null, which stands for no keywords.
PyObject* call_with_injectable(PyObject* fn, PyObject* injectable, PyObject* keyword, PyObject* args,
                               PyObject* kwargs) {
    try {
        py::dict own_kwargs = kwargs ? dict_copy(kwargs) : py::dict();
        return inject_and_call(fn, injectable, keyword, py::reinterpret_borrow<py::tuple>(args), own_kwargs)
            .release()
            .ptr();
    } catch (py::error_already_set& e) {
        // The handlers go from the particular to the general. Both pybind11 exception types derive
        // from std::exception, and the last handler would turn them into a RuntimeError, losing
        // their Python type.
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

void add_configurable(py::module_& m) {
    BasisState& s = state();
    PyObject* type = make_substitute_type("quarvex.tuning.basis.ConfiguredFunction");
    if (!type) throw py::error_already_set();
    // Stored before anything can be decorated or instantiated, because wrap_function and
    // new_configured pass this type to new_substitute.
    s.Substitute = py::reinterpret_steal<py::object>(type);
    build_configurables(m);
    m.def("get_fn_provided_args", &get_fn_provided_args, py::arg("fn"), py::arg("args"),
          py::doc("The names of the parameters that the positional arguments fill."));
    m.def("call_with_injectable", &call_with_injectable_entry,
          py::doc("call_with_injectable(fn, injectable, keyword, *args, **kwargs)\n\n"
                  "Calls fn with the configured values the caller does not give."));
    build_holder(m);
    m.def("ac", &ac, py::arg("constraints") = py::none(),
          py::doc("ac(*args, constraints=None)\n\nMakes a function configurable: @ac, or "
                  "@ac(constraints=[...])."));
}

}  // namespace quarvex::tuning
