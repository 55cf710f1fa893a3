#include "platform/console_output.h"

namespace quillo::platform {
namespace {

// Collected text is written once it reaches this much even without a flush,
// so a long listing does not sit in memory.
constexpr std::size_t kWriteThreshold = 4096;

// The sequence length a lead byte announces; 1 for bytes that cannot lead one.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::size_t CompleteUtf8Length(std::string_view utf8) {
  // Only the last three bytes can belong to an unfinished sequence of four.
  const std::size_t size = utf8.size();
  const std::size_t earliest = size > 3 ? size - 3 : 0;
  for (std::size_t at = size; at > earliest;) {
    --at;
    const auto byte = static_cast<unsigned char>(utf8[at]);
    if (IsContinuation(byte)) continue;
    const std::size_t length = SequenceLength(byte);
    // Every byte after the lead is a continuation (checked on the way here):
    // the sequence is unfinished only when it announces more than it has.
    return at + length > size ? at : size;
  }
  return size;
}

StandardStreamBuffer::~StandardStreamBuffer() {
  WritePending(true);
}

StandardStreamBuffer::int_type StandardStreamBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_.push_back(traits_type::to_char_type(c));
  if (pending_.size() >= kWriteThreshold && !WritePending(false)) return traits_type::eof();
  return c;
}

std::streamsize StandardStreamBuffer::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  if (pending_.size() >= kWriteThreshold && !WritePending(false)) return 0;
  return count;
}

int StandardStreamBuffer::sync() {
  return WritePending(false) ? 0 : -1;
}

bool StandardStreamBuffer::WritePending(bool everything) {
  const std::size_t length = everything ? pending_.size() : CompleteUtf8Length(pending_);
  if (length == 0) return true;
  const bool written = WriteStandard(stream_, std::string_view(pending_).substr(0, length));
  // What could not be written is dropped all the same: keeping it would only
  // make every later line fail behind it.
  pending_.erase(0, length);
  return written;
}

// The buffer outlives its stream (made first, destroyed last) and writes
// what is left when the program ends.
std::ostream& StandardOutput() {
  static StandardStreamBuffer buffer(StandardStream::kOutput);
  static std::ostream stream(&buffer);
  // Someone watching a terminal sees each line as it is made; a file or a
  // pipe gets larger writes.
  static const bool watched = IsTerminal(StandardStream::kOutput);
  if (watched) stream.setf(std::ios_base::unitbuf);
  return stream;
}

std::ostream& StandardError() {
  static StandardStreamBuffer buffer(StandardStream::kError);
  static std::ostream stream(&buffer);
  stream.setf(std::ios_base::unitbuf);
  return stream;
}

}  // namespace quillo::platform
