// Text at the Win32 boundary: UTF-8 to UTF-16 and back, the form of paths the
// wide API is given, the system's error texts, MS-DOS stamps and the user's
// short date.

#include <climits>
#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace quillo::platform {

namespace win32 {

namespace {

// The classic path limit less room for an 8.3 name, which CreateDirectoryW
// needs; a full path at least this long goes in the extended form.
constexpr std::size_t kLongPath = MAX_PATH - 12;

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kUncPrefix = L"\\\\";

std::wstring FullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(path.size() + MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return path;
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// The extended form turns off the system's normalisation ("/" to "\", "." and
// ".." parts), so the full path is worked out first and the prefix put on it.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Widen(path);
  if (wide.starts_with(kExtendedPrefix) || wide.starts_with(kDevicePrefix)) return wide;
  if (wide.empty()) return wide;
  std::wstring full = FullPath(wide);
  if (full.size() < kLongPath) return wide;
  if (full.starts_with(kUncPrefix)) return L"\\\\?\\UNC\\" + full.substr(kUncPrefix.size());
  return std::wstring(kExtendedPrefix) + full;
}

std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  // A code the system has no text for still has to say something.
  if (message.empty()) return "System error " + std::to_string(code);
  return Narrow(message);
}

// The range is checked before FileTimeToDosDateTime, which on some systems
// (Wine) wraps a year past 2107 around instead of failing.
std::uint32_t DosTimeFromFileTime(const FILETIME& time) {
  FILETIME local;
  SYSTEMTIME fields;
  if (!::FileTimeToLocalFileTime(&time, &local) || !::FileTimeToSystemTime(&local, &fields))
    return kLatestDosTime;  // past the year 30827, the end of what the system can show
  if (fields.wYear < 1980) return kEarliestDosTime;
  if (fields.wYear > 2107) return kLatestDosTime;
  WORD date = 0, clock = 0;
  if (!::FileTimeToDosDateTime(&local, &date, &clock)) return kEarliestDosTime;
  return (static_cast<std::uint32_t>(date) << 16) | clock;
}

}  // namespace win32

// The moment is put into local time by the time zone rules of its own date
// (summer time included), then formatted by the user's setting.
std::string ShortDate(std::time_t moment) {
  constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kLatest = (INT64_MAX - kUnixEpochAsFileTime) / kTicksPerSecond;
  if (moment < 0 || moment > kLatest) return {};
  const std::int64_t ticks = std::int64_t{moment} * kTicksPerSecond + kUnixEpochAsFileTime;
  const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME universal, local;
  if (!::FileTimeToSystemTime(&utc, &universal) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    return {};
  wchar_t text[128];
  const int length = ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr,
                                       text, static_cast<int>(std::size(text)), nullptr);
  if (length <= 1) return {};
  return win32::Narrow(std::wstring_view(text, static_cast<std::size_t>(length - 1)));
}

}  // namespace quillo::platform
