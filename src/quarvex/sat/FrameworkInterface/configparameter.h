// QuarvexConfigParameter: the description of one tunable solver parameter
// (name, range, default, kind), handed out by a plug-in's optional export
//
//   extern "C" void configurable_isat_solver(std::vector<QuarvexConfigParameter>& out);
//
// which appends one description per tunable parameter, in listing order:
//
//   out.emplace_back("restarts", 1, 1000, 100);       // integer, QVX_CONFIG_LONG
//   out.emplace_back("decay", 0.5, 0.99, 0.95);       // real, QVX_CONFIG_DOUBLE
//   out.emplace_back("preprocess", true);             // bool, domain [false, true]
//
// The class method get_config() of the solver class turns them into
// {"params": {name: {"type": ..., "domain": [lo, hi], "default": d}}}.
//
// Layout (part of the plug-in ABI): the name, the three cell pointers, the
// kind; no virtual functions. Each object owns its name and its cells, and
// copies are deep.
#pragma once

#include <cstddef>

enum QUARVEX_CONFIG_PARAMETER_TYPE {
    QVX_CONFIG_LONG = 0,    // cells of 8 bytes, long
    QVX_CONFIG_DOUBLE = 1,  // cells of 8 bytes, double
    QVX_CONFIG_BOOL = 2     // cells of 1 byte, bool
};
static_assert(sizeof(QUARVEX_CONFIG_PARAMETER_TYPE) == 4,
              "QUARVEX_CONFIG_PARAMETER_TYPE is a 4-byte enumeration");

class QuarvexConfigParameter {
public:
    // Integer parameter (int values are widened to long).
    QuarvexConfigParameter(const char* name, long lower_bound, long upper_bound, long default_value);
    QuarvexConfigParameter(const char* name, int lower_bound, int upper_bound, int default_value);
    // Real parameter (float values are widened to double).
    QuarvexConfigParameter(const char* name, double lower_bound, double upper_bound,
                           double default_value);
    QuarvexConfigParameter(const char* name, float lower_bound, float upper_bound,
                           float default_value);
    // Bool parameter: the domain is [false, true].
    QuarvexConfigParameter(const char* name, bool default_value);

    QuarvexConfigParameter(const QuarvexConfigParameter& other);
    QuarvexConfigParameter& operator=(const QuarvexConfigParameter& other);
    ~QuarvexConfigParameter();

    // The cells, to be read through the type that getType() names.
    void* getLowerBound() const;
    void* getUpperBound() const;
    void* getDefaultValue() const;
    QUARVEX_CONFIG_PARAMETER_TYPE getType() const;
    const char* getName() const;

private:
    // Allocates the three cells for the kind (nothing for an unknown kind).
    void reserveSpace();
    // The size of one cell of the kind (0 for an unknown kind).
    std::size_t sizeOfValues() const;
    void copyFrom(const QuarvexConfigParameter& other);
    void release();

    char* name;
    void* lower_bound;
    void* upper_bound;
    void* default_value;
    QUARVEX_CONFIG_PARAMETER_TYPE type;
};
