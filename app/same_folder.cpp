#include "app/same_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <array>
#include <optional>
#else
#include <filesystem>
#include <system_error>
#endif

namespace quillo::app {

#ifdef _WIN32
namespace {

// The volume and file index of an existing folder, which name it whatever way
// its path is written; nullopt when it cannot be opened.
std::optional<std::array<DWORD, 3>> FolderIdentity(const std::string& utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), length);
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder; no access is asked for, so
  // nothing the database server holds can refuse it.
  const HANDLE folder =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(folder, &info) != 0;
  CloseHandle(folder);
  if (!known) return std::nullopt;
  return std::array<DWORD, 3>{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

// True when both name one existing folder, whatever way each is written
// (trailing delimiters, "..", letter case, links). MinGW's
// std::filesystem::equivalent cannot tell: it reads narrow paths in the ANSI
// code page and calls a folder with a trailing "\" a different one, which
// let a run stage into the live database and delete its tables.
bool SameFolder(const std::string& a, const std::string& b) {
  const auto first = FolderIdentity(a);
  return first && first == FolderIdentity(b);
}
#else
// True when both name one existing folder, whatever way each is written
// (trailing delimiters, "..", links).
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), error) &&
         !error;
}
#endif

}  // namespace quillo::app
