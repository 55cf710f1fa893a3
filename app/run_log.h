#pragma once

// The run log: one line per event of a backup run, kept in the backup folder
// so that an unattended night leaves a trace a person can read the next
// morning. Every line is written whole by one write and the file is closed
// again at once, so a run that crashes leaves only complete lines.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace quillo::app {

class RunLog {
 public:
  // When the log would grow past this many bytes, its older part moves to
  // the same name + ".1" (replacing the one before): about two of these
  // stay on disk, years of nightly runs at a few hundred bytes each.
  static constexpr std::int64_t kDefaultCap = 1024 * 1024;

  explicit RunLog(std::string path, std::int64_t cap = kDefaultCap);

  const std::string& Path() const { return path_; }
  std::string RotatedPath() const { return path_ + ".1"; }

  // One line, prefixed with the local date and time and ended as the
  // system's texts are (CR LF on Windows). Line breaks inside the text
  // become spaces, so one event is always one line. A log that cannot be
  // written never fails the run: it only loses the line.
  void Line(const std::string& text);
  // One transfer of the archive: which server, where it was put, how much,
  // how long it took and after how many tries.
  void Transfer(const std::string& server, const std::string& remotePath, std::int64_t bytes,
                double seconds, int tries);

  // The clock of the line stamps; tests may replace it.
  std::function<std::time_t()> Now;

 private:
  void RotateIfFull(std::size_t adding);

  std::string path_;
  std::int64_t cap_;
};

// The text with every line break (CR, LF or CR LF) made one space.
std::string SingleLine(const std::string& text);

// The local date and time as the log and the configuration file show it:
// "09/12/2024 14:03:22".
std::string DateTimeText(std::time_t when);

// Seconds with one decimal and the Brazilian comma, "2,4", whatever the
// locale.
std::string SecondsText(double seconds);

}  // namespace quillo::app
