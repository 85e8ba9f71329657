// Parameter: one solver parameter value of any supported native type,
// filled by a plug-in in iSAT::get and read back by the core.
//
// A Parameter owns one heap cell holding its value; the tag says how to read
// it. Fill it with one of the set overloads (each replaces the previous
// value), for example in a plug-in:
//
//   void MySolver::get(const char* key, Parameter& out) {
//       if (std::strcmp(key, "seed") == 0) { out.set(seed_); return; }
//       throw ParameterNotFoundException(key);
//   }
//
// The core converts the value to the interpreter by the tag: the integer
// tags to int, the float tags to float, strings to str, bool to bool. A
// Parameter left empty (QVX_PT_UNDEF) makes get raise TypeError
// "parameter type not supported.".
//
// Layout (part of the plug-in ABI): the tag, then the cell pointer; no
// virtual functions.
#pragma once

// The tag of a Parameter, with the cell that goes with it.
enum PARAMETER_TYPE {
    QVX_PT_INTEGER = 0,           // 4 bytes, int
    QVX_PT_UNSIGNED_INTEGER = 1,  // 4 bytes, unsigned int
    QVX_PT_LONG = 2,              // 8 bytes, long
    QVX_PT_UNSIGNED_LONG = 3,     // 8 bytes, unsigned long
    QVX_PT_FLOAT = 4,             // 4 bytes, float
    QVX_PT_DOUBLE = 5,            // 8 bytes, double
    QVX_PT_STRING = 6,            // length + 1 bytes, a NUL-terminated copy
    QVX_PT_BOOL = 7,              // 1 byte, bool
    QVX_PT_UNDEF = 8              // no value, no cell
};
static_assert(sizeof(PARAMETER_TYPE) == 4, "PARAMETER_TYPE is a 4-byte enumeration");

class Parameter {
public:
    // Empty: tag QVX_PT_UNDEF, no cell.
    Parameter();
    ~Parameter();
    // A Parameter owns its cell; copying it would free the cell twice.
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    // Each releases the current cell, allocates a new one and sets the tag
    // of the argument's type. The string overload stores a private copy.
    void set(int value);
    void set(long value);
    void set(unsigned int value);
    void set(unsigned long value);
    void set(float value);
    void set(double value);
    void set(bool value);
    void set(const char* value);

    PARAMETER_TYPE getType() const;
    // The cell, to be read through the type that getType() names; null when
    // the tag is QVX_PT_UNDEF.
    void* getValue() const;

private:
    // Releases the cell and leaves the Parameter empty.
    void freeValue();

    PARAMETER_TYPE type;
    void* value;
};
