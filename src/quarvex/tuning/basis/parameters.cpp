// The parameter base, the four leaf domains, groups and choices.
#include <string>

#include "native/classbuilder.h"
#include "state.h"

namespace quarvex::tuning {

using quarvex::native::ClassBuilder;

namespace {

// start <= item <= end, the lower bound first.
bool within_bounds(py::handle self, py::handle item) {
    // Both ends are included: with bounds 1 and 10, the values 1 and 10 pass and 11 fails the
    // second test. An item below start fails before end is read.
    return compare(item, self.attr("start"), Py_GE) && compare(item, self.attr("end"), Py_LE);
}

// Position 0 gives "option0". Choice.instantiate formats the same key itself, so the two spellings
// must stay identical.
py::str option_key(Py_ssize_t position) { return py::str("option" + std::to_string(position)); }

void build_parameter(py::module_& m) {
    BasisState& s = state();
    py::object abc = py::module_::import("abc");
    s.Parameter = ClassBuilder(m, "Parameter")
        .metaclass(abc.attr("ABCMeta"))
        .doc("Base of every tunable parameter: a domain, a default, a description and a way to\n"
             "turn a configured value into what the configured function receives.")
        .method("__init__", [](py::object self) {
            // Reads default from the object, so a subclass must set it, and whatever its in_domain
            // reads, before calling init_base. A default of None skips the check and can be
            // supplied later through inject.
            py::object value = self.attr("default");
            if (!value.is_none()) self.attr("_check_default")(value);
        })
        .abstract_property("has_default", [](py::object) -> py::object { throw py::type_error("abstract member"); },
                           "Whether the parameter must carry a default.")
        .method("get_params", [](py::object self) -> py::object {
            ensure_stack_room();
            // A parameter may be built without its default, but it cannot be described that way:
            // the missing default is reported here, before the subclass's get_params_dict runs.
            if (truth(self.attr("has_default")) && self.attr("default").is_none())
                raise_value_error(py::str("Parameter: {} should have a default value").format(class_name(self)));
            return self.attr("get_params_dict")();
        }, py::doc("The description of the parameter, once its default is known."))
        .abstract_method("get_params_dict", [](py::object) -> py::object { throw py::type_error("abstract member"); },
                         py::doc("The description of the parameter."))
        .method("get_constraints", [](py::object) { return py::dict(); },
                py::doc("The conditions the parameter implies."))
        .abstract_method("in_domain", [](py::object, py::object) -> py::object {
            throw py::type_error("abstract member");
        }, py::doc("Whether a value belongs to the domain."))
        .abstract_method("instantiate", [](py::object, py::object) -> py::object {
            throw py::type_error("abstract member");
        }, py::doc("The value handed to the configured function for a configured value."))
        .abstract_method("__eq__", [](py::object, py::object) -> py::object {
            throw py::type_error("abstract member");
        })
        .method("_check_default", [](py::object self, py::object value) {
            // Calls the subclass's in_domain, so one check serves both a default given to the
            // constructor and one given to inject.
            if (!truth(self.attr("in_domain")(value)))
                raise_value_error(py::str("Default parameter value: {} is not in the accepted domain for {}")
                                      .format(py::str(value), class_name(self)));
        }, py::arg("default"))
        .method("inject", [](py::object self, py::object value) {
            // Looks at the default already held, not at the incoming value. A Dict, which starts
            // with None, therefore takes a first inject and refuses a second.
            if (!truth(self.attr("has_default")) && !self.attr("default").is_none())
                raise_value_error(py::str("Parameter: {} should not have a default value").format(class_name(self)));
            // None marks an absent default throughout these classes, so it cannot also be a value.
            // Every check comes before the assignment, so a refused inject leaves the old default
            // in place.
            if (value.is_none()) raise_value_error(py::str("Default Parameter value can never be None"));
            self.attr("_check_default")(value);
            self.attr("default") = value;
        }, py::arg("default"), py::doc("Sets the default from outside (the signature's default)."))
        .attr("__hash__", py::none())
        .build();
    m.attr("Parameter") = s.Parameter;
}

// Int and Real share everything but the kinds of value they accept.
py::object build_range(py::module_& m, const char* name, const char* type_word, bool accept_float,
                       const char* doc) {
    BasisState& s = state();
    py::object cls;
    // Points at the slot in the state rather than at the class, because the lambdas below are made
    // before the class exists. add_parameters fills the slot after this function returns, and the
    // state is never freed, so the pointer stays valid.
    py::object* self_class = accept_float ? &s.Real : &s.Int;
    cls = ClassBuilder(m, name, py::make_tuple(s.Parameter))
        .doc(doc)
        .attr("has_default", py::bool_(true))
        .method("__init__", [self_class](py::object self, py::object start, py::object end, py::object dflt) {
            // The fields come before init_base because the base constructor checks the default
            // through in_domain, which reads start and end.
            self.attr("start") = start;
            self.attr("end") = end;
            self.attr("default") = dflt;
            init_base(*self_class, self);
        }, py::arg("start"), py::arg("end"), py::arg("default") = py::none())
        .method("in_domain", [accept_float](py::object self, py::object item) {
            // Python's bool is a subclass of int, so True passes the kind test and is compared as
            // 1. Real takes integers as well as floats, while Int refuses 3.0 even when 3 lies
            // within its bounds.
            bool kind = PyLong_Check(item.ptr()) || (accept_float && PyFloat_Check(item.ptr()));
            return kind && within_bounds(self, item);
        }, py::arg("item"))
        .method("instantiate", [](py::object, py::object item) { return item; }, py::arg("item"))
        .method("get_params_dict", [type_word](py::object self) {
            py::dict d;
            // This word is the key under which _PARAMS_TO_OBJ finds the class again, so a
            // description can be turned back into an equal parameter.
            d["type"] = py::str(type_word);
            // Position 0 is the lower bound and position 1 the upper; from_params_dict relies on
            // that order.
            d["domain"] = py::list(py::make_tuple(self.attr("start"), self.attr("end")));
            d["default"] = self.attr("default");
            return d;
        })
        .method("__eq__", [self_class](py::object self, py::object o) {
            // The class is tested first, so an Int never equals a Real with the same bounds.
            // Within one class the values are compared by Python equality, so 1 and 1.0 match as
            // bounds of a Real.
            if (!is_instance(o, *self_class)) return false;
            for (const char* field : {"start", "end", "default"})
                if (!compare(self.attr(field), o.attr(field), Py_EQ)) return false;
            return true;
        }, py::arg("o"))
        .static_method("from_params_dict", [self_class](py::object params) {
            // A missing "domain" or "default" key raises from the lookup. The constructor then
            // checks the default against the bounds again, so an edited description cannot bring
            // in a default outside them.
            py::object domain = params["domain"];
            py::object start = domain[py::int_(0)];
            py::object end = domain[py::int_(1)];
            return (*self_class)(start, end, params["default"]);
        }, py::arg("params"))
        .build();
    m.attr(name) = cls;
    return cls;
}

void build_bool(py::module_& m) {
    BasisState& s = state();
    s.Bool = ClassBuilder(m, "Bool", py::make_tuple(s.Parameter))
        .doc("A Boolean parameter: True or False.")
        .attr("has_default", py::bool_(true))
        .method("__init__", [](py::object self, py::object dflt) {
            self.attr("default") = dflt;
            // The class is looked up at call time, since state().Bool is still being built when
            // this lambda is created.
            init_base(state().Bool, self);
        }, py::arg("default") = py::none())
        .method("in_domain", [](py::object, py::object item) {
            // Compares identity with the two singletons, so 1 and 0 are refused although they
            // equal True and False in Python.
            return item.ptr() == Py_True || item.ptr() == Py_False;
        }, py::arg("item"))
        .method("instantiate", [](py::object, py::object item) { return item; }, py::arg("item"))
        .method("get_params_dict", [](py::object self) {
            py::dict d;
            d["type"] = py::str("bool");
            // The domain is written as strings while the default stays a bool or None.
            // from_params_dict reads the default alone, so these strings are not parsed back.
            d["domain"] = py::list(py::make_tuple(py::str("True"), py::str("False")));
            d["default"] = self.attr("default");
            return d;
        })
        .method("__eq__", [](py::object self, py::object o) {
            return is_instance(o, state().Bool) && compare(self.attr("default"), o.attr("default"), Py_EQ);
        }, py::arg("o"))
        .static_method("from_params_dict", [](py::object params) { return state().Bool(params["default"]); },
                       py::arg("params"))
        .build();
    m.attr("Bool") = s.Bool;
}

void build_categorical(py::module_& m) {
    BasisState& s = state();
    s.Categorical = ClassBuilder(m, "Categorical", py::make_tuple(s.Parameter))
        .doc("A parameter taking one of a list of strings.")
        .attr("has_default", py::bool_(true))
        .method("__init__", [](py::object self, py::args options, py::object dflt) {
            // Gathers the positional arguments into a list owned by this parameter.
            py::list listed(options);
            self.attr("options") = listed;
            // Options are validated before the base constructor runs, so a bad option is reported
            // as such and not as a default outside the domain.
            if (listed.empty()) raise_value_error(py::str("Categoricals are not allowed without options"));
            for (py::handle option : listed)
                if (!PyUnicode_Check(option.ptr()))
                    raise_value_error(py::str("Categorical can only have strings as options"));
            self.attr("default") = dflt;
            init_base(state().Categorical, self);
        }, py::arg("default") = py::none())
        .method("in_domain", [](py::object self, py::object item) {
            // The type test comes first, so a value that is not a string is refused without being
            // compared with the options.
            return PyUnicode_Check(item.ptr()) && contains(self.attr("options"), item);
        }, py::arg("item"))
        .method("instantiate", [](py::object, py::object item) { return item; }, py::arg("item"))
        .method("get_params_dict", [](py::object self) {
            py::dict d;
            d["type"] = py::str("categorical");
            // Gives out a copy, so a caller who edits the description does not change the accepted
            // options.
            d["domain"] = list_copy(self.attr("options"));
            d["default"] = self.attr("default");
            return d;
        })
        .method("__eq__", [](py::object self, py::object o) {
            if (!is_instance(o, state().Categorical)) return false;
            // Compares sets, so order and repeats do not count: options "a", "b" equal "b", "a",
            // "a" when the defaults match too.
            if (!compare(py::set(self.attr("options")), py::set(o.attr("options")), Py_EQ)) return false;
            return compare(self.attr("default"), o.attr("default"), Py_EQ);
        }, py::arg("o"))
        .static_method("from_params_dict", [](py::object params) {
            py::object domain = params["domain"];
            py::object dflt = params["default"];
            // Every positional argument of the constructor is an option, so the default has to
            // travel by keyword.
            py::dict keywords;
            keywords["default"] = dflt;
            return state().Categorical(*py::tuple(py::list(domain)), **keywords);
        }, py::arg("params"))
        .build();
    m.attr("Categorical") = s.Categorical;
}

// Builds a new dict entry by entry. A Parameter is kept as the same object, a mapping with a
// "type" key is rebuilt by the class of that type, and other values raise ValueError. An empty
// mapping gives an empty dict.
py::dict get_params_as_obj(py::object d) {
    BasisState& s = state();
    // The wrapped form {"params": {...}} is unwrapped at its first entry, as
    // often as it is nested.
    for (;;) {
        // Started afresh on each pass, so an unwrapped level contributes nothing to the result.
        py::dict result;
        bool unwrapped = false;
        for (py::handle pair : items_of(d)) {
            py::object name = pair[py::int_(0)];
            py::object value = pair[py::int_(1)];
            if (is_instance(value, s.Parameter)) {
                result[name] = value;
                continue;
            }
            if (!is_mapping(value)) raise_value_error(py::str("Invalid format params as objects"));
            if (!contains(value, py::str("type"))) {
                // Unwrapping is allowed while no entry has been accepted. For {"params": {"x":
                // {"type": "bool", "default": True}}} the first value has no "type", so d becomes
                // the inner mapping and the next pass builds x. Once an entry has been accepted, a
                // value without "type" is an error.
                if (result.empty() && contains(d, py::str("params"))) {
                    d = d[py::str("params")];
                    unwrapped = true;
                    // The pairs being walked belong to the old d, so the walk has to stop as soon
                    // as d is replaced.
                    break;
                }
                raise_value_error(py::str("Invalid format params as objects"));
            }
            // Read from the module on each use, so types added to the table from Python are
            // honoured. An unknown type word raises from the table lookup.
            py::object table = s.module.attr("_PARAMS_TO_OBJ");
            py::object cls = table[value[py::str("type")]];
            result[name] = cls.attr("from_params_dict")(value);
        }
        if (!unwrapped) return result;
    }
}

void build_dict(py::module_& m) {
    BasisState& s = state();
    s.Dict = ClassBuilder(m, "Dict", py::make_tuple(s.Parameter))
        .doc("A named group of parameters and constants.")
        .attr("has_default", py::bool_(false))
        .method("__init__", [](py::object self, py::object dt) {
            if (!is_mapping(dt)) raise_bare(PyExc_AssertionError);
            // Choice.get_constraints stores its own conditions under this key beside those of its
            // alternatives, so a member with this name could not be told apart from them.
            if (contains(dt, py::str("___self"))) raise_value_error(py::str("___self is a reserved member name"));
            // A deep copy separates the group from the caller's mapping and parameter objects: a
            // later inject on the original parameter does not change the member held here.
            self.attr("dt") = state().deepcopy(dt);
            // With has_default false, None is the normal state: the base constructor skips its
            // check and get_params does not complain.
            self.attr("default") = py::none();
            init_base(state().Dict, self);
        }, py::arg("dt"))
        .method("in_domain", [](py::object self, py::object item) {
            ensure_stack_room();
            if (!is_mapping(item)) return false;
            py::object dt = self.attr("dt");
            // Walks the given item, not the group, so missing members are accepted and an empty
            // mapping is in the domain. An unknown name is refused, and a constant is matched by
            // name alone.
            for (py::handle pair : item.attr("items")()) {
                py::object name = pair[py::int_(0)];
                if (!contains(dt, name)) return false;
                py::object member = dt[name];
                if (is_instance(member, state().Parameter) && !truth(member.attr("in_domain")(pair[py::int_(1)])))
                    return false;
            }
            return true;
        }, py::arg("item"))
        .method("instantiate", [](py::object self, py::object cfg) {
            ensure_stack_room();
            py::object dt = self.attr("dt");
            py::dict result;
            // Configured values come first, each converted by its own member. A name the group
            // lacks raises from the lookup, and a constant cannot be overridden. A parameter
            // absent from cfg is left out of the result; its default is not filled in here.
            for (py::handle pair : cfg.attr("items")()) {
                py::object name = pair[py::int_(0)];
                py::object member = dt[name];
                if (!is_instance(member, state().Parameter))
                    raise_value_error(py::str("Provided instation value for a non parameterizable key"));
                result[name] = member.attr("instantiate")(pair[py::int_(1)]);
            }
            // Adds the constants after the configured values. For Dict({"x": Int(1, 5), "k": 7})
            // and cfg {"x": 3}, the result is {"x": 3, "k": 7}. Constants are passed on as the
            // objects held in dt, not as copies.
            for (py::handle pair : dt.attr("items")()) {
                py::object member = pair[py::int_(1)];
                if (!is_instance(member, state().Parameter)) result[pair[py::int_(0)]] = member;
            }
            return result;
        }, py::arg("cfg"))
        .method("get_params_dict", [](py::object self) {
            ensure_stack_room();
            py::dict result;
            for (py::handle pair : self.attr("dt").attr("items")()) {
                py::object member = pair[py::int_(1)];
                // Constants are not tunable and so are not described. Going through get_params
                // rather than get_params_dict makes a nested member without a required default
                // raise.
                if (is_instance(member, state().Parameter)) result[pair[py::int_(0)]] = member.attr("get_params")();
            }
            return result;
        })
        .method("get_constraints", [](py::object self) {
            ensure_stack_room();
            py::dict result;
            for (py::handle pair : self.attr("dt").attr("items")()) {
                py::object member = pair[py::int_(1)];
                // Keeps an entry for every parameter, even when it is the empty dict of a leaf, so
                // the names match those in get_params_dict.
                if (is_instance(member, state().Parameter))
                    result[pair[py::int_(0)]] = member.attr("get_constraints")();
            }
            return result;
        })
        .method("__eq__", [](py::object self, py::object o) {
            ensure_stack_room();
            if (!is_instance(o, state().Dict)) return false;
            // Both sides become plain dicts first, so the kind of mapping given to the constructor
            // does not matter. Members then compare through their own __eq__, which is where
            // nested groups recurse.
            return compare(dict_copy(self.attr("dt")), dict_copy(o.attr("dt")), Py_EQ);
        }, py::arg("o"))
        .build();
    m.attr("Dict") = s.Dict;
}

void build_choice(py::module_& m) {
    BasisState& s = state();
    s.Choice = ClassBuilder(m, "Choice", py::make_tuple(s.Parameter))
        .doc("One of several alternative parameters.")
        .attr("has_default", py::bool_(true))
        .method("__init__", [](py::object self, py::args choices, py::object dflt) {
            self.attr("choices") = choices;
            // Bare constants are refused here, unlike in Dict, because the methods below call
            // get_params, get_constraints and instantiate on the alternatives.
            for (py::handle alternative : choices)
                if (!is_instance(alternative, state().Parameter)) throw py::type_error("Expected Choices to be Parameters");
            py::list positions;
            // Categorical accepts strings only, so positions become labels: three alternatives
            // give "0", "1" and "2". With no alternatives the list is empty and Categorical's own
            // check raises ValueError.
            for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(choices.size()); ++i)
                positions.append(py::str(std::to_string(i)));
            self.attr("categorical") = state().Categorical(*py::tuple(positions));
            self.attr("default") = dflt;
            init_base(state().Choice, self);
        }, py::arg("default") = py::none())
        .method("in_domain", [](py::object self, py::object item) {
            ensure_stack_room();
            // The domain is the alternatives themselves, compared by equality. A default is
            // therefore one of the parameters passed in, not its position or a configuration for
            // it.
            return contains(self.attr("choices"), item);
        }, py::arg("item"))
        .method("instantiate", [](py::object self, py::object cfg) {
            ensure_stack_room();
            // The configured choice is a label such as "1", converted to the index 1. That selects
            // both the key "option1" in cfg and the alternative at position 1; entries for other
            // options are ignored.
            py::object index = state().int_type(cfg[py::str("choice")]);
            py::str key = py::str("option{}").format(index);
            // A missing entry becomes an empty configuration, which is enough for a Dict made up
            // of constants alone.
            py::object sub = contains(cfg, key) ? py::object(cfg[key]) : py::object(py::dict());
            return self.attr("choices")[index].attr("instantiate")(sub);
        }, py::arg("cfg"))
        .method("get_params_dict", [](py::object self) {
            ensure_stack_room();
            py::object choices = self.attr("choices");
            // Finds the first alternative equal to the default, so of two equal alternatives the
            // earlier position is reported. A default that matches none, including None when this
            // is called directly, raises ValueError.
            py::object position = choices.attr("index")(self.attr("default"));
            py::object categorical = self.attr("categorical");
            // The categorical was built without a default, so get_params below would raise without
            // this line. Setting it on each call also follows a default injected later; if the
            // second alternative is the default, the label is "1".
            categorical.attr("default") = py::str(position);
            py::dict result;
            result["choice"] = categorical.attr("get_params")();
            Py_ssize_t i = 0;
            // Describes every alternative, not just the default one, so a required default missing
            // anywhere below raises here.
            for (py::handle alternative : choices) result[option_key(i++)] = alternative.attr("get_params")();
            return result;
        })
        .method("get_constraints", [](py::object self) {
            ensure_stack_room();
            py::object choices = self.attr("choices");
            py::list own;
            Py_ssize_t count = py::len(choices);
            // One condition per alternative ties its key to its label: position 1 yields child
            // "option1", param "choice", value "1". The value is a string so that it matches the
            // categorical's labels.
            for (Py_ssize_t i = 0; i < count; ++i)
                own.append(state().Condition(option_key(i), py::str("choice"), py::str(std::to_string(i))));
            py::dict result;
            // The choice's own conditions need a key that no alternative uses; Dict reserves this
            // name for the same reason.
            result["___self"] = own;
            Py_ssize_t i = 0;
            // Constraints from inside an alternative sit under the same option key as its
            // description, so both results can be walked side by side.
            for (py::handle alternative : choices) result[option_key(i++)] = alternative.attr("get_constraints")();
            return result;
        })
        .method("__eq__", [](py::object self, py::object o) {
            ensure_stack_room();
            if (!is_instance(o, state().Choice)) return false;
            // Tuples keep the order, because positions are the labels of the choice: the same
            // alternatives in another order make a different parameter. The default takes no part.
            return compare(py::tuple(self.attr("choices")), py::tuple(o.attr("choices")), Py_EQ);
        }, py::arg("o"))
        .build();
    m.attr("Choice") = s.Choice;
}

}  // namespace

void add_parameters(py::module_& m) {
    BasisState& s = state();
    // Has to run first: the other builders read s.Parameter as their base class while they build.
    build_parameter(m);
    // This assignment fills the slot the methods of Int look up, so no Int may be created before
    // it.
    s.Int = build_range(m, "Int", "integer", false, "An integer parameter between two inclusive bounds.");
    s.Real = build_range(m, "Real", "real", true, "A real parameter between two inclusive bounds.");
    build_bool(m);
    build_categorical(m);
    // The keys must equal the "type" words written by the get_params_dict methods, or a
    // description could not be turned back into an object.
    py::dict table;
    table["integer"] = s.Int;
    table["categorical"] = s.Categorical;
    table["bool"] = s.Bool;
    table["real"] = s.Real;
    m.attr("_PARAMS_TO_OBJ") = table;
    m.def("get_params_as_obj", &get_params_as_obj, py::arg("d"),
          py::doc("Parameter objects for a mapping of names to descriptions or objects, or for the\n"
                  "wrapped form {\"params\": mapping}."));
    build_dict(m);
    build_choice(m);
    m.attr("NAMESPACE_SEPARATOR") = py::str(separator);
    py::dict keywords;
    // Names the owning module explicitly, because namedtuple would otherwise take it from the
    // calling Python frame, which is not this module. Pickle uses that name to find the class.
    keywords["module"] = m.attr("__name__");
    // Created after Choice without harm, since get_constraints looks up state().Condition when it
    // is called.
    s.Condition = py::module_::import("collections").attr("namedtuple")(
        "Condition", py::make_tuple("child", "param", "value"), **keywords);
    m.attr("Condition") = s.Condition;
}

}  // namespace quarvex::tuning
