/*
 * Builds the platform tests' scene with POSIX calls and std::filesystem. SetUp makes a uniquely
 * named folder through mkdtemp, the helpers join names onto it, and TearDown removes the whole
 * tree. Times go through the test support helpers, and failure texts are the system category's
 * messages for errno values. Standard output is moved at descriptor level with dup and dup2, so
 * anything written to descriptor 1 lands in the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/platform.h"
#include "tests/platform/platform_fixture.h"
#include "tests/support/files.h"

namespace quillo::platform::fixture {

const char kTestProgram[] = "platform_tests";

void TempFolderTest::SetUp() {
  // mkdtemp replaces the six trailing X's in place, so the pattern must be a writable buffer,
  // which data() of a non-const string gives.
  std::string pattern = TempFolder() + "quillo-platform-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  folder_ = pattern + "/";
}

void TempFolderTest::TearDown() {
  // Files left read-only by SetReadOnly still go, since unlinking depends on the folder's
  // permission, not the file's.
  std::filesystem::remove_all(folder_);
}

std::string TempFolderTest::Path(const std::string& name) const {
  return folder_ + name;
}

std::string TempFolderTest::MakeFile(const std::string& name, const std::string& content) const {
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // the path is returned.
  std::ofstream(Path(name), std::ios::binary) << content;
  return Path(name);
}

std::string TempFolderTest::MakeFolder(const std::string& name) const {
  // The mode is still narrowed by the process umask.
  EXPECT_EQ(::mkdir(Path(name).c_str(), 0755), 0) << name;
  return Path(name);
}

std::set<std::string> TempFolderTest::Names() const {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder_))
    names.insert(item.path().filename().string());
  return names;
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<unreadable>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetModified(const std::string& path, int year, int month, int day, int hour, int minute,
                 int second) {
  quillo::testing::SetModificationTime(
      path, quillo::testing::LocalMoment(year, month, day, hour, minute, second));
}

void SetReadOnly(const std::string& path) {
  // 0444 clears every write bit, the owner's included.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0) << path;
}

std::string FailureText(Failure failure) {
  switch (failure) {
    case Failure::kExists:
      return std::system_category().message(EEXIST);
    case Failure::kIsFolder:
      return std::system_category().message(EISDIR);
    case Failure::kNotFound:
    // POSIX has no separate code for a missing folder on the way, so both kinds give ENOENT's
    // text.
    case Failure::kPathNotFound:
      break;
  }
  return std::system_category().message(ENOENT);
}

StandardOutputToFile::StandardOutputToFile(const std::string& path) {
  // Flushed first so output already buffered by stdio goes to the old destination, not the file.
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(file, 0) << path;
  EXPECT_GE(dup2(file, STDOUT_FILENO), 0);
  // After dup2, descriptor 1 holds the file open, so this descriptor is no longer needed.
  close(file);
}

StandardOutputToFile::~StandardOutputToFile() {
  // dup2 closes descriptor 1, the file, before putting the saved one back.
  dup2(static_cast<int>(saved_), STDOUT_FILENO);
  close(static_cast<int>(saved_));
}

}  // namespace quillo::platform::fixture
