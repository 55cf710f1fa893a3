// Small archives that other programs read or write with the newer features:
// names in any script, stored in UTF-8 when code page 850 cannot hold them,
// and a 7-Zip entry whose local header carries a Zip64 field.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "interop_support.h"

namespace quillo::archive::interop {
namespace {

// Programs print names in the locale's encoding.
CommandResult RunInUtf8(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8"});
  return RunCommand(argv);
}

class names_in_any_script_test : public ScratchFolderTest {
 protected:
  struct File {
    std::string name;
    std::string content;
    std::string rawName;  // the bytes the archive must hold
    bool utf8Flag;
  };
  const std::vector<File> files_ = {
      {"日本.txt", "nihon\n", "日本.txt", true},
      {"中国.txt", "zhongguo\n", "中国.txt", true},
      {"Relatório.ADT", "relatorio\n", "Relat\xA2rio.ADT", false},
  };

  std::int32_t Zip() {
    TZipWriter writer;
    writer.SetZipName(Archive());
    writer.TempPath = Folder();
    for (const File& file : files_) writer.FilesList.push_back(Path(file.name));
    writer.OnUpdate = [this](TZipWriter&, TUpdateAction action, std::int32_t index) {
      events_.push_back({action, index});
    };
    return writer.Zip();
  }

  std::string Archive() const { return Path("names.zip"); }

  std::vector<UpdateEvent> events_;
};

TEST_F(names_in_any_script_test, every_name_arrives_and_reads_by_name_in_every_tool) {
  const std::time_t moment = LocalMoment(2024, 12, 9, 10, 0, 0);
  for (const File& file : files_) WriteFileWithTime(Path(file.name), file.content, moment);
  ASSERT_EQ(Zip(), 3);

  const ExternalView view = InspectWithPython(Archive());
  EXPECT_EQ(view.testzip, "None") << view.report;
  ASSERT_EQ(view.entries.size(), files_.size()) << view.report;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    SCOPED_TRACE(files_[i].name);
    EXPECT_EQ(view.entries[i].rawName, files_[i].rawName);
    EXPECT_EQ((view.entries[i].flags & 0x800) != 0, files_[i].utf8Flag);
    EXPECT_EQ(view.entries[i].dataCrc, ZlibCrc(files_[i].content));
  }
  for (const ToolVerdict& verdict : TestWithExternalTools(Archive())) {
    EXPECT_EQ(verdict.failure, "") << verdict.tool;
  }

  // Each reader finds every entry by its name. (7z and bsdtar take a name
  // without the UTF-8 flag in their own code page, not in 850, as always.)
  const std::string readScript = Path("read.py");
  WriteBytes(readScript,
             "import sys, zipfile\n"
             "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\n");
  for (const File& file : files_) {
    SCOPED_TRACE(file.name);
    const CommandResult python = RunInUtf8({"python3", readScript, Archive(), file.name});
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, file.content) << "Python's zipfile";
    if (!file.utf8Flag) continue;
    const CommandResult sevenZip = RunInUtf8({"7z", "e", "-so", Archive(), file.name});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
    EXPECT_NE(sevenZip.output.find(file.content), std::string::npos) << "7z e";
    const CommandResult bsdtar = RunInUtf8({"bsdtar", "-xOf", Archive(), file.name});
    EXPECT_EQ(bsdtar.exitCode, 0) << bsdtar.output;
    EXPECT_EQ(bsdtar.output, file.content) << "bsdtar -xO";
  }
  const CommandResult listed = RunInUtf8({"bsdtar", "-tf", Archive()});
  EXPECT_TRUE(listed.output.starts_with("日本.txt\n中国.txt\n")) << listed.output;

  // Read back, the names are the files' own, so an update finds each entry.
  TZipReader reader;
  reader.SetZipName(Archive());
  reader.OpenArchive();
  reader.CloseArchive();
  ASSERT_EQ(reader.EntryCount(), 3);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(reader.Entry(i).FileName(), files_[i].name);
  const std::string before = ReadBytes(Archive());
  EXPECT_EQ(Zip(), 0);
  EXPECT_EQ(events_, (std::vector<UpdateEvent>{{uaKeeping, 0}, {uaKeeping, 1}, {uaKeeping, 2}}));
  EXPECT_EQ(ReadBytes(Archive()), before);
}

// Entries whose local header carries a Zip64 field that the central header
// does without. 7-Zip, compressing from a pipe, cannot know the size in
// advance (and raises only the local version to 45); Python's zipfile does
// so when asked for Zip64 before the size is known.
struct StreamMaker {
  const char* name;
  // A shell command that makes ARCHIVE ($1) with one entry Stream.ADT
  // holding the bytes of INPUT ($2).
  const char* command;
};

void PrintTo(const StreamMaker& maker, std::ostream* out) {
  *out << maker.name;
}

class zip64_local_header_test : public ScratchFolderTest,
                                public ::testing::WithParamInterface<StreamMaker> {};

TEST_P(zip64_local_header_test, entry_is_listed_and_carried_over) {
  const std::string archive = Path("stream.zip");
  const std::string content = DatabaseLikeBytes(50000, 5);
  WriteBytes(Path("input.ADT"), content);
  const CommandResult made =
      RunCommand({"/bin/sh", "-c", GetParam().command, "sh", archive, Path("input.ADT")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const ExternalView original = InspectWithPython(archive);
  ASSERT_EQ(original.entries.size(), 1u) << original.report;
  ASSERT_EQ(original.entries[0].localExtraLength, 20) << "the case needs a local Zip64 field";

  TZipReader reader;
  reader.SetZipName(archive);
  reader.OpenArchive();
  reader.CloseArchive();
  ASSERT_EQ(reader.EntryCount(), 1);
  EXPECT_EQ(reader.Entry(0).UncompressedSize, content.size());
  EXPECT_EQ(reader.Entry(0).Crc32, ZlibCrc(content));

  WriteBytes(Path("new.txt"), "added beside it\n");
  TZipWriter writer;
  writer.SetZipName(archive);
  writer.FilesList = {Path("new.txt")};
  ASSERT_EQ(writer.Zip(), 1);
  const ExternalView view = InspectWithPython(archive);
  EXPECT_EQ(view.testzip, "None") << view.report;
  ASSERT_EQ(view.entries.size(), 2u) << view.report;
  EXPECT_EQ(view.entries[0].rawName, "Stream.ADT");
  EXPECT_EQ(view.entries[0].size, content.size());
  EXPECT_EQ(view.entries[0].dataCrc, ZlibCrc(content));
  EXPECT_EQ(view.entries[0].rawDataDigest, original.entries[0].rawDataDigest);
  EXPECT_EQ(view.entries[0].localExtraLength, 20) << "its Zip64 field, written anew";
  for (const ToolVerdict& verdict : TestWithExternalTools(archive)) {
    EXPECT_EQ(verdict.failure, "") << verdict.tool;
  }
}

INSTANTIATE_TEST_SUITE_P(
    makers, zip64_local_header_test,
    ::testing::Values(
        StreamMaker{"seven_zip_from_a_pipe", "cat \"$2\" | 7z a -tzip -siStream.ADT \"$1\""},
        StreamMaker{"python_forced_zip64",
                    "python3 -c 'import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                    "    with z.open(\"Stream.ADT\", \"w\", force_zip64=True) as f:\n"
                    "        f.write(open(sys.argv[2], \"rb\").read())\n"
                    "' \"$1\" \"$2\""}),
    [](const ::testing::TestParamInfo<StreamMaker>& param) { return param.param.name; });

}  // namespace
}  // namespace quillo::archive::interop
