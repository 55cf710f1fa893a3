// The compressor's entry data against Info-ZIP zip's, byte for byte, at every
// level and with one, two and three threads, for inputs whose parse is decided
// by their last bytes: the last match ending at the end of the input or a few
// bytes before it, runs of zeros at the end, three bytes left after a match.
// Near the end the search compares bytes past the input, and an older
// candidate that runs on into them must not win over the nearest one that
// reaches the end. zip is a black box here: its archives are only read.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/deflate/deflate.h"
#include "interop_support.h"

namespace quillo::archive::interop {
namespace {

// From a generated table of 24: the last 7,313 bytes, which end in three
// zeros. Three bytes of zeros lie 812 bytes back, followed by other bytes;
// longer zero runs lie farther back (1,660 bytes, and beyond 4,096). zip ends
// with the match 812 back at every level.
const std::string kFixture = std::string(QUILLO_SOURCE_DIR) +
                             "/tests/archive/interop/fixtures/"
                             "last-three-bytes-match-the-nearest-of-two-zero-runs.bin";

struct EndCase {
  std::string name;
  std::string bytes;
};

// `body` with `part` written over it at `at`.
std::string Planted(std::string body, std::size_t at, const std::string& part) {
  body.replace(at, part.size(), part);
  return body;
}

const std::string kZeros8(8, '\0');
// Bytes the table rows never hold side by side.
const std::string kPhrase = "qz;{|}~wq!z%&xw'yq(z)*x+,-.";
const std::string kTriple = "\xE1\xE2\xE3";
const std::string kFresh = "\xF7\xF8\xF9";

// The cases over one table body of `size` bytes: a body of one window, and
// one whose end comes after a slide of the window and many worker segments.
void AddEndCases(std::vector<EndCase>& cases, std::size_t size) {
  const std::string tag = "_" + std::to_string(size);
  const std::string rows = DatabaseLikeBytes(size, static_cast<std::uint32_t>(size));

  // The phrase twice: the older copy followed by zeros, the newer by other
  // bytes. A match of the phrase that reaches the end can run on into the
  // window past the input only along the older copy.
  std::string phrased = Planted(rows, size / 4, kPhrase + kZeros8);
  phrased = Planted(phrased, size - 700, kPhrase + "\x01");
  for (std::size_t k = 0; k <= 3; ++k) {
    cases.push_back({"last_match_ends_" + std::to_string(k) + "_before_the_end" + tag,
                     phrased + kPhrase + kFresh.substr(0, k)});
  }

  // A long match, then three bytes that occur earlier: nearest 800 back
  // followed by other bytes, and an older copy followed by zeros, within the
  // 4,096 bytes a match of three may reach back at the lazy levels or beyond.
  for (const std::size_t older : {std::size_t{2000}, std::size_t{5000}}) {
    std::string tripled = Planted(phrased, size - older, kTriple + kZeros8);
    tripled = Planted(tripled, size - 800, kTriple + "\x02");
    cases.push_back({"lookahead_3_after_a_match_older_" + std::to_string(older) + "_back" + tag,
                     tripled + kPhrase + kTriple});
  }

  // Zeros at the end, with a longer run of zeros farther back.
  const std::string zeroed = Planted(rows, size / 3, std::string(300, '\0'));
  for (const std::size_t run : {1, 2, 3, 4, 5, 258, 259, 300, 600}) {
    cases.push_back(
        {"ends_in_" + std::to_string(run) + "_zeros" + tag, zeroed + std::string(run, '\0')});
  }
}

const std::vector<EndCase>& EndCases() {
  static const std::vector<EndCase> cases = [] {
    std::vector<EndCase> c = {{"fixture", ReadBytes(kFixture)}};
    AddEndCases(c, 6000);
    AddEndCases(c, 70000);
    return c;
  }();
  return cases;
}

struct RawEntry {
  int method = -1;
  std::string data;  // the entry's compressed data
};

std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// The entries of an archive by name, read along the local headers; zip
// writes the sizes there for a file it can seek back over.
std::map<std::string, RawEntry> RawEntries(const std::string& archive) {
  const std::string bytes = ReadBytes(archive);
  std::map<std::string, RawEntry> entries;
  std::size_t at = 0;
  while (at + 30 <= bytes.size() && Le(bytes, at, 4) == 0x04034b50) {
    EXPECT_EQ(Le(bytes, at + 6, 2) & 8, 0u) << "sizes after the data in " << archive;
    const std::uint32_t packed = Le(bytes, at + 18, 4);
    const std::uint32_t nameLength = Le(bytes, at + 26, 2);
    const std::uint32_t extraLength = Le(bytes, at + 28, 2);
    RawEntry& entry = entries[bytes.substr(at + 30, nameLength)];
    entry.method = static_cast<int>(Le(bytes, at + 8, 2));
    entry.data = bytes.substr(at + 30 + nameLength + extraLength, packed);
    at += 30 + nameLength + extraLength + packed;
  }
  return entries;
}

class deflate_like_info_zip_test : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    std::filesystem::create_directory(Path("in"));
    for (const EndCase& c : EndCases()) WriteBytes(Path("in/" + c.name), c.bytes);
  }

  // zip's entries at `level`, by case name.
  std::map<std::string, RawEntry> InfoZip(int level) {
    std::vector<std::string> argv = {"zip", "-q", "-X", "-" + std::to_string(level),
                                     Path("zip.zip")};
    for (const EndCase& c : EndCases()) argv.push_back(c.name);
    std::filesystem::remove(Path("zip.zip"));
    const CommandResult run = RunCommand(argv, Path("in"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, RawEntry> entries = RawEntries(Path("zip.zip"));
    EXPECT_EQ(entries.size(), EndCases().size());
    return entries;
  }
};

// In-memory input for the compressor, read as a file is: whole counts.
class StringIo : public DeflateIo {
 public:
  explicit StringIo(const std::string& input) : input_(input) {}
  std::uint32_t ReadInput(std::uint8_t* buffer, std::uint32_t count) override {
    const std::size_t n = std::min<std::size_t>(count, input_.size() - position_);
    input_.copy(reinterpret_cast<char*>(buffer), n, position_);
    position_ += n;
    return static_cast<std::uint32_t>(n);
  }
  void WriteOutput(const std::uint8_t* buffer, std::uint32_t count) override {
    output_.append(reinterpret_cast<const char*>(buffer), count);
  }
  const std::string& output() const { return output_; }

 private:
  const std::string& input_;
  std::size_t position_ = 0;
  std::string output_;
};

// The compressor itself, with segments small enough that the workers parse
// most of every input ahead of the calling thread.
TEST_F(deflate_like_info_zip_test,
       compressor_writes_zips_entry_data_at_every_level_and_thread_count) {
  Deflater deflater;
  deflater.SetSegmentSize(4096);
  for (int level = 1; level <= 9; ++level) {
    const std::map<std::string, RawEntry> theirs = InfoZip(level);
    for (const EndCase& c : EndCases()) {
      const RawEntry& zip = theirs.at(c.name);
      for (const unsigned threads : {1u, 2u, 3u}) {
        StringIo io(c.bytes);
        const DeflateResult result = deflater.deflate(level, io, threads);
        EXPECT_EQ(result.CompressionMethod, zip.method)
            << c.name << " level " << level << " threads " << threads;
        EXPECT_TRUE(io.output() == zip.data)
            << c.name << " level " << level << " threads " << threads << ": " << io.output().size()
            << " bytes against zip's " << zip.data.size();
      }
    }
  }
}

// The whole command line, whose zip run reads the files and may compress
// them side by side.
TEST_F(deflate_like_info_zip_test, quillo_zip_writes_zips_entry_data_at_every_level) {
  for (int level = 1; level <= 9; ++level) {
    const std::map<std::string, RawEntry> theirs = InfoZip(level);
    for (const char* threads : {"1", "3"}) {
      std::vector<std::string> argv = {kQuilloZip, "-" + std::to_string(level), "--threads",
                                       threads, Path("ours.zip")};
      for (const EndCase& c : EndCases()) argv.push_back(c.name);
      std::filesystem::remove(Path("ours.zip"));
      const CommandResult run = RunCommand(argv, Path("in"));
      ASSERT_EQ(run.exitCode, 0) << run.output;
      const std::map<std::string, RawEntry> ours = RawEntries(Path("ours.zip"));
      for (const EndCase& c : EndCases()) {
        ASSERT_EQ(ours.count(c.name), 1u) << c.name;
        EXPECT_EQ(ours.at(c.name).method, theirs.at(c.name).method) << c.name;
        EXPECT_TRUE(ours.at(c.name).data == theirs.at(c.name).data)
            << c.name << " level " << level << " threads " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace quillo::archive::interop
