#include "app/run_log.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/platform.h"

namespace quillo::app {
namespace {

namespace platform = quillo::platform;

// The log is a text for the person who opens it on the machine: Notepad
// of older Windows shows LF-only lines as one.
#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// Appends the bytes with one write at the current end. The file is opened
// shared, so a reader (or a second program refused by the run lock) never
// blocks the run; it is created first when missing. A write cut short (the
// system may stop a killed program between pages, or the power goes) leaves a
// torn last line; the next line then starts on a line of its own, so only the
// torn one is lost. A link planted as the log is never followed: the run may
// be root, and the line is lost rather than written into the link's target.
bool Append(const std::string& path, const std::string& bytes) {
  if (!platform::FileExists(path) && platform::CreateFile(path) == nullptr) return false;
  const auto file =
      platform::OpenFile(path, platform::File::Access::kReadWrite, platform::File::Share::kDenyNone,
                         nullptr, platform::Links::kRefuse);
  if (file == nullptr) return false;
  const std::int64_t end = file->Seek(0, 2);
  if (end < 0) return false;
  std::string text = bytes;
  char last = '\n';
  if (end > 0 && (file->Seek(end - 1, 0) < 0 || file->Read(&last, 1) != 1)) return false;
  if (last != '\n') text.insert(0, kLineEnd);
  const auto size = static_cast<std::int64_t>(text.size());
  return file->Seek(0, 2) >= 0 && file->Write(text.data(), size) == size;
}

}  // namespace

RunLog::RunLog(std::string path, std::int64_t cap)
    : Now([] { return std::time(nullptr); }), path_(std::move(path)), cap_(cap) {}

void RunLog::Line(const std::string& text) {
  const std::string line = DateTimeText(Now()) + " " + SingleLine(text) + kLineEnd;
  RotateIfFull(line.size());
  Append(path_, line);
}

void RunLog::Transfer(const std::string& server, const std::string& remotePath, std::int64_t bytes,
                      double seconds, int tries) {
  Line("Enviado ao servidor " + server + ": " + remotePath + ", " + std::to_string(bytes) +
       " bytes em " + SecondsText(seconds) + " s, " + std::to_string(tries) +
       (tries == 1 ? " tentativa" : " tentativas"));
}

void RunLog::RotateIfFull(std::size_t adding) {
  const std::optional<std::int64_t> size = platform::FileSize(path_);
  if (!size || *size == 0 || *size + static_cast<std::int64_t>(adding) <= cap_) return;
  // Losing the older part is the point; a failed rotation only means the
  // log runs over its cap until the next line tries again.
  platform::ReplaceFile(path_, RotatedPath());
}

std::string SingleLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return line;
}

std::string DateTimeText(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return std::string(text, length);
}

std::string SecondsText(double seconds) {
  // By hand, not by the C library: its decimal point follows the locale,
  // so the window (no locale set) and the command line (the user's) wrote
  // the same log in two ways.
  const long long tenths = std::llround(std::max(0.0, seconds) * 10);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

}  // namespace quillo::app
