#pragma once

// Helpers shared by the fuzz targets: a scratch folder in memory-backed
// storage for the engine's file-based interfaces, whole-file reads and
// writes, and zlib as an independent judge of what the engine wrote.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "archive/deflate/deflate_io.h"

namespace quillo::fuzz {

// A folder of this process, made on first use (under /dev/shm when it exists,
// so the files a target writes per input never reach a disk) and removed
// with its contents when the process exits normally.
const std::string& ScratchFolder();

// The path of `name` inside the scratch folder.
std::string ScratchPath(std::string_view name);

void WriteWholeFile(const std::string& path, std::string_view bytes);
std::string ReadWholeFile(const std::string& path);

// The names in the scratch folder, sorted.
std::string ScratchListing();

// Stops the process with a message on stderr; libFuzzer keeps the input that
// led here. Used for a broken invariant, never for an error the engine is
// allowed to raise.
[[noreturn]] void Fail(const std::string& message);

// Inflates raw Deflate data with zlib. Fails the run unless the stream ends
// exactly at the end of `data` and yields exactly `expectedSize` bytes.
std::string ZlibInflate(std::string_view data, std::size_t expectedSize);

// Checks that a local header lies at `offset` of `archive` and that the
// entry's `compressedSize` bytes of data follow it inside the archive; fails
// the run naming `what` otherwise. Returns where the data begin.
std::size_t CheckLocalHeader(std::string_view archive, std::uint32_t offset,
                             std::uint32_t compressedSize, const std::string& what);

// The data of the entry whose local header lies at `offset` of `archive`,
// with its name in the local header checked against `storedName` (as
// stored, "/" between parts), unpacked by zlib when method is 8 and checked
// against `crc`. Fails the run on any mismatch.
std::string EntryData(std::string_view archive, std::uint32_t offset, std::string_view storedName,
                      std::uint16_t method, std::uint32_t compressedSize,
                      std::uint32_t uncompressedSize, std::uint32_t crc);

// The compressor's input and output in memory. Reads are cut to `maxRead`
// bytes, so a target can try short reads; every call is checked against what
// the compressor promises.
class MemoryIo : public archive::DeflateIo {
 public:
  explicit MemoryIo(const std::string& input, std::uint32_t maxRead = UINT32_MAX)
      : input_(input), maxRead_(maxRead) {}

  std::uint32_t ReadInput(std::uint8_t* buffer, std::uint32_t count) override {
    if (count == 0 || count > 65534) Fail("the compressor asked for " + std::to_string(count));
    const std::size_t n = std::min<std::size_t>({count, maxRead_, input_.size() - position_});
    std::memcpy(buffer, input_.data() + position_, n);
    position_ += n;
    return static_cast<std::uint32_t>(n);
  }

  void WriteOutput(const std::uint8_t* buffer, std::uint32_t count) override {
    if (count == 0) Fail("the compressor wrote 0 bytes");
    output_.append(reinterpret_cast<const char*>(buffer), count);
  }

  const std::string& Output() const { return output_; }

 private:
  const std::string& input_;
  std::uint32_t maxRead_;
  std::size_t position_ = 0;
  std::string output_;
};

}  // namespace quillo::fuzz
