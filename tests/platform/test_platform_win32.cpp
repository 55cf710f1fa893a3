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

namespace quillo::platform {
namespace {

using win32::Narrow;
using win32::Widen;

// The extended form of an absolute path, made here without the backend.
std::wstring Extended(const std::string& path) {
  return L"\\\\?\\" + Widen(path);
}

HANDLE OpenRaw(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileW(Extended(path).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteRaw(const std::string& path, const std::string& content) {
  const HANDLE file = OpenRaw(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << ": " << win32::ErrorText(::GetLastError());
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(file);
  ASSERT_EQ(written, content.size());
}

std::string Content(const std::string& path) {
  const HANDLE file =
      OpenRaw(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string all;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) all.append(chunk, got);
  ::CloseHandle(file);
  return all;
}

DWORD RawAttributes(const std::string& path) {
  return ::GetFileAttributesW(Extended(path).c_str());
}

// A local calendar time as a file time, by the same rule the backend reads
// them back with (the bias in force now).
FILETIME LocalFileTime(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME fields{};
  fields.wYear = static_cast<WORD>(year);
  fields.wMonth = static_cast<WORD>(month);
  fields.wDay = static_cast<WORD>(day);
  fields.wHour = static_cast<WORD>(hour);
  fields.wMinute = static_cast<WORD>(minute);
  fields.wSecond = static_cast<WORD>(second);
  FILETIME local{}, utc{};
  EXPECT_TRUE(::SystemTimeToFileTime(&fields, &local));
  EXPECT_TRUE(::LocalFileTimeToFileTime(&local, &utc));
  return utc;
}

void SetModified(const std::string& path, const FILETIME& time) {
  const HANDLE file = ::CreateFileW(Extended(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &time));
  ::CloseHandle(file);
}

std::uint32_t DosStamp(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) |
                                    (hour << 11) | (minute << 5) | (second / 2));
}

// Removes a tree however deep, read-only entries included.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((Extended(folder) + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = Narrow(found.cFileName);
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      ::SetFileAttributesW(Extended(path).c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::DeleteFileW(Extended(path).c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(Extended(folder).c_str());
}

// A fresh folder per test under the system's temporary folder, removed with
// everything in it afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    wchar_t full[MAX_PATH + 1];
    ASSERT_GT(::GetFullPathNameW(temp, MAX_PATH + 1, full, nullptr), 0u);
    const std::string base = Narrow(full);
    for (unsigned n = ::GetTickCount() ^ ::GetCurrentProcessId();; ++n) {
      folder_ = base + "quillo-platform-" + std::to_string(n);
      if (::CreateDirectoryW(Extended(folder_).c_str(), nullptr)) break;
      ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    folder_ += "\\";
  }
  void TearDown() override { RemoveTree(folder_.substr(0, folder_.size() - 1)); }

  std::string Path(const std::string& name) const { return folder_ + name; }

  std::string MakeFile(const std::string& name, const std::string& content) const {
    WriteRaw(Path(name), content);
    return Path(name);
  }

  std::string MakeFolder(const std::string& name) const {
    EXPECT_TRUE(::CreateDirectoryW(Extended(Path(name)).c_str(), nullptr)) << name;
    return Path(name);
  }

  // Names in the folder, "." and ".." left out.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((Extended(folder_) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = Narrow(found.cFileName);
      if (name != "." && name != "..") names.insert(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
  }

  std::string folder_;
};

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

std::vector<FindData> ListAll(const std::string& folder, const std::string& pattern) {
  std::vector<FindData> entries;
  for (auto listing = OpenListing(folder, pattern); listing->HasEntry(); listing->Next())
    entries.push_back(listing->Entry());
  return entries;
}

std::set<std::string> NamesOf(const std::vector<FindData>& entries) {
  std::set<std::string> names;
  for (const auto& entry : entries) names.insert(entry.name);
  return names;
}

// ---------------------------------------------------------------------------
// Text and paths at the boundary

TEST(wide_text_test, round_trips_every_script_and_marks_broken_bytes) {
  for (const std::string text : {"", "Clientes.ADT", "Ação", "Αρχείο", "数据库", "😀 emoji"}) {
    EXPECT_EQ(Narrow(Widen(text)), text);
  }
  EXPECT_EQ(Widen("\xCE\xB1"), L"\x03B1");
  EXPECT_EQ(Widen("a\xFF"
                  "b"),
            L"a\xFFFD"
            L"b");
  EXPECT_EQ(Widen(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(system_path_test, gives_the_extended_form_to_long_paths_only) {
  const std::string longTail = std::string(150, 'a') + "\\" + std::string(150, 'b');
  struct Case {
    std::string path;
    std::wstring expected;
  };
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
  EXPECT_EQ(win32::ErrorText(0x2FFFFFFF), "System error 805306367");
}

TEST(path_delimiter_test, backslash_and_colon_end_a_folder_part) {
  EXPECT_TRUE(IsPathDelimiter('\\'));
  EXPECT_TRUE(IsPathDelimiter(':'));
  EXPECT_FALSE(IsPathDelimiter('/'));
  EXPECT_FALSE(IsPathDelimiter('a'));
  EXPECT_EQ(kPathDelimiter, '\\');
}

// ---------------------------------------------------------------------------
// Listing

TEST_F(listing_test, gives_dots_first_then_files_and_folders_with_their_data) {
  const FILETIME moment = LocalFileTime(2024, 12, 9, 14, 35, 46);
  SetModified(MakeFile("Clientes.ADT", "12345"), moment);
  MakeFile("noext", "");
  const std::string locked = MakeFile("locked.ADI", "ab");
  ASSERT_TRUE(::SetFileAttributesW(Extended(locked).c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // A bit outside the mask of 63 must not reach the archive.
  const std::string temporary = MakeFile("temporary", "t");
  ASSERT_TRUE(::SetFileAttributesW(Extended(temporary).c_str(), FILE_ATTRIBUTE_TEMPORARY));
  SetModified(MakeFolder("sub"), moment);

  const auto entries = ListAll(folder_, "*");
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  std::map<std::string, FindData> byName;
  for (const auto& entry : entries) byName[entry.name] = entry;
  EXPECT_EQ(NamesOf(entries), (std::set<std::string>{".", "..", "Clientes.ADT", "noext",
                                                     "locked.ADI", "temporary", "sub"}));
  for (const auto& entry : entries) EXPECT_EQ(entry.attributes & ~0x3Fu, 0u) << entry.name;

  EXPECT_TRUE(byName["."].attributes & kAttrDirectory);
  EXPECT_EQ(byName["Clientes.ADT"].attributes & (kAttrDirectory | kAttrReadOnly), 0u);
  EXPECT_EQ(byName["Clientes.ADT"].size, 5);
  EXPECT_EQ(byName["Clientes.ADT"].lastWriteDos, DosStamp(2024, 12, 9, 14, 35, 46));
  EXPECT_EQ(byName["locked.ADI"].attributes & (kAttrReadOnly | kAttrHidden | kAttrDirectory),
            kAttrReadOnly | kAttrHidden);
  EXPECT_EQ(byName["locked.ADI"].size, 2);
  EXPECT_EQ(byName["noext"].size, 0);
  EXPECT_EQ(byName["temporary"].attributes & ~kAttrArchive, 0u);
  EXPECT_EQ(byName["sub"].attributes & (kAttrDirectory | kAttrReadOnly), kAttrDirectory);
  EXPECT_EQ(byName["sub"].size, 0);
  EXPECT_EQ(byName["sub"].lastWriteDos, DosStamp(2024, 12, 9, 14, 35, 46));
}

TEST_F(listing_test, filters_by_pattern_without_regard_to_case) {
  MakeFile("Clientes.ADT", "x");
  MakeFile("produtos.adt", "x");
  MakeFile("Clientes.ADI", "x");
  MakeFile("README", "x");
  MakeFile("Ação.ADT", "x");
  MakeFolder("Folder.ADT");

  const std::string withoutDelimiter = folder_.substr(0, folder_.size() - 1);
  for (const std::string& folder : {folder_, withoutDelimiter}) {
    EXPECT_EQ(NamesOf(ListAll(folder, "*.ADT")),
              (std::set<std::string>{"Clientes.ADT", "produtos.adt", "Folder.ADT", "Ação.ADT"}));
    EXPECT_EQ(NamesOf(ListAll(folder, "*.*")),
              (std::set<std::string>{".", "..", "Clientes.ADT", "produtos.adt", "Clientes.ADI",
                                     "README", "Folder.ADT", "Ação.ADT"}));
    EXPECT_EQ(NamesOf(ListAll(folder, "CLIENTES.AD?")),
              (std::set<std::string>{"Clientes.ADT", "Clientes.ADI"}));
    EXPECT_EQ(NamesOf(ListAll(folder, "?ção.adt")), (std::set<std::string>{"Ação.ADT"}));
    EXPECT_TRUE(ListAll(folder, "*.ADM").empty());
  }
}

TEST_F(listing_test, of_a_missing_folder_or_a_file_has_no_entries) {
  const std::string file = MakeFile("plain", "x");
  for (const std::string& folder : {Path("missing"), file}) {
    auto listing = OpenListing(folder, "*");
    EXPECT_FALSE(listing->HasEntry()) << folder;
    EXPECT_FALSE(listing->Next()) << folder;
    EXPECT_FALSE(listing->HasEntry()) << folder;
  }
}

// ---------------------------------------------------------------------------
// Existence, deletion, folders

TEST_F(file_system_test, existence_tells_files_from_folders) {
  const std::string file = MakeFile("file", "x");
  const std::string folder = MakeFolder("folder");
  struct Case {
    std::string path;
    bool file;
    bool folder;
  };
  for (const Case& c :
       {Case{file, true, false}, Case{folder, false, true}, Case{folder + "\\", false, true},
        Case{Path("missing"), false, false}, Case{Path("missing\\deeper"), false, false}}) {
    EXPECT_EQ(FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(FolderExists(c.path), c.folder) << c.path;
  }
}

TEST_F(file_system_test, delete_removes_files_only) {
  const std::string file = MakeFile("file", "x");
  MakeFolder("folder");
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_FALSE(DeleteFile(Path("folder")));
  EXPECT_TRUE(FolderExists(Path("folder")));
}

TEST_F(file_system_test, create_folders_makes_every_missing_parent) {
  EXPECT_TRUE(CreateFolders(Path("a\\b\\c")));
  EXPECT_TRUE(FolderExists(Path("a\\b\\c")));
  EXPECT_TRUE(CreateFolders(Path("a\\b\\c")));    // already there
  EXPECT_TRUE(CreateFolders(Path("a\\x\\y\\")));  // trailing delimiter
  EXPECT_TRUE(FolderExists(Path("a\\x\\y")));
  EXPECT_TRUE(CreateFolders(Path("a/slash/z")));  // the other separator Windows takes
  EXPECT_TRUE(FolderExists(Path("a\\slash\\z")));
  MakeFile("a\\file", "x");
  EXPECT_FALSE(CreateFolders(Path("a\\file\\sub")));  // a file stands in the way
  EXPECT_FALSE(CreateFolders(Path("a\\file")));
  EXPECT_FALSE(CreateFolders(""));
}

// ---------------------------------------------------------------------------
// Copy, rename, replace

TEST_F(copy_test, takes_bytes_time_and_read_only_state) {
  const std::string source = MakeFile("source.ADT", std::string(200000, 'q') + "end");
  SetModified(source, LocalFileTime(2023, 3, 4, 5, 6, 8));
  ASSERT_TRUE(::SetFileAttributesW(Extended(source).c_str(), FILE_ATTRIBUTE_READONLY));

  std::string error;
  ASSERT_TRUE(CopyFile(source, Path("copy.ADT"), false, &error)) << error;
  EXPECT_EQ(Content(Path("copy.ADT")), Content(source));
  EXPECT_EQ(LastWriteDosTime(Path("copy.ADT")), DosStamp(2023, 3, 4, 5, 6, 8));
  EXPECT_TRUE(GetAttributes(Path("copy.ADT")) & kAttrReadOnly);
  EXPECT_EQ(Names(), (std::set<std::string>{"source.ADT", "copy.ADT"}));
}

TEST_F(copy_test, replaces_an_existing_target_only_when_asked) {
  const std::string source = MakeFile("source", "new bytes");
  const std::string target = MakeFile("target", "old");
  std::string error;
  EXPECT_FALSE(CopyFile(source, target, false, &error));
  EXPECT_EQ(error, win32::ErrorText(ERROR_FILE_EXISTS));
  EXPECT_EQ(Content(target), "old");

  error.clear();
  EXPECT_TRUE(CopyFile(source, target, true, &error)) << error;
  EXPECT_EQ(Content(target), "new bytes");
  EXPECT_EQ(Names(), (std::set<std::string>{"source", "target"}));
}

TEST_F(copy_test, failure_leaves_the_target_as_it_was_and_says_why) {
  const std::string target = MakeFile("target", "keep me");
  MakeFolder("folder");
  for (const std::string& source : {Path("missing"), Path("folder")}) {
    std::string error;
    EXPECT_FALSE(CopyFile(source, target, true, &error)) << source;
    EXPECT_FALSE(error.empty()) << source;
    EXPECT_EQ(Content(target), "keep me") << source;
  }
  std::string error;
  EXPECT_FALSE(CopyFile(Path("missing"), target, true, &error));
  EXPECT_EQ(error, win32::ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFile(MakeFile("source", "x"), Path("nowhere\\target"), true));
}

// A database server holding its table open without read sharing: the copy
// must fail and say so, never pass for a copy or skip in silence.
TEST_F(copy_test, of_a_file_held_without_read_sharing_fails_with_the_reason) {
  const std::string source = MakeFile("Clientes.ADT", "table rows");
  struct Case {
    const char* what;
    DWORD share;
    bool copies;
  };
  for (const Case& c :
       {Case{"held exclusively", 0, false}, Case{"held denying readers", FILE_SHARE_WRITE, false},
        Case{"held sharing reads", FILE_SHARE_READ | FILE_SHARE_WRITE, true}}) {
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

TEST_F(rename_test, refuses_an_existing_target) {
  const std::string from = MakeFile("from", "from");
  const std::string to = MakeFile("to", "to");
  EXPECT_FALSE(RenameFile(from, to));
  EXPECT_EQ(Content(from), "from");
  EXPECT_EQ(Content(to), "to");

  EXPECT_TRUE(RenameFile(from, Path("moved")));
  EXPECT_EQ(Content(Path("moved")), "from");
  EXPECT_FALSE(FileExists(from));
  EXPECT_FALSE(RenameFile(Path("missing"), Path("other")));
}

TEST_F(rename_test, moves_folders_but_not_onto_one) {
  ASSERT_TRUE(CreateFolders(Path("one\\inner")));
  ASSERT_TRUE(CreateFolders(Path("two")));
  EXPECT_FALSE(RenameFile(Path("one"), Path("two")));
  EXPECT_TRUE(RenameFile(Path("one"), Path("three")));
  EXPECT_TRUE(FolderExists(Path("three\\inner")));
}

TEST_F(rename_test, replace_puts_the_new_file_in_place_of_the_old) {
  const std::string next = MakeFile("next", "new");
  const std::string target = MakeFile("target", "old");
  std::string error;
  EXPECT_TRUE(ReplaceFile(next, target, &error)) << error;
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"target"}));

  EXPECT_TRUE(ReplaceFile(MakeFile("fresh", "first"), Path("absent"), &error)) << error;
  EXPECT_EQ(Content(Path("absent")), "first");

  EXPECT_FALSE(ReplaceFile(Path("missing"), target, &error));
  EXPECT_EQ(error, win32::ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Content(target), "new");
}

// ---------------------------------------------------------------------------
// Temporary files, the temporary folder, the executable's folder

// Windows writes the number and ".TMP" in capitals, Wine in small letters.
TEST_F(unique_temp_file_test, is_new_empty_and_named_like_windows) {
  const std::regex shape("VXQ[0-9A-F]{1,4}\\.TMP", std::regex::icase);
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    const auto path = CreateUniqueTempFile(folder_, "VXQ");
    ASSERT_TRUE(path.has_value());
    ASSERT_EQ(path->rfind(folder_, 0), 0u) << *path;
    EXPECT_TRUE(std::regex_match(path->substr(folder_.size()), shape)) << *path;
    EXPECT_TRUE(FileExists(*path));
    EXPECT_EQ(Content(*path), "");
    made.insert(*path);
  }
  EXPECT_EQ(made.size(), 20u);
  EXPECT_EQ(Names().size(), 20u);
}

TEST_F(unique_temp_file_test, takes_three_prefix_characters_and_any_folder_form) {
  const std::string withoutDelimiter = folder_.substr(0, folder_.size() - 1);
  const auto longPrefix = CreateUniqueTempFile(withoutDelimiter, "ABCDEF");
  ASSERT_TRUE(longPrefix.has_value());
  EXPECT_TRUE(
      std::regex_match(*longPrefix, std::regex(".*\\\\ABC[0-9A-F]{1,4}\\.TMP", std::regex::icase)))
      << *longPrefix;
  const auto shortPrefix = CreateUniqueTempFile(folder_, "Z");
  ASSERT_TRUE(shortPrefix.has_value());
  EXPECT_TRUE(
      std::regex_match(*shortPrefix, std::regex(".*\\\\Z[0-9A-F]{1,4}\\.TMP", std::regex::icase)))
      << *shortPrefix;
}

TEST_F(unique_temp_file_test, in_an_unusable_folder_is_nullopt) {
  EXPECT_FALSE(CreateUniqueTempFile(Path("missing"), "VXQ").has_value());
  EXPECT_FALSE(CreateUniqueTempFile(MakeFile("plain", "x"), "VXQ").has_value());
}

TEST(temp_folder_test, is_an_existing_folder_ending_with_the_delimiter) {
  const std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_TRUE(FolderExists(folder));
}

TEST(executable_folder_test, ends_with_delimiter_and_holds_this_program) {
  const std::string folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_TRUE(FileExists(folder + "platform_tests.exe")) << folder;
}

// ---------------------------------------------------------------------------
// Times and attributes

TEST(dos_time_test, converts_local_time_and_clamps_to_the_stamp_range) {
  struct Case {
    FILETIME time;
    std::uint32_t stamp;
  };
  for (const Case& c : {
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
  EXPECT_EQ(win32::kEarliestDosTime, DosStamp(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(win32::kLatestDosTime, DosStamp(2107, 12, 31, 23, 59, 58));
}

TEST_F(last_write_time_test, of_path_and_open_file_is_a_local_dos_stamp) {
  const std::string file = MakeFile("dated", "x");
  SetModified(file, LocalFileTime(2024, 7, 15, 8, 9, 10));
  EXPECT_EQ(LastWriteDosTime(file), DosStamp(2024, 7, 15, 8, 9, 10));
  const auto open = OpenFile(file, File::Access::kRead, File::Share::kDenyNone);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(LastWriteDosTime(*open), DosStamp(2024, 7, 15, 8, 9, 10));

  SetModified(file, LocalFileTime(1975, 6, 1, 12, 0, 0));
  EXPECT_EQ(LastWriteDosTime(file), DosStamp(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(LastWriteDosTime(*open), DosStamp(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(LastWriteDosTime(Path("missing")), std::nullopt);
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
    EXPECT_EQ(GetAttributes(file) & ~kAttrArchive, c.read & ~kAttrArchive) << c.set;
    EXPECT_EQ(GetAttributes(file), RawAttributes(file) & 0x3F) << c.set;
  }
  EXPECT_TRUE(GetAttributes(MakeFolder("folder")) & kAttrDirectory);
  EXPECT_EQ(GetAttributes(Path("missing")), kInvalidAttributes);
  EXPECT_FALSE(SetAttributes(Path("missing"), kAttrArchive));
  EXPECT_FALSE(SetAttributes(file, kInvalidAttributes));
}

// ---------------------------------------------------------------------------
// Open files

TEST_F(file_test, created_file_reads_writes_seeks_and_sizes) {
  std::string error;
  auto file = CreateFile(Path("data"), &error);
  ASSERT_NE(file, nullptr) << error;
  EXPECT_NE(file->NativeHandle(), reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(file->Write("hello world", 11), 11);
  EXPECT_EQ(file->Size(), 11);
  EXPECT_TRUE(file->FlushToDisk());

  struct SeekCase {
    std::int64_t offset;
    int origin;
    std::int64_t position;
  };
  // Each case starts where the previous one left the file.
  for (const SeekCase& c :
       {SeekCase{6, 0, 6}, SeekCase{-2, 1, 4}, SeekCase{-5, 2, 6}, SeekCase{0, 1, 6},
        SeekCase{20, 0, 20}, SeekCase{-1, 0, -1}, SeekCase{0, 3, -1}, SeekCase{6, 0, 6},
        SeekCase{std::int64_t{5} << 32, 0, std::int64_t{5} << 32}, SeekCase{6, 0, 6}}) {
    EXPECT_EQ(file->Seek(c.offset, c.origin), c.position)
        << "offset " << c.offset << " origin " << c.origin;
  }
  char buffer[16] = {};
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file->Read(buffer, -1), -1);
  EXPECT_EQ(file->Write(buffer, 0), 0);

  EXPECT_EQ(file->Seek(0, 0), 0);
  EXPECT_EQ(file->Write("J", 1), 1);
  file.reset();
  EXPECT_EQ(Content(Path("data")), "Jello world");
}

TEST_F(file_test, create_empties_an_existing_file) {
  MakeFile("data", "old content");
  auto file = CreateFile(Path("data"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 0);
  file.reset();
  EXPECT_EQ(Content(Path("data")), "");
}

TEST_F(file_test, open_keeps_content_and_honours_access) {
  MakeFile("data", "abcdef");
  auto writer = OpenFile(Path("data"), File::Access::kWrite, File::Share::kDenyNone);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->Size(), 6);
  char byte;
  EXPECT_EQ(writer->Read(&byte, 1), -1);  // not opened for reading
  EXPECT_EQ(writer->Write("X", 1), 1);
  writer.reset();
  EXPECT_EQ(Content(Path("data")), "Xbcdef");

  auto reader = OpenFile(Path("data"), File::Access::kRead, File::Share::kDenyWrite);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Write("Y", 1), -1);  // not opened for writing
  EXPECT_EQ(reader->Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'X');
}

TEST_F(file_test, open_refuses_missing_files_and_folders_with_the_reason) {
  MakeFolder("folder");
  struct Case {
    std::string path;
    DWORD code;
  };
  for (const Case& c :
       {Case{Path("missing"), ERROR_FILE_NOT_FOUND}, Case{Path("folder"), ERROR_ACCESS_DENIED},
        Case{Path("nowhere\\file"), ERROR_PATH_NOT_FOUND}}) {
    std::string error;
    EXPECT_EQ(OpenFile(c.path, File::Access::kRead, File::Share::kDenyNone, &error), nullptr);
    EXPECT_EQ(error, win32::ErrorText(c.code)) << c.path;
  }
  std::string error;
  EXPECT_EQ(CreateFile(Path("folder"), &error), nullptr);
  EXPECT_EQ(error, win32::ErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFile(Path("nowhere\\file"), &error), nullptr);
  EXPECT_EQ(error, win32::ErrorText(ERROR_PATH_NOT_FOUND));
}

// Whether a second opener gets in while a first one holds the file, for the
// combinations the archive engine uses and the ones around them.
TEST_F(file_sharing_test, modes_admit_and_refuse_later_openers) {
  using A = File::Access;
  using S = File::Share;
  struct Opener {
    bool create;
    A access;
    S share;
  };
  const Opener create{true, A::kReadWrite, S::kNone};
  const Opener readDenyWrite{false, A::kRead, S::kDenyWrite};
  const Opener readDenyNone{false, A::kRead, S::kDenyNone};
  const Opener readExclusive{false, A::kRead, S::kNone};
  const Opener readDenyRead{false, A::kRead, S::kDenyRead};
  const Opener writeDenyNone{false, A::kWrite, S::kDenyNone};
  const Opener writeDenyRead{false, A::kWrite, S::kDenyRead};
  const Opener writeDenyWrite{false, A::kReadWrite, S::kDenyWrite};
  struct Case {
    const char* what;
    Opener first;
    Opener second;
    bool admitted;
  };
  const Case cases[] = {
      {"readers denying writers share", readDenyWrite, readDenyWrite, true},
      {"reader denying none joins reader denying writers", readDenyWrite, readDenyNone, true},
      {"reader denying writers joins reader denying none", readDenyNone, readDenyWrite, true},
      {"writer kept off by reader denying writers", readDenyWrite, writeDenyNone, false},
      {"creator kept off by reader denying writers", readDenyWrite, create, false},
      {"writer joins reader denying none", readDenyNone, writeDenyNone, true},
      {"reader kept off by creator", create, readDenyNone, false},
      {"reader denying writers kept off by creator", create, readDenyWrite, false},
      {"second creator kept off", create, create, false},
      {"reader kept off by exclusive reader", readExclusive, readDenyNone, false},
      {"second writer denying writers kept off", writeDenyWrite, writeDenyWrite, false},
      {"reader denying writers kept off by writer denying writers", writeDenyWrite, readDenyWrite,
       false},
      // Windows can deny readers alone, which the POSIX locks cannot.
      {"reader kept off by reader denying readers", readDenyRead, readDenyNone, false},
      {"writer joins writer denying readers", writeDenyRead, writeDenyNone, true},
  };
  auto open = [&](const Opener& opener, std::string* error) {
    return opener.create ? CreateFile(Path("shared"), error)
                         : OpenFile(Path("shared"), opener.access, opener.share, error);
  };
  for (const Case& c : cases) {
    MakeFile("shared", "contents");
    auto first = open(c.first, nullptr);
    ASSERT_NE(first, nullptr) << c.what;
    std::string error;
    auto second = open(c.second, &error);
    EXPECT_EQ(second != nullptr, c.admitted) << c.what;
    if (!c.admitted) {
      EXPECT_EQ(error, win32::ErrorText(ERROR_SHARING_VIOLATION)) << c.what;
    }
    second.reset();
    first.reset();
    // A refused creator must not have emptied the file on its way.
    if (!c.admitted && !c.first.create) {
      EXPECT_EQ(Content(Path("shared")), "contents") << c.what;
    }
    // Closing the first opener lets anybody in again.
    EXPECT_NE(open(c.second, nullptr), nullptr) << c.what;
  }
}

TEST_F(file_lock_test, is_held_by_one_taker_at_a_time) {
  const std::string path = Path("run.lock");
  std::string error;
  auto first = TryLockFile(path, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_TRUE(FileExists(path));
  auto second = TryLockFile(path, &error);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error, win32::ErrorText(ERROR_LOCK_VIOLATION));
  first.reset();
  EXPECT_NE(TryLockFile(path), nullptr);
  EXPECT_EQ(TryLockFile(Path("nowhere\\run.lock"), &error), nullptr);
  EXPECT_EQ(error, win32::ErrorText(ERROR_PATH_NOT_FOUND));
}

// Replaces File's system calls for one test, putting the real ones back after.
class FakeCalls {
 public:
  FakeCalls() : saved_(win32::Calls()) {}
  ~FakeCalls() { win32::Calls() = saved_; }

 private:
  win32::SystemCalls saved_;
};

// Scripted results for the fake write: a positive number takes that many
// bytes (at most what was asked), a negative one fails with that error code,
// zero takes nothing and reports success.
std::vector<int> g_writeScript;
std::string g_written;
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
           Case{{3, 3, 100}, 10, data},
           Case{{4, -ERROR_DISK_FULL}, 4, "0123"},  // full disk after some bytes: short count
           Case{{-ERROR_DISK_FULL}, -1, ""},        // nothing taken at all
           Case{{6, 0}, 6, "012345"},               // a write taking nothing must not spin
       }) {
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
  EXPECT_EQ(file->Read(buffer, 8), 2);
  EXPECT_TRUE(file->FlushToDisk() || ::GetLastError() == ERROR_ACCESS_DENIED);
  win32::Calls().flushFileBuffers = FailingFlush;
  EXPECT_FALSE(file->FlushToDisk());
}

// ---------------------------------------------------------------------------
// Long paths and names outside Windows-1252

TEST_F(long_path_test, names_in_any_script_past_260_characters_work_everywhere) {
  // Greek and CJK folder names, nested until the path is well past the limit.
  std::string deep = folder_;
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
  EXPECT_EQ(NamesOf(ListAll(deep, "*.adt")), (std::set<std::string>{name}));
  EXPECT_EQ(NamesOf(ListAll(folder_, "*")), (std::set<std::string>{".", "..", "Αρχεία_βάσης"}));

  std::string error;
  ASSERT_TRUE(CopyFile(table, deep + "copy_复制.ADT", false, &error)) << error;
  EXPECT_EQ(Content(deep + "copy_复制.ADT"), "rows");
  EXPECT_TRUE(RenameFile(deep + "copy_复制.ADT", deep + "μετονομασία.ADT"));
  EXPECT_TRUE(ReplaceFile(deep + "μετονομασία.ADT", table, &error)) << error;
  EXPECT_FALSE(FileExists(deep + "μετονομασία.ADT"));

  auto open = OpenFile(table, File::Access::kRead, File::Share::kDenyWrite, &error);
  ASSERT_NE(open, nullptr) << error;
  char bytes[4];
  EXPECT_EQ(open->Read(bytes, 4), 4);
  EXPECT_TRUE(LastWriteDosTime(*open).has_value());
  open.reset();

  EXPECT_TRUE(LastWriteDosTime(table).has_value());
  EXPECT_TRUE(SetAttributes(table, kAttrReadOnly));
  EXPECT_EQ(GetAttributes(table) & ~kAttrArchive, kAttrReadOnly);
  EXPECT_TRUE(SetAttributes(table, kAttrArchive));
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
