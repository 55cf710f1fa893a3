// Standard output redirected to a file gets UTF-8 with the system's line
// ends, when flushed and at the end; and the buffer never cuts collected
// text inside a character, so a console that is written characters gets
// whole ones. (What a console shows is tested under Wine, in tests/windows.)

#include "platform/console_output.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "tests/platform/platform_fixture.h"

namespace quillo::platform {
namespace {

struct CutCase {
  const char* what;
  std::string text;
  std::size_t complete;
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.what;
}

class complete_utf8_length_test : public ::testing::TestWithParam<CutCase> {};

TEST_P(complete_utf8_length_test, stops_before_an_unfinished_character_only) {
  const CutCase& c = GetParam();
  EXPECT_EQ(CompleteUtf8Length(c.text), c.complete);
}

INSTANTIATE_TEST_SUITE_P(cuts, complete_utf8_length_test,
                         ::testing::Values(CutCase{"nothing", "", 0}, CutCase{"ascii", "nao\n", 4},
                                           CutCase{"two-byte letter whole", "n\xC3\xA3o", 4},
                                           CutCase{"two-byte letter ends the text", "n\xC3\xA3", 3},
                                           CutCase{"two-byte lead alone", "n\xC3", 1},
                                           CutCase{"three bytes, one missing", "x\xE2\x80", 1},
                                           CutCase{"three bytes whole", "x\xE2\x80\xA6", 4},
                                           CutCase{"four bytes, one missing", "x\xF0\x9F\x98", 1},
                                           CutCase{"four bytes whole", "x\xF0\x9F\x98\x80", 5},
                                           CutCase{"only the lead of four", "\xF0", 0},
                                           // Bytes that start nothing count as whole: waiting would
                                           // hold them back for ever.
                                           CutCase{"stray continuation", "a\x80", 2},
                                           CutCase{"invalid lead", "a\xFF", 2},
                                           CutCase{"latin-1 byte", "n\xE3o", 3},
                                           CutCase{"continuations only", "\x80\x80\x80\x80", 4}),
                         [](const ::testing::TestParamInfo<CutCase>& param) {
                           std::string name;
                           for (const char c : std::string(param.param.what))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

class standard_stream_test : public fixture::TempFolderTest {};

#ifdef _WIN32
const std::string kLineEnd = "\r\n";  // as text files are on Windows
#else
const std::string kLineEnd = "\n";
#endif

TEST_F(standard_stream_test, a_file_gets_utf8_with_the_systems_line_ends) {
  const std::string path = Path("saída.txt");
  const std::string flushed = "Não existe" + kLineEnd + "seção 3" + kLineEnd;
  {
    fixture::StandardOutputToFile redirected(path);
    EXPECT_FALSE(IsTerminal(StandardStream::kOutput));
    StandardStreamBuffer buffer(StandardStream::kOutput);
    std::ostream stream(&buffer);
    stream << "Não existe\n"
           << "seção " << 3 << std::endl;
    EXPECT_EQ(fixture::Content(path), flushed) << "written at the flush";
    // Left without a flush, a character cut short at its end included: it
    // is written when the buffer goes, as the program ends.
    stream << "fim \xC3";
    EXPECT_EQ(fixture::Content(path), flushed);
  }
  EXPECT_EQ(fixture::Content(path), flushed + "fim \xC3");
}

}  // namespace
}  // namespace quillo::platform
