// The POSIX backend's own behaviour: permissions as the read-only bit,
// links, pipes, TMPDIR, signals and the file size limit, and the seam through
// which File's system calls are faked.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
#include <system_error>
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

// A pipe would copy as whatever its writer sends, nothing at all without one,
// and a device may never end: neither is read. A link is never followed,
// whatever it leads to: run as root, it could put any file of the machine in
// a backup. Nothing is left of a refused copy.
TEST_F(copy_test, refuses_links_and_sources_that_are_not_regular_files) {
  MakeFolder("outside");
  const std::string outside = MakeFile("outside/secret", "root's secret");
  ASSERT_EQ(::mkfifo(Path("pipe.ADT").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", Path("device-link.ADT").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), Path("secret.ADT").c_str()), 0);
  ASSERT_EQ(::symlink(Path("gone").c_str(), Path("dangling.ADT").c_str()), 0);
  struct Case {
    std::string name;
    std::string error;
  };
  std::vector<Case> cases = {{"pipe.ADT", kNotRegularFile},
                             {"device-link.ADT", kIsLink},
                             {"secret.ADT", kIsLink},
                             {"dangling.ADT", kIsLink}};
  // Only root makes device files; CI runs as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(Path("device.ADT").c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
    cases.push_back({"device.ADT", kNotRegularFile});
  }
  const std::string target = MakeFile("target", "keep me");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(CopyFile(Path(c.name), target, true, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(CopyFile(Path(c.name), Path("new-copy"), false, &error));
    EXPECT_EQ(Content(target), "keep me");
  }
  std::set<std::string> expected = {"outside", "target"};
  for (const Case& c : cases) expected.insert(c.name);
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(Content(outside), "root's secret");
}

// The copy is the file that was listed, or none: a table replaced between
// the listing and the copy is refused rather than copied unseen.
TEST_F(copy_test, refuses_a_source_that_is_not_the_file_expected) {
  const std::string table = MakeFile("Clientes.ADT", "listed");
  const EntryInfo listed = InspectEntry(table);
  ASSERT_EQ(listed.kind, EntryKind::kRegular);
  std::string error;
  ASSERT_TRUE(CopyFile(table, Path("copy-1"), true, &error, &listed.identity)) << error;
  EXPECT_EQ(Content(Path("copy-1")), "listed");

  ASSERT_EQ(::unlink(table.c_str()), 0);
  const std::string keep = MakeFile("keep", "holds the inode");  // no reuse of the old one
  MakeFile("Clientes.ADT", "put in its place");
  EXPECT_FALSE(CopyFile(table, Path("copy-2"), true, &error, &listed.identity));
  EXPECT_EQ(error, kNotTheListedFile);
  EXPECT_EQ(Names(), (std::set<std::string>{"Clientes.ADT", "copy-1", "keep"}));
}

// A copy is its owner's alone, whatever the source's mode or the umask; the
// read-only state goes along.
TEST_F(copy_test, copy_keeps_only_the_owners_permissions) {
  const mode_t saved = ::umask(022);
  struct Case {
    mode_t source;
    mode_t copy;
  };
  for (const Case& c : {Case{0644, 0600}, Case{0666, 0600}, Case{0444, 0400}, Case{0755, 0700}}) {
    const std::string source = MakeFile("source", "x");
    ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
    EXPECT_TRUE(CopyFile(source, Path("copy"), true));
    EXPECT_EQ(Mode(Path("copy")), c.copy) << std::oct << c.source;
    ::chmod(Path("copy").c_str(), 0600);
  }
  ::umask(saved);
}

TEST_F(copy_test, inspect_tells_what_an_entry_is_without_following_a_link) {
  MakeFile("table", "x");
  MakeFolder("folder");
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(Path("table").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("folder").c_str(), Path("folder-link").c_str()), 0);
  struct Case {
    std::string name;
    EntryKind kind;
  };
  for (const Case& c : {Case{"table", EntryKind::kRegular}, Case{"folder", EntryKind::kFolder},
                        Case{"pipe", EntryKind::kPipe}, Case{"link", EntryKind::kLink},
                        Case{"folder-link", EntryKind::kLink}, Case{"missing", EntryKind::kMissing},
                        Case{"/dev/null", EntryKind::kDevice}}) {
    const std::string path = c.name.front() == '/' ? c.name : Path(c.name);
    EXPECT_EQ(static_cast<int>(InspectEntry(path).kind), static_cast<int>(c.kind)) << c.name;
  }
  struct stat info {};
  ASSERT_EQ(::stat(Path("table").c_str(), &info), 0);
  EXPECT_EQ(InspectEntry(Path("table")).identity,
            (FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)}));
  EXPECT_NE(InspectEntry(Path("link")).identity, InspectEntry(Path("table")).identity);
}

// The files the program makes hold backups and passwords: each is its
// owner's alone whatever the umask, and a link planted in its place is
// refused and its target left as it was.
TEST_F(file_test, created_files_are_the_owners_alone_and_links_are_never_written_through) {
  const mode_t saved = ::umask(0);
  auto created = CreateFile(Path("new"));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(Mode(Path("new")), 0600u);
  const auto temp = CreateUniqueTempFile(folder_, "VXQ");
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(Mode(*temp), 0600u);
  ASSERT_TRUE(CreateFolders(Path("made/inner")));
  EXPECT_EQ(Mode(Path("made")), 0700u);
  EXPECT_EQ(Mode(Path("made/inner")), 0700u);
  {
    const auto lock = TryLockFile(Path("run.lock"));
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(Mode(Path("run.lock")), 0600u);
  }
  ::umask(saved);

  MakeFolder("outside");
  const std::string target = MakeFile("outside/target", "unchanged");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside/not-yet").c_str(), Path("dangling").c_str()), 0);
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(CreateFile(Path(name), &error), nullptr);
    EXPECT_EQ(error, kIsLink);
    EXPECT_EQ(TryLockFile(Path(name), &error), nullptr);
    EXPECT_EQ(error, kIsLink);
  }
  std::string error;
  EXPECT_EQ(OpenFile(Path("link"), File::Access::kReadWrite, File::Share::kDenyNone, &error,
                     Links::kRefuse),
            nullptr);
  EXPECT_EQ(error, kIsLink);
  EXPECT_FALSE(CopyPermissions(Path("new"), Path("link")));
  EXPECT_EQ(Content(target), "unchanged");
  EXPECT_EQ(Mode(target), 0644u);
  EXPECT_FALSE(FileExists(Path("outside/not-yet")));
  // Followed only when asked to, as zip follows the links it is given.
  EXPECT_NE(OpenFile(Path("link"), File::Access::kRead, File::Share::kDenyNone), nullptr);
}

// ---------------------------------------------------------------------------
// Cross-process lock

TEST_F(file_lock_test, excludes_a_second_taker_until_the_first_lets_go) {
  const std::string path = Path("run.lock");
  std::string error;
  auto first = TryLockFile(path, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_TRUE(FileExists(path)) << "the file is made when missing";
  // A second open in the same process is refused as another process would be.
  EXPECT_EQ(TryLockFile(path, &error), nullptr);
  EXPECT_EQ(error, kLockHeld);
  first.reset();
  auto second = TryLockFile(path, &error);
  EXPECT_NE(second, nullptr) << error;
  EXPECT_EQ(Names(), std::set<std::string>{"run.lock"});
}

// The system lets go of the lock of a process that dies, however it dies.
TEST_F(file_lock_test, is_released_when_the_holding_process_is_killed) {
  const std::string path = Path("run.lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = TryLockFile(path);
    const char held = lock != nullptr ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(2);
    for (;;) ::pause();  // holds the lock until killed
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, 'y');
  std::string error;
  EXPECT_EQ(TryLockFile(path, &error), nullptr);
  EXPECT_EQ(error, kLockHeld);

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto lock = TryLockFile(path, &error);
  EXPECT_NE(lock, nullptr) << error;
}

// A holder that deletes its lock file before letting go leaves no file
// behind; the next taker makes a new one.
TEST_F(file_lock_test, file_deleted_by_its_holder_is_made_again_by_the_next_taker) {
  const std::string path = Path("run.lock");
  auto first = TryLockFile(path);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(DeleteFile(path));
  std::string error;
  auto second = TryLockFile(path, &error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_TRUE(FileExists(path));
  // The new file is the one locked now.
  EXPECT_EQ(TryLockFile(path, &error), nullptr);
  EXPECT_EQ(error, kLockHeld);
}

TEST_F(file_lock_test, fails_with_the_reason_where_no_file_can_be_made) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : {Case{Path("nowhere/run.lock"), std::system_category().message(ENOENT)},
                        Case{Path("folder"), std::system_category().message(EISDIR)},
                        Case{Path("pipe"), kNotRegularFile}}) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(TryLockFile(c.path, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(TryLockFile(Path("nowhere/run.lock")), nullptr) << "without an error text asked for";
}

// ---------------------------------------------------------------------------
// Replacing a file in one step

class replace_test : public TempFolderTest {};

TEST_F(replace_test, puts_the_new_file_in_place_of_an_old_one_or_of_none) {
  const std::string from = MakeFile("new", "new bytes");
  const std::string to = MakeFile("archive.zip", "old bytes");
  std::string error = "untouched";
  EXPECT_TRUE(ReplaceFile(from, to, &error));
  EXPECT_EQ(Content(to), "new bytes");
  EXPECT_EQ(Names(), std::set<std::string>{"archive.zip"});
  EXPECT_EQ(error, "untouched");

  EXPECT_TRUE(ReplaceFile(MakeFile("first", "first"), Path("fresh.zip")));
  EXPECT_EQ(Content(Path("fresh.zip")), "first");
  EXPECT_EQ(Names(), (std::set<std::string>{"archive.zip", "fresh.zip"}));
}

TEST_F(replace_test, failure_changes_nothing_and_says_why) {
  const std::string to = MakeFile("archive.zip", "old bytes");
  std::string error;
  EXPECT_FALSE(ReplaceFile(Path("missing"), to, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Content(to), "old bytes");

  // A folder is never replaced by a file.
  ASSERT_TRUE(CreateFolders(Path("folder")));
  const std::string from = MakeFile("new", "new bytes");
  error.clear();
  EXPECT_FALSE(ReplaceFile(from, Path("folder"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Content(from), "new bytes");
  EXPECT_TRUE(FolderExists(Path("folder")));
}

// Which files fsync was asked to put on the disk, by inode, in order.
std::vector<ino_t> g_syncedInodes;
int g_failSyncs = 0;
int RecordingFsync(int fd) {
  struct stat info;
  if (::fstat(fd, &info) == 0) g_syncedInodes.push_back(info.st_ino);
  if (g_failSyncs > 0) {
    --g_failSyncs;
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(replace_test, syncs_the_new_file_before_and_its_folder_after) {
  const std::string from = MakeFile("new", "new bytes");
  const std::string to = MakeFile("archive.zip", "old bytes");
  const ino_t newFile = InodeOf(from);
  FakeCalls fake;
  posix::Calls().fsync = RecordingFsync;
  g_syncedInodes.clear();
  g_failSyncs = 0;
  ASSERT_TRUE(ReplaceFile(from, to));
  EXPECT_EQ(g_syncedInodes, (std::vector<ino_t>{newFile, InodeOf(folder_)}));
}

TEST_F(replace_test, a_new_file_that_cannot_reach_the_disk_does_not_take_the_name) {
  const std::string from = MakeFile("new", "new bytes");
  const std::string to = MakeFile("archive.zip", "old bytes");
  FakeCalls fake;
  posix::Calls().fsync = RecordingFsync;
  g_syncedInodes.clear();
  g_failSyncs = 1;
  std::string error;
  EXPECT_FALSE(ReplaceFile(from, to, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Content(to), "old bytes");
  EXPECT_EQ(Content(from), "new bytes");
}

}  // namespace
}  // namespace quillo::platform
