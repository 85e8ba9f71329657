// The CNF and WCNF readers, independent of where the clauses go.
//
// A reader walks the input once, token by token, and hands every clause and
// comment to a sink:
//
//   struct Sink {
//     void addClause(const std::vector<int>& literals);         // hard clause
//     void addSoftClause(const Weight& weight,
//                        const std::vector<int>& literals);     // WCNF only
//     void addComment(const unsigned char* bytes, std::size_t length);
//   };
//
// The clause vector is the caller's: it is cleared, never shrunk, between
// clauses, so its reserved room is reused for the whole file.
#pragma once

#include <cstddef>
#include <vector>

#include "dimacs/buffers.h"
#include "dimacs/errors.h"
#include "dimacs/lexer.h"
#include "dimacs/weights.h"

namespace dimacs {

// What one read learns besides the clauses.
struct ReadCounts {
    int numVars = 0;       // of the last problem line, 0 without one
    int numClauses = 0;    // likewise; not used by the readers themselves
    int maxVariable = 0;   // greatest variable found in any clause
    long double sumSoftWeights = 0;  // every soft weight, in extended precision
    ExactSum integralSoftWeights;    // the soft weights written without a '.'
    long double pointSoftWeights = 0;  // the soft weights written with a '.'
    bool anyPointWeight = false;       // some soft weight was written with a '.'
    Weight topWeight;           // 0 without a problem line: every clause hard
    bool allSoft = false;       // a "p wcnf" line without a top weight
    bool loaded = false;        // the input was read to its end

    // The greatest variable the formula must admit.
    int minimumVars() const noexcept { return numVars > maxVariable ? numVars : maxVariable; }
};

template <class Sink>
void parseCNFFile(BufferUtil& in, Sink& sink, ReadCounts& counts, std::vector<int>& clause) {
    unsigned char comment[MAX_COMMENT];
    for (;;) {
        skipWhitespace(in);
        const int byte = *in;
        if (byte == END_OF_INPUT) break;
        if (byte == 'p') {
            eagerMatch(in, "p cnf");
            counts.numVars = parseNatural(in);
            counts.numClauses = parseNatural(in);
        } else if (byte == 'c') {
            const std::size_t length = readComment(in, comment);
            sink.addComment(comment, length);
            skipLine(in);
        } else {
            clause.clear();
            readVector(in, clause, counts.maxVariable);
            sink.addClause(clause);
        }
    }
    counts.loaded = true;
}

// The top weight of a "p wcnf" line, after its clause count. Blanks and
// other whitespace up to the end of the line are skipped; a number there is
// the top weight, the end of the line (or of the input) means there is none.
inline void readTopWeight(BufferUtil& in, ReadCounts& counts) {
    while (is_whitespace(*in) && *in != '\n') ++in;
    const int byte = *in;
    if (byte == '\n' || byte == END_OF_INPUT) {
        counts.allSoft = true;
        counts.topWeight = Weight();
        return;
    }
    counts.allSoft = false;
    counts.topWeight = parseWeight(in);
}

template <class Sink>
void readWCNFVector(BufferUtil& in, Sink& sink, ReadCounts& counts, std::vector<int>& clause) {
    const Weight weight = parseWeight(in);
    clause.clear();
    readVector(in, clause, counts.maxVariable);
    if (counts.allSoft || less(weight, counts.topWeight)) {
        counts.sumSoftWeights += weight.value;
        if (!weight.integral) {
            counts.pointSoftWeights += weight.value;
            counts.anyPointWeight = true;
        } else if (weight.wide()) {
            counts.integralSoftWeights.add(weight.digits);
        } else {
            counts.integralSoftWeights.add(weight.exact);
        }
        sink.addSoftClause(weight, clause);
    } else {
        sink.addClause(clause);
    }
}

template <class Sink>
void parseWCNFFile(BufferUtil& in, Sink& sink, ReadCounts& counts, std::vector<int>& clause) {
    unsigned char comment[MAX_COMMENT];
    for (;;) {
        skipWhitespace(in);
        const int byte = *in;
        if (byte == END_OF_INPUT) break;
        if (byte == 'p') {
            eagerMatch(in, "p wcnf");
            counts.numVars = parseNatural(in);
            counts.numClauses = parseNatural(in);
            readTopWeight(in, counts);
        } else if (byte == 'c') {
            const std::size_t length = readComment(in, comment);
            sink.addComment(comment, length);
            skipLine(in);
        } else {
            readWCNFVector(in, sink, counts, clause);
        }
    }
    counts.loaded = true;
}

// The list of literals of a text, up to the literal 0 (not included); the
// rest of the text is ignored. Throws UnexpectedCharacter.
inline std::vector<int> parseIntList(BufferUtil& in) {
    std::vector<int> literals;
    int max_variable = 0;
    readVector(in, literals, max_variable);
    return literals;
}

}  // namespace dimacs
