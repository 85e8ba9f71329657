// Peers of the DIMACS reading benchmark (bench/dimacs_read.py).
//
//   bench_dimacs_read cadical <file>   libcadical's own DIMACS reader into a solver
//   bench_dimacs_read engine <file>    our engine's CNF reader, clauses counted only
//   bench_dimacs_read engine-cadical <file>
//                                      our engine's CNF reader into a libcadical solver
//
// Prints the seconds spent reading and the number of variables or clauses.
#include <cadical.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dimacs/buffers.h"
#include "dimacs/errors.h"
#include "dimacs/reader.h"

namespace {

struct CountingSink {
    long long clauses = 0;
    long long literals = 0;
    void addClause(const std::vector<int>& c) {
        ++clauses;
        literals += static_cast<long long>(c.size());
    }
    void addSoftClause(const dimacs::Weight&, const std::vector<int>&) {}
    void addComment(const unsigned char*, std::size_t) {}
};

struct SolverSink {
    CaDiCaL::Solver* solver;
    long long clauses = 0;
    void addClause(const std::vector<int>& c) {
        for (int literal : c) solver->add(literal);
        solver->add(0);
        ++clauses;
    }
    void addSoftClause(const dimacs::Weight&, const std::vector<int>&) {}
    void addComment(const unsigned char*, std::size_t) {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s cadical|engine|engine-cadical <file>\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    const char* path = argv[2];
    const auto start = std::chrono::steady_clock::now();
    long long count = 0;
    if (std::strcmp(mode, "cadical") == 0) {
        CaDiCaL::Solver solver;
        int vars = 0;
        if (const char* error = solver.read_dimacs(path, vars, 1)) {
            std::fprintf(stderr, "cadical: %s\n", error);
            return 1;
        }
        count = vars;
    } else {
        try {
            auto in = dimacs::BufferUtilOpenCompressed(path);
            dimacs::ReadCounts counts;
            std::vector<int> clause;
            clause.reserve(1000);
            if (std::strcmp(mode, "engine") == 0) {
                CountingSink sink;
                dimacs::parseCNFFile(*in, sink, counts, clause);
                count = sink.clauses;
            } else {
                CaDiCaL::Solver solver;
                SolverSink sink{&solver};
                dimacs::parseCNFFile(*in, sink, counts, clause);
                count = sink.clauses;
            }
        } catch (const dimacs::InputError& error) {
            std::fprintf(stderr, "engine: %s\n", error.what());
            return 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %lld\n", seconds, count);
    return 0;
}
