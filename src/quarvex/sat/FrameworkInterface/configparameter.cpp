/*
 * Keeps a parameter's description as a malloc'd name and three untyped cells whose width depends
 * on the kind, and copies or frees them as a unit. A constructor fixes the kind, copies the name,
 * lets reserveSpace() allocate the cells and then writes them through the matching pointer type.
 * Copying takes the same path through copyFrom(), with the bytes coming from the other object.
 * Both helpers overwrite pointers without freeing them, so the object's pointers must be null or
 * already released.
 */
#include "configparameter.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The copy must be freed with std::free, as release() does. Null becomes an empty string, and
// "abc" takes 4 bytes with its terminator.
char* copy_name(const char* text) {
    if (text == nullptr) text = "";
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

QuarvexConfigParameter::QuarvexConfigParameter(const char* parameter_name, long lower, long upper,
                                               long fallback)
    : name(nullptr), lower_bound(nullptr), upper_bound(nullptr), default_value(nullptr),
      type(QVX_CONFIG_LONG) {
    // Nothing else is allocated yet, so a throw here leaks nothing although the destructor will
    // not run.
    name = copy_name(parameter_name);
    reserveSpace();
    *static_cast<long*>(lower_bound) = lower;
    *static_cast<long*>(upper_bound) = upper;
    *static_cast<long*>(default_value) = fallback;
}

// Gives int arguments an exact match: 1, 1000, 100 convert equally well to long and to double, so
// the call would otherwise be ambiguous.
QuarvexConfigParameter::QuarvexConfigParameter(const char* parameter_name, int lower, int upper,
                                               int fallback)
    : QuarvexConfigParameter(parameter_name, static_cast<long>(lower), static_cast<long>(upper),
                             static_cast<long>(fallback)) {}

QuarvexConfigParameter::QuarvexConfigParameter(const char* parameter_name, double lower,
                                               double upper, double fallback)
    : name(nullptr), lower_bound(nullptr), upper_bound(nullptr), default_value(nullptr),
      type(QVX_CONFIG_DOUBLE) {
    name = copy_name(parameter_name);
    reserveSpace();
    *static_cast<double*>(lower_bound) = lower;
    *static_cast<double*>(upper_bound) = upper;
    *static_cast<double*>(default_value) = fallback;
}

// Widening keeps the float's own value: 0.95f is stored as about 0.949999988, not as the double
// 0.95.
QuarvexConfigParameter::QuarvexConfigParameter(const char* parameter_name, float lower, float upper,
                                               float fallback)
    : QuarvexConfigParameter(parameter_name, static_cast<double>(lower),
                             static_cast<double>(upper), static_cast<double>(fallback)) {}

QuarvexConfigParameter::QuarvexConfigParameter(const char* parameter_name, bool fallback)
    : name(nullptr), lower_bound(nullptr), upper_bound(nullptr), default_value(nullptr),
      type(QVX_CONFIG_BOOL) {
    name = copy_name(parameter_name);
    reserveSpace();
    *static_cast<bool*>(lower_bound) = false;
    *static_cast<bool*>(upper_bound) = true;
    *static_cast<bool*>(default_value) = fallback;
}

QuarvexConfigParameter::QuarvexConfigParameter(const QuarvexConfigParameter& other)
    : name(nullptr), lower_bound(nullptr), upper_bound(nullptr), default_value(nullptr),
      type(other.type) {
    copyFrom(other);
}

QuarvexConfigParameter& QuarvexConfigParameter::operator=(const QuarvexConfigParameter& other) {
    // On self-assignment, release() would free the very name and cells about to be copied.
    if (this != &other) {
        release();
        // Must precede copyFrom(), which sizes the new cells by this object's kind.
        type = other.type;
        copyFrom(other);
    }
    return *this;
}

QuarvexConfigParameter::~QuarvexConfigParameter() { release(); }

void QuarvexConfigParameter::copyFrom(const QuarvexConfigParameter& other) {
    name = copy_name(other.name);
    reserveSpace();
    const std::size_t size = sizeOfValues();
    if (size == 0) return;
    std::memcpy(lower_bound, other.lower_bound, size);
    std::memcpy(upper_bound, other.upper_bound, size);
    std::memcpy(default_value, other.default_value, size);
}

void QuarvexConfigParameter::release() {
    std::free(lower_bound);
    std::free(upper_bound);
    std::free(default_value);
    std::free(name);
    // Null pointers make a second release() harmless, for example in the destructor after an
    // assignment that ran out of memory.
    lower_bound = upper_bound = default_value = nullptr;
    name = nullptr;
}

std::size_t QuarvexConfigParameter::sizeOfValues() const {
    switch (type) {
        case QVX_CONFIG_LONG: return sizeof(long);
        case QVX_CONFIG_DOUBLE: return sizeof(double);
        case QVX_CONFIG_BOOL: return sizeof(bool);
    }
    return 0;
}

void QuarvexConfigParameter::reserveSpace() {
    const std::size_t size = sizeOfValues();
    if (size == 0) return;
    lower_bound = std::calloc(1, size);
    upper_bound = std::calloc(1, size);
    default_value = std::calloc(1, size);
    if (lower_bound == nullptr || upper_bound == nullptr || default_value == nullptr) {
        // Frees the name as well as any cell obtained, because a constructor that throws gets no
        // destructor call.
        release();
        throw std::bad_alloc();
    }
}

void* QuarvexConfigParameter::getLowerBound() const { return lower_bound; }
void* QuarvexConfigParameter::getUpperBound() const { return upper_bound; }
void* QuarvexConfigParameter::getDefaultValue() const { return default_value; }
QUARVEX_CONFIG_PARAMETER_TYPE QuarvexConfigParameter::getType() const { return type; }
const char* QuarvexConfigParameter::getName() const { return name; }
