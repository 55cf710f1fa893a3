/*
 * Puts a memory buffer in front of another stream so that small reads and writes reach it one
 * buffer-sized call at a time, adapts an owned platform file to that stream interface, and opens
 * files by mode code for the buffered file stream. TS_BufferStream keeps one of four states and
 * mirrors the underlying position itself. Reads refill the buffer, and writes collect bytes and
 * hand them on once it fills. A change of direction, a seek elsewhere, Close or the destructor
 * settle the buffer first. Close reports refused bytes and failed disk flushes, which the
 * destructor has to swallow.
 */
#include "archive/buffer_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "archive/errors.h"

namespace quillo::archive {

namespace {

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();

// Absolute value of a seek offset; the minimum int64 has no positive counterpart, so it maps to
// kMaxPosition instead of overflowing.
std::int64_t Magnitude(std::int64_t offset) {
  if (offset == std::numeric_limits<std::int64_t>::min()) return kMaxPosition;
  return offset < 0 ? -offset : offset;
}

}  // namespace

// ---------------------------------------------------------------------------
// TS_BufferStream

TS_BufferStream::TS_BufferStream(TStream& underlying, std::int32_t bufferSize)
    : underlying_(underlying), bufferSize_(bufferSize) {
  if (bufferSize <= 0) throw EInvalidArgument("Buffer size must be positive");
  buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bufferSize));
  // The mirror starts from wherever the underlying stream already stands, so a stream handed over
  // partway through is honoured.
  underlyingPosition_ = underlying_.Position();
}

TS_BufferStream::~TS_BufferStream() {
  if (state_ == State::kClosed) return;
  try {
    // Pending bytes go on before the flush so the flush covers them.
    if (state_ == State::kWriting) CommitBuffer();
    bool failed = false;
    FlushToDiskIfAsked(failed);
  } catch (...) {
    // Best effort only: Close() is where failures are reported.
  }
}

std::int64_t TS_BufferStream::LogicalPosition() const {
  switch (state_) {
    case State::kReading:
      // The underlying stream stands past the read-ahead; after one refill of 8192 bytes from 0
      // with 100 consumed, this gives 8192 - (8192 - 100) = 100.
      return underlyingPosition_ - (dataEnd_ - current_);
    case State::kWriting:
      // Pending bytes are not yet handed on: 1000 + 30 pending gives 1030.
      return underlyingPosition_ + current_;
    default:
      return underlyingPosition_;
  }
}

void TS_BufferStream::ThrowIfClosed() const {
  if (state_ == State::kClosed) throw EStreamError("Stream is closed");
}

bool TS_BufferStream::RefillBuffer() {
  // One call only, so a short fill is kept rather than retried; a negative result counts as
  // nothing read and leaves the stream in kEmpty.
  const std::int32_t n = std::max(underlying_.Read(buffer_.get(), bufferSize_), 0);
  underlyingPosition_ += n;
  current_ = 0;
  dataEnd_ = n;
  state_ = n > 0 ? State::kReading : State::kEmpty;
  return n > 0;
}

std::int32_t TS_BufferStream::CommitPending() {
  const std::int32_t pending = current_;
  std::int32_t taken = 0;
  // The clamp keeps underlyingPosition_ within the bytes actually offered, even if the underlying
  // stream reports a negative count or more than it was given. Pending bytes are dropped either
  // way, and bytesRefused_ carries the loss to Close.
  if (pending > 0) taken = std::clamp(underlying_.Write(buffer_.get(), pending), 0, pending);
  underlyingPosition_ += taken;
  if (taken < pending) bytesRefused_ = true;
  current_ = 0;
  state_ = State::kEmpty;
  return taken;
}

bool TS_BufferStream::CommitBuffer() {
  const std::int32_t pending = current_;
  return CommitPending() == pending;
}

std::int32_t TS_BufferStream::Read(void* buffer, std::int32_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (state_ != State::kReading) {
    ThrowIfClosed();
    // The result is not checked here; a refusal still surfaces in Close through bytesRefused_.
    if (state_ == State::kWriting) CommitBuffer();
    // Nothing read ahead: the first need below fills the buffer from where
    // the underlying stream stands, which is after any bytes just written.
    current_ = 0;
    dataEnd_ = 0;
  }
  std::int32_t delivered = 0;
  while (count > 0) {
    // A refill happens only once the buffer is used up; an empty refill ends the loop with a short
    // count.
    if (current_ == dataEnd_ && !RefillBuffer()) break;
    const std::int32_t k = std::min(count, dataEnd_ - current_);
    std::memcpy(out, buffer_.get() + current_, static_cast<std::size_t>(k));
    current_ += k;
    out += k;
    count -= k;
    delivered += k;
  }
  return delivered;
}

std::int32_t TS_BufferStream::Write(const void* buffer, std::int32_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  if (state_ != State::kWriting) {
    ThrowIfClosed();
    // Bytes read ahead are dropped; the write lands at the logical position.
    if (state_ == State::kReading) MoveUnderlying(LogicalPosition());
    state_ = State::kEmpty;
    current_ = 0;
    // While writing, dataEnd_ marks the buffer's end, so the fill test below triggers when the
    // buffer is full.
    dataEnd_ = bufferSize_;
  }
  written_ = true;
  std::int32_t taken = 0;
  while (count > 0) {
    // With 8000 bytes pending and 500 written, k is 192 and fills the buffer. If the underlying
    // stream takes 8100, the call returns 0 + (8100 - 8000) = 100.
    const std::int32_t pendingBefore = current_;
    const std::int32_t k = std::min(count, dataEnd_ - current_);
    std::memcpy(buffer_.get() + current_, in, static_cast<std::size_t>(k));
    current_ += k;
    in += k;
    if (current_ == dataEnd_) {
      const std::int32_t full = current_;
      const std::int32_t accepted = CommitPending();
      if (accepted < full) {
        // Only the bytes of this call that really went on count as taken;
        // the caller sees a short count instead of a silent loss.
        return taken + std::max(accepted - pendingBefore, 0);
      }
    }
    taken += k;
    count -= k;
  }
  // A buffer that was just committed to zero stays kEmpty.
  if (current_ != 0) state_ = State::kWriting;
  return taken;
}

std::int64_t TS_BufferStream::SeekTarget(std::int64_t offset, int origin, std::int64_t current) {
  std::int64_t target = 0;
  switch (origin) {
    case soFromBeginning:
      // The offset passes through unchecked, even if negative; the underlying seek decides.
      return offset;
    case soFromCurrent:
      if (__builtin_add_overflow(current, offset, &target)) throw EStreamError("Seek error");
      return target;
    case soFromEnd: {
      // Pending written bytes can lie beyond what the underlying stream reports as its size, so
      // the larger value counts as the end.
      const std::int64_t end = std::max(underlying_.Size(), current);
      // With an end of 100, both 10 and -10 give 90.
      return end - Magnitude(offset);
    }
    default:
      throw EStreamError("Invalid seek origin (" + std::to_string(origin) + ")");
  }
}

std::int64_t TS_BufferStream::Seek(std::int64_t offset, int origin) {
  if (state_ == State::kClosed) ThrowIfClosed();
  const std::int64_t current = LogicalPosition();
  if (offset == 0 && origin == soFromCurrent) return current;  // a position query
  const std::int64_t target = SeekTarget(offset, origin, current);
  // Staying put keeps whatever the buffer holds.
  if (target == current) return target;
  // Pending bytes go on at their own position before the move; a refusal fails the seek.
  if (state_ == State::kWriting && !CommitBuffer()) throw EStreamError("Seek error");
  state_ = State::kEmpty;
  MoveUnderlying(target);
  // The position actually reached is returned, which may differ from target.
  return underlyingPosition_;
}

void TS_BufferStream::MoveUnderlying(std::int64_t target) {
  const std::int64_t reached = underlying_.Seek(target, soFromBeginning);
  // A negative result, such as the -1 from TFileHandleStream, means the move failed.
  if (reached < 0) throw EStreamError("Seek error");
  underlyingPosition_ = reached;
}

void TS_BufferStream::FlushToDiskIfAsked(bool& failed) {
  if (!flushToDiskOnRelease_ || !written_) return;
  // Only a file-handle stream can flush to disk; any other underlying stream, or a closed file, is
  // skipped without failing.
  if (auto* file = dynamic_cast<TFileHandleStream*>(&underlying_)) {
    if (file->IsOpen() && !file->FlushToDisk()) failed = true;
  }
}

void TS_BufferStream::Close() {
  CloseBuffer({});
}

void TS_BufferStream::CloseBuffer(const std::string& target) {
  if (state_ == State::kClosed) return;
  // This is false if the final commit falls short or if any earlier commit lost bytes.
  const bool committed = (state_ != State::kWriting || CommitBuffer()) && !bytesRefused_;
  bool flushFailed = false;
  try {
    FlushToDiskIfAsked(flushFailed);
  } catch (...) {
    flushFailed = true;
  }
  // The state becomes closed before any throw, so a failed Close still ends the stream and a
  // second Close returns quietly.
  state_ = State::kClosed;
  const std::string where = target.empty() ? std::string() : " to file " + target;
  // A write failure is reported ahead of a flush failure.
  if (!committed) throw EWriteError("Could not write all buffered data" + where);
  if (flushFailed) throw EWriteError("Could not flush the data" + where + " to disk");
}

// ---------------------------------------------------------------------------
// TFileHandleStream

TFileHandleStream::TFileHandleStream(std::unique_ptr<platform::File> file)
    : file_(std::move(file)) {}

std::int32_t TFileHandleStream::Read(void* buffer, std::int32_t count) {
  // A closed file and a non-positive count both read as zero bytes, as at the end of the file.
  if (!file_ || count <= 0) return 0;
  const std::int64_t n = file_->Read(buffer, count);
  // Only readFailed_ separates a failed read from the end of the file, since both return 0.
  if (n < 0) readFailed_ = true;
  return static_cast<std::int32_t>(std::max<std::int64_t>(n, 0));
}

std::int32_t TFileHandleStream::Write(const void* buffer, std::int32_t count) {
  if (!file_ || count <= 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int32_t written = 0;
  // A short count from the system (a disk filling up) is followed by another
  // try, which then reports the failure itself.
  while (written < count) {
    const std::int64_t n = file_->Write(in + written, count - written);
    if (n <= 0) break;
    written += static_cast<std::int32_t>(n);
  }
  return written;
}

std::int64_t TFileHandleStream::Seek(std::int64_t offset, int origin) {
  // The origin is checked before the open check, so a bad origin throws even on a closed file.
  if (origin < soFromBeginning || origin > soFromEnd) {
    throw EStreamError("Invalid seek origin (" + std::to_string(origin) + ")");
  }
  if (!file_) return -1;
  return file_->Seek(offset, origin);
}

bool TFileHandleStream::FlushToDisk() {
  return file_ && file_->FlushToDisk();
}

std::intptr_t TFileHandleStream::Handle() const {
  return file_ ? file_->NativeHandle() : -1;
}

// ---------------------------------------------------------------------------
// TLFNFileStream

namespace {

std::optional<platform::File::Share> ShareOf(std::uint16_t mode) {
  // Compat and exclusive both deny any sharing; other values under the mask have no mapping.
  switch (mode & kModeShareMask) {
    case kModeShareCompat:
    case kModeShareExclusive:
      return platform::File::Share::kNone;
    case kModeShareDenyWrite:
      return platform::File::Share::kDenyWrite;
    case kModeShareDenyRead:
      return platform::File::Share::kDenyRead;
    case kModeShareDenyNone:
      return platform::File::Share::kDenyNone;
    default:
      return std::nullopt;
  }
}

std::optional<platform::File::Access> AccessOf(std::uint16_t mode) {
  switch (mode & kModeAccessMask) {
    case kModeRead:
      return platform::File::Access::kRead;
    case kModeWrite:
      return platform::File::Access::kWrite;
    case kModeReadWrite:
      return platform::File::Access::kReadWrite;
    default:
      return std::nullopt;
  }
}

bool ModeAllowsWriting(std::uint16_t mode) {
  // A create always allows writing; any other code allows it unless its access bits say read.
  return mode == kModeCreate || (mode & kModeAccessMask) != kModeRead;
}

std::unique_ptr<platform::File> OpenByMode(const std::string& fileName, std::uint16_t mode) {
  if (mode == kModeCreate) {
    auto file = platform::CreateFile(fileName);
    if (!file) throw EFCreateError("Cannot create file " + fileName);
    return file;
  }
  const auto access = AccessOf(mode);
  const auto share = ShareOf(mode);
  std::unique_ptr<platform::File> file;
  const platform::Links links =
      (mode & kModeNoLinks) != 0 ? platform::Links::kRefuse : platform::Links::kFollow;
  std::string error;
  // Without both mappings no open is tried, so an unmapped code ends in the generic EFOpenError.
  if (access && share) file = platform::OpenFile(fileName, *access, *share, &error, links);
  if (!file && error == platform::kIsLink) {
    throw EFOpenError("Cannot open file " + fileName + ": it is a symbolic link, not followed");
  }
  if (!file) throw EFOpenError("Cannot open file " + fileName);
  return file;
}

}  // namespace

TLFNFileStream::TLFNFileStream(const std::string& fileName, std::uint16_t mode, bool flushOnClose,
                               std::int32_t bufferSize)
    : detail::OpenedFile(OpenByMode(fileName, mode)),
      TS_BufferStream(fileStream, bufferSize),
      fileName_(fileName) {
  // Flushing is requested only for modes that can write.
  SetFlushToDiskOnRelease(flushOnClose && ModeAllowsWriting(mode));
}

void TLFNFileStream::Close() {
  try {
    // If the buffer's close throws, the file is still closed before the error propagates, so no
    // handle outlives Close.
    CloseBuffer(fileName_);
  } catch (...) {
    fileStream.CloseFile();
    throw;
  }
  fileStream.CloseFile();
}

}  // namespace quillo::archive
