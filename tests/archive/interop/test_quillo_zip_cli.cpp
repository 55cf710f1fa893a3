// Archives written by quillo-zip, read back by programs nobody here wrote:
// Python's zipfile, Info-ZIP unzip, 7-Zip and libarchive's bsdtar. And the
// command line's answers to bad usage and to files that are no archives.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interop_support.h"
#include "platform/platform.h"

namespace quillo::archive::interop {
namespace {

// One file of the sample folder, with its name in the three forms the tools
// show: as on disk (UTF-8), as an MS-DOS archive stores it (code page 850),
// and as unzip prints it here (it turns code page 850 into ISO 8859-1).
struct SampleFile {
  std::string name;
  std::string storedName;
  std::string latin1Name;
  std::string content;
  std::time_t moment;
  bool compressible;  // a deflating level must make it smaller
};

std::vector<SampleFile> SampleFolder() {
  return {
      {"Leia-me.txt", "Leia-me.txt", "Leia-me.txt",
       "Backup dos arquivos do sistema.\nCada linha repete um pouco.\n"
       "Cada linha repete um pouco.\nCada linha repete um pouco.\n",
       LocalMoment(2021, 3, 14, 15, 9, 27), true},
      {"random.bin", "random.bin", "random.bin", RandomBytes(70000, 7),
       LocalMoment(2019, 12, 31, 23, 59, 59), false},
      {"vazio.dat", "vazio.dat", "vazio.dat", "", LocalMoment(2020, 2, 29, 0, 0, 0), false},
      {"CLIENTES.ADT", "CLIENTES.ADT", "CLIENTES.ADT", DatabaseLikeBytes(300 * 1024, 11),
       LocalMoment(2022, 7, 1, 12, 34, 56), true},
      {"Relatório_Conceição.ADT", "Relat\xA2rio_Concei\x87\xC6o.ADT",
       "Relat\xF3rio_Concei\xE7\xE3o.ADT", DatabaseLikeBytes(5000, 3),
       LocalMoment(2023, 10, 5, 8, 7, 9), true},
  };
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string RightAligned(std::size_t value, int width) {
  std::ostringstream text;
  text << std::setw(width) << value;
  return text.str();
}

std::string LowerText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// bsdtar prints bytes it cannot show as a backslash and three octal digits.
std::string OctalEscaped(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      text += escaped;
    }
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t CountOf(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The entries of `7z l -slt`, each as its "Key = Value" lines.
std::vector<std::map<std::string, std::string>> SevenZipEntries(const std::string& listing) {
  std::vector<std::map<std::string, std::string>> entries;
  bool inEntries = false;
  for (const std::string& line : Lines(listing)) {
    if (line == "----------") {
      inEntries = true;
      continue;
    }
    const std::size_t split = line.find(" = ");
    if (!inEntries || split == std::string::npos) continue;
    const std::string key = line.substr(0, split);
    if (key == "Path") entries.emplace_back();
    if (!entries.empty()) entries.back()[key] = line.substr(split + 3);
  }
  return entries;
}

class quillo_zip_level_test : public ScratchFolderTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    files_ = SampleFolder();
    std::vector<std::string> argv = {kQuilloZip, "-" + std::to_string(GetParam()), Archive()};
    for (const SampleFile& file : files_) {
      WriteFileWithTime(Path(file.name), file.content, file.moment);
      argv.push_back(Path(file.name));
    }
    const CommandResult run = RunCommand(argv);
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }

  std::string Archive() const { return Path("sample.zip"); }

  std::vector<SampleFile> files_;
};

TEST_P(quillo_zip_level_test, zipfile_reads_every_entry_with_its_name_size_date_and_crc) {
  const ExternalView view = InspectWithPython(Archive());
  ASSERT_TRUE(view.readable) << view.report;
  EXPECT_EQ(view.testzip, "None");
  ASSERT_EQ(view.entries.size(), files_.size()) << view.report;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const SampleFile& file = files_[i];
    const ExternalEntry& entry = view.entries[i];
    SCOPED_TRACE(file.name);
    EXPECT_EQ(entry.rawName, file.storedName);
    EXPECT_EQ(entry.size, file.content.size());
    EXPECT_EQ(entry.crc, ZlibCrc(file.content));
    EXPECT_EQ(entry.dataCrc, ZlibCrc(file.content));
    EXPECT_EQ(entry.stamp, ExpectedStamp(file.moment));
  }
}

TEST_P(quillo_zip_level_test, unzip_7z_and_bsdtar_find_no_error) {
  for (const ToolVerdict& verdict : TestWithExternalTools(Archive())) {
    EXPECT_EQ(verdict.failure, "") << verdict.tool;
  }
}

TEST_P(quillo_zip_level_test, methods_and_flags_follow_the_level) {
  const int level = GetParam();
  // The deflate option bits 1 and 2: 4 for the fastest levels, 2 for the
  // strongest, as unzip -v reports them.
  const int optionBits = level == 1 || level == 2 ? 4 : level >= 8 ? 2 : 0;
  const ExternalView view = InspectWithPython(Archive());
  ASSERT_EQ(view.entries.size(), files_.size()) << view.report;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const ExternalEntry& entry = view.entries[i];
    SCOPED_TRACE(files_[i].name);
    EXPECT_EQ(entry.flags & ~0x6, 0) << "no data descriptor, UTF-8 or encryption flag";
    if (level == 0 || entry.size == 0) {
      EXPECT_EQ(entry.method, 0);
      EXPECT_EQ(entry.packedSize, entry.size);
      continue;
    }
    if (files_[i].compressible) {
      EXPECT_EQ(entry.method, 8);
      EXPECT_LT(entry.packedSize, entry.size);
    }
    if (entry.method == 8) {
      EXPECT_EQ(entry.flags & 0x6, optionBits);
    }
  }
}

TEST_P(quillo_zip_level_test, accented_name_is_stored_in_code_page_850) {
  const SampleFile& accented = files_.back();
  const std::string archive = ReadBytes(Archive());
  // Once in the local header, once in the central directory, never as UTF-8.
  EXPECT_EQ(CountOf(archive, accented.storedName), 2u);
  EXPECT_EQ(CountOf(archive, accented.name), 0u);

  const CommandResult unzip = RunCommand({"unzip", "-Z1", Archive()});
  ASSERT_EQ(unzip.exitCode, 0) << unzip.output;
  EXPECT_EQ(Lines(unzip.output).back(), accented.latin1Name);

  const CommandResult bsdtar = RunCommand({"bsdtar", "-tf", Archive()});
  ASSERT_EQ(bsdtar.exitCode, 0) << bsdtar.output;
  std::vector<std::string> expected;
  for (const SampleFile& file : files_) expected.push_back(OctalEscaped(file.storedName));
  EXPECT_EQ(Lines(bsdtar.output), expected);
}

TEST_P(quillo_zip_level_test, seven_zip_listing_agrees_on_sizes_dates_and_crcs) {
  const CommandResult run = RunCommand({"7z", "l", "-slt", Archive()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto entries = SevenZipEntries(run.output);
  ASSERT_EQ(entries.size(), files_.size()) << run.output;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const SampleFile& file = files_[i];
    auto entry = entries[i];
    SCOPED_TRACE(file.name);
    if (file.name == file.storedName) {
      EXPECT_EQ(entry["Path"], file.name);
    }
    EXPECT_EQ(entry["Size"], std::to_string(file.content.size()));
    EXPECT_EQ(entry["CRC"], Hex8(ZlibCrc(file.content)));
    std::ostringstream stamp;
    stamp << ExpectedStamp(file.moment);
    EXPECT_EQ(entry["Modified"], stamp.str());
  }
}

TEST_P(quillo_zip_level_test, info_zip_can_add_to_it) {
  // Another writer takes the directory and every entry over as they are.
  WriteBytes(Path("extra.txt"), "added by Info-ZIP zip\n");
  const CommandResult run = RunCommand({"zip", "-q", Archive(), "extra.txt"}, Folder());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ExternalView view = InspectWithPython(Archive());
  EXPECT_EQ(view.testzip, "None") << view.report;
  ASSERT_EQ(view.entries.size(), files_.size() + 1) << view.report;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    EXPECT_EQ(view.entries[i].rawName, files_[i].storedName);
    EXPECT_EQ(view.entries[i].dataCrc, ZlibCrc(files_[i].content));
  }
  EXPECT_EQ(view.entries.back().rawName, "extra.txt");
}

TEST_P(quillo_zip_level_test, listing_shows_every_entry) {
  const CommandResult run = RunCommand({kQuilloZip, "-l", Archive()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  // A heading, one line per entry in archive order, and a total.
  ASSERT_EQ(lines.size(), files_.size() + 2) << run.output;
  std::size_t total = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const SampleFile& file = files_[i];
    const std::string& line = lines[i + 1];
    std::ostringstream stamp;
    stamp << ExpectedStamp(file.moment);
    EXPECT_EQ(line.substr(0, 10), RightAligned(file.content.size(), 10)) << line;
    EXPECT_NE(line.find(stamp.str()), std::string::npos) << line;
    EXPECT_NE(line.find(LowerText(Hex8(ZlibCrc(file.content)))), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - file.name.size()), file.name) << line;
    total += file.content.size();
  }
  EXPECT_NE(lines.back().find(std::to_string(total)), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(std::to_string(files_.size()) + " entries"), std::string::npos)
      << lines.back();
}

INSTANTIATE_TEST_SUITE_P(levels, quillo_zip_level_test, ::testing::Values(0, 1, 6, 9),
                         [](const auto& param) { return "level_" + std::to_string(param.param); });

class quillo_zip_usage_test : public ScratchFolderTest {};

TEST_F(quillo_zip_usage_test, recursion_adds_subfolders_and_exclusions_leave_files_out) {
  std::filesystem::create_directories(Path("base/sub/deeper"));
  WriteBytes(Path("base/one.ADT"), "one");
  WriteBytes(Path("base/sub/two.ADI"), "two");
  WriteBytes(Path("base/sub/deeper/three.ADM"), "three");
  WriteBytes(Path("base/sub/work.tmp"), "scratch");
  const CommandResult run =
      RunCommand({kQuilloZip, "-r", "-x", "*.TMP", "tree.zip", "base"}, Folder());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ExternalView view = InspectWithPython(Path("tree.zip"));
  EXPECT_EQ(view.testzip, "None") << view.report;
  std::set<std::string> names;
  for (const ExternalEntry& entry : view.entries) names.insert(entry.rawName);
  // Paths are stored as typed, and each folder has its entry.
  EXPECT_EQ(names, (std::set<std::string>{"base/", "base/one.ADT", "base/sub/", "base/sub/two.ADI",
                                          "base/sub/deeper/", "base/sub/deeper/three.ADM"}));
}

TEST_F(quillo_zip_usage_test, second_file_of_the_same_bare_name_is_reported_and_left_out) {
  std::filesystem::create_directories(Path("base/sub"));
  WriteBytes(Path("base/one.ADT"), "first");
  WriteBytes(Path("base/sub/one.ADT"), "second");
  const CommandResult run =
      RunCommand({kQuilloZip, Path("tree.zip"), Path("base/one.ADT"), Path("base/sub/one.ADT")});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("already in the archive"), std::string::npos) << run.output;
  const ExternalView view = InspectWithPython(Path("tree.zip"));
  EXPECT_EQ(view.testzip, "None") << view.report;
  ASSERT_EQ(view.entries.size(), 1u) << view.report;
  EXPECT_EQ(view.entries[0].dataCrc, ZlibCrc("first"));
}

TEST_F(quillo_zip_usage_test, bad_usage_exits_2_with_the_usage_text) {
  WriteBytes(Path("a.txt"), "a");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-l"},
      {"-5"},
      {Path("out.zip")},
      {"-x"},
      {"-q", Path("out.zip"), Path("a.txt")},
      {"-l", Path("out.zip"), Path("a.txt")},
      {"-10", Path("out.zip"), Path("a.txt")},
      {Path("out.zip"), Path("a.txt"), "--threads"},
      {"--threads", "-1", Path("out.zip"), Path("a.txt")},
      {"--threads", "two", Path("out.zip"), Path("a.txt")},
      {"--threads", "1000", Path("out.zip"), Path("a.txt")},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> argv = {kQuilloZip};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult run = RunCommand(argv);
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("usage: quillo-zip"), std::string::npos) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out.zip")));
}

TEST_F(quillo_zip_usage_test, thread_count_changes_nothing_in_the_archive) {
  std::filesystem::create_directories(Path("base"));
  std::string table;
  for (int row = 0; row < 20000; ++row) table += "row " + std::to_string(row * 7919 % 10007) + ";";
  for (const char* name : {"one.ADT", "two.ADI", "three.ADM", "four.DAT"}) {
    WriteBytes(Path(std::string("base/") + name), table + name);
  }
  std::vector<std::string> archives;
  for (const char* threads : {"1", "2", "0"}) {
    const std::string archive = Path(std::string("threads") + threads + ".zip");
    const CommandResult run =
        RunCommand({kQuilloZip, "-9", "--threads", threads, archive, Path("base/one.ADT"),
                    Path("base/two.ADI"), Path("base/three.ADM"), Path("base/four.DAT")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    archives.push_back(ReadBytes(archive));
  }
  EXPECT_TRUE(archives[1] == archives[0]);
  EXPECT_TRUE(archives[2] == archives[0]);
  const ExternalView view = InspectWithPython(Path("threads2.zip"));
  EXPECT_EQ(view.testzip, "None") << view.report;
  EXPECT_EQ(view.entries.size(), 4u);
}

TEST_F(quillo_zip_usage_test, missing_or_damaged_archives_exit_1_with_a_message) {
  WriteBytes(Path("notes.txt"), "These are notes, not an archive.\n");
  WriteBytes(Path("truncated.zip"), "PK\x03\x04 cut short");
  WriteBytes(Path("file.txt"), "x");
  struct Case {
    std::vector<std::string> arguments;
    std::string damagedFile;  // must be left as it was
  };
  const Case cases[] = {
      {{"-l", Path("missing.zip")}, ""},
      {{"-l", Path("notes.txt")}, Path("notes.txt")},
      {{"-l", Path("truncated.zip")}, Path("truncated.zip")},
      {{Path("notes.txt"), Path("file.txt")}, Path("notes.txt")},
      {{Path("truncated.zip"), Path("file.txt")}, Path("truncated.zip")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kQuilloZip};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const std::string before = c.damagedFile.empty() ? "" : ReadBytes(c.damagedFile);
    const CommandResult run = RunCommand(argv);
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("quillo-zip: "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("usage:"), std::string::npos) << run.output;
    if (!c.damagedFile.empty()) {
      EXPECT_EQ(ReadBytes(c.damagedFile), before);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Path("missing.zip")));
}

// Two updates of one archive at once would each rebuild it from the old one
// and the later would drop the other's files: while one holds the archive's
// lock, another refuses at once and leaves the archive alone.
TEST_F(quillo_zip_usage_test, update_refuses_while_another_holds_the_archive) {
  WriteBytes(Path("one.ADT"), "one");
  WriteBytes(Path("two.ADT"), "two");
  ASSERT_EQ(RunCommand({kQuilloZip, Path("day.zip"), Path("one.ADT")}).exitCode, 0);
  const std::string before = ReadBytes(Path("day.zip"));
  {
    auto held = platform::TryLockFile(Path("day.zip.lock"));
    ASSERT_NE(held, nullptr);
    const CommandResult run = RunCommand({kQuilloZip, Path("day.zip"), Path("two.ADT")});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(
        run.output.find("quillo-zip: " + Path("day.zip") + ": being updated by another quillo-zip"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(ReadBytes(Path("day.zip")), before);
  }
  // Once let go, the update goes ahead and leaves no lock file behind, even
  // when it packs the archive's own folder.
  std::filesystem::remove(Path("day.zip.lock"));
  const CommandResult run = RunCommand({kQuilloZip, "-r", "day.zip", "."}, Folder());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ExternalView view = InspectWithPython(Path("day.zip"));
  EXPECT_EQ(view.testzip, "None") << view.report;
  std::set<std::string> names;
  for (const ExternalEntry& entry : view.entries) names.insert(entry.rawName);
  EXPECT_EQ(names, (std::set<std::string>{"one.ADT", "two.ADT"}));
  EXPECT_FALSE(std::filesystem::exists(Path("day.zip.lock")));
}

// A database folder with files of one name in several subfolders and an
// empty subfolder, the case where bare names would collide.
class quillo_zip_tree_test : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    files_ = {
        {"Clientes.ADT", DatabaseLikeBytes(4000, 1)},
        {"filial/Clientes.ADT", DatabaseLikeBytes(3000, 2)},
        {"filial/2024/Clientes.ADT", DatabaseLikeBytes(2000, 3)},
        {"matriz/Clientes.ADT", DatabaseLikeBytes(1000, 4)},
        {"matriz/Notas.txt", "notas da matriz\n"},
    };
    for (const auto& [name, content] : files_) {
      std::filesystem::create_directories(
          std::filesystem::path(Path("base/" + name)).parent_path());
      WriteBytes(Path("base/" + name), content);
    }
    std::filesystem::create_directories(Path("base/vazia"));
  }

  // The tree packed from inside it, so the stored paths start below it.
  CommandResult QuilloZip(std::vector<std::string> options, const std::string& archive) {
    std::vector<std::string> argv = {kQuilloZip};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(archive);
    argv.push_back(".");
    return RunCommand(argv, Path("base"));
  }

  std::map<std::string, std::string> files_;  // relative path -> contents
};

std::set<std::string> NamesIn(const ExternalView& view) {
  std::set<std::string> names;
  for (const ExternalEntry& entry : view.entries) names.insert(entry.rawName);
  return names;
}

// What an extractor goes by for each folder entry, as Python's zipfile reads
// it: the MS-DOS attribute byte, the version needed, method, size and CRC.
std::map<std::string, std::string> FolderEntryFields(const std::string& archive) {
  const CommandResult run =
      RunCommand({"python3", "-c",
                  "import sys, zipfile\n"
                  "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                  "    if i.filename.endswith('/'):\n"
                  "        print(i.filename, hex(i.external_attr & 0xFF), i.extract_version,\n"
                  "              i.compress_type, i.file_size, i.compress_size, i.CRC)\n",
                  archive});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::map<std::string, std::string> fields;
  for (const std::string& line : Lines(run.output)) {
    fields[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  }
  return fields;
}

TEST_F(quillo_zip_tree_test, each_file_keeps_its_relative_path_and_unzip_rebuilds_the_tree) {
  const CommandResult run = QuilloZip({"-r"}, Path("tree.zip"));
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const ExternalView view = InspectWithPython(Path("tree.zip"));
  EXPECT_EQ(view.testzip, "None") << view.report;
  std::map<std::string, std::uint32_t> fileCrcs;
  for (const ExternalEntry& entry : view.entries) {
    if (entry.rawName.back() != '/') fileCrcs[entry.rawName] = entry.dataCrc;
  }
  std::map<std::string, std::uint32_t> expected;
  for (const auto& [name, content] : files_) expected[name] = ZlibCrc(content);
  EXPECT_EQ(fileCrcs, expected) << view.report;
  EXPECT_EQ(view.entries.size(), files_.size() + 4) << "one entry per file and per folder";
  for (const ToolVerdict& verdict : TestWithExternalTools(Path("tree.zip"))) {
    EXPECT_EQ(verdict.failure, "") << verdict.tool;
  }

  const CommandResult unzip = RunCommand({"unzip", "-q", Path("tree.zip"), "-d", Path("out")});
  ASSERT_EQ(unzip.exitCode, 0) << unzip.output;
  for (const auto& [name, content] : files_) {
    EXPECT_EQ(ReadBytes(Path("out/" + name)), content) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(Path("out/vazia")));
}

// The same tree packed by Info-ZIP zip from inside the folder: the same
// names, and folder entries that extractors treat the same way.
struct FolderEntryCase {
  const char* label;
  std::vector<std::string> quilloOptions;
  std::vector<std::string> zipOptions;
  bool foldersExpected;
};

void PrintTo(const FolderEntryCase& c, std::ostream* out) {
  *out << c.label;
}

class quillo_zip_folder_entry_test : public quillo_zip_tree_test,
                                     public ::testing::WithParamInterface<FolderEntryCase> {};

TEST_P(quillo_zip_folder_entry_test, entries_are_the_ones_zip_writes) {
  const FolderEntryCase& c = GetParam();
  const CommandResult ours = QuilloZip(c.quilloOptions, Path("quillo.zip"));
  ASSERT_EQ(ours.exitCode, 0) << ours.output;
  std::vector<std::string> zipArgv = {"zip", "-q"};
  zipArgv.insert(zipArgv.end(), c.zipOptions.begin(), c.zipOptions.end());
  zipArgv.insert(zipArgv.end(), {Path("zip.zip"), "."});
  const CommandResult theirs = RunCommand(zipArgv, Path("base"));
  ASSERT_EQ(theirs.exitCode, 0) << theirs.output;

  const std::set<std::string> names = NamesIn(InspectWithPython(Path("quillo.zip")));
  EXPECT_EQ(names, NamesIn(InspectWithPython(Path("zip.zip"))));
  const auto folders = FolderEntryFields(Path("quillo.zip"));
  EXPECT_EQ(folders, FolderEntryFields(Path("zip.zip")));
  EXPECT_EQ(folders.size(), c.foldersExpected ? 4u : 0u);
  for (const std::string& name : names) {
    EXPECT_EQ(name.back() == '/', c.foldersExpected && folders.count(name) == 1) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    options, quillo_zip_folder_entry_test,
    ::testing::Values(FolderEntryCase{"with_folders", {"-r"}, {"-r"}, true},
                      FolderEntryCase{"without_folders", {"-r", "-D"}, {"-r", "-D"}, false}),
    [](const auto& param) { return std::string(param.param.label); });

// An update matches each file to its entry by the same relative path: an
// unchanged tree is kept as it is, a newer file replaces only its own entry.
TEST_F(quillo_zip_tree_test, second_run_keeps_the_tree_and_replaces_only_the_newer_file) {
  ASSERT_EQ(QuilloZip({"-r"}, Path("tree.zip")).exitCode, 0);
  const ExternalView before = InspectWithPython(Path("tree.zip"));

  const CommandResult again = QuilloZip({"-r"}, Path("tree.zip"));
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("0 files compressed"), std::string::npos) << again.output;

  const std::string changed = "filial/Clientes.ADT";
  files_[changed] = DatabaseLikeBytes(3500, 9);
  WriteFileWithTime(Path("base/" + changed), files_[changed], std::time(nullptr) + 3600);
  const CommandResult update = QuilloZip({"-r"}, Path("tree.zip"));
  ASSERT_EQ(update.exitCode, 0) << update.output;
  EXPECT_NE(update.output.find("1 file compressed"), std::string::npos) << update.output;

  const ExternalView after = InspectWithPython(Path("tree.zip"));
  EXPECT_EQ(after.testzip, "None") << after.report;
  ASSERT_EQ(after.entries.size(), before.entries.size()) << after.report;
  for (std::size_t i = 0; i < after.entries.size(); ++i) {
    const ExternalEntry& entry = after.entries[i];
    EXPECT_EQ(entry.rawName, before.entries[i].rawName);
    if (entry.rawName.back() != '/') {
      EXPECT_EQ(entry.dataCrc, ZlibCrc(files_[entry.rawName])) << entry.rawName;
    }
  }
}

// The archive inside the folder it packs, named as typed from there: the
// update must not take the old archive in as one of the files.
TEST_F(quillo_zip_tree_test, archive_in_the_packed_folder_never_packs_itself) {
  for (int run = 0; run < 2; ++run) {
    const CommandResult zip = RunCommand({kQuilloZip, "-r", "tree.zip", "."}, Path("base"));
    ASSERT_EQ(zip.exitCode, 0) << zip.output;
  }
  const std::set<std::string> names = NamesIn(InspectWithPython(Path("base/tree.zip")));
  EXPECT_EQ(names.count("tree.zip"), 0u) << ::testing::PrintToString(names);
  EXPECT_EQ(names.count("filial/2024/Clientes.ADT"), 1u) << ::testing::PrintToString(names);
}

// Without -r the command line adds nothing of its own to the entries: the
// archive is byte for byte what the writer makes with its defaults.
TEST_F(quillo_zip_tree_test, archive_without_r_is_the_writers_default_output) {
  std::vector<std::string> paths = {Path("base/Clientes.ADT"), Path("base/matriz/Notas.txt"),
                                    Path("base/filial/2024/Clientes.ADT")};
  std::vector<std::string> argv = {kQuilloZip, Path("cli.zip")};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const CommandResult run = RunCommand(argv);
  // The third file has the bare name of the first: left out, and said so.
  EXPECT_EQ(run.exitCode, 1) << run.output;

  TZipWriter writer;
  writer.SetZipName(Path("library.zip"));
  writer.FilesList = paths;
  EXPECT_EQ(writer.Zip(), 2);
  EXPECT_EQ(ReadBytes(Path("cli.zip")), ReadBytes(Path("library.zip")));
}

// Names come from whoever made the archive; an escape sequence or a line
// break in one must reach the terminal as text, not act on it.
TEST_F(quillo_zip_usage_test, listing_shows_control_characters_in_names_escaped) {
  const std::string name = "cor\x1b[31mvermelha\nlinha\x7f.txt";
  const std::string shown = "cor\\x1b[31mvermelha\\x0alinha\\x7f.txt";
  WriteBytes(Path(name), "conteudo");
  const CommandResult zip = RunCommand({kQuilloZip, Path("names.zip"), Path(name)});
  ASSERT_EQ(zip.exitCode, 0) << zip.output;
  EXPECT_NE(zip.output.find("adding: " + shown), std::string::npos) << zip.output;
  ASSERT_EQ(InspectWithPython(Path("names.zip")).entries.at(0).rawName, name);

  const CommandResult list = RunCommand({kQuilloZip, "-l", Path("names.zip")});
  ASSERT_EQ(list.exitCode, 0) << list.output;
  const CommandResult test = RunCommand({kQuilloZip, "-t", Path("names.zip")});
  ASSERT_EQ(test.exitCode, 0) << test.output;
  EXPECT_NE(test.output.find("testing: " + shown), std::string::npos) << test.output;
  for (const std::string& output : {zip.output, list.output, test.output}) {
    EXPECT_EQ(output.find_first_of("\x1b\x7f"), std::string::npos) << output;
  }
  const std::vector<std::string> lines = Lines(list.output);
  ASSERT_EQ(lines.size(), 3u) << list.output;
  EXPECT_EQ(lines[1].substr(lines[1].size() - shown.size()), shown) << lines[1];
}

// A directory the reader had to rebuild from the local headers means a
// damaged archive: the listing says so and does not end as a success.
TEST_F(quillo_zip_usage_test, listing_says_when_the_directory_was_rebuilt) {
  WriteBytes(Path("a.ADT"), "tabela a");
  WriteBytes(Path("b.ADT"), "tabela b");
  ASSERT_EQ(RunCommand({kQuilloZip, Path("day.zip"), Path("a.ADT"), Path("b.ADT")}).exitCode, 0);
  const CommandResult sound = RunCommand({kQuilloZip, "-l", Path("day.zip")});
  EXPECT_EQ(sound.exitCode, 0) << sound.output;
  EXPECT_EQ(sound.output.find("local headers"), std::string::npos) << sound.output;

  std::string bytes = ReadBytes(Path("day.zip"));
  const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  bytes[central + 3] = '\x09';  // the first central header's signature broken
  WriteBytes(Path("day.zip"), bytes);

  const CommandResult damaged = RunCommand({kQuilloZip, "-l", Path("day.zip")});
  EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
  EXPECT_NE(damaged.output.find("quillo-zip: " + Path("day.zip") +
                                ": the central directory is damaged; these entries were found "
                                "from their local headers"),
            std::string::npos)
      << damaged.output;
  EXPECT_NE(damaged.output.find(" a.ADT\n"), std::string::npos) << damaged.output;
  EXPECT_NE(damaged.output.find(" b.ADT\n"), std::string::npos) << damaged.output;
}

TEST_F(quillo_zip_usage_test, help_names_every_option) {
  const CommandResult run = RunCommand({kQuilloZip, "--help"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const char* option : {"-0..-9", "  -r ", "  -D ", "  -x PATTERN", "  -T ", "  --no-test",
                             "  -l ", "  -t ", "  -h, --help", "  -- "}) {
    EXPECT_NE(run.output.find(option), std::string::npos) << option;
  }
}

// The command lines of a zip user, in a folder with a tree: quillo-zip against
// Info-ZIP zip given the same names. Debian's zip leaves wildcard expansion to
// the shell, so zip gets each pattern through /bin/sh, where quillo-zip gets
// it quoted and expands it itself (as zip does on Windows, where no shell
// does). The tree holds no names that begin with a dot and no two names that
// differ only in letter case, where the shell's rules and zip's own differ.
class quillo_zip_like_zip_test : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    for (const char* name : {"t/a/same.txt", "t/b/c/deep.txt", "t/top.txt", "t/a.txt", "a.txt",
                             "b.txt", "notes.dat", "d.txt/in.txt", "sub/x.txt", "sub/y.dat"}) {
      std::filesystem::create_directories(
          std::filesystem::path(Path(std::string("w/") + name)).parent_path());
      WriteBytes(Path(std::string("w/") + name), std::string("contents of ") + name + "\n");
    }
    std::filesystem::create_directories(Path("w/t/empty"));
  }

  // The entry names of an archive in their order, as zipinfo lists them.
  std::vector<std::string> Listed(const std::string& archive) {
    const CommandResult run = RunCommand({"unzip", "-Z1", archive});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return Lines(run.output);
  }
};

struct LikeZipCase {
  const char* label;
  std::vector<std::string> quillo;  // quillo-zip's options and names, after ARCHIVE for names
  std::string zipCommand;           // the same for zip, through the shell, with ARCHIVE as $1
  bool sameOrder;                   // one folder or pattern: zip's order too
};

void PrintTo(const LikeZipCase& c, std::ostream* out) {
  *out << c.label;
}

class quillo_zip_like_zip_command_test : public quillo_zip_like_zip_test,
                                         public ::testing::WithParamInterface<LikeZipCase> {};

TEST_P(quillo_zip_like_zip_command_test, stores_the_names_zip_stores) {
  const LikeZipCase& c = GetParam();
  std::vector<std::string> argv = {kQuilloZip};
  bool archiveNamed = false;
  for (const std::string& arg : c.quillo) {
    // The archive goes after the options, as zip takes it.
    if (!archiveNamed && arg[0] != '-') {
      argv.push_back(Path("quillo.zip"));
      archiveNamed = true;
    }
    argv.push_back(arg == "@abs" ? std::filesystem::canonical(Path("w/t")).string() : arg);
  }
  const CommandResult ours = RunCommand(argv, Path("w"));
  ASSERT_EQ(ours.exitCode, 0) << ours.output;

  const std::string command = "zip -q " + c.zipCommand;
  const std::string absolute = std::filesystem::canonical(Path("w/t")).string();
  const CommandResult theirs =
      RunCommand({"/bin/sh", "-c", command, "sh", Path("zip.zip"), absolute}, Path("w"));
  ASSERT_EQ(theirs.exitCode, 0) << theirs.output;

  const std::vector<std::string> ourNames = Listed(Path("quillo.zip"));
  const std::vector<std::string> zipNames = Listed(Path("zip.zip"));
  ASSERT_FALSE(zipNames.empty());
  if (c.sameOrder) {
    EXPECT_EQ(ourNames, zipNames);
  } else {
    EXPECT_EQ(std::set<std::string>(ourNames.begin(), ourNames.end()),
              std::set<std::string>(zipNames.begin(), zipNames.end()));
  }
  EXPECT_EQ(ourNames.size(), zipNames.size());
}

INSTANTIATE_TEST_SUITE_P(
    command_lines, quillo_zip_like_zip_command_test,
    ::testing::Values(
        // Without -r entries carry bare names (zip -j), from the folder the
        // pattern names, the current one when none.
        LikeZipCase{"star_txt", {"*.txt"}, "-j \"$1\" *.txt", true},
        LikeZipCase{"question_mark", {"?.txt"}, "-j \"$1\" ?.txt", true},
        LikeZipCase{"pattern_in_a_subfolder", {"sub/*.txt"}, "-j \"$1\" sub/*.txt", true},
        LikeZipCase{
            "pattern_and_a_file", {"*.dat", "sub/x.txt"}, "-j \"$1\" *.dat sub/x.txt", true},
        // With -r the paths as typed, with the folder entries zip -r writes.
        LikeZipCase{"r_folder", {"-r", "t"}, "-r \"$1\" t", true},
        LikeZipCase{"r_folder_with_slash", {"-r", "t/"}, "-r \"$1\" t/", true},
        LikeZipCase{"r_dot_slash_folder", {"-r", "./t"}, "-r \"$1\" ./t", true},
        LikeZipCase{"r_subfolder", {"-r", "t/a"}, "-r \"$1\" t/a", true},
        LikeZipCase{"r_D_folder", {"-r", "-D", "t"}, "-r -D \"$1\" t", true},
        LikeZipCase{"r_two_folders", {"-r", "t/a", "t/b"}, "-r \"$1\" t/a t/b", false},
        LikeZipCase{"r_folder_and_file", {"-r", "t", "a.txt"}, "-r \"$1\" t a.txt", false},
        LikeZipCase{"r_current_folder", {"-r", "."}, "-r \"$1\" .", true},
        LikeZipCase{"r_pattern", {"-r", "*.txt"}, "-r \"$1\" *.txt", true},
        LikeZipCase{"r_absolute_folder", {"-r", "@abs"}, "-r \"$1\" \"$2\"", true}),
    [](const auto& param) { return std::string(param.param.label); });

// A command whose names match no file: zip's "nothing to do", status 12, and
// no archive made or changed.
TEST_F(quillo_zip_like_zip_test, names_that_match_nothing_exit_12_and_leave_no_archive) {
  ASSERT_EQ(RunCommand({kQuilloZip, "old.zip", "a.txt"}, Path("w")).exitCode, 0);
  const std::string old = ReadBytes(Path("w/old.zip"));
  const std::vector<std::vector<std::string>> cases = {
      {"new.zip", "*.none"},       {"new.zip", "no-such-file.txt"},
      {"-r", "new.zip", "*.none"}, {"new.zip", "sub/*.none", "nowhere/*.txt"},
      {"old.zip", "*.none"},       {"-r", "old.zip", "no-such-folder"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    std::vector<std::string> argv = {kQuilloZip};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult ours = RunCommand(argv, Path("w"));
    EXPECT_EQ(ours.exitCode, 12) << ours.output;
    EXPECT_NE(ours.output.find("nothing to do"), std::string::npos) << ours.output;
    std::vector<std::string> zipArgv = {"zip", "-q"};
    zipArgv.insert(zipArgv.end(), arguments.begin(), arguments.end());
    std::filesystem::copy_file(Path("w/old.zip"), Path("w/old-zip.zip"),
                               std::filesystem::copy_options::overwrite_existing);
    for (std::string& arg : zipArgv) {
      if (arg == "old.zip") arg = "old-zip.zip";
    }
    EXPECT_EQ(RunCommand(zipArgv, Path("w")).exitCode, 12) << "zip";
    EXPECT_FALSE(std::filesystem::exists(Path("w/new.zip")));
    EXPECT_EQ(ReadBytes(Path("w/old.zip")), old);
  }
}

// A pattern that matches nothing beside names that do: named on stderr, as
// any name left out is, and the rest is stored.
TEST_F(quillo_zip_like_zip_test, unmatched_pattern_beside_a_file_is_named_and_the_file_stored) {
  const CommandResult run = RunCommand({kQuilloZip, "x.zip", "a.txt", "*.none"}, Path("w"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("quillo-zip: *.none: name not matched"), std::string::npos)
      << run.output;
  EXPECT_EQ(Listed(Path("w/x.zip")), std::vector<std::string>{"a.txt"});
}

// The archive in the folder a pattern searches: the second run must not pack
// the first run's archive into the new one, nor its lock file.
TEST_F(quillo_zip_like_zip_test, pattern_that_matches_the_archive_leaves_it_out) {
  for (int run = 0; run < 2; ++run) {
    const CommandResult zip = RunCommand({kQuilloZip, "all.zip", "*"}, Path("w"));
    ASSERT_EQ(zip.exitCode, 0) << zip.output;
  }
  EXPECT_EQ(Listed(Path("w/all.zip")), (std::vector<std::string>{"a.txt", "b.txt", "notes.dat"}));
}

}  // namespace
}  // namespace quillo::archive::interop
