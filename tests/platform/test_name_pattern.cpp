// The listing pattern rule every backend filters with.

#include "platform/name_pattern.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillo::platform {
namespace {

// ---------------------------------------------------------------------------
// Pattern matching

struct PatternCase {
  const char* name;
  const char* pattern;
  bool matches;
};

void PrintTo(const PatternCase& c, std::ostream* out) {
  *out << '"' << c.name << "\" against \"" << c.pattern << '"';
}

class pattern_match_test : public ::testing::TestWithParam<PatternCase> {};

TEST_P(pattern_match_test, matches_as_windows_listing_does) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(detail::MatchesPattern(c.name, c.pattern), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    table, pattern_match_test,
    ::testing::Values(
        // "*" and "*.*" take every name, dots and names without a dot included.
        PatternCase{"Clientes.ADT", "*", true}, PatternCase{"README", "*.*", true},
        PatternCase{".", "*.*", true}, PatternCase{"..", "*", true}, PatternCase{"", "*", true},
        // Letter case is ignored both ways, for ASCII letters.
        PatternCase{"Clientes.ADT", "*.adt", true}, PatternCase{"clientes.adt", "*.ADT", true},
        PatternCase{"CLIENTES.ADT", "clientes.adt", true},
        PatternCase{"Clientes.ADTX", "*.ADT", false}, PatternCase{"Clientes.AD", "*.ADT", false},
        PatternCase{"ClientesADT", "*.ADT", false},
        // Non-ASCII letters are compared as they are.
        PatternCase{"Ação.ADT", "AÇÃO.ADT", false}, PatternCase{"Ação.ADT", "Ação.adt", true},
        // "?" is exactly one character, a multi-byte one too.
        PatternCase{"a.txt", "?.txt", true}, PatternCase{"ab.txt", "?.txt", false},
        PatternCase{".txt", "?.txt", false}, PatternCase{"ç.txt", "?.txt", true},
        PatternCase{"çç.txt", "??.txt", true}, PatternCase{"çç.txt", "???.txt", false},
        // Stars need backtracking to find the right split.
        PatternCase{"a.b.c.ADT", "*.ADT", true}, PatternCase{"abcabd", "*abd", true},
        PatternCase{"abcab", "*ab*ab", true}, PatternCase{"abcab", "*ab*abd", false},
        PatternCase{"x", "**x**", true}, PatternCase{"CEP_SP.ADT", "CEP_??.ADT", true},
        // A final ".*" also takes a name without that extension.
        PatternCase{"README", "readme.*", true}, PatternCase{"README.txt", "readme.*", true},
        PatternCase{"READMEtxt", "readme.*", false},
        // Without wildcards only the name itself matches; an empty pattern none.
        PatternCase{"Clientes.ADT", "Clientes.ADI", false}, PatternCase{"a", "", false}));

}  // namespace
}  // namespace quillo::platform
