// Command-line driver: solves a DIMACS CNF file and prints the answer in the
// usual competition format (used by the benchmark and for manual checks).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdcl/solver.h"

// Feeds the clauses to the solver as they are read, solves once without assumptions, then reports
// on stdout and through the exit code: 10 satisfiable, 20 unsatisfiable, 0 undecided, 1 for a
// usage or file error. Statistics go to stderr, apart from the answer.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s file.cnf [proof.drat]\n", argv[0]);
    return 1;
  }
  std::FILE* in = std::fopen(argv[1], "r");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  cdcl::Solver solver;
  if (argc > 2 && !solver.trace_proof(argv[2])) {
    std::perror(argv[2]);
    return 1;
  }
  std::vector<int> clause;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    // The counts on a 'p' line are skipped with it; only a 0 ends a clause, so a clause may span
    // lines.
    if (c == 'c' || c == 'p') {
      while (c != '\n' && c != EOF) c = std::fgetc(in);
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // Put back so fscanf sees the whole number: "-12 0" gives -12, then the 0 that submits the
      // clause.
      std::ungetc(c, in);
      int lit;
      if (std::fscanf(in, "%d", &lit) != 1) break;
      if (lit == 0) {
        solver.add_clause(clause);
        clause.clear();
      } else {
        clause.push_back(lit);
      }
    }
  }
  std::fclose(in);
  const cdcl::Answer answer = solver.solve({});
  std::fprintf(stderr, "c conflicts %lld propagations %llu restarts %llu learnts %zu\n", solver.num_conflicts(),
               static_cast<unsigned long long>(solver.num_propagations()),
               static_cast<unsigned long long>(solver.num_restarts()), solver.num_learnts());
  if (answer == cdcl::Answer::Sat) {
    std::printf("s SATISFIABLE\nv");
    // Any value other than Unsat prints as the positive literal.
    for (int v = 1; v <= solver.num_vars(); ++v)
      std::printf(" %d", solver.model_value(v) == cdcl::Answer::Unsat ? -v : v);
    std::printf(" 0\n");
    return 10;
  }
  if (answer == cdcl::Answer::Unsat) {
    std::printf("s UNSATISFIABLE\n");
    return 20;
  }
  std::printf("s UNKNOWN\n");
  return 0;
}
