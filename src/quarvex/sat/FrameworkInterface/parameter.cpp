/*
 * Holds one value of varying type in a malloc'd cell, with a tag recording how to read it. Each
 * setter empties the object through freeValue(), fills a new cell and only then sets the tag. The
 * tag and pointer therefore stay in step, and a failed allocation leaves an empty Parameter.
 */
#include "parameter.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A new cell holding `value`; the cells are released with std::free.
template <class T>
void* new_cell(T value) {
    void* cell = std::malloc(sizeof(T));
    if (cell == nullptr) throw std::bad_alloc();
    std::memcpy(cell, &value, sizeof(T));
    return cell;
}

}  // namespace

Parameter::Parameter() : type(QVX_PT_UNDEF), value(nullptr) {}

Parameter::~Parameter() { freeValue(); }

void Parameter::freeValue() {
    // Every tag but QVX_PT_UNDEF holds exactly one cell from std::malloc.
    if (type != QVX_PT_UNDEF) std::free(value);
    value = nullptr;
    // Resetting the tag with the pointer lets the destructor or the next setter call this again
    // without a double free.
    type = QVX_PT_UNDEF;
}

// The tag passed must match cpp_type, since readers cast the cell by the tag alone: set(7) stores
// sizeof(int) bytes under QVX_PT_INTEGER.
#define QUARVEX_PARAMETER_SETTER(cpp_type, tag) \
    void Parameter::set(cpp_type v) {           \
        freeValue();                            \
        value = new_cell<cpp_type>(v);          \
        type = tag;                             \
    }

QUARVEX_PARAMETER_SETTER(int, QVX_PT_INTEGER)
QUARVEX_PARAMETER_SETTER(long, QVX_PT_LONG)
QUARVEX_PARAMETER_SETTER(unsigned int, QVX_PT_UNSIGNED_INTEGER)
QUARVEX_PARAMETER_SETTER(unsigned long, QVX_PT_UNSIGNED_LONG)
QUARVEX_PARAMETER_SETTER(float, QVX_PT_FLOAT)
QUARVEX_PARAMETER_SETTER(double, QVX_PT_DOUBLE)
QUARVEX_PARAMETER_SETTER(bool, QVX_PT_BOOL)

#undef QUARVEX_PARAMETER_SETTER

void Parameter::set(const char* text) {
    freeValue();
    if (text == nullptr) text = "";
    const std::size_t size = std::strlen(text) + 1;
    void* cell = std::malloc(size);
    if (cell == nullptr) throw std::bad_alloc();
    std::memcpy(cell, text, size);
    value = cell;
    type = QVX_PT_STRING;
}

PARAMETER_TYPE Parameter::getType() const { return type; }

void* Parameter::getValue() const { return value; }
