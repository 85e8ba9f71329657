// The scripted, recording test plug-in.
//
// Every operation appends one line to the instance's log ("op args", vectors
// as "[1, -2]"), read back with get("log"). What the operations answer is
// set through control keys:
//
//   set("answer", n)        solve*, getValue, getPolarity return E_STATE n
//   set("bool_answer", b)   addClause, propagate, isFullModel
//   set("max_var", n)       getMaxVar (newVar returns the next one)
//   set("num_clauses", n)   getNumClauses
//   set("conflicts", x)     getNumConflicts (a float, for counts beyond int)
//   set("version", n)       getVersion
//   set("vector", "1 -2")   getModel, core, propagate's literals,
//                           getActivities (halved), getLearntClauses
//   set("throw", kind)      every later operation throws: "NotImplemented",
//                           "Parsing", "ParameterNotFound", "IllegalState",
//                           "PythonAPI", "File", "foreign", "" for none
//   set("block", b)         solve*, propagate block until interrupt()
//   set("block_after", n)   addClause blocks on its n-th call
//   set("notify_fd", fd)    write "blocking\n" to fd when blocking starts
//   set("reset_log", b)     empties the log
//
// get("log"), get("created"), get("destroyed") (process-wide counters),
// get("tag.N") (a Parameter of tag N, 8 leaves it empty). Keys "p.<name>"
// are plain parameters: set records and stores them, get returns them; the
// string overload writes into the value it got (the core must hand over a
// copy). Other keys are unknown.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "quarvex/sat/FrameworkInterface/isat.h"

namespace {

// Both constructors add here, so a clone counts like a fresh instance; created minus destroyed is
// the number of live instances in the process. Atomic because instances may come and go on several
// threads.
std::atomic<long> created_count{0};
std::atomic<long> destroyed_count{0};

// The separator goes before each element but the first, so {1, -2} gives "[1, -2]" and an empty
// vector gives "[]".
std::string text_of(const std::vector<int>& v) {
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << v[i];
    out << ']';
    return out.str();
}

// The part of an instance that clone() copies. State kept outside this struct (log, interrupt
// flag, clause counter, heuristic) starts afresh in the clone.
struct Settings {
    int answer = SAT;
    bool bool_answer = true;
    unsigned int max_var = 10;
    unsigned int num_clauses = 0;
    long conflicts = 0;
    int version = 3;
    std::vector<int> vector;
    std::string throw_kind;
    bool block = false;
    // 0 means addClause does not block; other values are compared with a counter that starts at 1
    // for the first clause.
    long block_after = 0;
    int notify_fd = -1;
    // The variant remembers which set overload stored a parameter, so get can answer with the same
    // type.
    std::map<std::string, std::variant<int, double, bool, std::string>> params;
};

// Most operations go through enter(), which logs the call and then throws if the script says so;
// state changes come after it, so a call that throws is logged but changes nothing else.
class Scripted final : public iSAT {
public:
    using iSAT::set;

    Scripted() { ++created_count; }
    // Copies the settings only. The mutex and the atomic flag cannot be copied, and copying the
    // heuristic pointer would make two destructors delete one vector.
    Scripted(const Scripted& other) : iSAT(), s(other.s) { ++created_count; }
    ~Scripted() {
        // The instance owns the vector handed to setStaticHeuristic; deleting null is harmless
        // when none was given.
        delete heuristic;
        ++destroyed_count;
    }

    int newVar() override {
        enter("newVar");
        // Raises the maximum first and returns it: with the default of 10 the first call gives 11,
        // and getMaxVar then answers 11 as well.
        return static_cast<int>(++s.max_var);
    }
    bool addClause(const std::vector<int>& clause) override {
        enter("addClause " + text_of(clause));
        ++clauses_added;
        // The test is for equality, so just one call blocks: with block_after 3 the third clause
        // waits and the fourth passes. Clauses added before the key was set count too.
        if (s.block_after > 0 && clauses_added == s.block_after) wait_for_interrupt();
        // Counts the clause whatever bool_answer says, and after the wait, so a blocked clause is
        // not yet included.
        ++s.num_clauses;
        return s.bool_answer;
    }
    unsigned int getMaxVar() override {
        enter("getMaxVar");
        return s.max_var;
    }
    unsigned int getNumClauses() override {
        enter("getNumClauses");
        return s.num_clauses;
    }
    void setConflictsBudget(long long budget) override { enter("setConflictsBudget " + std::to_string(budget)); }
    void setPropagationBudget(long long budget) override {
        enter("setPropagationBudget " + std::to_string(budget));
    }
    E_STATE solve(const std::vector<int>& assumptions) override { return search("solve", assumptions); }
    bool propagate(const std::vector<int>& assumptions, std::vector<int>& propagated, int save_phases) override {
        enter("propagate " + text_of(assumptions) + " " + std::to_string(save_phases));
        if (s.block) wait_for_interrupt();
        // Replaces the caller's vector rather than extending it, even when the answer is false.
        propagated = s.vector;
        return s.bool_answer;
    }
    void core(std::vector<int>& conflict) override {
        enter("core");
        conflict = s.vector;
    }
    void getModel(std::vector<int>& model) override {
        enter("getModel");
        model = s.vector;
    }
    E_STATE solveLimit(const std::vector<int>& assumptions) override { return search("solveLimit", assumptions); }
    void setIncremental() override { enter("setIncremental"); }
    E_STATE getPolarity(int var) override {
        enter("getPolarity " + std::to_string(var));
        return static_cast<E_STATE>(s.answer);
    }
    void unsetVarPolarity(int var) override { enter("unsetVarPolarity " + std::to_string(var)); }
    void setVarPolarity(int var, bool polarity) override {
        // std::to_string has no bool overload; the flag is promoted to int and logged as 1 or 0.
        enter("setVarPolarity " + std::to_string(var) + " " + std::to_string(polarity));
    }
    void traceProof(const char* path) override { enter(std::string("traceProof ") + path); }
    void interrupt() override {
        enter("interrupt");
        // Comes after enter(), so an interrupt that the script makes throw leaves the flag down.
        // Once up, the flag stays up until clearInterrupt, and later blocking calls return at
        // once.
        interrupted = true;
    }
    void clearInterrupt() override {
        enter("clearInterrupt");
        interrupted = false;
    }
    E_STATE getValue(int var) override {
        enter("getValue " + std::to_string(var));
        return static_cast<E_STATE>(s.answer);
    }
    void setDecisionVariable(int var, bool decision) override {
        enter("setDecisionVariable " + std::to_string(var) + " " + std::to_string(decision));
    }
    bool isFullModel() override {
        enter("isFullModel");
        return s.bool_answer;
    }
    long getNumConflicts() override {
        enter("getNumConflicts");
        return s.conflicts;
    }
    // Appends two clauses without clearing the output: the scripted vector and its reverse, so "1
    // -2" adds [1, -2] and [-2, 1].
    void getLearntClauses(std::vector<std::vector<int>>& clauses) override {
        enter("getLearntClauses");
        clauses.push_back(s.vector);
        clauses.emplace_back(s.vector.rbegin(), s.vector.rend());
    }
    E_STATE solveHardLimited(const std::vector<int>& assumptions) override {
        return search("solveHardLimited", assumptions);
    }
    // Takes ownership of the vector, which must not be null because it is logged first. If enter()
    // throws, the pointer is not stored and the old heuristic stays.
    void setStaticHeuristic(std::vector<int>* literals) override {
        enter("setStaticHeuristic " + text_of(*literals));
        delete heuristic;
        heuristic = literals;
    }
    void enableStaticHeuristic(bool activate) override {
        enter("enableStaticHeuristic " + std::to_string(activate));
    }
    void getActivities(std::vector<double>& activities) override {
        enter("getActivities");
        // "1 -2" appends 0.5 and -1.0.
        for (int v : s.vector) activities.push_back(v * 0.5);
    }
    iSAT* clone() override {
        // Logged in the source instance only; the clone begins with an empty log.
        enter("clone");
        return new Scripted(*this);
    }
    int getVersion() override {
        // Uses record() instead of enter(), so the version can be read even while the script makes
        // other operations throw.
        record("getVersion");
        return s.version;
    }

    // Control keys take effect silently; only keys that fall through to plain() are logged, and
    // these may throw.
    void set(const char* key, int value) override {
        const std::string k(key);
        if (k == "answer") s.answer = value;
        else if (k == "max_var") s.max_var = static_cast<unsigned int>(value);
        else if (k == "num_clauses") s.num_clauses = static_cast<unsigned int>(value);
        else if (k == "version") s.version = value;
        else if (k == "block_after") s.block_after = value;
        else if (k == "notify_fd") s.notify_fd = value;
        else plain(k, "int " + std::to_string(value), value);
    }
    void set(const char* key, double value) override {
        const std::string k(key);
        if (k == "conflicts") {
            // The cast drops any fraction: 2.9 becomes 2.
            s.conflicts = static_cast<long>(value);
            return;
        }
        std::ostringstream text;
        // The stream prints six significant digits, so 0.1234567 is logged as 0.123457 while the
        // stored parameter keeps its full value.
        text << "double " << value;
        plain(k, text.str(), value);
    }
    void set(const char* key, bool value) override {
        const std::string k(key);
        if (k == "bool_answer") s.bool_answer = value;
        else if (k == "block") s.block = value;
        else if (k == "reset_log") {
            // The log has its own lock because interrupt() may record a line from another thread
            // while a search is blocked.
            std::lock_guard<std::mutex> lock(log_mutex);
            log.clear();
        } else plain(k, std::string("bool ") + (value ? "1" : "0"), value);
    }
    void set(const char* key, char* value) override {
        const std::string k(key);
        if (k == "throw") {
            s.throw_kind = value;
        } else if (k == "vector") {
            // Clears first, then reads up to the first token that is not an int: "1 x 2" leaves
            // just 1, and an empty text leaves an empty vector.
            s.vector.clear();
            std::istringstream in(value);
            int literal;
            while (in >> literal) s.vector.push_back(literal);
        } else {
            // Copied before the buffer is overwritten below, so the log and the stored parameter
            // keep the original text.
            const std::string text(value);
            plain(k, "str " + text, text);
            // The value is ours for the call: scribble over it.
            if (value[0] != '\0') value[0] = '#';
        }
    }
    // The control keys are answered without being logged and without the scripted throw, so
    // reading the log does not alter it.
    void get(const char* key, Parameter& out) override {
        const std::string k(key);
        if (k == "log") {
            std::lock_guard<std::mutex> lock(log_mutex);
            out.set(log.c_str());
        } else if (k == "created") {
            out.set(created_count.load());
        } else if (k == "destroyed") {
            out.set(destroyed_count.load());
        } else if (k == "heuristic") {
            // "none" tells a missing heuristic from an empty one, which reads "[]". The temporary
            // string lives until the set call has returned.
            out.set(heuristic == nullptr ? "none" : text_of(*heuristic).c_str());
        } else if (k.rfind("tag.", 0) == 0) {
            // Skips the four characters of "tag."; atoi gives 0 for text without a number, which
            // selects tag 0.
            tagged(std::atoi(k.c_str() + 4), out);
        } else {
            enter("get " + k);
            auto found = s.params.find(k);
            if (found == s.params.end()) throw ParameterNotFoundException(key);
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    // Strings are passed as C strings, while the other types go to the overload of
                    // their own type, so a bool is not turned into an int.
                    if constexpr (std::is_same_v<T, std::string>) out.set(v.c_str());
                    else out.set(v);
                },
                found->second);
        }
    }

private:
    void record(const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        log += line;
        log += '\n';
    }

    // Records the call, then throws what the script asked for.
    void enter(const std::string& line) {
        // Recording comes first so that a call that throws still shows in the log. A kind not
        // listed below, "foreign" among them, ends in std::runtime_error, which lies outside the
        // QuarvexException family.
        record(line);
        const std::string& kind = s.throw_kind;
        if (kind.empty()) return;
        if (kind == "NotImplemented") throw NotImplementedException("scripted");
        if (kind == "Parsing") throw ParsingException('x');
        if (kind == "ParameterNotFound") throw ParameterNotFoundException("scripted");
        if (kind == "IllegalState") throw IllegalSolverState();
        if (kind == "PythonAPI") throw PythonAPIException("scripted");
        if (kind == "File") throw FileException("/scripted");
        throw std::runtime_error("foreign");
    }

    template <class V>
    void plain(const std::string& key, const std::string& text, V value) {
        // Logs before the key is checked, so a refused key leaves a line too: set("x", 3) records
        // "set x int 3" and then throws.
        enter("set " + key + " " + text);
        if (key.rfind("p.", 0) != 0) throw ParameterNotFoundException(key.c_str());
        // Setting a key again replaces the value and its type.
        s.params[key] = value;
    }

    // Shared by the three solve operations, which differ only in the logged name. An interrupted
    // search still returns the scripted answer.
    E_STATE search(const char* name, const std::vector<int>& assumptions) {
        enter(std::string(name) + " " + text_of(assumptions));
        if (s.block) wait_for_interrupt();
        return static_cast<E_STATE>(s.answer);
    }

    void wait_for_interrupt() {
        // The reader of the descriptor may interrupt as soon as this line arrives. That is not
        // lost, because the loop below tests a flag that stays up.
        if (s.notify_fd >= 0) {
            ssize_t ignored = ::write(s.notify_fd, "blocking\n", 9);
            (void)ignored;
        }
        record("blocking");
        while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        record("unblocked");
    }

    // One value for each C++ type, chosen by the literal's own type. Tags 1 to 3 do not fit the
    // next narrower choice: 4000000000 exceeds int, -(2^40) exceeds 32 bits, and 2^63 + 5 exceeds
    // a signed 64-bit long.
    static void tagged(int tag, Parameter& out) {
        switch (tag) {
            case 0: out.set(-7); break;
            case 1: out.set(4000000000u); break;
            case 2: out.set(-(1L << 40)); break;
            case 3: out.set((1UL << 63) + 5UL); break;
            case 4: out.set(1.5f); break;
            case 5: out.set(2.25); break;
            case 6: out.set("text"); break;
            case 7: out.set(true); break;
            default: break;
        }
    }

    Settings s;
    std::mutex log_mutex;
    std::string log;
    // Atomic because the blocked thread polls it while another thread sets it.
    std::atomic<bool> interrupted{false};
    long clauses_added = 0;
    std::vector<int>* heuristic = nullptr;
};

}  // namespace

QUARVEX_ISAT_EXPORT const char* name_isat_solver() { return "Scripted"; }
QUARVEX_ISAT_EXPORT iSAT* create_isat_solver() { return new Scripted(); }
// Deletes through the concrete type, matching the new in create_isat_solver, so the Scripted
// destructor runs and the counter moves.
QUARVEX_ISAT_EXPORT void destroy_isat_solver(iSAT* solver) { delete static_cast<Scripted*>(solver); }
QUARVEX_ISAT_EXPORT void configurable_isat_solver(std::vector<QuarvexConfigParameter>& out) {
    out.emplace_back("restarts", 1, 1000, 100);
    out.emplace_back("decay", 0.5, 0.99, 0.95);
    out.emplace_back("preprocess", true);
    // The long constants matter: 2^40 and 2^35 do not fit a 32-bit int.
    out.emplace_back("budget", -1L, 1L << 40, 1L << 35);
    // Repeats the name of the first entry with other numbers, so whoever reads the list meets a
    // duplicate.
    out.emplace_back("restarts", 5, 50, 10);
}
