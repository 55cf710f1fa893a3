// The scene of the platform tests made with the wide API directly, in the
// "\\?\" form, so that it does not lean on the backend under test.

#include <windows.h>

#include <algorithm>

#include "platform/win32/win32_internal.h"
#include "tests/platform/platform_fixture.h"
#include "tests/platform/platform_fixture_win32.h"

namespace quillo::platform::fixture {

using win32::Narrow;
using win32::Widen;

// The prefix is only taken with an absolute path using backslashes, e.g. "C:\Temp\a" becomes
// "\\?\C:\Temp\a"; in return the call skips path parsing and the MAX_PATH limit.
std::wstring Extended(const std::string& path) {
  return L"\\\\?\\" + Widen(path);
}

FILETIME LocalFileTime(int year, int month, int day, int hour, int minute, int second) {
  // Zero-initialised so the milliseconds are 0; SystemTimeToFileTime ignores the day of the week.
  SYSTEMTIME fields{};
  fields.wYear = static_cast<WORD>(year);
  fields.wMonth = static_cast<WORD>(month);
  fields.wDay = static_cast<WORD>(day);
  fields.wHour = static_cast<WORD>(hour);
  fields.wMinute = static_cast<WORD>(minute);
  fields.wSecond = static_cast<WORD>(second);
  FILETIME local{}, utc{};
  // A field out of range, such as month 13, makes this fail, and utc then stays zero.
  EXPECT_TRUE(::SystemTimeToFileTime(&fields, &local));
  EXPECT_TRUE(::LocalFileTimeToFileTime(&local, &utc));
  return utc;
}

namespace {

// Removes a tree however deep, read-only entries included.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAW found;
  // On a missing or unreadable folder the search fails, and only the final RemoveDirectoryW is
  // tried.
  const HANDLE search = ::FindFirstFileW((Extended(folder) + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = Narrow(found.cFileName);
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      ::SetFileAttributesW(Extended(path).c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Children go first, since RemoveDirectoryW removes only an empty folder.
        RemoveTree(path);
      } else {
        ::DeleteFileW(Extended(path).c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(Extended(folder).c_str());
}

}  // namespace

const char kTestProgram[] = "platform_tests.exe";

void TempFolderTest::SetUp() {
  wchar_t temp[MAX_PATH + 1];
  // The temp path comes back ending with a backslash, so base does too.
  ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
  wchar_t full[MAX_PATH + 1];
  // Made full because the "\\?\" form takes no relative parts.
  ASSERT_GT(::GetFullPathNameW(temp, MAX_PATH + 1, full, nullptr), 0u);
  const std::string base = Narrow(full);
  // The start number mixes tick count and process id, so test processes running side by side begin
  // far apart. A name already taken moves on to the next number; any other error fails the test.
  for (unsigned n = ::GetTickCount() ^ ::GetCurrentProcessId();; ++n) {
    folder_ = base + "quillo-platform-" + std::to_string(n);
    if (::CreateDirectoryW(Extended(folder_).c_str(), nullptr)) break;
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  }
  // The delimiter is added only after creation, because the folder is created without one.
  folder_ += "\\";
}

void TempFolderTest::TearDown() {
  // The trailing backslash is dropped because RemoveTree adds its own between folder and name.
  RemoveTree(folder_.substr(0, folder_.size() - 1));
}

std::string TempFolderTest::Path(const std::string& name) const {
  std::string path = folder_ + name;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string TempFolderTest::MakeFile(const std::string& name, const std::string& content) const {
  const std::string path = Path(name);
  // Share mode 0 keeps other handles out while writing; CREATE_ALWAYS truncates an existing file.
  const HANDLE file = ::CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path << ": " << win32::ErrorText(::GetLastError());
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(file);
  // If the open failed, WriteFile fails and written stays 0, so non-empty content fails here too.
  EXPECT_EQ(written, content.size()) << path;
  return path;
}

std::string TempFolderTest::MakeFolder(const std::string& name) const {
  EXPECT_TRUE(::CreateDirectoryW(Extended(Path(name)).c_str(), nullptr)) << name;
  return Path(name);
}

std::set<std::string> TempFolderTest::Names() const {
  std::set<std::string> names;
  WIN32_FIND_DATAW found;
  // folder_ already ends with the delimiter, so the wildcard goes straight on.
  const HANDLE search = ::FindFirstFileW((Extended(folder_) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Narrow(found.cFileName);
    if (name != "." && name != "..") names.insert(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

std::string Content(const std::string& path) {
  const HANDLE file =
      ::CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
  std::string all;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) all.append(chunk, got);
  ::CloseHandle(file);
  return all;
}

// The time goes through the bias in force now, the rule the backend reads
// times back with (FileTimeToLocalFileTime).
void SetModified(const std::string& path, int year, int month, int day, int hour, int minute,
                 int second) {
  const FILETIME utc = LocalFileTime(year, month, day, hour, minute, second);
  // FILE_FLAG_BACKUP_SEMANTICS lets this open a folder as well as a file; FILE_WRITE_ATTRIBUTES is
  // the access SetFileTime needs.
  const HANDLE file = ::CreateFileW(Extended(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  // Null creation and access times are left unchanged; only the last-write time moves.
  EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &utc));
  ::CloseHandle(file);
}

void SetReadOnly(const std::string& path) {
  // The call replaces the whole attribute set, so any other attribute is cleared.
  ASSERT_TRUE(::SetFileAttributesW(Extended(path).c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE))
      << path;
}

std::string FailureText(Failure failure) {
  switch (failure) {
    case Failure::kExists:
      return win32::ErrorText(ERROR_FILE_EXISTS);
    case Failure::kIsFolder:
      // Opening a folder as a file is reported as access denied, so that text stands for
      // kIsFolder.
      return win32::ErrorText(ERROR_ACCESS_DENIED);
    case Failure::kPathNotFound:
      return win32::ErrorText(ERROR_PATH_NOT_FOUND);
    case Failure::kNotFound:
      break;
  }
  return win32::ErrorText(ERROR_FILE_NOT_FOUND);
}

StandardOutputToFile::StandardOutputToFile(const std::string& path) {
  // The handle is kept as an integer because saved_ is declared std::intptr_t in the shared
  // header.
  saved_ = reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE));
  const HANDLE file = ::CreateFileW(Extended(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(::SetStdHandle(STD_OUTPUT_HANDLE, file));
}

StandardOutputToFile::~StandardOutputToFile() {
  ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(saved_));
}

}  // namespace quillo::platform::fixture
