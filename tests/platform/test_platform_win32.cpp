// The Win32 backend against the real system (Wine here, Windows in the field).
//
// The fixtures are made with the wide API directly, in the "\\?\" form, so
// they do not lean on the code under test. Two things Wine cannot show, which
// these tests are written to hold on real Windows as well: Wine has no 260
// character limit without the "\\?\" form (so a long path passing here proves
// the form is accepted, not that it is needed), and Wine enforces share modes
// only among Wine's own openers (a Windows program holding a file is seen,
// a Linux one is not).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"
#include "tests/platform/platform_fixture.h"
#include "tests/platform/platform_fixture_win32.h"

namespace quillo::platform {
namespace {

using namespace fixture;
using win32::Narrow;
using win32::Widen;

// Opens the file with the wide API directly, not through the code under test, so a fault there
// cannot hide itself. The caller closes the returned handle; failure gives INVALID_HANDLE_VALUE.
HANDLE OpenRaw(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileW(Extended(path).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads the attributes with the wide API as an independent reference for the tests to compare
// against; a missing path gives INVALID_FILE_ATTRIBUTES.
DWORD RawAttributes(const std::string& path) {
  return ::GetFileAttributesW(Extended(path).c_str());
}

// ---------------------------------------------------------------------------
// Text and paths at the boundary

TEST(wide_text_test, round_trips_every_script_and_marks_broken_bytes) {
  // Covers Latin, Greek, CJK and a character outside the basic plane, plus the empty string, each
  // of which must come back byte for byte.
  for (const std::string text : {"", "Clientes.ADT", "Ação", "Αρχείο", "数据库", "😀 emoji"}) {
    EXPECT_EQ(Narrow(Widen(text)), text);
  }
  EXPECT_EQ(Widen("\xCE\xB1"), L"\x03B1");
  // The byte 0xFF can never start valid UTF-8, so it becomes U+FFFD while the good bytes on either
  // side survive.
  EXPECT_EQ(Widen("a\xFF"
                  "b"),
            L"a\xFFFD"
            L"b");
  // An embedded NUL must survive, so the conversion has to go by the string's length and not stop
  // at the first zero byte.
  EXPECT_EQ(Widen(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(system_path_test, gives_the_extended_form_to_long_paths_only) {
  // Each half is 150 characters, so "C:\" plus this tail is 304 characters, well past 260, while
  // "C:\short\file.txt" stays under it.
  const std::string longTail = std::string(150, 'a') + "\\" + std::string(150, 'b');
  struct Case {
    std::string path;
    std::wstring expected;
  };
  // Long paths get the prefix; short and empty ones pass unchanged. Forward slashes become
  // backslashes and "x\.." collapses, since the "\\?\" form turns off that normalisation. UNC
  // paths drop their two leading backslashes for "\\?\UNC\", and input that already has the prefix
  // is not prefixed twice.
  for (const Case& c : {
           Case{"C:\\short\\file.txt", L"C:\\short\\file.txt"},
           Case{"", L""},
           Case{"C:\\" + longTail, L"\\\\?\\C:\\" + Widen(longTail)},
           Case{"C:/" + std::string(150, 'a') + "/" + std::string(150, 'b'),
                L"\\\\?\\C:\\" + Widen(longTail)},
           Case{"C:\\x\\..\\" + longTail, L"\\\\?\\C:\\" + Widen(longTail)},
           Case{"\\\\server\\share\\" + longTail, L"\\\\?\\UNC\\server\\share\\" + Widen(longTail)},
           Case{"\\\\?\\C:\\" + longTail, L"\\\\?\\C:\\" + Widen(longTail)},
           Case{"\\\\?\\C:\\short", L"\\\\?\\C:\\short"},
       }) {
    EXPECT_EQ(win32::SystemPath(c.path), c.expected) << c.path;
  }
}

TEST(error_text_test, is_the_system_text_without_line_end) {
  const std::string text = win32::ErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text, win32::ErrorText(ERROR_SHARING_VIOLATION));
  // A code the system has no text for falls back to "System error " and the code in decimal.
  EXPECT_EQ(win32::ErrorText(0x2FFFFFFF), "System error 805306367");
}

// A colon also closes a part, as in a drive "C:". Forward slash does not count here, even though
// CreateFolders accepts it.
TEST(path_delimiter_test, backslash_and_colon_end_a_folder_part) {
  EXPECT_TRUE(IsPathDelimiter('\\'));
  EXPECT_TRUE(IsPathDelimiter(':'));
  EXPECT_FALSE(IsPathDelimiter('/'));
  EXPECT_FALSE(IsPathDelimiter('a'));
  EXPECT_EQ(kPathDelimiter, '\\');
}

// Hidden and system files are listed like any other, with their bits; bits
// outside the mask of 63 never reach the archive.
TEST_F(listing_test, keeps_the_attributes_within_the_mask_of_63) {
  const std::string hidden = MakeFile("hidden.ADT", "h");
  ASSERT_TRUE(::SetFileAttributesW(Extended(hidden).c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  const std::string system = MakeFile("system.ADT", "s");
  ASSERT_TRUE(::SetFileAttributesW(Extended(system).c_str(), FILE_ATTRIBUTE_SYSTEM));
  // FILE_ATTRIBUTE_TEMPORARY lies above the mask of 63, so the listing should show nothing for
  // this file but the archive bit.
  const std::string temporary = MakeFile("temporary", "t");
  ASSERT_TRUE(::SetFileAttributesW(Extended(temporary).c_str(), FILE_ATTRIBUTE_TEMPORARY));

  std::map<std::string, FindData> byName;
  for (const auto& entry : ListAll(folder_, "*")) {
    // Every entry, "." and ".." included, must have no bits above 63; only real names are checked
    // against the system's own answer.
    EXPECT_EQ(entry.attributes & ~0x3Fu, 0u) << entry.name;
    if (entry.name != "." && entry.name != "..") {
      EXPECT_EQ(entry.attributes, RawAttributes(Path(entry.name)) & 0x3F) << entry.name;
    }
    byName[entry.name] = entry;
  }
  // "*.ADT" must still match the hidden and system files, so those bits do not filter entries out.
  EXPECT_EQ(NamesOf(ListAll(folder_, "*.ADT")),
            (std::set<std::string>{"hidden.ADT", "system.ADT"}));
  // The archive bit is masked out because Wine reports it on every file.
  EXPECT_EQ(byName["hidden.ADT"].attributes & ~kAttrArchive, kAttrReadOnly | kAttrHidden);
  EXPECT_EQ(byName["system.ADT"].attributes & ~kAttrArchive, kAttrSystem);
  EXPECT_EQ(byName["temporary"].attributes & ~kAttrArchive, 0u);
}

TEST_F(file_system_test, create_folders_takes_either_separator) {
  // Mixes both separators and ends in one, so the trailing separator must not make an empty part.
  const std::string mixed = folder_ + "a/slash\\z/";
  EXPECT_TRUE(CreateFolders(mixed));
  EXPECT_TRUE(FolderExists(Path("a/slash/z")));
}

TEST_F(copy_test, of_a_file_held_without_read_sharing_fails_with_the_reason) {
  const std::string source = MakeFile("Clientes.ADT", "table rows");
  struct Case {
    const char* what;
    DWORD share;
    bool copies;
  };
  // The failing cases come first on purpose: "staged.ADT" is shared by all cases, and only the
  // last one creates it, so the check that a failed copy leaves no file stays meaningful.
  for (const Case& c :
       {Case{"held exclusively", 0, false}, Case{"held denying readers", FILE_SHARE_WRITE, false},
        Case{"held sharing reads", FILE_SHARE_READ | FILE_SHARE_WRITE, true}}) {
    // The holder is opened through the same Win32 layer, so Wine enforces its share mode against
    // the copy; a copy needs read access and so succeeds only when readers are allowed.
    const HANDLE holder = OpenRaw(source, GENERIC_READ | GENERIC_WRITE, c.share, OPEN_EXISTING);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.what;
    std::string error;
    const bool copied = CopyFile(source, Path("staged.ADT"), true, &error);
    ::CloseHandle(holder);
    EXPECT_EQ(copied, c.copies) << c.what;
    if (c.copies) {
      EXPECT_EQ(Content(Path("staged.ADT")), "table rows") << c.what;
    } else {
      EXPECT_EQ(error, win32::ErrorText(ERROR_SHARING_VIOLATION)) << c.what;
      EXPECT_FALSE(FileExists(Path("staged.ADT"))) << c.what;
    }
  }
}

TEST_F(rename_test, replace_puts_the_new_file_in_place_of_the_old) {
  const std::string next = MakeFile("next", "new");
  const std::string target = MakeFile("target", "old");
  std::string error;
  EXPECT_TRUE(ReplaceFile(next, target, &error)) << error;
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"target"}));

  // Replacing a target that does not exist works like a rename.
  EXPECT_TRUE(ReplaceFile(MakeFile("fresh", "first"), Path("absent"), &error)) << error;
  EXPECT_EQ(Content(Path("absent")), "first");

  // A missing source fails with the system's file-not-found text and leaves the existing target
  // untouched.
  EXPECT_FALSE(ReplaceFile(Path("missing"), target, &error));
  EXPECT_EQ(error, win32::ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Content(target), "new");
}

TEST(temp_folder_test, is_an_existing_folder_ending_with_the_delimiter) {
  const std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  // The trailing backslash lets callers append a name directly.
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_TRUE(FolderExists(folder));
}

// ---------------------------------------------------------------------------
// Times and attributes

TEST(dos_time_test, converts_local_time_and_clamps_to_the_stamp_range) {
  struct Case {
    FILETIME time;
    std::uint32_t stamp;
  };
  for (const Case& c : {
           // DOS stamps count seconds in twos, so odd seconds round down: 47 becomes 46 and 59
           // becomes 58. Times before 1980-01-01 (down to 1601-01-02, just after the FILETIME
           // epoch) clamp to the earliest stamp. Times after 2107-12-31 23:59:58, up to year
           // 30000, clamp to the latest.
           Case{LocalFileTime(2024, 12, 9, 14, 35, 46), DosStamp(2024, 12, 9, 14, 35, 46)},
           Case{LocalFileTime(2024, 12, 9, 14, 35, 47), DosStamp(2024, 12, 9, 14, 35, 46)},
           Case{LocalFileTime(1980, 1, 1, 0, 0, 0), DosStamp(1980, 1, 1, 0, 0, 0)},
           Case{LocalFileTime(2000, 2, 29, 23, 59, 59), DosStamp(2000, 2, 29, 23, 59, 58)},
           Case{LocalFileTime(2107, 12, 31, 23, 59, 59), DosStamp(2107, 12, 31, 23, 59, 58)},
           Case{LocalFileTime(1979, 12, 31, 23, 59, 59), DosStamp(1980, 1, 1, 0, 0, 0)},
           Case{LocalFileTime(1601, 1, 2, 0, 0, 0), DosStamp(1980, 1, 1, 0, 0, 0)},
           Case{LocalFileTime(2108, 1, 1, 0, 0, 0), DosStamp(2107, 12, 31, 23, 59, 58)},
           Case{LocalFileTime(30000, 1, 1, 0, 0, 0), DosStamp(2107, 12, 31, 23, 59, 58)},
       }) {
    EXPECT_EQ(win32::DosTimeFromFileTime(c.time), c.stamp) << std::hex << c.stamp;
  }
  // The exported limits must equal the clamp values the conversion uses.
  EXPECT_EQ(win32::kEarliestDosTime, DosStamp(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(win32::kLatestDosTime, DosStamp(2107, 12, 31, 23, 59, 58));
}

// Wine keeps no archive bit: it reports one on every file. The archive bit is
// therefore compared only with the system's own answer.
TEST_F(attributes_test, are_read_and_set_within_the_mask_of_63) {
  const std::string file = MakeFile("file", "x");
  struct Case {
    std::uint32_t set;
    std::uint32_t read;
  };
  for (const Case& c :
       {Case{kAttrReadOnly, kAttrReadOnly},
        Case{kAttrHidden | kAttrArchive, kAttrHidden | kAttrArchive},
        Case{kAttrSystem, kAttrSystem}, Case{kAttrArchive, kAttrArchive}, Case{0, 0},
        // Bits the system will not take are left out, not refused.
        Case{kAttrDirectory | kAttrVolumeLabel | kAttrReadOnly, kAttrReadOnly},
        Case{0x80 | kAttrArchive, kAttrArchive}}) {
    EXPECT_TRUE(SetAttributes(file, c.set)) << c.set;
    // Compares without the archive bit, which Wine always reports; the next line checks it against
    // the raw system value instead.
    EXPECT_EQ(GetAttributes(file) & ~kAttrArchive, c.read & ~kAttrArchive) << c.set;
    EXPECT_EQ(GetAttributes(file), RawAttributes(file) & 0x3F) << c.set;
  }
  EXPECT_TRUE(GetAttributes(MakeFolder("folder")) & kAttrDirectory);
  EXPECT_EQ(GetAttributes(Path("missing")), kInvalidAttributes);
  EXPECT_FALSE(SetAttributes(Path("missing"), kAttrArchive));
  // Unlike stray bits, the invalid-attributes marker is refused outright rather than masked.
  EXPECT_FALSE(SetAttributes(file, kInvalidAttributes));
}

TEST_F(file_lock_test, is_held_by_one_taker_at_a_time) {
  const std::string path = Path("run.lock");
  std::string error;
  auto first = TryLockFile(path, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_TRUE(FileExists(path));
  auto second = TryLockFile(path, &error);
  EXPECT_EQ(second, nullptr);
  // The second taker fails with kLockHeld rather than a system error text.
  EXPECT_EQ(error, kLockHeld);
  first.reset();
  // Once the first lock is released the path can be taken again; this lock is dropped at the end
  // of the statement.
  EXPECT_NE(TryLockFile(path), nullptr);
  EXPECT_EQ(TryLockFile(Path("nowhere\\run.lock"), &error), nullptr);
  // Taking a lock does not create missing folders; it fails with the system's path-not-found text.
  EXPECT_EQ(error, win32::ErrorText(ERROR_PATH_NOT_FOUND));
}

// Replaces File's system calls for one test, putting the real ones back after.
class FakeCalls {
 public:
  // Copies the whole call table before the test replaces any entry, so it must be constructed
  // first.
  FakeCalls() : saved_(win32::Calls()) {}
  // Runs even when an ASSERT returns from the test early, so a fake never leaks into later tests.
  ~FakeCalls() { win32::Calls() = saved_; }

 private:
  win32::SystemCalls saved_;
};

// Scripted results for the fake write: a positive number takes that many
// bytes (at most what was asked), a negative one fails with that error code,
// zero takes nothing and reports success.
std::vector<int> g_writeScript;
// Holds only the bytes the fake reported as taken, so a test sees exactly what reached the file.
std::string g_written;
// With the script {3, 3, 100} and 10 bytes, the calls take 3, then 3 of the remaining 7, then
// min(4, 100) = 4, for 10 in all. An empty script takes everything.
BOOL WINAPI ScriptedWrite(HANDLE, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED) {
  *done = 0;
  if (g_writeScript.empty()) {
    *done = count;
    return TRUE;
  }
  const int step = g_writeScript.front();
  g_writeScript.erase(g_writeScript.begin());
  if (step < 0) {
    ::SetLastError(static_cast<DWORD>(-step));
    return FALSE;
  }
  *done = std::min(count, static_cast<DWORD>(step));
  g_written.append(static_cast<const char*>(buffer), *done);
  return TRUE;
}

TEST_F(file_test, write_goes_on_after_partial_writes_and_stops_at_a_refusal) {
  struct Case {
    std::vector<int> script;
    std::int64_t result;
    std::string written;
  };
  const std::string data = "0123456789";
  for (const Case& c : {
           // A failure after some bytes still returns the short count, and -1 comes only when
           // nothing was taken. A write that takes zero bytes ends the loop at 6 rather than
           // retrying forever.
           Case{{3, 3, 100}, 10, data},
           Case{{4, -ERROR_DISK_FULL}, 4, "0123"},  // full disk after some bytes: short count
           Case{{-ERROR_DISK_FULL}, -1, ""},        // nothing taken at all
           Case{{6, 0}, 6, "012345"},               // a write taking nothing must not spin
       }) {
    // Created inside the loop, so each case starts from the real calls and is restored before the
    // next.
    FakeCalls fake;
    win32::Calls().writeFile = ScriptedWrite;
    g_writeScript = c.script;
    g_written.clear();
    auto file = CreateFile(Path("out"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write(data.data(), static_cast<std::int64_t>(data.size())), c.result);
    EXPECT_EQ(g_written, c.written);
  }
}

// Caps every read at 3 bytes, so a request for 8 needs reads of 3, 3 and 2 that File::Read must
// gather.
BOOL WINAPI ShortRead(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED) {
  return ::ReadFile(file, buffer, std::min<DWORD>(count, 3), done, nullptr);
}
BOOL WINAPI FailingFlush(HANDLE) {
  ::SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

TEST_F(file_test, read_gathers_short_reads_and_flush_reports_failure) {
  MakeFile("in", "abcdefghij");
  FakeCalls fake;
  win32::Calls().readFile = ShortRead;
  auto file = OpenFile(Path("in"), File::Access::kRead, File::Share::kDenyNone);
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(file->Read(buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
  // Only 2 of the 10 bytes are left, so end of file gives a short count rather than an error.
  EXPECT_EQ(file->Read(buffer, 8), 2);
  // The handle is read-only, and flushing it may be refused with access denied, so either result
  // is accepted before the fake failure is installed.
  EXPECT_TRUE(file->FlushToDisk() || ::GetLastError() == ERROR_ACCESS_DENIED);
  win32::Calls().flushFileBuffers = FailingFlush;
  EXPECT_FALSE(file->FlushToDisk());
}

// ---------------------------------------------------------------------------
// Long paths and names outside Windows-1252

TEST_F(long_path_test, names_in_any_script_past_260_characters_work_everywhere) {
  // Greek and CJK folder names, nested until the path is well past the limit.
  std::string deep = folder_;
  // Measured in wide characters because that is what the 260 limit counts; the two 120-character
  // parts alone push the path well past it.
  for (const std::string& part : std::vector<std::string>{
           "Αρχεία_βάσης", "数据库备份", std::string(120, 'p'), std::string(120, 'q')})
    deep += part + "\\";
  ASSERT_GT(Widen(deep).size(), 300u);
  ASSERT_TRUE(CreateFolders(deep));
  EXPECT_TRUE(FolderExists(deep));

  const std::string name = "Κλιέντες_顧客.ADT";
  const std::string table = deep + name;
  {
    std::string error;
    auto file = CreateFile(table, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->Write("rows", 4), 4);
  }
  EXPECT_TRUE(FileExists(table));
  EXPECT_EQ(Content(table), "rows");
  // The lowercase pattern must match ".ADT", so matching ignores case.
  EXPECT_EQ(NamesOf(ListAll(deep, "*.adt")), (std::set<std::string>{name}));
  // Only the first folder appears at the top, which shows that nothing was created in the wrong
  // place.
  EXPECT_EQ(NamesOf(ListAll(folder_, "*")), (std::set<std::string>{".", "..", "Αρχεία_βάσης"}));

  std::string error;
  ASSERT_TRUE(CopyFile(table, deep + "copy_复制.ADT", false, &error)) << error;
  EXPECT_EQ(Content(deep + "copy_复制.ADT"), "rows");
  EXPECT_TRUE(RenameFile(deep + "copy_复制.ADT", deep + "μετονομασία.ADT"));
  // The renamed copy takes the table's place, and its old name disappears.
  EXPECT_TRUE(ReplaceFile(deep + "μετονομασία.ADT", table, &error)) << error;
  EXPECT_FALSE(FileExists(deep + "μετονομασία.ADT"));

  auto open = OpenFile(table, File::Access::kRead, File::Share::kDenyWrite, &error);
  ASSERT_NE(open, nullptr) << error;
  char bytes[4];
  EXPECT_EQ(open->Read(bytes, 4), 4);
  // The stamp is read both from the open handle and, below, by path.
  EXPECT_TRUE(LastWriteDosTime(*open).has_value());
  open.reset();

  EXPECT_TRUE(LastWriteDosTime(table).has_value());
  EXPECT_TRUE(SetAttributes(table, kAttrReadOnly));
  EXPECT_EQ(GetAttributes(table) & ~kAttrArchive, kAttrReadOnly);
  // Setting only the archive bit clears read-only, since a read-only file cannot be deleted later.
  EXPECT_TRUE(SetAttributes(table, kAttrArchive));
  // The unique name must also work inside the long non-ASCII folder.
  const auto temporary = CreateUniqueTempFile(deep, "VXQ");
  ASSERT_TRUE(temporary.has_value());
  EXPECT_TRUE(FileExists(*temporary));
  EXPECT_TRUE(DeleteFile(*temporary));
  EXPECT_NE(TryLockFile(deep + "λ.lock"), nullptr);
  EXPECT_TRUE(DeleteFile(table));
  EXPECT_FALSE(FileExists(table));
}

}  // namespace
}  // namespace quillo::platform
