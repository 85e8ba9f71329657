// The body of a raw METH_FASTCALL entry point: runs `body` (which returns a
// py::object) and turns any C++ exception into the pending interpreter error,
// as pybind11 does for the functions it binds itself. A standard exception
// without an interpreter type of its own becomes `other_error` with its text.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <new>
#include <utility>

namespace quarvex::native {

template <typename Body>
PyObject* guarded(Body&& body, const char* unknown_error = "unexpected native error",
                  PyObject* other_error = PyExc_RuntimeError) noexcept {
    namespace py = pybind11;
    try {
        return std::forward<Body>(body)().release().ptr();
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const py::builtin_exception& error) {
        error.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(other_error, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, unknown_error);
    }
    return nullptr;
}

}  // namespace quarvex::native
