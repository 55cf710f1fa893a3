#pragma once

// What the platform tests need from the system to set their scene, the same
// on every backend: a fresh folder per test, files and folders in it, chosen
// times, the read-only state, and the system's text for the failures the
// tests expect. Each system makes them its own way, without the code under
// test (platform_fixture_posix.cpp, platform_fixture_win32.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillo::platform::fixture {

// A fresh folder per test, removed with everything in it afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `name` may hold "/" between folders; it becomes the system's delimiter.
  std::string Path(const std::string& name) const;
  std::string MakeFile(const std::string& name, const std::string& content) const;
  std::string MakeFolder(const std::string& name) const;
  // Names in the folder, "." and ".." left out.
  std::set<std::string> Names() const;

  std::string folder_;  // ends with the delimiter
};

// One suite per service, each with its own fresh folder. They are declared
// here because a suite holds tests of the shared file and of a system's own.
class attributes_test : public TempFolderTest {};
class copy_test : public TempFolderTest {};
class file_lock_test : public TempFolderTest {};
class file_sharing_test : public TempFolderTest {};
class file_system_test : public TempFolderTest {};
class file_test : public TempFolderTest {};
class last_write_time_test : public TempFolderTest {};
class listing_test : public TempFolderTest {};
class long_path_test : public TempFolderTest {};
class rename_test : public TempFolderTest {};
class unique_temp_file_test : public TempFolderTest {};

// The whole content of a file, "<unreadable>" when it cannot be read.
std::string Content(const std::string& path);

// Sets the last-write time of a file or folder to a local calendar time.
void SetModified(const std::string& path, int year, int month, int day, int hour, int minute,
                 int second);

// Makes a file read-only the system's way (the archive bit stays on Windows).
void SetReadOnly(const std::string& path);

// The failures whose text the tests compare, in the system's words.
enum class Failure {
  kNotFound,      // the file is missing
  kPathNotFound,  // a folder on the way is missing
  kExists,        // the target exists
  kIsFolder,      // a folder where a file was meant
};
std::string FailureText(Failure failure);

// Standard output goes to a new file at `path` while the object lives, put
// there the system's own way, as a shell's redirect would (dup2 on POSIX,
// SetStdHandle on Windows); what was there before comes back after.
class StandardOutputToFile {
 public:
  explicit StandardOutputToFile(const std::string& path);
  ~StandardOutputToFile();
  StandardOutputToFile(const StandardOutputToFile&) = delete;
  StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;

 private:
  std::intptr_t saved_ = -1;
};

// The file name of the test program itself.
extern const char kTestProgram[];

inline std::uint32_t DosStamp(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) |
                                    (hour << 11) | (minute << 5) | (second / 2));
}

// Every entry of a listing, in the order the listing gives them.
inline std::vector<FindData> ListAll(const std::string& folder, const std::string& pattern) {
  std::vector<FindData> entries;
  for (auto listing = OpenListing(folder, pattern); listing->HasEntry(); listing->Next())
    entries.push_back(listing->Entry());
  return entries;
}

inline std::set<std::string> NamesOf(const std::vector<FindData>& entries) {
  std::set<std::string> names;
  for (const auto& entry : entries) names.insert(entry.name);
  return names;
}

}  // namespace quillo::platform::fixture
