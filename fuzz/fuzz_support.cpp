/*
 * Implements the helpers the fuzz targets share: a scratch folder per process, whole-file reads
 * and writes, and zlib-based checks of Deflate streams and ZIP entries. ScratchPath and
 * ScratchListing go through ScratchFolder, so the folder is made on first use. EntryData builds on
 * CheckLocalHeader and ZlibInflate. Every failed check ends in Fail, which aborts.
 */
#include "fuzz/fuzz_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace quillo::fuzz {
namespace {

// The error_code makes a failed /dev/shm check count as absent instead of throwing. mkdtemp fills
// the XXXXXX in place, so the pattern string becomes the folder's path.
std::string MakeScratchFolder() {
  std::error_code error;
  std::string base = std::filesystem::is_directory("/dev/shm", error)
                         ? std::string("/dev/shm")
                         : std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/quillo-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder under " + base);
  return pattern;
}

// Removes the scratch folder at exit. A crash leaves it behind on purpose:
// the files there are what the failing input produced.
struct ScratchCleanup {
  std::string folder;
  ~ScratchCleanup() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

// Little-endian read; the caller must have checked that at+1 lies inside bytes. For example, bytes
// 0x50 0x4B give 0x4B50.
std::uint32_t Le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
}

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  return Le16(bytes, at) | Le16(bytes, at + 2) << 16;
}

}  // namespace

// The function-local static creates the folder once, on the first call, and its destructor removes
// it at normal exit. Fail's abort skips that destructor, so a failing input's files stay.
const std::string& ScratchFolder() {
  static ScratchCleanup cleanup{MakeScratchFolder()};
  return cleanup.folder;
}

std::string ScratchPath(std::string_view name) {
  return ScratchFolder() + "/" + std::string(name);
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream in a failed state, which flush reports.
  if (!out.flush()) Fail("cannot write " + path);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ScratchListing() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder())) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted so that a target can compare the listing with a fixed string whatever order the
  // directory yields.
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) listing += name + "\n";
  return listing;
}

void Fail(const std::string& message) {
  std::fprintf(stderr, "\n== fuzz invariant broken: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string ZlibInflate(std::string_view data, std::size_t expectedSize) {
  z_stream stream{};
  // Negative window bits select raw Deflate, with no zlib header or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) Fail("zlib inflateInit2 failed");
  // One byte more than expected, so that a stream that yields too much is
  // seen rather than cut to size.
  std::string out(expectedSize + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The whole input goes in one Z_FINISH call. Too much output either stops short of Z_STREAM_END
  // on a full buffer or ends one byte over, and then fails the size check below.
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = out.size() - stream.avail_out;
  const std::size_t leftOver = stream.avail_in;
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    Fail("zlib rejects the Deflate data (status " + std::to_string(status) + ")");
  }
  // Bytes still unread after the end-of-stream block are trailing data the compressor should not
  // have written.
  if (leftOver != 0) Fail(std::to_string(leftOver) + " bytes follow the end of the Deflate data");
  if (produced != expectedSize) {
    Fail("zlib inflates " + std::to_string(produced) + " bytes, expected " +
         std::to_string(expectedSize));
  }
  out.resize(produced);
  return out;
}

std::size_t CheckLocalHeader(std::string_view archive, std::uint32_t offset,
                             std::uint32_t compressedSize, const std::string& what) {
  // Widening to size_t keeps offset + 30 from wrapping near UINT32_MAX. The 30-byte fixed header
  // holds the name length at 26 and the extra length at 28.
  if (std::size_t{offset} + 30 > archive.size()) Fail(what + ": local header beyond the end");
  if (Le32(archive, offset) != 0x04034B50) Fail(what + ": no local header signature");
  const std::size_t nameLength = Le16(archive, offset + 26);
  const std::size_t extraLength = Le16(archive, offset + 28);
  const std::size_t dataStart = std::size_t{offset} + 30 + nameLength + extraLength;
  if (dataStart + compressedSize > archive.size()) Fail(what + ": data beyond the end");
  return dataStart;
}

std::string EntryData(std::string_view archive, std::uint32_t offset, std::string_view storedName,
                      std::uint16_t method, std::uint32_t compressedSize,
                      std::uint32_t uncompressedSize, std::uint32_t crc) {
  const std::string what = "entry " + std::string(storedName);
  const std::size_t dataStart = CheckLocalHeader(archive, offset, compressedSize, what);
  const std::size_t nameLength = Le16(archive, offset + 26);
  // The name lies between offset + 30 and dataStart, which CheckLocalHeader has already bounded by
  // the archive size.
  if (archive.substr(offset + 30, nameLength) != storedName) Fail(what + ": local name differs");
  const std::string_view stored = archive.substr(dataStart, compressedSize);
  std::string data;
  if (method == 0) {
    // Stored data is copied unchanged, so both of its sizes must be equal.
    if (compressedSize != uncompressedSize) Fail(what + ": stored with two different sizes");
    data.assign(stored);
  } else if (method == 8) {
    data = ZlibInflate(stored, uncompressedSize);
  } else {
    Fail(what + ": method " + std::to_string(method));
  }
  // The CRC is taken over the unpacked bytes, whatever the method, and must equal the directory's.
  const auto actualCrc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  if (actualCrc != crc) Fail(what + ": CRC-32 differs from the directory's");
  return data;
}

}  // namespace quillo::fuzz
