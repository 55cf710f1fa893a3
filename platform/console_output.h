#pragma once

// Text for the person reading standard output and standard error. Strings in
// memory are UTF-8; a Windows console shows characters in its own code page
// (850 on a Brazilian machine, 1252 when someone changed it) and garbles UTF-8
// bytes written to it ("não" becomes "n├úo"), so there the text goes to the
// console as characters through the wide API, whatever its code page. A file
// or a pipe gets the UTF-8 bytes, as does a POSIX terminal, whose locale is
// UTF-8 on every machine this runs on.

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace quillo::platform {

enum class StandardStream { kOutput, kError };

// True when the stream is a terminal (a console on Windows) rather than a
// file, a pipe or nothing at all.
bool IsTerminal(StandardStream stream);

// Writes UTF-8 text to the stream: as characters to a Windows console, as
// bytes everywhere else (on Windows with CRLF line ends, as text files are
// there). Bytes that are not UTF-8 reach a console as U+FFFD. False when not
// everything could be written (a closed pipe, a full disk).
bool WriteStandard(StandardStream stream, std::string_view utf8);

// The length of the longest start of `utf8` that does not end inside a
// multibyte sequence: what can be written now without splitting a character
// between two writes. Bytes that cannot start a complete sequence count as
// whole, so nothing waits for a continuation that will never come.
std::size_t CompleteUtf8Length(std::string_view utf8);

// A stream buffer over WriteStandard: text is collected and written on every
// flush (std::endl, std::flush) and whenever the buffer fills, always up to a
// character's end.
class StandardStreamBuffer : public std::streambuf {
 public:
  explicit StandardStreamBuffer(StandardStream stream) : stream_(stream) {}
  StandardStreamBuffer(const StandardStreamBuffer&) = delete;
  StandardStreamBuffer& operator=(const StandardStreamBuffer&) = delete;
  // Writes what is left, a cut-off sequence included.
  ~StandardStreamBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  // Writes the complete characters collected so far; with `everything`, a
  // trailing partial sequence too.
  bool WritePending(bool everything);

  StandardStream stream_;
  std::string pending_;
};

// The program's standard output and standard error as streams over the
// writer above. Error is unit-buffered, as std::cerr is: each message
// appears as soon as it is written. Output is too when it is a terminal; to a
// file or a pipe it is written on each flush and when the program ends.
std::ostream& StandardOutput();
std::ostream& StandardError();

}  // namespace quillo::platform
