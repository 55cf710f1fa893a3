// Clearing what killed runs left in the backup folder: only the program's own
// temporary names, only files older than the moment the run took its lock,
// and nothing while another program's lock in the folder is held.

#include "app/leftovers.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/files.h"

namespace quillo::app {
namespace {

namespace fs = std::filesystem;
using quillo::testing::ReadFileText;
using quillo::testing::SetModificationTime;
using quillo::testing::TempFolder;
using quillo::testing::WriteFileText;

TEST(leftovers_test, only_the_programs_own_temporary_names_count) {
  struct Case {
    const char* name;
    bool temporary;
  };
  for (const Case& c :
       {Case{"VXQ1.TMP", true}, Case{"VXQ1A2F.TMP", true}, Case{"pro9C.TMP", true},
        Case{".quillo-copy-a1B2c3", true}, Case{".profile-Zz09ab", true}, Case{"VXQ.TMP", false},
        Case{"VXQ12345.TMP", false}, Case{"VXQ1a.TMP", false}, Case{"VXQ1G.TMP", false},
        Case{"VXQ1.tmp", false}, Case{"vxq1.TMP", false}, Case{".quillo-copy-abc", false},
        Case{".quillo-copy-abcdefg", false}, Case{".profile-ab-c12", false},
        Case{"Clientes.ADT", false}, Case{"BACKUP_Quillo_09122024.zip", false},
        Case{"ConfigBackup.ini", false}, Case{"BackupQuillo.log", false}}) {
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
  }
}

class leftovers_folder_test : public ::testing::Test {
 protected:
  // The moment the run took its lock, by the file system's clock; files made
  // before it are an hour older, files made after it an hour newer.
  std::int64_t MarkLock() {
    WriteFileText(base / "BackupQuillo.lock", "");
    EXPECT_TRUE(platform::MarkWrittenNow((base / "BackupQuillo.lock").string()));
    return platform::InspectEntry((base / "BackupQuillo.lock").string()).lastWrite;
  }
  void Make(const std::string& name, std::time_t moment) {
    WriteFileText(base / name, "table data of " + name);
    SetModificationTime(base / name, moment);
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(base))
      names.insert(entry.path().filename().string());
    return names;
  }
  LeftoverResult Remove(std::int64_t lockTaken) {
    return RemoveLeftovers(base.string(), lockTaken, (base / "BackupQuillo.lock").string());
  }

  TempFolder temp;
  fs::path base = temp.Path();
  std::time_t before = std::time(nullptr) - 3600;
  std::time_t after = std::time(nullptr) + 3600;
};

TEST_F(leftovers_folder_test, removes_old_temporary_files_and_nothing_else) {
  const std::int64_t lockTaken = MarkLock();
  const std::set<std::string> kept = {"BackupQuillo.lock", "BACKUP_Quillo_09122024.zip",
                                      "ConfigBackup.ini",  "BackupQuillo.log",
                                      "Clientes.ADT",      "VXQ77.TMP"};
  for (const char* name :
       {"BACKUP_Quillo_09122024.zip", "ConfigBackup.ini", "BackupQuillo.log", "Clientes.ADT",
        "VXQ1A2B.TMP", "VXQ3.TMP", ".quillo-copy-q1w2e3", ".profile-a1b2c3"})
    Make(name, before);
  Make("VXQ77.TMP", after);  // written after the lock: a live program's
#ifndef _WIN32               // a link any user can make
  // A link of a temporary name goes as a link; its target stays.
  TempFolder elsewhere;
  const fs::path outside = elsewhere.Path() / "target";
  WriteFileText(outside, "not ours");
  fs::create_symlink(outside, base / "VXQ9.TMP");
  const timespec times[2] = {{before, 0}, {before, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (base / "VXQ9.TMP").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
#endif
  // A lock nobody holds any more: a killed quillo-zip's.
  Make("BACKUP_Quillo_09122024.zip.lock", before);

  const LeftoverResult result = Remove(lockTaken);
  EXPECT_TRUE(result.busyLock.empty());
  EXPECT_TRUE(result.failed.empty());
  std::vector<std::string> removed = result.removed;
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = {".profile-a1b2c3", ".quillo-copy-q1w2e3",
                                       "BACKUP_Quillo_09122024.zip.lock", "VXQ1A2B.TMP",
                                       "VXQ3.TMP"};
#ifndef _WIN32
  expected.push_back("VXQ9.TMP");
  EXPECT_EQ(ReadFileText(outside), "not ours");
#endif
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(Names(), kept);
}

// quillo-zip holds ARCHIVE.lock from before its first temporary file until
// after its last is gone: while any lock of the folder is held, its files
// cannot be told from a killed run's, and none is touched.
TEST_F(leftovers_folder_test, touches_nothing_while_another_program_holds_a_lock_here) {
  const std::int64_t lockTaken = MarkLock();
  Make("VXQ1A2B.TMP", before);
  Make(".quillo-copy-q1w2e3", before);
  auto held = platform::TryLockFile((base / "BACKUP_Quillo_09122024.zip.lock").string());
  ASSERT_NE(held, nullptr);
  LeftoverResult result = Remove(lockTaken);
  EXPECT_EQ(result.busyLock, "BACKUP_Quillo_09122024.zip.lock");
  EXPECT_TRUE(result.removed.empty());
  EXPECT_EQ(Names(), (std::set<std::string>{"BackupQuillo.lock", "BACKUP_Quillo_09122024.zip.lock",
                                            "VXQ1A2B.TMP", ".quillo-copy-q1w2e3"}));
  // Once it lets go (and deletes its lock, as it does), they are litter.
  fs::remove(base / "BACKUP_Quillo_09122024.zip.lock");
  held.reset();
  result = Remove(lockTaken);
  EXPECT_EQ(result.removed.size(), 2u);
  EXPECT_EQ(Names(), std::set<std::string>{"BackupQuillo.lock"});
}

}  // namespace
}  // namespace quillo::app
