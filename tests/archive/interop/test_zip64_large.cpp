// Archives past the classic format's limits: an entry of 4 GiB or more, an
// archive larger than 4 GiB, more than 65535 entries. Each is read by
// Python's zipfile, unzip, 7z and bsdtar, and must show every entry with its
// size and CRC-32. The big files are sparse, so only what the archive holds
// is really written; they take real time all the same, hence their label.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "interop_support.h"

namespace quillo::archive::interop {
namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;

struct Expected {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool operator==(const Expected&) const = default;
};

void PrintTo(const Expected& e, std::ostream* out) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(e.crc));
  *out << e.name << " " << e.size << " " << crc;
}

// `head` at the start and `tail` at the end of `size` bytes; the zeros in
// between are a hole in the file, never written.
void MakeSparseFile(const std::string& path, std::uint64_t size, const std::string& head,
                    const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size - tail.size())), 0);
  ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(size - tail.size()));
  ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// Size and zlib's CRC-32 of what a stream holds.
struct Digest {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

Digest DigestOf(std::FILE* in) {
  Digest digest;
  std::vector<unsigned char> buffer(1 << 20);
  uLong crc = ::crc32(0, Z_NULL, 0);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
    crc = ::crc32(crc, buffer.data(), static_cast<uInt>(n));
    digest.size += n;
  }
  digest.crc = static_cast<std::uint32_t>(crc);
  return digest;
}

Expected ExpectedOf(const std::string& folder, const std::string& name) {
  std::FILE* in = std::fopen((folder + name).c_str(), "rb");
  EXPECT_NE(in, nullptr) << name;
  if (in == nullptr) return {name, 0, 0};
  const Digest digest = DigestOf(in);
  std::fclose(in);
  return {name, digest.size, digest.crc};
}

std::uint32_t ParseHex(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What each program lists. Names hold no spaces in these tests.
std::vector<Expected> ListedByPython(const std::string& folder, const std::string& archive) {
  const std::string script = folder + "list.py";
  WriteBytes(script,
             "import sys, zipfile\n"
             "z = zipfile.ZipFile(sys.argv[1])\n"
             "print('testzip', z.testzip())\n"
             "for i in z.infolist(): print(i.filename, i.file_size, '%08x' % i.CRC)\n");
  const CommandResult run = RunCommand({"python3", script, archive});
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 2000);
  std::vector<Expected> listed;
  for (const std::string& line : Lines(run.output)) {
    const auto w = Words(line);
    if (w.size() == 2 && w[0] == "testzip") {
      EXPECT_EQ(w[1], "None") << "zipfile.testzip()";
    } else if (w.size() == 3) {
      listed.push_back({w[0], std::stoull(w[1]), ParseHex(w[2])});
    }
  }
  return listed;
}

std::vector<Expected> ListedByUnzip(const std::string& archive) {
  const CommandResult run = RunCommand({"unzip", "-v", archive});
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 2000);
  std::vector<Expected> listed;
  int rules = 0;  // the entries lie between the first two rules of dashes
  for (const std::string& line : Lines(run.output)) {
    if (line.starts_with("--------")) {
      ++rules;
    } else if (rules == 1) {
      const auto w = Words(line);
      if (w.size() == 8) listed.push_back({w[7], std::stoull(w[0]), ParseHex(w[6])});
    }
  }
  return listed;
}

std::vector<Expected> ListedBy7z(const std::string& archive) {
  const CommandResult run = RunCommand({"7z", "l", "-slt", archive});
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 2000);
  std::vector<Expected> listed;
  bool inEntries = false;
  for (const std::string& line : Lines(run.output)) {
    if (line.starts_with("----------")) inEntries = true;
    if (!inEntries) continue;
    if (line.starts_with("Path = ")) listed.push_back({line.substr(7), 0, 0});
    if (listed.empty()) continue;
    if (line.starts_with("Size = ")) listed.back().size = std::stoull(line.substr(7));
    if (line.starts_with("CRC = ")) listed.back().crc = ParseHex(line.substr(6));
  }
  return listed;
}

// bsdtar lists sizes only; its CRC-32s are checked as it extracts.
std::vector<Expected> ListedByBsdtar(const std::string& archive) {
  const CommandResult run = RunCommand({"bsdtar", "-tvf", archive});
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 2000);
  std::vector<Expected> listed;
  for (const std::string& line : Lines(run.output)) {
    const auto w = Words(line);
    if (w.size() == 9) listed.push_back({w[8], std::stoull(w[4]), 0});
  }
  return listed;
}

// Every entry's data one after another, as bsdtar extracts it (failing on a
// bad CRC-32), and the size and CRC-32 the expected entries add up to.
Digest ExtractedByBsdtar(const std::string& archive) {
  std::FILE* pipe = ::popen(("bsdtar -xOf '" + archive + "' 2>/dev/null").c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  const Digest digest = DigestOf(pipe);
  EXPECT_EQ(::pclose(pipe), 0) << "bsdtar -xOf failed";
  return digest;
}

Digest Concatenated(const std::vector<Expected>& entries) {
  Digest digest;
  uLong crc = ::crc32(0, Z_NULL, 0);
  for (const Expected& e : entries) {
    crc = ::crc32_combine(crc, e.crc, static_cast<z_off_t>(e.size));
    digest.size += e.size;
  }
  digest.crc = static_cast<std::uint32_t>(crc);
  return digest;
}

void ExpectEveryToolReads(const std::string& folder, const std::string& archive,
                          const std::vector<Expected>& expected) {
  EXPECT_EQ(ListedByPython(folder, archive), expected) << "Python's zipfile";
  EXPECT_EQ(ListedByUnzip(archive), expected) << "unzip -v";
  EXPECT_EQ(ListedBy7z(archive), expected) << "7z l";
  std::vector<Expected> sizesOnly = expected;
  for (Expected& e : sizesOnly) e.crc = 0;
  EXPECT_EQ(ListedByBsdtar(archive), sizesOnly) << "bsdtar -tv";

  const CommandResult unzipTest = RunCommand({"unzip", "-tqq", archive});
  EXPECT_EQ(unzipTest.exitCode, 0) << unzipTest.output.substr(0, 2000);
  const CommandResult sevenTest = RunCommand({"7z", "t", archive});
  EXPECT_EQ(sevenTest.exitCode, 0) << sevenTest.output.substr(0, 2000);
  EXPECT_NE(sevenTest.output.find("Everything is Ok"), std::string::npos);
  const Digest extracted = ExtractedByBsdtar(archive);
  const Digest wanted = Concatenated(expected);
  EXPECT_EQ(extracted.size, wanted.size) << "bsdtar -xO";
  EXPECT_EQ(extracted.crc, wanted.crc) << "bsdtar -xO";
}

std::string Sha256Of(const std::string& path) {
  const CommandResult run = RunCommand({"sha256sum", path});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  return run.output.substr(0, 64);
}

std::int32_t ZipInto(const std::string& archive, const std::vector<std::string>& files, int level,
                     const std::string& tempPath) {
  TZipWriter writer;
  writer.PackLevel = level;
  writer.TempPath = tempPath;
  writer.SetZipName(archive);
  writer.FilesList = files;
  return writer.Zip();
}

// One file of a given size, alone in an archive.
struct LargeEntryCase {
  const char* name;
  std::uint64_t size;
  int level;
  bool centralZip64;  // its sizes pass the classic fields
  bool localZip64;    // its local header gets the Zip64 field
};

void PrintTo(const LargeEntryCase& c, std::ostream* out) {
  *out << c.name;
}

class large_entry_test : public ScratchFolderTest,
                         public ::testing::WithParamInterface<LargeEntryCase> {};

// Files once refused at 2 GiB; one just below 4 GiB, whose local header gets
// the Zip64 field in case deflate makes it grow past the limit; one of
// 5 GiB. Each is read back by every tool, then carried over by an update.
TEST_P(large_entry_test, file_is_archived_read_by_every_tool_and_carried_over) {
  const LargeEntryCase& c = GetParam();
  const std::string name = std::string(c.name) + ".ADT";
  MakeSparseFile(Path(name), c.size, "start of " + name, "end of the table\n");
  const Expected big = ExpectedOf(Folder(), name);
  ASSERT_EQ(big.size, c.size);
  const std::string archive = Path("big.zip");
  ASSERT_EQ(ZipInto(archive, {Path(name)}, c.level, Folder()), 1);
  ExpectEveryToolReads(Folder(), archive, {big});

  TZipReader reader;
  reader.SetZipName(archive);
  reader.OpenArchive();
  reader.CloseArchive();
  ASSERT_EQ(reader.EntryCount(), 1);
  EXPECT_EQ(reader.Entry(0).UncompressedSize, c.size);
  EXPECT_EQ(reader.Entry(0).VersionNeeded, c.centralZip64 || c.localZip64 ? 45 : 20);
  const std::string bytes = ReadBytes(archive);
  const auto localExtra = static_cast<unsigned char>(bytes[28]);
  EXPECT_EQ(localExtra, c.localZip64 ? 20 : 0);
  EXPECT_EQ(reader.EndRecord().Zip64EndRecordPos, -1) << "one entry needs no Zip64 end record";

  // An update with nothing newer writes the same bytes; one that adds a
  // file carries the big entry over.
  const std::string before = Sha256Of(archive);
  ASSERT_EQ(ZipInto(archive, {Path(name)}, c.level, Folder()), 0);
  EXPECT_EQ(Sha256Of(archive), before);
  WriteBytes(Path("small.txt"), "a small file\n");
  ASSERT_EQ(ZipInto(archive, {Path(name), Path("small.txt")}, c.level, Folder()), 1);
  std::filesystem::remove(Path(name));
  ExpectEveryToolReads(Folder(), archive, {big, ExpectedOf(Folder(), "small.txt")});
}

INSTANTIATE_TEST_SUITE_P(
    sizes, large_entry_test,
    ::testing::Values(LargeEntryCase{"two_gib", 2 * kGiB + 1, 1, false, false},
                      LargeEntryCase{"just_under_4_gib", 0xFFFFFFFEULL, 1, false, true},
                      LargeEntryCase{"five_gib", 5 * kGiB + 17, 1, true, true}),
    [](const ::testing::TestParamInfo<LargeEntryCase>& param) { return param.param.name; });

class large_archive_test : public ScratchFolderTest {};

// Stored, three files of 1.5 GiB put the fourth entry and the directory past
// 4 GiB: offsets go to the Zip64 fields, the directory's place to the Zip64
// end record. An update then copies every entry to its new place.
TEST_F(large_archive_test, archive_past_4_gib_is_read_by_every_tool_and_updated) {
  std::vector<std::string> files;
  std::vector<Expected> expected;
  for (const char* name : {"Clientes.ADT", "Produtos.ADT", "Vendas.ADT"}) {
    MakeSparseFile(Path(name), 3 * kGiB / 2, std::string("table ") + name, "last record\n");
    files.push_back(Path(name));
    expected.push_back(ExpectedOf(Folder(), name));
  }
  WriteBytes(Path("Indice.ADI"), "index after 4 GiB\n");
  files.push_back(Path("Indice.ADI"));
  expected.push_back(ExpectedOf(Folder(), "Indice.ADI"));
  const std::string archive = Path("big.zip");
  ASSERT_EQ(ZipInto(archive, files, 0, Folder()), 4);
  ExpectEveryToolReads(Folder(), archive, expected);

  TZipReader reader;
  reader.SetZipName(archive);
  reader.OpenArchive();
  reader.CloseArchive();
  ASSERT_EQ(reader.EntryCount(), 4);
  EXPECT_GT(reader.Entry(3).LocalHeaderOffset, 4 * kGiB);
  EXPECT_EQ(reader.Entry(3).VersionNeeded, 45);
  EXPECT_EQ(reader.Entry(0).VersionNeeded, 20);
  EXPECT_GT(reader.EndRecord().CentralDirOffset, 4 * kGiB);
  EXPECT_GT(reader.EndRecord().Zip64EndRecordPos, 0);

  // Replace the first table: every later entry moves.
  WriteBytes(Path("Clientes.ADT"), "now a small table\n");
  expected[0] = ExpectedOf(Folder(), "Clientes.ADT");
  ASSERT_EQ(ZipInto(archive, {Path("Clientes.ADT")}, 0, Folder()), 1);
  for (const std::string& file : files) std::filesystem::remove(file);
  EXPECT_EQ(ListedByPython(Folder(), archive), expected);
  const CommandResult unzipTest = RunCommand({"unzip", "-tqq", archive});
  EXPECT_EQ(unzipTest.exitCode, 0) << unzipTest.output.substr(0, 2000);
}

// 70,000 entries pass the end record's 16-bit count.
TEST_F(large_archive_test, seventy_thousand_files_are_read_by_every_tool_and_updated) {
  constexpr int kFiles = 70000;
  const std::string tables = Path("tables/");
  std::filesystem::create_directory(tables);
  std::vector<std::string> files;
  std::vector<Expected> expected;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "T%05d.ADT", i);
    const std::string content = "record of table " + std::to_string(i) + "\n";
    WriteBytes(tables + name, content);
    files.push_back(tables + name);
    expected.push_back({name, content.size(), ZlibCrc(content)});
  }
  const std::string archive = Path("many.zip");
  ASSERT_EQ(ZipInto(archive, files, 6, Folder()), kFiles);
  ExpectEveryToolReads(Folder(), archive, expected);

  TZipReader reader;
  reader.SetZipName(archive);
  reader.OpenArchive();
  reader.CloseArchive();
  EXPECT_EQ(reader.EntryCount(), kFiles);
  EXPECT_EQ(reader.EndRecord().TotalEntries, static_cast<std::uint64_t>(kFiles));
  EXPECT_GT(reader.EndRecord().Zip64EndRecordPos, 0);

  const std::string before = Sha256Of(archive);
  ASSERT_EQ(ZipInto(archive, files, 6, Folder()), 0);
  EXPECT_EQ(Sha256Of(archive), before) << "an update with nothing newer changed the archive";
}

}  // namespace
}  // namespace quillo::archive::interop
