// Keeping the last days of archives: only the tool's own archives go, by
// their last-write time, and never the one just made nor one set aside as
// damaged.

#include "app/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace quillo::app {
namespace {

namespace fs = std::filesystem;
using quillo::testing::TempFolder;
using quillo::testing::WriteFileText;

// Each case pairs a text with the expected result. Surrounding spaces are accepted. Zero,
// negatives, empty text, a unit suffix, letters, a decimal and 99999999999 (past the largest
// 32-bit int) all give no value.
TEST(keep_days_test, only_a_whole_number_of_days_counts) {
  struct Case {
    const char* text;
    std::optional<int> days;
  };
  for (const Case& c :
       {Case{"30", 30}, Case{" 7 ", 7}, Case{"1", 1}, Case{"0", std::nullopt},
        Case{"-3", std::nullopt}, Case{"", std::nullopt}, Case{"7d", std::nullopt},
        Case{"sete", std::nullopt}, Case{"2.5", std::nullopt}, Case{"99999999999", std::nullopt}}) {
    // The quoted text is printed with a failure, so an empty case and a case of spaces can still
    // be told apart.
    EXPECT_EQ(ParseKeepDays(c.text), c.days) << '"' << c.text << '"';
  }
}

// The names go into a set, so the comparison ignores listing order. directory_iterator also yields
// folders, which lets the test see that a folder named like an archive survives.
std::set<std::string> FolderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class retention_test : public ::testing::Test {
 protected:
  // A day is 86400 seconds. The ages below are multiples of it, plus an hour or less a minute to
  // keep them off the boundaries.
  static constexpr std::time_t kDay = 24 * 60 * 60;

  // A file last written `age` seconds before now.
  void AddFile(const std::string& name, std::time_t age) {
    WriteFileText(temp.Path() / name, "archive " + name);
    // The time is set from the fixture's own now, the same value later passed to
    // RemoveOldArchives, so each age is exact however long the test takes.
    quillo::testing::SetModificationTime(temp.Path() / name, now - age);
  }

  TempFolder temp;
  std::time_t now = std::time(nullptr);
};

TEST_F(retention_test, deletes_only_own_archives_older_than_the_days_kept) {
  const std::string today = "BACKUP_Quillo_09122024.zip";
  AddFile(today, 40 * kDay);  // the one just made, even when its time is old
  AddFile("BACKUP_Quillo_08122024.zip", 1 * kDay);
  // Six days and an hour is inside the seven days kept, so this file stays.
  AddFile("BACKUP_Quillo_03122024.zip", 6 * kDay + 3600);
  // Eight days is past seven. This file and the 38-day one below are the only two deletions
  // expected.
  AddFile("BACKUP_Quillo_02122024.zip", 8 * kDay);
  AddFile("BACKUP_Quillo_011124.zip", 38 * kDay);
  // The user's evidence of a damaged archive stays however old.
  AddFile("BACKUP_Quillo_01112024.danificado-101010.zip", 39 * kDay);
  // Other files, however old and however alike in name.
  AddFile("ConfigBackup.ini", 90 * kDay);
  AddFile("BackupQuillo.log", 90 * kDay);
  AddFile("Outro.zip", 90 * kDay);
  AddFile("BACKUP_Quillo_01012024.zip.txt", 90 * kDay);
  AddFile("BACKUP_Quillo_01012024.zip$$$", 90 * kDay);
  AddFile("backup_quillo_01012024.zip", 90 * kDay);
  AddFile("Copia de BACKUP_Quillo_01012024.zip", 90 * kDay);
  // Another customer's archives in the same folder, their word starting
  // like this one.
  AddFile("BACKUP_Quillo_Filial_01012024.zip", 90 * kDay);
  // This is a folder, not a file, and its name would otherwise match. It must stay.
  fs::create_directories(temp.Path() / "BACKUP_Quillo_pasta.zip");
  quillo::testing::SetModificationTime(temp.Path() / "BACKUP_Quillo_pasta.zip", now - 90 * kDay);

  // The arguments are the folder, the archive word, the days kept (7), the archive just made and
  // the reference time.
  const RetentionResult result =
      RemoveOldArchives(temp.Path().string(), "BACKUP_Quillo_", 7, temp / today, now);

  // The list is copied and sorted because the order of deletion is not part of what is checked.
  std::vector<std::string> deleted = result.deleted;
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted,
            (std::vector<std::string>{"BACKUP_Quillo_011124.zip", "BACKUP_Quillo_02122024.zip"}));
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(
      FolderNames(temp.Path()),
      (std::set<std::string>{today, "BACKUP_Quillo_08122024.zip", "BACKUP_Quillo_03122024.zip",
                             "BACKUP_Quillo_01112024.danificado-101010.zip", "ConfigBackup.ini",
                             "BackupQuillo.log", "Outro.zip", "BACKUP_Quillo_01012024.zip.txt",
                             "BACKUP_Quillo_01012024.zip$$$", "backup_quillo_01012024.zip",
                             "Copia de BACKUP_Quillo_01012024.zip", "BACKUP_Quillo_pasta.zip",
                             "BACKUP_Quillo_Filial_01012024.zip"}));
}

TEST_F(retention_test, nothing_within_the_days_kept_is_deleted) {
  AddFile("BACKUP_Quillo_09122024.zip", 0);
  // One minute short of the single day kept, so the file is still within it.
  AddFile("BACKUP_Quillo_08122024.zip", 1 * kDay - 60);
  const RetentionResult result = RemoveOldArchives(temp.Path().string(), "BACKUP_Quillo_", 1,
                                                   temp / "BACKUP_Quillo_09122024.zip", now);
  EXPECT_TRUE(result.deleted.empty());
  EXPECT_EQ(FolderNames(temp.Path()).size(), 2u);
}

TEST_F(retention_test, follows_the_configured_archive_word) {
  AddFile("BACKUP_ACME_09122024.zip", 0);
  AddFile("BACKUP_ACME_01112024.zip", 38 * kDay);
  AddFile("BACKUP_Quillo_01112024.zip", 38 * kDay);
  const RetentionResult result = RemoveOldArchives(temp.Path().string(), "BACKUP_ACME_", 7,
                                                   temp / "BACKUP_ACME_09122024.zip", now);
  // Only the configured word's old archive goes. The equally old archive under the other word
  // stays.
  EXPECT_EQ(result.deleted, std::vector<std::string>{"BACKUP_ACME_01112024.zip"});
  EXPECT_EQ(FolderNames(temp.Path()),
            (std::set<std::string>{"BACKUP_ACME_09122024.zip", "BACKUP_Quillo_01112024.zip"}));
}

}  // namespace
}  // namespace quillo::app
