/*
 * Shared file helpers for the test programs. Each TempFolder makes a fresh folder in its
 * constructor and removes it with all its contents in its destructor; operator/ joins names onto
 * it as text. Paths convert between "/" and the system delimiter, files are read and written whole
 * in binary mode, and local calendar times become time_t through mktime. Modification times are
 * set with SetFileTime on Windows or utimensat elsewhere, and shell commands run through the
 * native broker on Windows or popen elsewhere.
 */
#include "tests/support/files.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/native_broker.h"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillo::testing {

#ifdef _WIN32
// No mkdtemp on Windows: names are tried until one is new, which
// create_directory reports atomically.
TempFolder::TempFolder() {
  const auto base = std::filesystem::temp_directory_path();
  // The clock seeds the first name so that test programs running at once start from different
  // names; each later attempt steps the number by 7919.
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned long long attempt = 0; attempt < 1000; ++attempt) {
    const auto candidate = base / ("quillo-test-" + std::to_string(seed + attempt * 7919));
    // create_directory returns false when the name already exists, so the loop tries the next one;
    // after 1000 taken names the constructor throws.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}
#else
TempFolder::TempFolder() {
  // mkdtemp replaces the six X characters in place, so the pattern itself becomes the new folder's
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}
#endif

std::string TempFolder::operator/(const std::string& name) const {
  // For example, on Windows the name "a/b.txt" is appended as "\a\b.txt".
  return path_.string() + kDelimiter + Native(name);
}

TempFolder::~TempFolder() {
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // simply left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Native(std::string path) {
  std::replace(path.begin(), path.end(), '/', kDelimiter);
  return path;
}

std::string Portable(std::string path) {
  std::replace(path.begin(), path.end(), kDelimiter, '/');
  return path;
}

std::filesystem::path Utf8Path(const std::string& text) {
  // Copying the bytes into a u8string makes the path take them as UTF-8 rather than as narrow
  // text.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves the stream failed, so the iterator range is empty and the
  // result is "".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state also reflects a failed open, so a path that cannot be created throws here
  // too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::time_t LocalMoment(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies. mktime also normalises
  // out-of-range fields, so day 32 of January becomes 1 February.
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

#ifdef _WIN32
// Folders too: the library's last_write_time opens a path without the flag
// a folder needs.
void SetModificationTime(const std::filesystem::path& path, std::time_t moment) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. The share flags let others
  // keep the path open while its time is set.
  const HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
  // FILETIME counts 100 ns steps from 1601; time_t seconds from 1970.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(moment) + 11644473600ULL) * 10000000ULL;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // The null pointers leave the creation and access times unchanged.
  const BOOL done = SetFileTime(handle, nullptr, nullptr, &written);
  CloseHandle(handle);
  if (!done) throw std::runtime_error("cannot set the time of " + path.string());
}

// The commands name Linux programs (python3, unzip, 7z): they run natively,
// through the test broker, in a POSIX shell as on Linux.
CommandResult RunShell(const std::string& command) {
  const broker::NativeResult result = broker::RunNative(command);
  return {result.exitCode, result.output};
}
#else
void SetModificationTime(const std::filesystem::path& path, std::time_t moment) {
  // Both the access time and the modification time are set to the given moment, with zero
  // nanoseconds.
  const std::array<timespec, 2> times{timespec{moment, 0}, timespec{moment, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times.data(), 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

CommandResult RunShell(const std::string& command) {
  CommandResult result;
  // Redirecting with 2>&1 sends stderr into the same pipe, so the output holds both streams in the
  // order they arrive.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
    result.output.append(chunk.data(), n);
  }
  const int status = pclose(pipe);
  // pclose returns a wait status. A command ended by a signal, rather than by exiting, reports -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

#endif

}  // namespace quillo::testing
