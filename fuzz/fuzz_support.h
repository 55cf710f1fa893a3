#pragma once

// Helpers shared by the fuzz targets: a scratch folder in memory-backed
// storage for the engine's file-based interfaces, whole-file reads and
// writes, and zlib as an independent judge of what the engine wrote.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace quillo::fuzz
