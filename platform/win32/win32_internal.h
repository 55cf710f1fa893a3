#pragma once

// Pieces of the Win32 backend that its tests reach directly: the text and path
// conversions at the API boundary, the error texts, the conversion of a file
// time to an MS-DOS stamp, and the seam through which File makes its system
// calls. Nothing outside the platform module and its tests includes this.

#include <windows.h>
// The platform's functions of these names are not the system's macros.
#undef CopyFile
#undef CreateFile
#undef DeleteFile
#undef ReplaceFile

#include <cstdint>
#include <string>
#include <string_view>

namespace quillo::platform::win32 {

// UTF-8 in memory, UTF-16 at the API. Bytes that are not valid UTF-8 become
// U+FFFD rather than vanishing, so a bad name fails to be found instead of
// silently naming another file.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The form of a path handed to the wide API. Paths whose full form is too long
// for the classic limit are made absolute and given the "\\?\" prefix
// ("\\?\UNC\" for a network path), which lifts the limit to 32767 characters;
// shorter ones go as they are, so the system's own normalisation applies.
std::wstring SystemPath(const std::string& path);

// The system's text for an error code (FormatMessageW), without the line end.
std::string ErrorText(DWORD code);

// The MS-DOS stamp (date in the high half, time in the low half) of a file
// time, in local time. Times before 1980 give 1980-01-01 00:00:00 and times
// after 2107 give 2107-12-31 23:59:58, the ends of what the stamp can hold.
std::uint32_t DosTimeFromFileTime(const FILETIME& time);

inline constexpr std::uint32_t kEarliestDosTime = (0u << 25) | (1u << 21) | (1u << 16);
inline constexpr std::uint32_t kLatestDosTime =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

// The system calls behind File's data transfer. Tests put their own functions
// here to produce what a real file cannot be made to do on demand (a partial
// write, a full disk); everything else leaves the defaults alone.
struct SystemCalls {
  BOOL(WINAPI* readFile)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED);
  BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED);
  BOOL(WINAPI* flushFileBuffers)(HANDLE file);
};

// The calls in use, initially the real ones.
SystemCalls& Calls();

}  // namespace quillo::platform::win32
