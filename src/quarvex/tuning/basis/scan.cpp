// Signature scan, flattening of descriptions and conditions, and the way
// back from flat configurations to nested ones.
#include <string>
#include <vector>

#include "state.h"

namespace quarvex::tuning {

namespace {

// Py_EnterRecursiveCall and the C stack's room for the walks over nested
// descriptions.
struct RecursionGuard {
    // The recursion count is raised before the stack check. When Py_EnterRecursiveCall fails it
    // has set the exception itself and left nothing to undo, so that path throws without leaving.
    explicit RecursionGuard(const char* where) {
        if (Py_EnterRecursiveCall(where)) throw py::error_already_set();
        try {
            quarvex::native::ensure_stack_room(where);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the level
            // entered above has to be given back here. Without this the interpreter's recursion
            // count would stay one too high.
            Py_LeaveRecursiveCall();
            throw;
        }
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    // A copy would run the destructor a second time and leave a recursion level that was entered
    // once.
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// Segments must be strings, since str.join raises TypeError for anything else. The list ["net",
// "lr"] gives "net:SEP:lr", and a single segment gives its own text with no separator.
py::str join_segments(py::handle segments) { return py::str(separator).attr("join")(segments); }

}  // namespace

// Walks the signature in order and keeps the parameters whose annotation is an instance of
// Parameter. The result is a pair: a dict from name to annotation object, and the name of the **
// parameter, or None if no such parameter is annotated this way.
py::tuple get_params_obj_fn(py::handle fn) {
    BasisState& s = state();
    py::dict parameters;
    py::object keyword = py::none();
    py::object signature = s.signature(fn);
    for (py::handle pair : items_of(signature.attr("parameters"))) {
        py::object name = pair[py::int_(0)];
        py::object parameter = pair[py::int_(1)];
        py::object annotation = parameter.attr("annotation");
        // This skip comes before the checks on kind, so a function may have a plain *args or
        // positional only parameter as long as it carries no Parameter annotation.
        if (!is_instance(annotation, s.Parameter)) continue;
        py::object kind = parameter.attr("kind");
        // The map is keyed by name, and Python cannot pass a value by name to either of these
        // kinds.
        if (compare(kind, s.positional_only, Py_EQ) || compare(kind, s.var_positional, Py_EQ))
            throw py::type_error("Parameter cannot be defined on a positional only variable or *args");
        // A signature has at most one ** parameter, so keyword is set at most once. The group must
        // be a Dict and is also entered in the map under its own name.
        if (compare(kind, s.var_keyword, Py_EQ)) {
            keyword = name;
            if (!is_instance(annotation, s.Dict)) {
                std::string text = "**" + py::str(name).cast<std::string>() + " can only be of type Dict";
                throw py::type_error(text);
            }
        }
        py::object value = parameter.attr("default");
        // The marker for a missing default is compared by identity, so a default of None still
        // counts as a default and is injected. The call goes to the annotation object itself, the
        // same one stored in the map, and is repeated on each scan of the function.
        if (!value.is(s.empty)) annotation.attr("inject")(value);
        parameters[name] = annotation;
    }
    return py::make_tuple(parameters, keyword);
}

namespace {

// Scans the function afresh, drops the keyword name and calls the named method on each annotation
// object. The result keeps the order of the signature, and an exception from one call ends the
// whole scan.
py::dict map_scan(py::handle fn, const char* method) {
    py::dict parameters = get_params_obj_fn(fn)[0].cast<py::dict>();
    py::dict result;
    for (auto item : parameters) result[item.first] = py::reinterpret_borrow<py::object>(item.second).attr(method)();
    return result;
}

}  // namespace

py::dict get_params_fn(py::handle fn) { return map_scan(fn, "get_params"); }

py::dict get_constraints(py::handle fn) { return map_scan(fn, "get_constraints"); }

namespace {

// Decides where the walk in config_flatten_into stops. The mapping {"type": "int", "domain": [1,
// 5], "default": 2} is a leaf, while a fourth key or a missing one makes it a nested description.
bool check_if_terminal(py::handle d) {
    if (py::len(d) != 3) return false;
    for (const char* key : {"type", "domain", "default"})
        if (!contains(d, py::str(key))) return false;
    // Key names alone do not settle it: a group may hold three parameters that happen to be called
    // type, domain and default. Their values are then mappings, so the test for a string and for a
    // list or tuple sends such a group on to be walked.
    if (!PyUnicode_Check(py::object(d[py::str("type")]).ptr())) return false;
    py::object domain = d[py::str("domain")];
    return PyList_Check(domain.ptr()) || PyTuple_Check(domain.ptr());
}

// Depth-first walk in which stack holds the path to current. Starting from ["net"], the
// description {"lr": leaf, "opt": {"mom": leaf}} gives the keys "net:SEP:lr" and
// "net:SEP:opt:SEP:mom". An empty group adds nothing to the result.
void config_flatten_into(py::handle current, py::list& stack, py::dict& result) {
    RecursionGuard guard(" while flattening a description");
    if (check_if_terminal(current)) {
        result[join_segments(stack)] = current;
        return;
    }
    for (py::handle pair : items_of(current)) {
        stack.append(pair[py::int_(0)]);
        config_flatten_into(pair[py::int_(1)], stack, result);
        // Assigning null to the last one-element slice deletes it, which takes off the segment
        // appended above. The next sibling then starts from the parent's path again.
        if (PyList_SetSlice(stack.ptr(), PyList_GET_SIZE(stack.ptr()) - 1, PyList_GET_SIZE(stack.ptr()), nullptr))
            throw py::error_already_set();
    }
}

// Passing a py::list by value copies the reference and not the list, so the walk pushes and pops
// on the caller's own list. It is back to its first contents on a normal return.
py::dict private_config_flatten(py::handle current, py::list stack) {
    py::dict result;
    config_flatten_into(current, stack, result);
    return result;
}

// The list must not be empty. Its caller has appended a name just before the recursive call and
// takes that same name off here.
void pop_last(py::list& stack) {
    Py_ssize_t size = PyList_GET_SIZE(stack.ptr());
    if (PyList_SetSlice(stack.ptr(), size - 1, size, nullptr)) throw py::error_already_set();
}

// Walks constraints and descriptions side by side. With stack ["ns"], constraints {"___self":
// [("a", "b", [1])], "a": {}} and params {"a": {"x": leaf}}, the result is one
// Condition("ns:SEP:a:SEP:x", "ns:SEP:b", [1]). A record takes effect through the entry of its
// first field in current, so a name without an entry there gets no condition.
py::list private_constraints_flatten(py::handle current, py::handle current_params, py::list stack_namespace) {
    RecursionGuard guard(" while flattening conditions");
    if (compare(current, py::dict(), Py_EQ)) return py::list();
    py::list result;
    py::str own_key("___self");
    py::object self_conditions = contains(current, own_key) ? py::object(current[own_key]) : py::object(py::list());
    bool has_conditions = truth(self_conditions);
    for (py::handle pair : items_of(current)) {
        py::object name = pair[py::int_(0)];
        // This key holds the level's own records and is not a parameter, so looking it up in
        // current_params would refuse a valid mapping.
        if (compare(name, own_key, Py_EQ)) continue;
        if (!contains(current_params, name))
            raise_value_error(py::str("Got namespace constraint for {}, but it was not available in the "
                                      "parameters. Stack: {}")
                                  .format(name, py::str(stack_namespace)));
        py::object params = current_params[name];
        if (has_conditions) {
            // The path is a copy because parent_prefix below is joined from stack_namespace, which
            // must still end at this level and not at name.
            py::list path = list_copy(stack_namespace);
            path.append(name);
            py::dict flat = private_config_flatten(params, path);
            py::str parent_prefix = py::str(join_segments(stack_namespace) + py::str(separator));
            for (auto item : flat) {
                // A condition on a group spreads to the leaves below it: one record for a group
                // with two leaves gives two conditions, both with the same parent and the same
                // third field.
                for (py::handle record : self_conditions) {
                    py::tuple fields = py::tuple(py::reinterpret_borrow<py::object>(record));
                    // The length is checked before the name is compared, so a malformed record is
                    // refused even when it is meant for another parameter.
                    if (fields.size() != 3) throw py::value_error("not enough values to unpack (expected 3)");
                    if (compare(name, fields[0], Py_EQ))
                        result.append(state().Condition(item.first, parent_prefix + py::str(fields[1]), fields[2]));
                }
            }
        }
        stack_namespace.append(name);
        py::list deeper = private_constraints_flatten(pair[py::int_(1)], params, stack_namespace);
        pop_last(stack_namespace);
        for (py::handle record : deeper) result.append(record);
    }
    return result;
}

}  // namespace

// Starting from an empty stack leaves the keys without a prefix, so a top-level parameter lr keeps
// the key "lr".
py::dict config_flatten(py::handle fn) { return private_config_flatten(get_params_fn(fn), py::list()); }

namespace {

// Makes two separate scans of fn, one for constraints and one for descriptions, and walks them
// together. The stack starts with the namespace, which therefore leads both names in the resulting
// conditions.
py::list constraints_flatten(py::handle fn, py::handle namespace_name) {
    py::dict constraints = get_constraints(fn);
    py::dict params = get_params_fn(fn);
    py::list stack;
    stack.append(namespace_name);
    return private_constraints_flatten(constraints, params, stack);
}

// merge_dict_rec without native recursion: each frame fills one merged
// mapping from the entries of one mapping of b, depth first, in the order
// the recursive definition visits them. `outer` names b itself in the error
// for a b that is not a mapping (null: no name).
py::dict merge(py::handle a, py::handle b, py::handle outer) {
    // The entries are a list taken when the frame is made, and next is the position to resume at
    // once a nested frame has been finished.
    struct Frame {
        py::dict merged;
        py::list entries;
        Py_ssize_t next = 0;
    };
    auto entries_of = [](py::handle mapping, py::handle key) {
        if (!is_mapping(mapping)) {
            // Called by a script, b itself has no name: its text stands for it.
            py::object name = key ? py::reinterpret_borrow<py::object>(key) : py::object(py::repr(mapping));
            raise_type_error(py::str("Expected a mapping for {}").format(name));
        }
        return items_of(mapping);
    };
    if (!is_mapping(a)) raise_bare(PyExc_AssertionError);
    std::vector<Frame> frames;
    // Copying here, and again for each nested mapping that gets merged, leaves a and its inner
    // mappings unchanged. Merging {"x": {"p": 1}} with {"x": {"q": 2}, "y": 3} gives {"x": {"p":
    // 1, "q": 2}, "y": 3}.
    py::dict top = dict_copy(a);
    frames.push_back(Frame{top, entries_of(b, outer)});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == static_cast<Py_ssize_t>(frame.entries.size())) {
            frames.pop_back();
            continue;
        }
        py::handle pair = frame.entries[frame.next++];
        py::object key = pair[py::int_(0)];
        py::object value = pair[py::int_(1)];
        if (!contains(frame.merged, key)) {
            // The value goes in by reference, so a mapping found only in b is shared with the
            // result and not copied.
            frame.merged[key] = value;
            continue;
        }
        py::object existing = frame.merged[key];
        // A key present on both sides must hold a mapping on both sides. A plain value in a ends
        // in AssertionError here, one in b in the TypeError from entries_of that names the key.
        if (!is_mapping(existing)) raise_bare(PyExc_AssertionError);
        py::list deeper = entries_of(value, key);
        py::dict child = dict_copy(existing);
        // The child is linked into its parent while it is still incomplete. Both refer to one
        // dict, so what the new frame adds later shows up in top.
        frame.merged[key] = child;
        // This may move the vector's storage and leave the frame reference dangling, so nothing
        // after it in the loop may use frame.
        frames.push_back(Frame{child, deeper});
    }
    return top;
}

}  // namespace

py::dict merge_dict_rec(py::handle a, py::handle b) { return merge(a, b, py::handle()); }

// Builds the result one name at a time. For {"a:SEP:b": 1, "a:SEP:c": 2} the first name gives
// {"a": {"b": 1}}, and the second merges {"c": 2} with that to give {"a": {"c": 2, "b": 1}}. Names
// that are not strings are kept as plain keys.
py::dict config_str_to_dict(py::handle config) {
    if (!is_mapping(config)) raise_bare(PyExc_AssertionError);
    py::str sep(separator);
    py::dict d;
    for (py::handle pair : items_of(config)) {
        py::object name = pair[py::int_(0)];
        py::object value = pair[py::int_(1)];
        if (PyUnicode_Check(name.ptr()) && contains(name, sep)) {
            // The name's segments as a chain of one-entry mappings, built
            // from the innermost one outwards.
            py::list parts = name.attr("split")(sep);
            Py_ssize_t count = static_cast<Py_ssize_t>(parts.size());
            py::object nested = value;
            // The loop stops at 1 because parts[0] becomes the key in d. For "a:SEP:b:SEP:c" it
            // makes {"c": value} and then {"b": {"c": value}}.
            for (Py_ssize_t i = count - 1; i >= 1; --i) {
                py::dict level;
                level[parts[i]] = nested;
                nested = level;
            }
            py::object outer = parts[0];
            if (!contains(d, outer)) d[outer] = py::dict();
            // If an earlier plain entry has put something other than a mapping under outer, merge
            // raises a TypeError that names outer. The opposite order, a plain name after a nested
            // one, is refused in the branch below.
            d[outer] = merge(nested, d[outer], outer);
        } else {
            if (contains(d, name)) raise_value_error(py::str("Unexpected nested configuration"));
            d[name] = value;
        }
    }
    return d;
}

void add_scan(py::module_& m) {
    m.def("get_params_obj_fn", &get_params_obj_fn, py::arg("fn"),
          py::doc("The parameter map of a function's signature and the name of its keyword group."));
    m.def("get_params_fn", &get_params_fn, py::arg("fn"),
          py::doc("Parameter name to description for each tunable parameter of a function."));
    m.def("get_constraints", &get_constraints, py::arg("fn"),
          py::doc("Parameter name to constraint mapping for each tunable parameter of a function."));
    m.def("_check_if_terminal", &check_if_terminal, py::arg("d"),
          py::doc("Whether a mapping is a leaf description."));
    // The list is the caller's own, since pybind11 hands a list argument over without copying it
    // and refuses other types.
    m.def("_config_flatten", &private_config_flatten, py::arg("current"), py::arg("stack"),
          py::doc("Joined name to leaf description for a nested description."));
    m.def("config_flatten", &config_flatten, py::arg("fn"),
          py::doc("Local name to leaf description for a function's tunable parameters."));
    m.def("_constraints_flatten", &private_constraints_flatten, py::arg("current"), py::arg("current_params"),
          py::arg("stack_namespace"), py::doc("Flat conditions of a constraint mapping."));
    m.def("constraints_flatten", &constraints_flatten, py::arg("fn"), py::arg("namespace"),
          py::doc("Flat conditions of a function, every name under the given namespace."));
    m.def("config_str_to_dict", &config_str_to_dict, py::arg("config"),
          py::doc("The nested configuration of a configuration keyed by local names."));
    m.def("merge_dict_rec", &merge_dict_rec, py::arg("a"), py::arg("b"),
          py::doc("A copy of a with every entry of b that a lacks, shared entries merged."));
}

}  // namespace quarvex::tuning
