/*
 * Checks the input path from the bottom up: the buffers that deliver bytes, the lexer functions
 * that turn them into literals, weights and comments, and the CNF and WCNF readers on top. Buffer
 * tests write real files into a scratch directory, while the other tests parse text in memory. The
 * readers report to a sink that records each clause and comment, so a test can compare whole
 * results. Failures are compared by their message, which ends in the offending byte.
 */
#include <bzlib.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dimacs/buffers.h"
#include "dimacs/errors.h"
#include "dimacs/lexer.h"
#include "dimacs/reader.h"

namespace fs = std::filesystem;
using namespace dimacs;

namespace {

// A scratch directory removed with the fixture.
class DimacsBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/dimacs_engine_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write_plain(const std::string& name, const std::string& data) {
        const std::string path = (dir / name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    std::string write_gzip(const std::string& name, const std::string& data) {
        const std::string path = (dir / name).string();
        gzFile out = gzopen(path.c_str(), "wb");
        gzwrite(out, data.data(), static_cast<unsigned>(data.size()));
        gzclose(out);
        return path;
    }
    // Packs the data into one complete bzip2 stream in memory, so that tests can join several
    // streams or add stray bytes before writing the file.
    static std::string bzip2(const std::string& data) {
        // The output can be larger than the input, since even empty data gets a header and a
        // trailer; for "" this leaves 1000 bytes.
        std::vector<char> out(data.size() + data.size() / 100 + 1000);
        unsigned int out_size = static_cast<unsigned>(out.size());
        int rc = BZ2_bzBuffToBuffCompress(out.data(), &out_size, const_cast<char*>(data.data()),
                                          static_cast<unsigned>(data.size()), 9, 0, 0);
        EXPECT_EQ(rc, BZ_OK);
        return std::string(out.data(), out_size);
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
};

// Reads to the end of input and returns the bytes before it. A read error leaves as an exception,
// so a partial text is not returned.
std::string drain(BufferUtil& in) {
    std::string text;
    while (*in != END_OF_INPUT) {
        text.push_back(static_cast<char>(*in));
        ++in;
    }
    return text;
}

// Runs the action and returns the message of the InputError it throws. Without an error the result
// is a marker text, so a test that expects a message fails; exceptions of other types pass through
// to the test framework.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const InputError& error) {
        return error.message();
    }
    return "<no error>";
}

// Receives what the readers parse and keeps copies in order of arrival. The copies matter because
// the clause vector and the comment bytes belong to the caller, which may reuse them.
struct RecordingSink {
    std::vector<std::vector<int>> hard;
    std::vector<std::pair<Weight, std::vector<int>>> soft;
    std::vector<std::string> comments;

    void addClause(const std::vector<int>& literals) { hard.push_back(literals); }
    void addSoftClause(const Weight& weight, const std::vector<int>& literals) {
        soft.emplace_back(weight, literals);
    }
    void addComment(const unsigned char* bytes, std::size_t length) {
        comments.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
};

// The sink and the counts of one run, returned together so that a test can check both.
struct Read {
    RecordingSink sink;
    ReadCounts counts;
};

// Parses the text as CNF. The length is passed explicitly, so the text may hold zero bytes, and
// the buffer only points into it for the duration of the call.
Read read_cnf_text(const std::string& text) {
    Read result;
    StringBuffer in(text.c_str(), static_cast<int>(text.size()));
    std::vector<int> clause;
    parseCNFFile(in, result.sink, result.counts, clause);
    return result;
}

Read read_wcnf_text(const std::string& text) {
    Read result;
    StringBuffer in(text.c_str(), static_cast<int>(text.size()));
    std::vector<int> clause;
    parseWCNFFile(in, result.sink, result.counts, clause);
    return result;
}

// UnexpectedCharacter appends the offending byte to this text, or nothing at the end of input. An
// expected message equal to this prefix alone therefore means that the input ended too early.
const std::string kUnexpected = "Parsing Error. Unexpected character: ";

}  // namespace

// ---------------------------------------------------------------- buffers

TEST_F(DimacsBuffers, PlainAndGzipReadAlikeWhateverTheName) {
    const std::string text = "p cnf 2 1\n1 -2 0\n";
    // The path string and the buffer are temporaries that live until the end of the full
    // expression, so c_str() and the dereferenced pointer stay valid while drain() runs.
    EXPECT_EQ(drain(*BufferUtilOpenCompressed(write_plain("a.cnf", text).c_str())), text);
    EXPECT_EQ(drain(*BufferUtilOpenCompressed(write_gzip("a.cnf.gz", text).c_str())), text);
    EXPECT_EQ(drain(*BufferUtilOpenCompressed(write_gzip("noext", text).c_str())), text);
}

TEST_F(DimacsBuffers, Bzip2ChosenByCaseSensitiveSuffix) {
    const std::string text = "c x\n1 0\n";
    const std::string packed = bzip2(text);
    EXPECT_EQ(drain(*BufferUtilOpenCompressed(write_plain("f.bz2", packed).c_str())), text);
    // upper case goes through zlib and shows the compressed bytes
    EXPECT_EQ(drain(*BufferUtilOpenCompressed(write_plain("f.BZ2", packed).c_str())), packed);
    // A text equal to the suffix matches; a shorter one is refused by its length before any bytes
    // are compared.
    EXPECT_TRUE(str_ends_with(".bz2", ".bz2"));
    EXPECT_FALSE(str_ends_with("bz2", ".bz2"));
}

TEST_F(DimacsBuffers, ConcatenatedBzip2StreamsAreReadWhole) {
    const std::string first(700000, 'a');  // more than one block
    const std::string second = "tail\n";
    // The empty stream at the end gives no bytes, so next_block() has to go on past it to find the
    // end of the file.
    const std::string path = write_plain("multi.bz2", bzip2(first) + bzip2(second) + bzip2(""));
    EXPECT_EQ(drain(*BufferUtilOpenCompressed(path.c_str())), first + second);
}

TEST_F(DimacsBuffers, ReadFailuresAreNotTheEndOfInput) {
    const std::string text(200000, '1');
    std::string packed = slurp(write_gzip("whole.gz", text));
    const std::string truncated = write_plain("cut.gz", packed.substr(0, packed.size() / 2));
    // The first stream is sound and gives its four bytes; the rest is then opened as another
    // stream and fails there.
    const std::string garbage = write_plain("junk.bz2", bzip2("1 0\n") + "not bzip2");
    const std::string plain_named_bz2 = write_plain("plain.bz2", "1 0\n");
    // An empty file is an error under this name, because the first bzip2 stream is opened without
    // looking for the end of the file.
    const std::string empty_named_bz2 = write_plain("empty.bz2", "");
    // Opening a directory for reading succeeds; it is the first read that fails, hence the read
    // message rather than the open one.
    const std::string directory = (dir / "sub").string();
    fs::create_directory(directory);

    for (const std::string& path : {truncated, garbage, plain_named_bz2, empty_named_bz2, directory}) {
        // The error may come from the constructor, which loads the first block, or from a later
        // block, so both opening and draining belong inside the action.
        EXPECT_EQ(message_of([&] {
                      auto in = BufferUtilOpenCompressed(path.c_str());
                      drain(*in);
                  }),
                  "Could not read file: " + path)
            << path;
    }
    const std::string missing = (dir / "missing.cnf").string();
    EXPECT_EQ(message_of([&] { BufferUtilOpenCompressed(missing.c_str()); }),
              "Could not open file: " + missing);
    const std::string missing_bz2 = (dir / "missing.bz2").string();
    EXPECT_EQ(message_of([&] { BufferUtilOpenCompressed(missing_bz2.c_str()); }),
              "Could not open file: " + missing_bz2);
}

TEST_F(DimacsBuffers, BlockBoundaryAndHighBytes) {
    // The file fills exactly one block, so its end shows only when a second block is asked for.
    // Its first 256 bytes take every byte value once, which needs BUFFER_SIZE to be at least 256.
    std::string text(BUFFER_SIZE, 'x');
    for (int i = 0; i < 256; ++i) text[i] = static_cast<char>(i);
    auto in = BufferUtilOpenCompressed(write_plain("exact", text).c_str());
    for (int i = 0; i < BUFFER_SIZE; ++i) {
        // Bytes are compared as unsigned values: 0xFF has to arrive as 255 and stay distinct from
        // END_OF_INPUT.
        ASSERT_EQ(**in, static_cast<unsigned char>(text[i])) << i;
        ++*in;
    }
    EXPECT_EQ(**in, END_OF_INPUT);
    // Advancing at the end of input is allowed and stays there.
    ++*in;
    EXPECT_EQ(**in, END_OF_INPUT);
    // Through zlib an empty file is valid input that ends at once, unlike an empty file named
    // .bz2.
    auto empty = BufferUtilOpenCompressed(write_plain("empty", "").c_str());
    EXPECT_EQ(**empty, END_OF_INPUT);
}

// ---------------------------------------------------------------- lexer

TEST(DimacsLexer, LiteralsAndTheirRange) {
    auto literals = [](const char* text) {
        StringBuffer in(text);
        return parseIntList(in);
    };
    // The list stops at the 0, which is not part of the result; the 4 after it is not read.
    EXPECT_EQ(literals("1 -2 +3 0 4"), (std::vector<int>{1, -2, 3}));
    EXPECT_EQ(literals("\t1\n\r-2\v\f3 0"), (std::vector<int>{1, -2, 3}));
    EXPECT_EQ(literals("2147483647 -2147483647 0"), (std::vector<int>{2147483647, -2147483647}));
    // The error names the digit that leaves the range: 214748364 is still accepted, and the final
    // 8 would make 2147483648. The range is symmetric, so -2147483648 is refused as well although
    // an int could hold it.
    EXPECT_EQ(message_of([&] { literals("2147483648 0"); }), kUnexpected + "8");
    EXPECT_EQ(message_of([&] { literals("-2147483648 0"); }), kUnexpected + "8");
    EXPECT_EQ(message_of([&] { literals("99999999999 0"); }), kUnexpected + "9");
    // The input ends before the closing 0, so no byte follows the prefix.
    EXPECT_EQ(message_of([&] { literals("1 2"); }), kUnexpected);
    // A sign has to be followed directly by a digit, so the space is the byte reported.
    EXPECT_EQ(message_of([&] { literals("1 - 2 0"); }), kUnexpected + " ");
    EXPECT_EQ(message_of([&] { literals("1 c 0"); }), kUnexpected + "c");
}

TEST(DimacsLexer, Weights) {
    auto weight = [](const char* text) {
        StringBuffer in(text);
        return parseWeight(in).value;
    };
    EXPECT_EQ(weight("3"), 3.0L);
    EXPECT_EQ(weight("+3"), 3.0L);
    EXPECT_EQ(weight("2.5"), 2.5L);
    // Nine digits after the point count and the rest are dropped: .12345678912 is read as
    // 123456789 / 10^9. In the same way 2.0000000001 loses its tenth digit and becomes exactly 2.
    EXPECT_EQ(weight("1.12345678912"), 1.0L + 123456789.0L / 1e9L);
    EXPECT_EQ(weight("2.0000000001"), 2.0L);
    EXPECT_EQ(weight("18446744073709551615"), 18446744073709551615.0L);
    EXPECT_EQ(weight("184467440737095516150"), 18446744073709551615.0L * 10);
    EXPECT_EQ(message_of([&] { weight("-1"); }), kUnexpected + "-");
    // The sign itself is refused, so even a negative zero is an error.
    EXPECT_EQ(message_of([&] { weight("-0"); }), kUnexpected + "-");
    EXPECT_EQ(message_of([&] { weight("1."); }), kUnexpected);
    EXPECT_EQ(message_of([&] { weight("h"); }), kUnexpected + "h");

    EXPECT_TRUE(RoundedValue(2.0L).isInteger());
    EXPECT_FALSE(RoundedValue(2.5L).isInteger());
    // These values lie around 2^63. The truncation stays in extended precision and does not pass
    // through a signed 64-bit integer, so the larger one keeps its integer reading.
    EXPECT_TRUE(RoundedValue(9223372036854775807.0L).isInteger());
    EXPECT_TRUE(RoundedValue(9223372036854775808.0L).isInteger());
    EXPECT_EQ(RoundedValue(9223372036854775808.0L).rounded, 9223372036854775808.0L);
}

TEST(DimacsLexer, IntegralWeightsAreExact) {
    auto weight = [](const char* text) {
        StringBuffer in(text);
        return parseWeight(in);
    };
    // Leading zeros do not count towards the length. The value is above 2^63 - 1, so it needs the
    // unsigned type.
    const Weight small = weight("0009233114895876828182");
    EXPECT_TRUE(small.integral && !small.wide());
    EXPECT_EQ(small.exact, 9233114895876828182u);
    const Weight top = weight("18446744073709551609");
    EXPECT_TRUE(top.integral && !top.wide());
    EXPECT_EQ(top.exact, 18446744073709551609u);
    // Digits take over from 18446744073709551610 on, slightly below UINT64_MAX, which ends in 615.
    // The order between weights still holds, because each value kept in 64 bits is smaller than
    // each one kept as digits.
    for (const char* text : {"18446744073709551610", "18446744073709551616", "123456789012345678901234567890"}) {
        const Weight wide = weight(text);
        EXPECT_TRUE(wide.integral && wide.wide()) << text;
        EXPECT_EQ(wide.digits, text);
    }
    const Weight point = weight("123456789012345678901234567890.5");
    EXPECT_FALSE(point.integral || point.wide());
    // "7.0" is not integral, having a point, but still counts as an integer by its value.
    EXPECT_TRUE(weight("7.0").isInteger() && !weight("7.5").isInteger() && weight("7").isInteger());

    // The neighbours reach the different branches of less(): 2.5 forces the comparison in extended
    // precision, the endings 609 and 610 cross from 64 bits to digits, the next step goes from 20
    // to 21 digits, and the last pair has equal length and differs only in its text.
    const std::vector<std::string> ascending = {"0", "2.5", "3", "18446744073709551609", "18446744073709551610",
                                                "99999999999999999999", "100000000000000000000",
                                                "100000000000000000001"};
    // All ordered pairs are tried, each weight with itself included, where less() has to be false.
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j)
            EXPECT_EQ(less(weight(ascending[i].c_str()), weight(ascending[j].c_str())), i < j)
                << ascending[i] << " < " << ascending[j];
}

TEST(DimacsLexer, ExactSum) {
    ExactSum sum;
    EXPECT_TRUE(sum.fits64());
    EXPECT_EQ(sum.decimal(), "0");
    sum.add(UINT64_MAX);
    EXPECT_TRUE(sum.fits64());
    // The sum becomes 2^64, which the 128-bit part still holds exactly but which no longer fits 64
    // bits.
    sum.add(1);
    EXPECT_FALSE(sum.fits64());
    EXPECT_EQ(sum.decimal(), "18446744073709551616");
    sum.add(std::string("99999999999999999999999999"));
    // The long term is 10^26 - 1 and is kept apart from the 2^64 gathered so far; decimal() adds
    // the two.
    EXPECT_EQ(sum.decimal(), "100000018446744073709551615");
    std::string total = "999";
    add_decimal(total, "1");
    EXPECT_EQ(total, "1000");
    // Here the total is the shorter number and is padded to 001000 before the addition.
    add_decimal(total, "123456");
    EXPECT_EQ(total, "124456");
}

TEST(DimacsLexer, CommentCutKeepsUtf8Whole) {
    // Builds the result from the returned length, since the comment bytes need no terminator.
    auto comment = [](const std::string& text) {
        StringBuffer in(text.c_str(), static_cast<int>(text.size()));
        unsigned char out[MAX_COMMENT];
        const std::size_t length = readComment(in, out);
        return std::string(reinterpret_cast<char*>(out), length);
    };
    // The newline ends the comment and is left out, while the carriage return before it is kept.
    EXPECT_EQ(comment("c hello\r\nnext"), "c hello\r");
    EXPECT_EQ(comment(std::string(300, 'c')), std::string(255, 'c'));
    // 254 ASCII bytes, then a two-byte sequence that the limit would split
    const std::string two = std::string(254, 'c') + "\xC3\xA9" + "tail";
    EXPECT_EQ(comment(two), std::string(254, 'c'));
    // a three-byte sequence split after its second byte
    const std::string three = std::string(253, 'c') + "\xE2\x82\xAC" + "x";
    // The limit of 255 leaves E2 82 at the end with AC to follow. The lead byte E2 announces three
    // bytes and only two are present, so both are dropped and 253 remain.
    EXPECT_EQ(comment(three), std::string(253, 'c'));
    // a sequence that ends exactly at the limit stays
    const std::string exact = std::string(253, 'c') + "\xC3\xA9" + "x";
    EXPECT_EQ(comment(exact), std::string(253, 'c') + "\xC3\xA9");
    // bytes that are no UTF-8 at all are cut where the limit says
    const std::string latin = std::string(254, 'c') + "\xE9\xE9";
    EXPECT_EQ(comment(latin), std::string(254, 'c') + "\xE9");
}

// ---------------------------------------------------------------- readers

TEST(DimacsReaders, CnfTokens) {
    // Clauses end at 0 and not at the line end: the first one closes on the second clause line,
    // where another clause and a comment follow.
    Read r = read_cnf_text("c first\np cnf 3 2\n1 -2\n 0 2 3 0 c trailing\n\n");
    EXPECT_EQ(r.sink.hard, (std::vector<std::vector<int>>{{1, -2}, {2, 3}}));
    EXPECT_EQ(r.sink.comments, (std::vector<std::string>{"c first", "c trailing"}));
    EXPECT_EQ(r.counts.numVars, 3);
    EXPECT_EQ(r.counts.numClauses, 2);
    EXPECT_TRUE(r.counts.loaded);

    Read beyond = read_cnf_text("p cnf 2 1\n1 -7 0\n");
    // The literal -7 goes beyond the two declared variables, and the minimum follows the larger of
    // the two.
    EXPECT_EQ(beyond.counts.minimumVars(), 7);
}

TEST(DimacsReaders, CnfFailures) {
    // Each case pairs a text with the byte expected in the message; an empty one means that the
    // input ended too early.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"% end\n", "%"},
        {"p wcnf 1 1 2\n", "w"},
        {"p  cnf 1 1\n", " "},
        {"p cnf 1\n", ""},
        {"1 2\n", ""},
        {"p cnf 2147483648 1\n", "8"},
        {"p cnf 1 2147483648\n", "8"},
    };
    for (const auto& [text, byte] : cases)
        EXPECT_EQ(message_of([&] { read_cnf_text(text); }), kUnexpected + byte) << text;
}

TEST(DimacsReaders, WcnfTopWeightAndSoftClauses) {
    Read r = read_wcnf_text("p wcnf 3 5 10\n10 1 0\n11 2 0\n3 -1 2 0\n2.5 3 0\n2.0000000001 1 0\n");
    // A weight equal to the top weight 10 is already hard, and so is 11; the three smaller ones
    // stay soft.
    EXPECT_EQ(r.sink.hard, (std::vector<std::vector<int>>{{1}, {2}}));
    ASSERT_EQ(r.sink.soft.size(), 3u);
    EXPECT_TRUE(r.sink.soft[0].first.isInteger());
    EXPECT_EQ(r.sink.soft[0].first.exact, 3u);
    EXPECT_FALSE(r.sink.soft[1].first.isInteger());
    EXPECT_EQ(r.sink.soft[1].first.value, 2.5L);
    EXPECT_TRUE(r.sink.soft[2].first.isInteger());
    // The total is 3 + 2.5 + 2, as the last weight is read as exactly 2. Weights with a point add
    // up separately to 4.5, even where they count as integers.
    EXPECT_EQ(r.counts.sumSoftWeights, 7.5L);
    EXPECT_EQ(r.counts.integralSoftWeights.decimal(), "3");
    EXPECT_EQ(r.counts.pointSoftWeights, 4.5L);
    EXPECT_TRUE(r.counts.anyPointWeight);

    // integers too long for 64 bits, in the weights and in the top weight
    Read wide = read_wcnf_text("p wcnf 2 3 100000000000000000000\n"
                               "99999999999999999999 1 0\n100000000000000000000 2 0\n"
                               "9233114895876828182 2 0\n");
    // Only the weight equal to the top weight of 10^20 is hard; 10^20 - 1 stays soft, a difference
    // that has to survive the comparison.
    EXPECT_EQ(wide.sink.hard, (std::vector<std::vector<int>>{{2}}));
    ASSERT_EQ(wide.sink.soft.size(), 2u);
    EXPECT_EQ(wide.sink.soft[0].first.digits, "99999999999999999999");
    EXPECT_EQ(wide.counts.integralSoftWeights.decimal(), "109233114895876828181");
    EXPECT_FALSE(wide.counts.anyPointWeight);

    // without a top weight, every clause is soft, CR-LF line ends included
    for (const char* text : {"p wcnf 2 2\n5 1 0\n0 2 0\n", "p wcnf 2 2\r\n5 1 0\r\n0 2 0\r\n",
                             "p wcnf 2 2 \t"}) {
        Read none = read_wcnf_text(text);
        EXPECT_TRUE(none.sink.hard.empty()) << text;
        // The header-only text is 12 characters long and has no clauses; the two longer texts hold
        // two each, and the one with weight 0 is kept.
        EXPECT_EQ(none.sink.soft.size(), std::string(text).size() > 12 ? 2u : 0u) << text;
        EXPECT_TRUE(none.counts.allSoft);
    }
    // without any problem line, every clause is hard
    Read headless = read_wcnf_text("5 1 0\n0 2 0\n");
    // Two clauses show that the leading number is still taken as a weight: read as a literal list,
    // the 0 that starts the second line would close an empty clause of its own.
    EXPECT_EQ(headless.sink.hard.size(), 2u);
}

TEST(DimacsReaders, WcnfFailures) {
    // Weights are plain decimal numbers here: a leading h, an exponent and a sign of minus are
    // each refused at that character, and the top weight follows the same rule. The last case
    // lacks its closing 0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"p wcnf 1 1 10\nh 1 0\n", "h"},
        {"p wcnf 1 1 10\n1e5 1 0\n", "e"},
        {"p wcnf 1 1 10\n-1 1 0\n", "-"},
        {"p wcnf 1 1 -10\n", "-"},
        {"p wcnf 1 1 x\n", "x"},
        {"p wcnf 1 1 10\n3 1\n", ""},
    };
    for (const auto& [text, byte] : cases)
        EXPECT_EQ(message_of([&] { read_wcnf_text(text); }), kUnexpected + byte) << text;
}
