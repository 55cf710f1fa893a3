// The POSIX backend's own behaviour: permissions as the read-only bit,
// links, pipes, TMPDIR, signals and the file size limit, and the seam through
// which File's system calls are faked.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "tests/platform/platform_fixture.h"
#include "tests/support/files.h"

namespace quillo::platform {
namespace {

using namespace fixture;
using quillo::testing::LocalMoment;

mode_t Mode(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

std::set<std::string> ListedNames(const std::string& folder) {
  std::set<std::string> names;
  for (auto listing = OpenListing(folder, "*"); listing->HasEntry(); listing->Next())
    names.insert(listing->Entry().name);
  return names;
}

// ---------------------------------------------------------------------------
// Listing, folders, delimiters

TEST_F(listing_test, passes_over_a_link_to_nothing) {
  MakeFile("real", "x");
  ASSERT_EQ(::symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
  EXPECT_EQ(ListedNames(folder_), (std::set<std::string>{".", "..", "real"}));
}

// Restores TMPDIR as it was, whatever a test does to it.
class TmpdirGuard {
 public:
  TmpdirGuard() {
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
  }
  ~TmpdirGuard() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(temp_folder_test, comes_from_tmpdir_or_tmp_and_ends_with_delimiter) {
  TmpdirGuard guard;
  ::setenv("TMPDIR", "/var/spool/quillo", 1);
  EXPECT_EQ(TempFolder(), "/var/spool/quillo/");
  ::setenv("TMPDIR", "/var/spool/quillo/", 1);
  EXPECT_EQ(TempFolder(), "/var/spool/quillo/");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempFolder(), "/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TempFolder(), "/tmp/");
}

TEST(path_delimiter_test, only_slash_ends_a_folder_part) {
  EXPECT_TRUE(IsPathDelimiter('/'));
  EXPECT_FALSE(IsPathDelimiter('\\'));
  EXPECT_FALSE(IsPathDelimiter(':'));
  EXPECT_EQ(kPathDelimiter, '/');
}

// ---------------------------------------------------------------------------
// Times and attributes

TEST(dos_time_test, converts_local_time_and_clamps_to_the_stamp_range) {
  struct Case {
    std::time_t moment;
    std::uint32_t stamp;
  };
  for (const Case& c : {
           Case{LocalMoment(2024, 12, 9, 14, 35, 46), DosStamp(2024, 12, 9, 14, 35, 46)},
           Case{LocalMoment(2024, 12, 9, 14, 35, 47), DosStamp(2024, 12, 9, 14, 35, 46)},
           Case{LocalMoment(1980, 1, 1, 0, 0, 0), DosStamp(1980, 1, 1, 0, 0, 0)},
           Case{LocalMoment(2000, 2, 29, 23, 59, 59), DosStamp(2000, 2, 29, 23, 59, 58)},
           Case{LocalMoment(2107, 12, 31, 23, 59, 59), DosStamp(2107, 12, 31, 23, 59, 58)},
           Case{LocalMoment(1979, 12, 31, 23, 59, 59), DosStamp(1980, 1, 1, 0, 0, 0)},
           Case{0, DosStamp(1980, 1, 1, 0, 0, 0)},
           Case{-86400 * 365, DosStamp(1980, 1, 1, 0, 0, 0)},
           Case{LocalMoment(2108, 1, 1, 0, 0, 0), DosStamp(2107, 12, 31, 23, 59, 58)},
           Case{std::numeric_limits<std::time_t>::max(), DosStamp(2107, 12, 31, 23, 59, 58)},
           Case{std::numeric_limits<std::time_t>::min(), DosStamp(1980, 1, 1, 0, 0, 0)},
       }) {
    EXPECT_EQ(posix::DosTimeFromUnix(c.moment), c.stamp) << c.moment;
  }
  EXPECT_EQ(posix::kEarliestDosTime, DosStamp(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(posix::kLatestDosTime, DosStamp(2107, 12, 31, 23, 59, 58));
}

TEST_F(attributes_test, follow_type_and_owner_write_permission) {
  const std::string file = MakeFile("file", "x");
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  struct Case {
    mode_t mode;
    std::uint32_t attributes;
  };
  for (const Case& c :
       {Case{0644, kAttrArchive}, Case{0200, kAttrArchive},
        Case{0444, kAttrArchive | kAttrReadOnly}, Case{0466, kAttrArchive | kAttrReadOnly}}) {
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    EXPECT_EQ(GetAttributes(file), c.attributes) << std::oct << c.mode;
  }
  EXPECT_EQ(GetAttributes(Path("folder")), kAttrDirectory);
  EXPECT_EQ(GetAttributes(Path("missing")), kInvalidAttributes);
}

TEST_F(attributes_test, set_applies_the_read_only_bit_to_files_only) {
  const std::string file = MakeFile("file", "x");
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  EXPECT_TRUE(SetAttributes(file, kAttrArchive | kAttrReadOnly));
  EXPECT_EQ(Mode(file), 0444u);
  EXPECT_EQ(GetAttributes(file), kAttrArchive | kAttrReadOnly);
  EXPECT_TRUE(SetAttributes(file, kAttrArchive));
  EXPECT_EQ(Mode(file), 0644u);
  EXPECT_TRUE(SetAttributes(file, 0));  // the archive bit has no POSIX form
  EXPECT_EQ(GetAttributes(file), kAttrArchive);

  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  EXPECT_TRUE(SetAttributes(Path("folder"), kAttrDirectory | kAttrReadOnly));
  EXPECT_EQ(Mode(Path("folder")), 0755u);
  EXPECT_FALSE(SetAttributes(Path("missing"), kAttrArchive));
  EXPECT_FALSE(SetAttributes(file, kInvalidAttributes));
}

// ---------------------------------------------------------------------------
// Open files

TEST_F(file_test, open_of_a_pipe_without_writer_does_not_hang) {
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0);
  auto pipe = OpenFile(Path("pipe"), File::Access::kRead, File::Share::kDenyNone);
  ASSERT_NE(pipe, nullptr);
  char byte;
  EXPECT_EQ(pipe->Read(&byte, 1), 0);
}

// Replaces File's system calls for one test, putting the real ones back after.
class FakeCalls {
 public:
  FakeCalls() : saved_(posix::Calls()) {}
  ~FakeCalls() { posix::Calls() = saved_; }

 private:
  posix::SystemCalls saved_;
};

// Scripted results for the fake write: a positive number takes that many
// bytes (at most what was asked), a negative one fails with that errno.
std::vector<int> g_writeScript;
std::string g_written;
ssize_t ScriptedWrite(int, const void* buffer, size_t count) {
  if (g_writeScript.empty()) return static_cast<ssize_t>(count);
  const int step = g_writeScript.front();
  g_writeScript.erase(g_writeScript.begin());
  if (step < 0) {
    errno = -step;
    return -1;
  }
  const size_t taken = std::min(count, static_cast<size_t>(step));
  g_written.append(static_cast<const char*>(buffer), taken);
  return static_cast<ssize_t>(taken);
}

TEST_F(file_test, write_goes_on_after_partial_writes_and_interruptions) {
  struct Case {
    std::vector<int> script;
    std::int64_t result;
    std::string written;
  };
  const std::string data = "0123456789";
  for (const Case& c : {
           Case{{3, 3, 100}, 10, data}, Case{{-EINTR, 4, -EINTR, 100}, 10, data},
           Case{{4, -ENOSPC}, 4, "0123"},  // full disk after some bytes: short count
           Case{{-ENOSPC}, -1, ""},        // nothing taken at all
           Case{{-EFBIG}, -1, ""},
           Case{{6, 0}, 6, "012345"},  // a write taking nothing must not spin
       }) {
    FakeCalls fake;
    posix::Calls().write = ScriptedWrite;
    g_writeScript = c.script;
    g_written.clear();
    auto file = CreateFile(Path("out"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write(data.data(), static_cast<std::int64_t>(data.size())), c.result);
    EXPECT_EQ(g_written, c.written);
  }
}

int g_interruptionsLeft = 0;
ssize_t InterruptedRead(int fd, void* buffer, size_t count) {
  if (g_interruptionsLeft > 0) {
    --g_interruptionsLeft;
    errno = EINTR;
    return -1;
  }
  return ::read(fd, buffer, std::min<size_t>(count, 3));  // short reads too
}
int InterruptedFsync(int fd) {
  if (g_interruptionsLeft > 0) {
    --g_interruptionsLeft;
    errno = EINTR;
    return -1;
  }
  return ::fsync(fd);
}

TEST_F(file_test, read_and_flush_retry_interruptions_and_gather_short_reads) {
  MakeFile("in", "abcdefghij");
  FakeCalls fake;
  posix::Calls().read = InterruptedRead;
  posix::Calls().fsync = InterruptedFsync;
  auto file = OpenFile(Path("in"), File::Access::kRead, File::Share::kDenyNone);
  ASSERT_NE(file, nullptr);
  g_interruptionsLeft = 2;
  char buffer[8] = {};
  EXPECT_EQ(file->Read(buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
  EXPECT_EQ(file->Read(buffer, 8), 2);
  g_interruptionsLeft = 2;
  EXPECT_TRUE(file->FlushToDisk());
}

// The real file-size limit: the kernel takes what fits and refuses the rest
// with EFBIG (the signal that would come with it is ignored, as a program that
// wants to report a full disk does).
TEST_F(file_test, write_beyond_the_file_size_limit_returns_a_short_count) {
  const std::string path = Path("limited");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    auto file = CreateFile(path);
    if (file == nullptr) ::_exit(3);
    const std::vector<char> data(3 * 4096, 'z');
    if (file->Write(data.data(), static_cast<std::int64_t>(data.size())) != 4096) ::_exit(4);
    if (file->Write(data.data(), 1) != -1) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Content(path), std::string(4096, 'z'));
}

}  // namespace
}  // namespace quillo::platform
