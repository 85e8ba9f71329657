// Direct-call peer of bench/pseudo_boolean.py: encodes the constraints of a
// file (one per line: "bound count w1 l1 w2 l2 ...", all at most the bound)
// with the default configuration, fresh variables from `first free`, and
// prints the time per call in microseconds and the number of clauses.
// Each call's clauses are kept until the repetition ends, as the module's
// clause database keeps them; with "drop" they are discarded at once.
#include "quarvex_pb/pb.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace pb = quarvex::pb;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: pb_direct <constraints file> <repetitions> <first free> [drop]\n";
        return 2;
    }
    const pb::Lit first_free = std::stoll(argv[3]);
    const bool drop = argc == 5 && std::string(argv[4]) == "drop";
    struct Case {
        std::vector<pb::Term> terms;
        long long bound;
    };
    std::vector<Case> cases;
    std::ifstream in(argv[1]);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Case c{{}, 0};
        std::size_t count = 0;
        fields >> c.bound >> count;
        for (std::size_t i = 0; i < count; ++i) {
            long long w = 0, l = 0;
            fields >> w >> l;
            c.terms.push_back({l, w});
        }
        cases.push_back(std::move(c));
    }
    const int repetitions = std::stoi(argv[2]);
    pb::Config config;
    std::size_t clauses = 0;
    double best = 1e300;
    for (int r = 0; r < repetitions; ++r) {
        clauses = 0;
        std::vector<pb::Clauses> kept(drop ? 0 : cases.size());
        auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            pb::Clauses out;
            pb::AuxVars aux(first_free);
            pb::encode(cases[i].terms, pb::Comparator::leq, cases[i].bound, config, out, aux);
            clauses += out.size();
            if (!drop) kept[i] = std::move(out);
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, elapsed);
    }
    std::printf("%.3f %zu\n", best * 1e6 / static_cast<double>(cases.size()), clauses);
    return 0;
}
