// The plug-in SDK on its own: parameter cells, configuration records, the
// exception texts and the interface defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quarvex/sat/FrameworkInterface/isat.h"

// A single cell goes through every set call with no reset between them, so each type check also
// shows that the previous kind was replaced.
TEST(Parameter, StartsEmptyAndKeepsOnlyTheLastValue) {
    Parameter p;
    EXPECT_EQ(p.getType(), QVX_PT_UNDEF);
    EXPECT_EQ(p.getValue(), nullptr);
    p.set(42);
    EXPECT_EQ(p.getType(), QVX_PT_INTEGER);
    EXPECT_EQ(*static_cast<int*>(p.getValue()), 42);
    std::string text = "hello";
    p.set(text.c_str());
    // Changing the caller's buffer after set shows that the cell holds its own copy: a kept
    // pointer would read "Jello" below.
    text[0] = 'J';
    EXPECT_EQ(p.getType(), QVX_PT_STRING);
    EXPECT_STREQ(static_cast<const char*>(p.getValue()), "hello");
    // With a 64-bit long this has the top bit set, so a trip through a signed type or 32 bits
    // would not come back as the same unsigned long.
    p.set(0xFFFFFFFFFFFFFFF0UL);
    EXPECT_EQ(p.getType(), QVX_PT_UNSIGNED_LONG);
    EXPECT_EQ(*static_cast<unsigned long*>(p.getValue()), 0xFFFFFFFFFFFFFFF0UL);
    p.set(1.5f);
    EXPECT_EQ(p.getType(), QVX_PT_FLOAT);
    p.set(true);
    EXPECT_EQ(p.getType(), QVX_PT_BOOL);
    EXPECT_TRUE(*static_cast<bool*>(p.getValue()));
}

TEST(QuarvexConfigParameter, KindsCellsAndDeepCopies) {
    std::vector<QuarvexConfigParameter> listed;
    // The order is lower bound, upper bound, default. The ints are stored as long, so the reads
    // below must cast to long*, not int*.
    listed.emplace_back("restarts", 1, 100, 10);
    // 0.625 is 5/8, exact in binary, so widening the float to double loses nothing and the plain
    // equality below holds; 0.1f would not equal 0.1.
    listed.emplace_back("decay", 0.5f, 0.75f, 0.625f);
    // A flag takes only its default; its bounds read back as false and true.
    listed.emplace_back("flag", true);
    const std::vector<QuarvexConfigParameter> copy = listed;  // element by element
    // Destroying the originals first means that the reads below depend on storage the copies own.
    listed.clear();
    EXPECT_EQ(copy[0].getType(), QVX_CONFIG_LONG);
    EXPECT_STREQ(copy[0].getName(), "restarts");
    EXPECT_EQ(*static_cast<long*>(copy[0].getLowerBound()), 1);
    EXPECT_EQ(*static_cast<long*>(copy[0].getUpperBound()), 100);
    EXPECT_EQ(*static_cast<long*>(copy[0].getDefaultValue()), 10);
    EXPECT_EQ(copy[1].getType(), QVX_CONFIG_DOUBLE);
    EXPECT_EQ(*static_cast<double*>(copy[1].getDefaultValue()), 0.625);
    EXPECT_EQ(copy[2].getType(), QVX_CONFIG_BOOL);
    EXPECT_FALSE(*static_cast<bool*>(copy[2].getLowerBound()));
    EXPECT_TRUE(*static_cast<bool*>(copy[2].getUpperBound()));
    EXPECT_TRUE(*static_cast<bool*>(copy[2].getDefaultValue()));
}

TEST(Exceptions, Texts) {
    // The temporary exception lives until the comparison ends; a what() pointer saved for a later
    // statement would outlive it.
    EXPECT_STREQ(NotImplementedException("getModel").what(), "Not implemented exception: getModel");
    EXPECT_STREQ(NotImplementedException(nullptr).what(), "Not implemented exception: ");
    EXPECT_STREQ(PythonAPIException().what(), "Unexpected Python API Error");
    EXPECT_STREQ(PythonAPIException("x").what(), "Unexpected Python API Error: x");
    EXPECT_STREQ(ParsingException().what(), "Parsing Error");
    EXPECT_STREQ(ParsingException('%').what(), "Parsing Error. Unexpected character: %");
    EXPECT_STREQ(FileException("/a").what(), "Could not open file: /a");
    EXPECT_STREQ(ParameterNotFoundException("k").what(), "Key k not found in parameters list.");
    EXPECT_STREQ(IllegalSolverState().what(), "Illegal method call on solver on this state");
    try {
        throw IllegalSolverState();
    } catch (const QuarvexException& e) {
        SUCCEED();
    }
}

namespace {
// Overrides nothing, so each call below reaches the iSAT default.
class Bare final : public iSAT {};
}  // namespace

TEST(ISat, DefaultsThrowWithTheOperationName) {
    Bare solver;
    // The version query has a default that returns a value, so it stays out of the throwing cases.
    EXPECT_EQ(solver.getVersion(), 3);
    std::vector<int> v;
    char value[] = "v";
    Parameter out;
    // The lambdas capture by reference, so solver, v, value and out must outlive the loop. Both
    // set entries expect the same text, whatever the value's type.
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"newVar", [&] { solver.newVar(); }},
        {"getModel", [&] { solver.getModel(v); }},
        {"solveHardLimited", [&] { solver.solveHardLimited(v); }},
        {"clone", [&] { solver.clone(); }},
        {"set", [&] { solver.set("k", 1); }},
        {"set", [&] { solver.set("k", value); }},
        {"get", [&] { solver.get("k", out); }},
    };
    for (const auto& [name, call] : cases) {
        try {
            call();
            // Non-fatal, so the remaining cases still run.
            ADD_FAILURE() << name << " did not throw";
        } catch (const NotImplementedException& e) {
            EXPECT_EQ(std::string(e.what()), "Not implemented exception: " + name);
        }
    }
}
