// Standard output and error on Windows. A console gets characters through
// WriteConsoleW, so what it shows does not depend on its output code page
// (850 or 1252 on the users' machines; UTF-8 bytes would show "não" as
// "n├úo"). A file or a pipe gets UTF-8 with CRLF line ends, as the C
// runtime's text mode wrote them before.

#include <algorithm>
#include <string>

#include "platform/console_output.h"
#include "platform/win32/win32_internal.h"

namespace quillo::platform {
namespace {

// Older systems refuse a WriteConsoleW call larger than the 64 KiB block the
// text is passed to the console through; each call stays well under it.
constexpr std::size_t kConsoleChunk = 8192;

HANDLE Handle(StandardStream stream) {
  return ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool WriteConsoleText(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    const auto count = static_cast<DWORD>(std::min(text.size(), kConsoleChunk));
    DWORD written = 0;
    if (!::WriteConsoleW(console, text.data(), count, &written, nullptr) || written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

bool WriteBytes(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool IsTerminal(StandardStream stream) {
  return IsConsoleHandle(Handle(stream));
}

bool WriteStandard(StandardStream stream, std::string_view utf8) {
  const HANDLE handle = Handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (IsConsoleHandle(handle)) return WriteConsoleText(handle, win32::Widen(utf8));
  std::string text;
  text.reserve(utf8.size() + utf8.size() / 32);
  for (const char c : utf8) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return WriteBytes(handle, text);
}

}  // namespace quillo::platform
