// quarvex.running.processor: the result table of a scenario, scores over a
// table of runs, and the verification column.
//
// The functions read the columns they need once, as lists, and group rows
// here, walking the distinct values of a column in the order of their first
// appearance and taking a value into a group when it compares equal (`==`,
// judged by its truth) to the group's first value, as a boolean filter of
// pandas does. Result tables are built once from the collected rows instead
// of being grown row by row. Rows whose instance or solver is missing (None
// or NaN) belong to no group.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/buffer_info.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/classbuilder.h"
#include "native/module_init.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;

namespace {

// These are raw pointers, so nothing here is released by a destructor when the process ends. The
// `pd` and `np` kept here are separate from the module attributes of the same names: a script that
// replaces the attributes does not change what the functions below call.
struct ModuleState {
    PyObject* module = nullptr;  // borrowed: lives as long as the process
    PyObject* pd = nullptr;
    PyObject* np = nullptr;
    PyObject* os_path = nullptr;
} state;

// Takes over a new reference, as most C API calls return it. A null pointer means the call failed
// and left a Python error pending, which is thrown here, so callers can nest calls without testing
// each one.
py::object steal(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
// Adds a reference to an object that something else owns, such as a list item or the pointers in
// `state`. Using `steal` on those would release a reference that was never taken.
py::object borrow(PyObject* p) { return py::reinterpret_borrow<py::object>(p); }

// The truth test can itself raise, for example for an array of several elements, and reports that
// as -1. Without the check, -1 would read as false while the error stayed pending.
bool truthy(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The comparison goes through the full `==` and then its truth, not through
// PyObject_RichCompareBool, which takes an object as equal to itself without asking. So a NaN
// object does not equal itself here.
bool equal(py::handle a, py::handle b) { return truthy(steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ))); }

[[noreturn]] void assertion_failed(const char* message = nullptr) {
    if (message)
        PyErr_SetString(PyExc_AssertionError, message);
    else
        PyErr_SetNone(PyExc_AssertionError);
    throw py::error_already_set();
}

// A function of this module as it stands now (a script may replace it).
py::object module_attr(const char* name) { return borrow(state.module).attr(name); }
py::object pandas() { return borrow(state.pd); }

bool has_column(py::handle df, py::handle label) {
    int r = PySequence_Contains(df.attr("columns").ptr(), label.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The values read from a column are one per row of the table: a table whose
// length and columns disagree (a dict of lists, a frame with its own length)
// is refused rather than read past its end.
[[noreturn]] void rows_disagree(py::handle label, Py_ssize_t rows) {
    throw py::value_error(
        py::str("the column {!r} does not hold one value for each of the table's {} rows").format(label, rows));
}

// The check on type and length is what allows callers to read the list with the unchecked
// PyList_GET_ITEM for row numbers below `rows`.
py::list row_values(py::object values, Py_ssize_t rows, py::handle label) {
    if (!PyList_Check(values.ptr()) || PyList_GET_SIZE(values.ptr()) != rows) rows_disagree(label, rows);
    return py::reinterpret_borrow<py::list>(values);
}

// `tolist` turns the numbers of a numeric column into plain Python ints and floats, which are the
// exact types that `exact_double` accepts. The fast paths below depend on that.
py::list column_list(py::handle df, py::handle label, Py_ssize_t rows) {
    return row_values(df.attr("__getitem__")(label).attr("tolist")(), rows, label);
}

// Whether each row's cell of a column is missing, by pandas' own notion. A
// label that selects several columns (a repeated label) selects a table: a
// row is then missing when any of its cells is, as dropping rows with any
// missing value sees it.
std::vector<char> missing_cells(py::handle df, py::handle label, Py_ssize_t rows) {
    // Gives one flag per row, nonzero for missing: the cells 1.0, NaN, None give 0, 1, 1.
    py::object cells = pandas().attr("isna")(df.attr("__getitem__")(label));
    if (py::int_(2).equal(cells.attr("ndim"))) cells = cells.attr("any")(py::arg("axis") = 1);
    // The buffer is read below as one packed byte per row, so the flags are forced to a contiguous
    // array of plain bools, whatever type or stride the mask had.
    py::object flags = borrow(state.np).attr("ascontiguousarray")(cells.attr("to_numpy")(), "bool");
    py::buffer_info info = py::buffer(flags).request();
    if (info.ndim != 1 || info.size != rows) rows_disagree(label, rows);
    const auto* data = static_cast<const char*>(info.ptr);
    // Copied out because `flags`, which owns the memory, is released on return.
    return std::vector<char>(data, data + info.size);
}

Py_ssize_t row_count(py::handle df) {
    Py_ssize_t n = PyObject_Length(df.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

// The value of an int or a float that a double holds exactly, for the
// comparisons and divisions below (which then give the interpreter's result).
bool exact_double(PyObject* o, double& out) {
    // Only the exact types are taken. A bool, a numpy scalar or any other subclass may define its
    // own arithmetic and is left to the interpreter.
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        // Up to 2^53 every whole number has its own double. 9007199254740992 is accepted, while
        // 9007199254740993 would round to its neighbour and is refused, so the caller falls back
        // to Python arithmetic.
        if (overflow || v > (1LL << 53) || v < -(1LL << 53)) return false;
        out = static_cast<double>(v);
        return true;
    }
    return false;
}

// `op` must be Py_LT, Py_GT or Py_EQ, since the switch treats every other code as equality. When
// both sides fit a double no Python call is made; otherwise the objects compare themselves, and an
// error from that is thrown.
bool compare(py::handle a, py::handle b, int op) {
    double x, y;
    if (exact_double(a.ptr(), x) && exact_double(b.ptr(), y)) {
        switch (op) {
            case Py_LT: return x < y;
            case Py_GT: return x > y;
            default: return x == y;
        }
    }
    return truthy(steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

// Groups of rows by the value of one column: the distinct values in the order
// of first appearance among `rows`, each with the rows (in order) whose value
// equals it.
struct Group {
    py::object value;
    std::vector<Py_ssize_t> rows;
};

// The distinct values of a column as pandas finds them (factorize: hashing,
// first appearance, missing values in no group), and the groups of any set
// of rows by them.
class Grouping {
public:
    // Factorizes the column once, so that `groups` can then be called on many subsets of rows
    // without hashing the values again. For the column a, b, a, NaN the codes are 0, 1, 0, -1 and
    // the distinct values are a, b.
    Grouping(py::object series, Py_ssize_t rows, const char* label)
        : series_(std::move(series)), rows_(rows), label_(label) {
        py::tuple found = pandas().attr("factorize")(series_);
        // The codes are copied through an int64 pointer below, so their width is fixed here
        // instead of relying on the type that pandas returned.
        py::object codes = borrow(state.np).attr("ascontiguousarray")(found[0], "int64");
        py::buffer_info info = py::buffer(codes).request();
        if (info.ndim != 1 || info.size != rows) rows_disagree(label_, rows);
        const auto* data = static_cast<const std::int64_t*>(info.ptr);
        codes_.assign(data, data + info.size);
        py::object uniques = found[1].attr("tolist")();
        if (!PyList_Check(uniques.ptr())) rows_disagree(label_, rows);
        uniques_ = py::reinterpret_borrow<py::list>(uniques);
        // Each code is checked against the list of distinct values once, because `groups` uses
        // codes as unchecked indexes into both `uniques_` and `slot_`.
        for (std::int64_t code : codes_)
            if (code >= static_cast<std::int64_t>(uniques_.size())) rows_disagree(label_, rows);
        // `slot_` maps a code to the position of its group in the result being built, with -1 for
        // no group yet. It has to be all -1 whenever `groups` starts.
        slot_.assign(uniques_.size(), -1);
        // One distinct value of another type is enough to turn on the comparison by row for the
        // whole column.
        for (py::handle unique : uniques_) plain_ = plain_ && plain(unique.ptr());
    }

    // Whether the row has a value (a missing one belongs to no group).
    bool present(Py_ssize_t row) const { return codes_[static_cast<std::size_t>(row)] >= 0; }

    // Splits `rows`, which must be row numbers of the factorized column, in one pass. With codes
    // 0, 1, 0, -1 the rows 0 to 3 give two groups: the first value with rows 0 and 2, the second
    // with row 1. Row 3 has no value and is dropped. Group order follows `rows`, so a subset can
    // give another order than the whole column.
    std::vector<Group> groups(const std::vector<Py_ssize_t>& rows) {
        // The column is read as a list only when values must be compared, and only at the first
        // such call. Later calls reuse the list.
        if (!plain_ && !values_) values_ = row_values(series_.attr("tolist")(), rows_, label_);
        std::vector<Group> out;
        std::vector<std::int64_t> touched;
        for (Py_ssize_t row : rows) {
            std::int64_t code = codes_[static_cast<std::size_t>(row)];
            if (code < 0) continue;
            PyObject* unique = PyList_GET_ITEM(uniques_.ptr(), code);
            if (!plain_) {
                // A value must compare equal (by `==`, judged by its truth)
                // to be selected, as by a boolean filter.
                PyObject* value = PyList_GET_ITEM(values_.ptr(), row);
                // A plain value needs no comparison, as its code already shows equality. Another
                // value that does not equal the first one of its code is left out of the result
                // altogether; it does not start a group of its own.
                if (!plain(value) && !equal(value, unique)) continue;
            }
            // Held by reference, so that the assignment below records the new group for the
            // following rows with the same code.
            long& slot = slot_[static_cast<std::size_t>(code)];
            if (slot < 0) {
                slot = static_cast<long>(out.size());
                out.push_back({borrow(unique), {}});
                touched.push_back(code);
            }
            out[static_cast<std::size_t>(slot)].rows.push_back(row);
        }
        // Only the entries used in this call are reset. Callers split many small subsets in a
        // loop, and clearing all of `slot_` each time would cost as much as the number of distinct
        // values in the whole column.
        for (std::int64_t code : touched) slot_[static_cast<std::size_t>(code)] = -1;
        return out;
    }

private:
    // Values of these types that hash alike and compare equal are equal.
    static bool plain(PyObject* value) {
        return PyUnicode_CheckExact(value) || PyLong_CheckExact(value) ||
               (PyFloat_CheckExact(value) && !std::isnan(PyFloat_AS_DOUBLE(value)));
    }

    py::object series_;
    // The length that the table reported; the codes, and the values if they are read, are held to
    // it.
    Py_ssize_t rows_;
    py::str label_;
    py::object values_;
    py::list uniques_;
    std::vector<std::int64_t> codes_;
    std::vector<long> slot_;
    // True while every distinct value is a string, an int or a float that is not NaN. In that case
    // the codes alone decide the groups.
    bool plain_ = true;
};

py::object column_of(py::handle df, const char* label) { return df.attr("__getitem__")(py::str(label)); }

// The rows that have a value in both groupings.
std::vector<Py_ssize_t> rows_in(const Grouping& a, const Grouping* b, Py_ssize_t rows) {
    std::vector<Py_ssize_t> kept;
    // A null `b` asks for the first grouping alone, as `verify` does. The row numbers come out in
    // ascending order, so the groups made from them keep the order of the table.
    for (Py_ssize_t i = 0; i < rows; ++i)
        if (a.present(i) && (!b || b->present(i))) kept.push_back(i);
    return kept;
}

py::object frame(py::dict columns, py::list index) {
    py::dict options;
    // Without `tupleize_cols=False`, pandas would turn labels that are tuples into an index of
    // several levels. Here each label stays one entry, whatever its type.
    options["index"] = pandas().attr("Index")(index, py::arg("dtype") = py::none(), py::arg("tupleize_cols") = false);
    return pandas().attr("DataFrame")(columns, **options);
}

// An empty table with the given columns (of object type, as an empty table
// made from column labels has).
py::object empty_frame(py::list labels) { return pandas().attr("DataFrame")(py::arg("columns") = labels); }

// ------------------------------------------------------------------- scores

// The runs of a table that have an instance and a solver, with their groupings.
struct Runs {
    std::optional<Grouping> instance, solver;
    std::vector<Py_ssize_t> kept;
};

Runs labelled_runs(py::handle df, Py_ssize_t rows) {
    Runs runs;
    // With no rows both groupings stay unset. Callers must therefore find `kept` non-empty before
    // they dereference `instance` or `solver`.
    if (rows == 0) return runs;
    runs.instance.emplace(column_of(df, "instance"), rows, "instance");
    runs.solver.emplace(column_of(df, "solver"), rows, "solver");
    runs.kept = rows_in(*runs.instance, &*runs.solver, rows);
    return runs;
}

// Splits the labelled runs by solver and each solver's runs by instance, then adds up the shares
// of runs with a value. A solver with values in 2 of 3 runs on one instance and in its single run
// on another scores 2/3 + 1, about 1.67. The result is a sum over instances, not a mean.
py::object average_over_seeds(py::object df, py::object label) {
    Py_ssize_t rows = row_count(df);
    // Read only for the error it raises when the column is absent: with no rows, `labelled_runs`
    // looks at no column at all.
    column_of(df, "solver");
    Runs runs = labelled_runs(df, rows);
    std::vector<Py_ssize_t>& kept = runs.kept;
    py::list labels, sums;
    if (kept.empty()) {
        labels.append(label);
        return empty_frame(labels);
    }
    std::vector<char> missing = missing_cells(df, label, rows);
    for (const Group& solver : runs.solver->groups(kept)) {
        // 0 + k/n + ...: the interpreter's float sum, term by term.
        double sum = 0;
        for (const Group& instance : runs.instance->groups(solver.rows)) {
            std::size_t n = instance.rows.size(), k = 0;
            for (Py_ssize_t row : instance.rows) k += missing[static_cast<std::size_t>(row)] ? 0 : 1;
            // A group is created together with its first row, so `n` is at least 1 and the
            // division is defined.
            sum += static_cast<double>(k) / static_cast<double>(n);
        }
        labels.append(solver.value);
        sums.append(py::float_(sum));
    }
    py::dict columns;
    columns[label] = sums;
    return frame(columns, labels);
}

// Only the presence of a "sat" cell counts, not its content: a run whose cell holds False adds to
// the number just as one with True does.
py::object num_solved(py::object df) { return module_attr("average_over_seeds")(df, "sat"); }

// The two exact-type tests avoid a numpy call for ordinary numbers. An int that fits 64 bits
// cannot be NaN. Everything else goes to `np.isnan`, and its error for a type it cannot take
// reaches the caller. None has to be ruled out before the call.
bool is_nan(py::handle value) {
    if (PyFloat_CheckExact(value.ptr())) return std::isnan(PyFloat_AS_DOUBLE(value.ptr()));
    if (PyLong_CheckExact(value.ptr())) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (!overflow) return false;
    }
    return truthy(borrow(state.np).attr("isnan")(value));
}

// A single column (a duplicated label selects a table instead).
bool PySeries_like(py::handle selected) {
    return PyObject_IsInstance(selected.ptr(), pandas().attr("Series").ptr()) == 1;
}

// The penalised values of a float column whose penalty and limit are plain
// numbers, as a float array: the same values, and the same column type, that
// the list of the general case gives.
py::object penalised_floats(py::handle values, py::handle penalty, py::handle max_value) {
    // A null object as result means that the fast path does not apply and the caller must build
    // the list itself. That happens when the penalty or the limit has no exact double, or when the
    // column is not of type float64.
    double penalty_value, limit;
    if (!exact_double(penalty.ptr(), penalty_value) || !exact_double(max_value.ptr(), limit)) return py::object();
    if (!py::str("float64").equal(py::str(values.attr("dtype")))) return py::object();
    // `np.array` makes a copy, which the loop below overwrites in place. The array from `to_numpy`
    // may share its memory with the table, and the objective column must keep its values.
    py::object array = borrow(state.np).attr("array")(values.attr("to_numpy")(), "float64");
    py::buffer_info info = py::buffer(array).request(true);
    auto* data = static_cast<double*>(info.ptr);
    // The limit itself is still accepted. With a limit of 100 and a penalty of 200, the values 50,
    // NaN, 100, 101 become 50, 200, 100, 200.
    for (py::ssize_t i = 0; i < info.size; ++i)
        if (std::isnan(data[i]) || data[i] > limit) data[i] = penalty_value;
    return array;
}

// The penalty is `par` times `max_value`, and the new column is set on a copy, so the caller's
// table keeps its columns. Float columns take the array path; other types go value by value
// through Python objects.
py::object par_score(py::object df, py::object objective, py::object par, py::object max_value) {
    py::object copy = df.attr("copy")();
    Py_ssize_t rows = row_count(copy);
    // For a table without rows this empty list becomes the new column, and the objective column is
    // not read.
    py::object penalised = py::list();
    if (rows > 0) {
        // Multiplied as Python objects, so that two ints give an int penalty and large ones do not
        // overflow.
        py::object penalty = steal(PyNumber_Multiply(par.ptr(), max_value.ptr()));
        py::object series = copy.attr("__getitem__")(objective);
        py::object fast = PySeries_like(series) ? penalised_floats(series, penalty, max_value) : py::object();
        if (fast) {
            penalised = fast;
        } else {
            py::list values = py::reinterpret_borrow<py::list>(series.attr("tolist")());
            py::list out;
            for (py::handle value : values) {
                // The order matters: None would make `np.isnan` raise, so it is tested first, and
                // only a value that is neither None nor NaN is compared with the limit.
                bool replace = value.is_none() || is_nan(value) || compare(value, max_value, Py_GT);
                out.append(replace ? penalty : py::reinterpret_borrow<py::object>(value));
            }
            penalised = out;
        }
    }
    py::object name = py::str("par_{}").format(objective);
    if (PyObject_SetItem(copy.ptr(), name.ptr(), penalised.ptr()) < 0) throw py::error_already_set();
    return copy;
}

// The rows of a table as its row iteration gives them: when every column
// is numeric, the values come through the table's common type.
py::list iterated_column(py::handle df, py::handle label, bool common, Py_ssize_t rows) {
    // `common` picks between the column's own values and those of the table's shared array. In a
    // table of int and float columns the shared type is float, so a cost stored as 3 comes back as
    // 3.0.
    if (!common) return column_list(df, label, rows);
    py::object position = df.attr("columns").attr("get_loc")(label);
    py::object values = df.attr("values");
    return row_values(
        values.attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)).attr("tolist")(),
        rows, label);
}

// pandas counts bool as a numeric type, hence the second test: bool columns mixed with numbers
// have no common numeric type, and the row values would then stay as they are.
bool all_numeric(py::handle df) {
    py::object is_numeric = pandas().attr("api").attr("types").attr("is_numeric_dtype");
    py::object is_bool = pandas().attr("api").attr("types").attr("is_bool_dtype");
    for (py::handle dtype : df.attr("dtypes")) {
        if (!truthy(is_numeric(dtype)) || truthy(is_bool(dtype))) return false;
    }
    return true;
}

// Whether every column but `except` is of a numeric type (then a row of the
// table, with `except` made int64, comes through the common numeric type).
bool all_numeric_but(py::handle df, py::handle except) {
    py::object types = pandas().attr("api").attr("types");
    py::object is_numeric = types.attr("is_numeric_dtype"), is_bool = types.attr("is_bool_dtype");
    py::list labels = py::list(df.attr("columns"));
    py::list dtypes = py::list(df.attr("dtypes"));
    // Labels and types are matched by position: `dtypes` lists one type per column, in column
    // order.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (equal(labels[i], except)) continue;
        if (!truthy(is_numeric(dtypes[i])) || truthy(is_bool(dtypes[i]))) return false;
    }
    return true;
}


// Keeps the runs that have a cost, an instance and a solver, makes their costs ints, groups them
// by instance and scans each group for the least cost, with the time as tie-breaker. An instance
// without any such run is absent from the result.
py::object virtual_best_solver(py::object df) {
    py::str cost_label("cost"), time_label("time_cost"), solver_label("solver");
    if (!has_column(df, cost_label)) assertion_failed("expected to find cost as column");
    Py_ssize_t rows = row_count(df);
    py::object instance_series = column_of(df, "instance");
    // The runs with a cost, an instance and a solver.
    std::vector<Py_ssize_t> kept;
    std::optional<Grouping> by_instance;
    if (rows > 0) {
        // Rows without a cost must go before the conversion to int, which fails on a missing
        // value. If no row has a cost, `kept` stays empty and the solver column is not looked up.
        std::vector<char> no_cost = missing_cells(df, cost_label, rows);
        bool any = false;
        for (char missing : no_cost) any = any || !missing;
        if (any) {
            by_instance.emplace(instance_series, rows, "instance");
            Grouping by_solver(column_of(df, "solver"), rows, "solver");
            for (Py_ssize_t i = 0; i < rows; ++i)
                if (!no_cost[static_cast<std::size_t>(i)] && by_instance->present(i) && by_solver.present(i))
                    kept.push_back(i);
        }
    }
    py::list labels, costs, times, solvers;
    if (!kept.empty()) {
        py::object int_type = borrow(reinterpret_cast<PyObject*>(&PyLong_Type));
        py::object positions = py::cast(kept);
        // Costs made ints as pandas does it; times and solvers as the rows
        // give them (through the common type when every column is numeric).
        std::vector<Group> groups;
        // Indexed by the same row numbers that `groups` carries, and these differ by branch. With
        // rows 1 and 3 kept, the first branch numbers them 0 and 1 in the filtered table, while
        // the second keeps 1 and 3. The pointers are borrowed from `cost_values`, which must stay
        // alive and unchanged until the scan is over.
        std::vector<PyObject*> cost_at(static_cast<std::size_t>(rows), nullptr);
        py::list cost_values, time_values, solver_values;
        if (all_numeric_but(df, cost_label)) {
            py::dict to_int;
            to_int[cost_label] = int_type;
            // Conversion to int drops the fraction, so float costs of 7.2 and 7.9 both become 7
            // and their times decide between them.
            py::object filtered = df.attr("iloc").attr("__getitem__")(positions).attr("astype")(to_int);
            const auto filtered_rows = static_cast<Py_ssize_t>(kept.size());
            cost_values = iterated_column(filtered, cost_label, true, filtered_rows);
            time_values = iterated_column(filtered, time_label, true, filtered_rows);
            solver_values = iterated_column(filtered, solver_label, true, filtered_rows);
            // The filtered table holds nothing but kept runs, so all of its positions are grouped.
            // `time_values` and `solver_values` use the same numbering in this branch.
            std::vector<Py_ssize_t> all(kept.size());
            for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<Py_ssize_t>(k);
            groups = Grouping(column_of(filtered, "instance"), filtered_rows, "instance").groups(all);
            for (std::size_t k = 0; k < kept.size(); ++k) cost_at[k] = PyList_GET_ITEM(cost_values.ptr(), k);
        } else {
            cost_values = row_values(
                column_of(df, "cost").attr("iloc").attr("__getitem__")(positions).attr("astype")(int_type).attr("tolist")(),
                static_cast<Py_ssize_t>(kept.size()), cost_label);
            // The cost list has one entry per kept run, while times and solvers are read for the
            // whole table. Storing each cost under its original row number lets one index serve
            // all three.
            for (std::size_t k = 0; k < kept.size(); ++k)
                cost_at[static_cast<std::size_t>(kept[k])] = PyList_GET_ITEM(cost_values.ptr(), k);
            time_values = column_list(df, time_label, rows);
            solver_values = column_list(df, solver_label, rows);
            groups = by_instance->groups(kept);
        }
        py::object infinity = py::float_(INFINITY);
        for (const Group& instance : groups) {
            py::object best_cost = infinity, best_time = infinity, best_solver = py::none();
            for (Py_ssize_t row : instance.rows) {
                py::handle c = cost_at[static_cast<std::size_t>(row)];
                py::handle t = PyList_GET_ITEM(time_values.ptr(), row);
                // Both tests are strict, so the earliest row wins when cost and time are equal.
                // For runs with (cost, time) of (7, 30), (5, 40), (5, 20), the best moves through
                // all three and ends at cost 5 and time 20.
                if (compare(c, best_cost, Py_LT) || (compare(c, best_cost, Py_EQ) && compare(t, best_time, Py_LT))) {
                    best_cost = py::reinterpret_borrow<py::object>(c);
                    best_time = py::reinterpret_borrow<py::object>(t);
                    best_solver = borrow(PyList_GET_ITEM(solver_values.ptr(), row));
                }
            }
            labels.append(instance.value);
            costs.append(best_cost);
            times.append(best_time);
            solvers.append(best_solver);
        }
    }
    if (labels.empty()) return empty_frame(py::cast(std::vector<std::string>{"cost", "time_cost", "solver"}));
    py::dict columns;
    columns["cost"] = costs;
    columns["time_cost"] = times;
    columns["solver"] = solvers;
    return frame(columns, labels);
}

// Unlike `is_nan` this accepts None and float subclasses such as numpy's float64, and makes no
// numpy call. A value of another type counts as present, even if it is no number.
bool missing_cost(py::handle cost) {
    return cost.is_none() || (PyFloat_Check(cost.ptr()) && std::isnan(PyFloat_AS_DOUBLE(cost.ptr())));
}

// Each run scores the best cost of its instance divided by its own cost, a run without a cost
// scores 0, and the mean is taken for each pair of instance and solver. The best costs come from
// `virtual_best_solver`, matched to the instances by index label.
py::object get_scores(py::object df) {
    py::object best = module_attr("virtual_best_solver")(df);
    Py_ssize_t rows = row_count(df);
    // The lookup only makes a missing column raise, also for a table without rows.
    column_of(df, "instance");
    Runs runs = labelled_runs(df, rows);
    std::vector<Py_ssize_t>& kept = runs.kept;
    py::list scores, solvers, instances;
    if (!kept.empty()) {
        // Best costs by instance label. The groups look them up by hash and equality, so the
        // labels from the index must equal the instance values of the table.
        py::dict best_cost;
        py::list best_labels = py::reinterpret_borrow<py::list>(best.attr("index").attr("tolist")());
        if (!best_labels.empty()) {
            py::list best_values = column_list(best, py::str("cost"), static_cast<Py_ssize_t>(best_labels.size()));
            for (std::size_t i = 0; i < best_labels.size(); ++i) best_cost[best_labels[i]] = best_values[i];
        }
        bool common = all_numeric(df);
        py::list cost_values = iterated_column(df, py::str("cost"), common, rows);
        py::object zero = py::int_(0), one = py::int_(1);
        for (const Group& instance : runs.instance->groups(kept)) {
            // Returns a borrowed pointer, kept alive by `best_cost`. Null without a pending error
            // means that the instance has no best cost; null with one means that hashing or
            // comparing the label failed.
            PyObject* best_of_instance = PyDict_GetItemWithError(best_cost.ptr(), instance.value.ptr());
            if (!best_of_instance && PyErr_Occurred()) throw py::error_already_set();
            for (const Group& solver : runs.solver->groups(instance.rows)) {
                // The sum of the run scores, in doubles while every score is
                // an int or a float that a double holds (which then gives the
                // interpreter's sum exactly).
                double fast_sum = 0;
                bool fast = true, any_float = false;
                py::object sum;
                double best_value = 0;
                const bool best_fast = best_of_instance && exact_double(best_of_instance, best_value);
                for (Py_ssize_t row : solver.rows) {
                    py::handle cost = PyList_GET_ITEM(cost_values.ptr(), row);
                    py::object score;
                    double cost_value = 0;
                    // A cost of 0 cannot be improved on and scores 1. Testing it first also keeps
                    // zero out of the divisions below.
                    if (compare(cost, zero, Py_EQ)) {
                        if (fast) { fast_sum += 1; continue; }
                        score = one;
                    } else if (missing_cost(cost)) {
                        // A run without a cost adds nothing to the sum but stays in the number of
                        // runs, so failed runs pull the mean down.
                        if (fast) continue;
                        score = zero;
                    } else if (best_of_instance) {
                        if (fast && best_fast && exact_double(cost.ptr(), cost_value)) {
                            fast_sum += best_value / cost_value;
                            any_float = true;
                            continue;
                        }
                        score = steal(PyNumber_TrueDivide(best_of_instance, cost.ptr()));
                    } else {
                        if (fast) { fast_sum += 1; continue; }
                        score = one;
                    }
                    // The first score that the double path cannot compute ends that path for the
                    // rest of the group. The sum so far becomes a Python number, an int when only
                    // whole scores were added and a float after any division, so the following
                    // additions act on the types the interpreter would have had.
                    if (fast) {
                        sum = any_float ? py::object(py::float_(fast_sum))
                                        : steal(PyLong_FromLongLong(static_cast<long long>(fast_sum)));
                        fast = false;
                    }
                    sum = steal(PyNumber_Add(sum.ptr(), score.ptr()));
                }
                // The divisor is the number of all runs in the group. With a best cost of 10 and
                // runs of cost 10, 20 and missing, the sum is 1 + 0.5 + 0 and the score is 0.5.
                if (fast) {
                    scores.append(py::float_(fast_sum / static_cast<double>(solver.rows.size())));
                } else {
                    py::object count = py::int_(solver.rows.size());
                    scores.append(steal(PyNumber_TrueDivide(sum.ptr(), count.ptr())));
                }
                solvers.append(solver.value);
                instances.append(instance.value);
            }
        }
    }
    if (scores.empty()) return empty_frame(py::cast(std::vector<std::string>{"score", "solver", "instance"}));
    py::dict columns;
    columns["score"] = scores;
    columns["solver"] = solvers;
    columns["instance"] = instances;
    return pandas().attr("DataFrame")(columns);
}

// Groups the rows of `get_scores` by solver and averages each group. Every instance weighs the
// same here, however many runs it had, because its runs were already averaged into one score.
py::object get_scores_solvers(py::object df) {
    py::object scores = module_attr("get_scores")(df);
    Py_ssize_t rows = row_count(scores);
    py::list labels, means;
    if (rows > 0) {
        std::vector<Py_ssize_t> all(static_cast<std::size_t>(rows));
        for (Py_ssize_t i = 0; i < rows; ++i) all[static_cast<std::size_t>(i)] = i;
        py::object score_column = scores.attr("__getitem__")("score");
        py::object positions = score_column.attr("iloc");
        // The temporary Grouping is gone before the loop body runs. That is fine because the
        // returned vector holds its own references to the values and its own row numbers.
        for (const Group& solver : Grouping(column_of(scores, "solver"), rows, "solver").groups(all)) {
            py::list where = py::cast(solver.rows);
            labels.append(solver.value);
            // The groups hold positions, not index labels, so the scores are picked through
            // `iloc`.
            means.append(positions.attr("__getitem__")(where).attr("mean")());
        }
    }
    if (labels.empty()) return empty_frame(py::cast(std::vector<std::string>{"score"}));
    py::dict columns;
    columns["score"] = means;
    return frame(columns, labels);
}

// ------------------------------------------------------------ verification

void lazy_init(py::object self, py::object input, py::object formula_type) {
    self.attr("input") = input;
    self.attr("formula_type") = formula_type;
    // None marks the formula as not loaded yet; `lazy_verify` tests for it.
    self.attr("formula") = py::none();
}

// Only the type "sat" selects `load_cnf`; every other value leads to `load_wcnf`. The loaders are
// looked up on the module at each call.
void lazy_load(py::object self) {
    const char* loader = py::str("sat").equal(self.attr("formula_type")) ? "load_cnf" : "load_wcnf";
    self.attr("formula") = module_attr(loader)(self.attr("input"));
}

py::object lazy_verify(py::object self, py::object model, py::object cost) {
    // The load goes through the object's own `_load_formula`, so a subclass can override it. The
    // result stays on the object and serves the later models of the same instance.
    if (self.attr("formula").is_none()) self.attr("_load_formula")();
    return module_attr("_verify")(model, self.attr("formula"), cost);
}

// Groups the rows by instance so that one checker, and with it one loaded formula, serves all runs
// of that instance. The flags are collected by row number and added to a copy as the last step.
py::object verify(py::object df) {
    py::object copy = df.attr("copy")();
    if (!has_column(copy, py::str("model"))) assertion_failed();
    py::object instance_series = column_of(copy, "instance");
    // The presence of a "cost" column alone decides the kind of formula for the whole table.
    const bool maxsat = has_column(copy, py::str("cost"));
    py::str formula_type(maxsat ? "maxsat" : "sat");
    Py_ssize_t rows = row_count(copy);
    // Starts as false for every row. Rows without an instance, without a list as model, or with an
    // overflow during the check are skipped below and keep this value.
    std::vector<char> results(static_cast<std::size_t>(rows), 0);
    std::optional<Grouping> by_instance;
    std::vector<Py_ssize_t> kept;
    if (rows > 0) {
        by_instance.emplace(instance_series, rows, "instance");
        kept = rows_in(*by_instance, nullptr, rows);
    }
    if (!kept.empty()) {
        py::list models = column_list(copy, py::str("model"), rows);
        py::list costs = maxsat ? column_list(copy, py::str("cost"), rows) : py::list();
        py::object lazy_class = module_attr("LazyVerify");
        for (const Group& instance : by_instance->groups(kept)) {
            // Made anew for each instance and released at the end of the loop step, so the
            // checkers do not pile up over a large table.
            py::object checker = lazy_class(instance.value, formula_type);
            for (Py_ssize_t row : instance.rows) {
                py::handle model = models[static_cast<std::size_t>(row)];
                // Runs without an answer hold something other than a list here, such as None or
                // NaN. An instance with only such runs never has its formula loaded.
                if (!PyList_Check(model.ptr())) continue;
                py::object cost = maxsat ? py::object(costs[static_cast<std::size_t>(row)]) : py::none();
                PyObject* result = PyObject_CallMethod(checker.ptr(), "verify", "OO", model.ptr(), cost.ptr());
                if (!result) {
                    // Only an OverflowError is taken as a failed check of this one row. Its error
                    // must be cleared before the next Python call; every other exception ends the
                    // whole verification.
                    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
                    PyErr_Clear();
                    continue;
                }
                // The truth is read before the reference is dropped, since the result may be freed
                // by that.
                int verified = PyObject_IsTrue(result);
                Py_DECREF(result);
                if (verified < 0) throw py::error_already_set();
                results[static_cast<std::size_t>(row)] = static_cast<char>(verified);
            }
        }
    }
    py::list column;
    for (char r : results) column.append(py::bool_(r != 0));
    if (PyObject_SetItem(copy.ptr(), py::str("verified").ptr(), column.ptr()) < 0) throw py::error_already_set();
    return copy;
}

// ------------------------------------------------------------ result table

py::object os_path(const char* name) { return borrow(state.os_path).attr(name); }

// One output log: its path, and the seed and solver read from its name.
struct LogEntry {
    py::object path;
    py::object seed;
    py::object solver;
};

// The output logs of every task, found by one listing of the output folder
// and sorted by the task index that ends each name ("<...>_<i>.o"); within a
// task, in listing order.
std::vector<std::vector<LogEntry>> find_logs(py::handle output_folder, std::size_t tasks) {
    std::vector<std::vector<LogEntry>> logs(tasks);
    // Without the folder every task gets an empty list, so the vector keeps one entry per task. A
    // folder that may not be listed is treated the same way further down.
    if (!truthy(output_folder.attr("is_dir")())) return logs;
    py::object names;
    try {
        names = py::module_::import("os").attr("listdir")(output_folder);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_PermissionError)) return logs;
        throw;
    }
    py::object truediv = output_folder.attr("__truediv__");
    py::str underscore("_");
    for (py::handle name : names) {
        if (!PyUnicode_Check(name.ptr())) continue;
        // A name that is not UTF-8 on disk holds surrogates; only its ASCII
        // characters are read here.
        py::object encoded = steal(PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogatepass"));
        std::string text(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
        // At least three bytes are needed, so that `size - 3`, the last position before ".o", does
        // not wrap around below.
        if (text.size() < 3 || text.compare(text.size() - 2, 2, ".o") != 0) continue;
        // The search runs backwards from the character before ".o". For "x_s1_7_12.o" of 11 bytes
        // it starts at 8 and finds the underscore at 6, and the two bytes after that are the index
        // text "12".
        std::size_t cut = text.rfind('_', text.size() - 3);
        if (cut == std::string::npos) continue;
        std::string index_text = text.substr(cut + 1, text.size() - 3 - cut);
        // The index exactly as str(i) writes it.
        if (index_text.empty() || index_text.size() > 18 || (index_text.size() > 1 && index_text[0] == '0')) continue;
        bool digits = true;
        for (char c : index_text) digits = digits && c >= '0' && c <= '9';
        if (!digits) continue;
        // At most 18 digits get this far, so the number fits and the conversion cannot overflow.
        std::size_t index = std::stoull(index_text);
        if (index >= tasks) continue;
        // Fields read from the right: index, seed, solver.
        py::list fields = py::reinterpret_borrow<py::list>(name.attr("split")(underscore));
        // An underscore was found above, so there are at least two fields and `count - 2` is
        // valid. "x_s1_7_12.o" splits into x, s1, 7 and 12.o, which gives seed 7 and solver s1. A
        // seed that is not a whole number raises from the conversion.
        std::size_t count = fields.size();
        py::object seed = steal(PyNumber_Long(fields[count - 2].ptr()));
        if (count < 3) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            throw py::error_already_set();
        }
        // The seed is stored as an int, so spellings such as 7 and 07 count as one seed when the
        // seeds are counted and rows are labelled.
        logs[index].push_back({truediv(name), seed, fields[count - 3]});
    }
    return logs;
}

// The column keys of the table: plain names when one solver ran (and the
// index is simplified), else (solver, name) pairs; in registration order.
class ColumnRegistry {
public:
    explicit ColumnRegistry(bool plain) : plain_(plain) {}
    void add(py::handle solver, py::handle name) {
        py::object key = key_of(solver, name);
        // A dict used as an ordered set: adding a key again changes neither its position nor the
        // number of columns.
        if (PyDict_SetItem(keys_.ptr(), key.ptr(), Py_None) < 0) throw py::error_already_set();
    }
    // The registration of columns and the filling of cells both build their keys here, so the two
    // match. In plain mode the solver is ignored, and equal field names of several solvers become
    // one column.
    py::object key_of(py::handle solver, py::handle name) const {
        return plain_ ? py::reinterpret_borrow<py::object>(name) : py::object(py::make_tuple(solver, name));
    }
    bool empty() const { return PyDict_GET_SIZE(keys_.ptr()) == 0; }
    py::list keys() const { return py::list(keys_); }

private:
    bool plain_;
    py::dict keys_;
};

// Equality with the host's comparison, as the argument checks use it.
bool one_of(py::handle value, std::initializer_list<py::object> accepted) {
    // The comparison is by `==`, so 1 passes as True and 0 as False.
    for (const py::object& choice : accepted)
        if (equal(value, choice)) return true;
    return false;
}

// Works in an order that the steps depend on: the logs must be found before it is known whether
// one solver or one seed ran, and that decides the shape of the column keys and row labels. The
// parsed cells are then collected as one dict per column, keyed by row label, and pandas lines
// them up in a single step.
py::object parse_scenario(py::object path, py::object parsing_info, py::object trim_path, py::object add_logs,
                          py::object simplify_index) {
    py::object yes = py::bool_(true), no = py::bool_(false);
    if (!one_of(trim_path, {no, yes, py::str("common"), py::str("full"), py::str("name")})) assertion_failed();
    if (!one_of(add_logs, {no, yes, py::str("trimmed"), py::str("full")})) assertion_failed();
    const bool simplify = truthy(simplify_index);

    // Settings.
    py::object folder = module_attr("Path")(path);
    py::object settings_file = folder.attr("__truediv__")("settings.json");
    py::object settings;
    {
        py::object stream = py::module_::import("builtins").attr("open")(settings_file);
        // A failed load still closes the file before the exception goes on. An error from `close`
        // is dropped here, so that the caller sees the reason why the load failed.
        try {
            settings = module_attr("json").attr("load")(stream);
        } catch (...) {
            PyObject *type, *value, *traceback;
            PyErr_Fetch(&type, &value, &traceback);
            PyObject* closed = PyObject_CallMethod(stream.ptr(), "close", nullptr);
            if (closed) Py_DECREF(closed); else PyErr_Clear();
            PyErr_Restore(type, value, traceback);
            throw;
        }
        stream.attr("close")();
    }
    py::object runner = module_attr("SolverRunner").attr("deserialize")(settings);
    py::object output_folder = module_attr("Path")(runner.attr("logs")).attr("__truediv__")("output");
    // The position in this list is the task index that `find_logs` reads from the end of each log
    // name.
    py::list tasks = py::list(runner.attr("tasks"));

    // Log discovery.
    std::vector<std::vector<LogEntry>> logs = find_logs(output_folder, tasks.size());
    py::dict solvers_met, seeds_met;  // used as ordered sets
    py::list log_paths;
    for (const auto& task_logs : logs)
        for (const LogEntry& entry : task_logs) {
            solvers_met[entry.solver] = py::none();
            seeds_met[entry.seed] = py::none();
            log_paths.append(py::str(entry.path));
        }
    // A level is dropped only if it has exactly one value over all logs. One solver gives plain
    // column names and a "solver" column; one seed gives plain row labels and a "seed" column.
    // With two or more, the value stays part of the key.
    const bool one_solver = simplify && PyDict_GET_SIZE(solvers_met.ptr()) == 1;
    const bool one_seed = simplify && PyDict_GET_SIZE(seeds_met.ptr()) == 1;

    // Templates per solver.
    py::object parsing_info_class = module_attr("ParsingInfo");
    py::dict templates;
    if (PyDict_Check(parsing_info.ptr())) {
        // Every solver with a log needs its own entry. Checking this up front keeps the lookup by
        // solver in the row loop from failing halfway through the parsing.
        for (auto [solver, unused] : solvers_met) {
            int found = PySequence_Contains(parsing_info.ptr(), solver.ptr());
            if (found < 0) throw py::error_already_set();
            if (!found) assertion_failed();
        }
        // The caller's dict is used as it is, so a solver that left no log still gets its columns,
        // which then hold no value.
        templates = py::reinterpret_borrow<py::dict>(parsing_info);
    } else {
        for (auto [solver, unused] : solvers_met) templates[solver] = parsing_info;
    }
    for (py::handle item : templates.attr("values")()) {
        int is_info = PyObject_IsInstance(item.ptr(), parsing_info_class.ptr());
        if (is_info < 0) throw py::error_already_set();
        if (!is_info) assertion_failed();
    }

    // Columns.
    ColumnRegistry columns(one_solver);
    const bool with_logs = truthy(add_logs);
    py::str seed_name("seed"), solver_name("solver"), logs_name("logs_path");
    for (py::handle item : templates.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object solver = pair[0], info = pair[1];
        // The order of these calls is the order of the columns in the table: seed, then each field
        // followed by its time, then the log path, for one solver after another.
        if (one_seed) columns.add(solver, seed_name);
        for (py::handle tag_item : info.attr("tags").attr("items")()) {
            py::tuple tag_pair = py::reinterpret_borrow<py::tuple>(tag_item);
            py::object field = tag_pair[0], tag = tag_pair[1];
            const bool history = truthy(tag.attr("save_history"));
            if (!history) tag.attr("numpy_type");  // the declared type, read as the registry does
            columns.add(solver, field);
            // A field "cost" with a timestamp gets a second column, "time_cost". A field that
            // saves its history gets only the one column.
            if (!history && truthy(tag.attr("timestamp")))
                columns.add(solver, steal(PyNumber_Add(py::str("time_").ptr(), field.ptr())));
        }
        if (with_logs) columns.add(solver, logs_name);
    }
    // In plain mode the key leaves the solver out, so None can stand in for it.
    if (one_solver) columns.add(py::none(), solver_name);
    if (columns.empty()) throw py::value_error("Nothing to parse. Please expand ParsingInfo");

    // Common prefixes (of characters, not of path components).
    py::object commonprefix = os_path("commonprefix");
    py::object relpath = os_path("relpath");
    py::object task_prefix = commonprefix(tasks);
    py::object log_prefix = commonprefix(log_paths);
    const bool by_name = equal(trim_path, py::str("name"));
    const bool trimmed = !by_name && (equal(trim_path, py::str("common")) || equal(trim_path, yes));
    const bool full_logs = equal(add_logs, py::str("full"));
    py::object basename = os_path("basename");

    // Rows.
    py::list index;
    py::set unique_index;
    py::dict data;
    py::object general_parser = module_attr("general_parser");
    for (std::size_t task = 0; task < tasks.size(); ++task) {
        // A task without logs gets no row, rather than an empty one.
        if (logs[task].empty()) continue;
        py::object task_path = tasks[task];
        // For tasks /d/a.cnf and /d/b.cnf with the common prefix /d/, the first label is a.cnf
        // when trimmed, a.cnf by name, and the whole path otherwise.
        py::object label = by_name ? basename(task_path) : trimmed ? relpath(task_path, task_prefix) : task_path;
        for (const LogEntry& entry : logs[task]) {
            py::object info = templates[entry.solver];
            py::object parsed = general_parser(entry.path, info);
            py::dict row;
            if (one_seed) row[seed_name] = entry.seed;
            if (one_solver) row[solver_name] = entry.solver;
            if (with_logs) {
                py::object log_text = py::str(entry.path);
                row[logs_name] = full_logs ? log_text : relpath(log_text, log_prefix);
            }
            // Parsed fields are entered last, so a field named like one of the entries above
            // replaces it.
            for (py::handle parsed_item : parsed.attr("items")()) {
                py::tuple pair = py::reinterpret_borrow<py::tuple>(parsed_item);
                row[pair[0]] = pair[1];
            }
            py::object row_label = one_seed ? label : py::object(py::make_tuple(label, entry.seed));
            // The same label comes up once per solver that ran on the task and seed. It enters the
            // index once, and the later logs add their cells to the same row. If a column already
            // has a cell for that label, the later value replaces it.
            if (!unique_index.contains(row_label)) {
                index.append(row_label);
                unique_index.add(row_label);
            }
            for (auto [name, value] : row) {
                py::object key = columns.key_of(entry.solver, name);
                PyObject* cells = PyDict_GetItemWithError(data.ptr(), key.ptr());
                if (!cells) {
                    if (PyErr_Occurred()) throw py::error_already_set();
                    py::dict fresh;
                    // `data` keeps the new dict alive, so the borrowed `cells` stays valid after
                    // `fresh` goes out of scope.
                    data[key] = fresh;
                    cells = fresh.ptr();
                }
                if (PyDict_SetItem(cells, row_label.ptr(), value.ptr()) < 0) throw py::error_already_set();
            }
        }
    }

    // The table.
    py::object pd = pandas();
    py::object column_index = columns.keys();
    if (!one_solver) column_index = pd.attr("MultiIndex").attr("from_tuples")(column_index);
    py::object row_index = index;
    if (!one_seed) {
        py::list names;
        names.append("instance");
        names.append("seed");
        row_index = pd.attr("MultiIndex").attr("from_tuples")(index, py::arg("names") = names);
    }
    py::dict options;
    options["index"] = row_index;
    options["columns"] = column_index;
    // Passing both index and columns fixes the order and the selection: a cell that no log
    // supplied is filled as missing, and a parsed name that was not registered as a column is left
    // out.
    return pd.attr("DataFrame")(data, **options);
}

}  // namespace

// The Python names are set as module attributes because the functions above look most of them up
// by name at call time. A new helper called through `module_attr` must be set here too.
QUARVEX_MODULE(processor, m) {
    m.doc() = "Result tables of scenarios, scores over tables of runs, and the verification column.";
    state.module = m.ptr();
    py::module_ pathlib = py::module_::import("pathlib");
    m.attr("Path") = pathlib.attr("Path");
    m.attr("json") = py::module_::import("json");
    m.attr("SolverRunner") = py::module_::import("quarvex.running").attr("SolverRunner");
    py::module_ loaders = py::module_::import("quarvex.solvers.sat.utils.loaders");
    m.attr("general_parser") = loaders.attr("general_parser");
    m.attr("_verify") = loaders.attr("_verify");
    py::module_ pd = py::module_::import("pandas");
    m.attr("pd") = pd;
    // The extra reference is never given back, which keeps the raw pointer in `state` valid even
    // if the module attribute is replaced.
    state.pd = pd.inc_ref().ptr();
    py::module_ np = py::module_::import("numpy");
    m.attr("np") = np;
    state.np = np.inc_ref().ptr();
    py::module_ formula_loaders = py::module_::import("quarvex.formulas.loaders");
    m.attr("load_cnf") = formula_loaders.attr("load_cnf");
    m.attr("load_wcnf") = formula_loaders.attr("load_wcnf");
    std::string package = m.attr("__name__").cast<std::string>();
    package = package.substr(0, package.rfind('.'));
    // The sibling module is found from this module's own name: "quarvex.running.processor" is cut
    // at its last dot, which leads to "quarvex.running.parsing".
    m.attr("ParsingInfo") = py::module_::import((package + ".parsing").c_str()).attr("ParsingInfo");
    py::module_ os = py::module_::import("os");
    m.attr("os") = os;
    state.os_path = py::object(os.attr("path")).inc_ref().ptr();

    py::options options;
    // Applies to the definitions that follow while `options` is alive, and leaves only the written
    // text in their docstrings.
    options.disable_function_signatures();
    m.def("parse_scenario", &parse_scenario, py::arg("path"), py::arg("parsing_info"), py::arg("trim_path") = "common",
          py::arg("add_logs") = false, py::arg("simplify_index") = true,
          "The result table of the scenario at `path`: the fields that `parsing_info` (one\n"
          "ParsingInfo, or one per solver name) extracts from each run log.");
    m.def("average_over_seeds", &average_over_seeds, py::arg("df"), py::arg("column"),
          "Per solver, the number of its instances whose `column` has a value, each instance\n"
          "counting the share of its runs (seeds) that have one.");
    m.def("num_solved", &num_solved, py::arg("df"),
          "Per solver, the number of instances it answered (the \"sat\" column), averaged over the seeds.");
    m.def("par_score", &par_score, py::arg("df"), py::arg("objective"), py::arg("par"), py::arg("max_value"),
          "A copy of `df` with the column \"par_<objective>\": the objective, with missing values and\n"
          "values above `max_value` replaced by `par` * `max_value`.");

    py::object lazy = ClassBuilder(m, "LazyVerify")
                          .doc("The formula of one instance, loaded at its first check.")
                          .method("__init__", &lazy_init, py::arg("input"), py::arg("formula_type"))
                          .method("_load_formula", &lazy_load)
                          .method("verify", &lazy_verify, py::arg("model"), py::arg("cost"))
                          .build();
    // `verify` fetches the class under this name at each call, so a class put in its place is used
    // from then on.
    m.attr("LazyVerify") = lazy;
    m.def("verify", &verify, py::arg("df"),
          "A copy of the run table `df` with the column \"verified\": whether each row's model (and\n"
          "cost, when the table has a \"cost\" column) is right for the formula of its instance.");
    m.def("virtual_best_solver", &virtual_best_solver, py::arg("df"),
          "Per instance, the least cost of its runs, the time it was reported and its solver.");
    m.def("get_scores", &get_scores, py::arg("df"),
          "Per instance and solver, the mean over the runs of the best cost divided by the run's cost.");
    m.def("get_scores_solvers", &get_scores_solvers, py::arg("df"),
          "Per solver, the mean of its scores over the instances.");
}
