// Archives that fit the classic format's limits (sizes and offsets below
// 4 GiB, at most 65535 entries, names code page 850 can hold) must come out
// byte for byte as they always have: backups made by older versions are
// compared with new ones, and peers that know nothing of Zip64 must read
// them. The digests below were recorded from the engine before it learnt
// Zip64 and names in UTF-8.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "zip_test_support.h"

namespace quillo::archive {
namespace {

using quillo::testing::Utf8Path;
using testing::RecordLikeText;
using testing::RunShell;
using testing::SetModified;
using testing::TempFolder;
using testing::WriteFileText;

std::string Sha256Of(const std::string& path) {
  const auto result = RunShell("sha256sum '" + path + "'");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output.substr(0, 64);
}

std::string NoisyBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

struct LayoutCase {
  int level;
  const char* sha256;
};

class ClassicLayoutTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  // A day's tables: record-like text, bytes that do not compress, an empty
  // file and an accented name, all with fixed times.
  std::vector<std::string> MakeFiles() {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Clientes.ADT", RecordLikeText(70000, 7)},
        {"Clientes.ADI", NoisyBytes(9000, 11)},
        {"Vazio.ADM", ""},
        {"Relatório_Ação.ADT", RecordLikeText(3000, 5)},
    };
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : files) {
      const std::string path = folder_ / name;
      WriteFileText(Utf8Path(path), bytes);
      SetModified(path, 2024, 12, 9, 10, 30, 12);
      paths.push_back(path);
    }
    return paths;
  }

  TempFolder folder_;
};

TEST_P(ClassicLayoutTest, new_archive_and_no_change_update_keep_their_bytes) {
  const std::vector<std::string> files = MakeFiles();
  const std::string archive = folder_ / "BACKUP_Quillo_09122024.zip";
  TZipWriter writer;
  writer.PackLevel = GetParam().level;
  writer.SetZipName(archive);
  writer.FilesList = files;
  ASSERT_EQ(writer.Zip(), 4);
  EXPECT_EQ(Sha256Of(archive), GetParam().sha256);

  TZipWriter updater;
  updater.PackLevel = GetParam().level;
  updater.SetZipName(archive);
  updater.FilesList = files;
  ASSERT_EQ(updater.Zip(), 0);
  EXPECT_EQ(Sha256Of(archive), GetParam().sha256);
}

INSTANTIATE_TEST_SUITE_P(
    levels, ClassicLayoutTest,
    ::testing::Values(
        LayoutCase{0, "b0f602b47ef7da26cdf129f93ed57507f43bb8f94d5890a3cdc101d1e01b1c4e"},
        LayoutCase{1, "86b454b1e85621e8bc13f0ad201e57ececf68b257496c06bc523a35d0d047131"},
        LayoutCase{6, "a8f9b18b3653027480496eb3c8163d9295312601180447cd6738728cf9e2639b"},
        LayoutCase{9, "17ff0468df043228d0e7af73dc3a30a3fd2f8420c86755c15fe892a08c063288"}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) {
      return "level_" + std::to_string(param.param.level);
    });

}  // namespace
}  // namespace quillo::archive
