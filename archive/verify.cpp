/*
 * Checks a zip archive by reading it back. TestArchive reads the directory through TZipReader,
 * asks DirectoryDamage whether the end record and the directory layout agree, then runs
 * VerifyEntries. VerifyEntries hands out entry indices through one shared atomic counter to the
 * calling thread and any helper threads, each with its own file handle and buffer. Each entry goes
 * through CheckEntry: flags and method first, then CheckLocalHeader (which uses
 * LocalHeaderDisagreement and leaves the file at the entry's data), then CheckStored or
 * CheckDeflated, which total the size and CRC-32 in chunks read by ReadData. An exception in any
 * checker stops the hand-out and is rethrown once all threads have joined.
 */
#include "archive/verify.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "archive/errors.h"
#include "archive/records.h"
#include "platform/platform.h"

namespace quillo::archive {
namespace {

// The size of each file read and of each inflate output window; the buffers given to ReadData are
// made this large.
constexpr std::int64_t kChunk = 65536;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// Little-endian: bytes 0x34 0x12 give 0x1234.
std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Zero-padded to eight lowercase digits, so 255 gives "000000ff".
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The data of one entry as read back: its byte count and CRC-32, or why it
// could not be read to its end.
struct DataCheck {
  // Empty while the data reads back to its end; the first cause found otherwise.
  std::string problem;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// Reads `count` bytes from the file's current position, handing each chunk
// on; false when the file ends first.
template <typename Sink>
bool ReadData(platform::File& file, std::uint64_t count, std::vector<std::uint8_t>& buffer,
              Sink&& sink) {
  while (count > 0) {
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(count, kChunk));
    if (file.Read(buffer.data(), n) != n) return false;
    // A sink that returns false stops the reading early, yet true still comes back, because only a
    // short read counts as the file ending; callers judge an early stop from their own state.
    if (!sink(buffer.data(), static_cast<uInt>(n))) return true;
    count -= static_cast<std::uint64_t>(n);
  }
  return true;
}

DataCheck CheckStored(platform::File& file, const TZipHeaderInfo& entry,
                      std::vector<std::uint8_t>& buffer) {
  DataCheck check;
  // crc32 with no data returns the starting value that later calls continue from.
  check.crc = static_cast<std::uint32_t>(::crc32(0, Z_NULL, 0));
  const bool complete =
      ReadData(file, entry.CompressedSize, buffer, [&](const std::uint8_t* data, uInt n) {
        check.crc = static_cast<std::uint32_t>(::crc32(check.crc, data, n));
        check.size += n;
        return true;
      });
  if (!complete) check.problem = "its data runs past the end of the file";
  return check;
}

DataCheck CheckDeflated(platform::File& file, const TZipHeaderInfo& entry,
                        std::vector<std::uint8_t>& buffer) {
  DataCheck check;
  check.crc = static_cast<std::uint32_t>(::crc32(0, Z_NULL, 0));
  z_stream stream{};
  // Negative window bits select raw deflate, with no zlib header or trailer, which is how zip
  // entries hold it.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    check.problem = "zlib could not start inflating";
    return check;
  }
  std::array<std::uint8_t, kChunk> out{};
  int status = Z_OK;
  // Compressed bytes not yet handed to zlib; it reaches 0 only once the whole listed compressed
  // size has been read.
  std::uint64_t inputLeft = entry.CompressedSize;
  const bool complete =
      ReadData(file, entry.CompressedSize, buffer, [&](const std::uint8_t* data, uInt n) {
        inputLeft -= n;
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = n;
        // Drains the chunk through the output window until all its input is used or inflate ends
        // or fails, which leaves the rest in avail_in.
        while (stream.avail_in > 0 && status == Z_OK) {
          stream.next_out = out.data();
          stream.avail_out = static_cast<uInt>(out.size());
          status = inflate(&stream, Z_NO_FLUSH);
          const auto produced = static_cast<uInt>(out.size() - stream.avail_out);
          check.crc = static_cast<std::uint32_t>(::crc32(check.crc, out.data(), produced));
          check.size += produced;
          // More output than the directory announces is wrong already;
          // stop rather than inflate a runaway stream to its end.
          if (check.size > entry.UncompressedSize) return false;
          // Z_BUF_ERROR here means inflate could make no progress, not that the data is damaged,
          // so the next chunk may go on.
          if (status == Z_BUF_ERROR) status = Z_OK;  // needs more input
        }
        // False stops ReadData once the stream has ended or failed; any compressed bytes left
        // unread keep inputLeft above 0.
        return status == Z_OK;
      });
  // Output waiting in zlib once all input is in.
  while (complete && status == Z_OK && inputLeft == 0 && check.size <= entry.UncompressedSize) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for everything zlib still holds; the loop ends once status leaves Z_OK.
    status = inflate(&stream, Z_FINISH);
    const auto produced = static_cast<uInt>(out.size() - stream.avail_out);
    check.crc = static_cast<std::uint32_t>(::crc32(check.crc, out.data(), produced));
    check.size += produced;
    // Stops a call that gives no output without reaching the stream's end.
    if (produced == 0 && status != Z_STREAM_END) break;
  }
  // These are taken before inflateEnd releases the stream.
  const bool ended = status == Z_STREAM_END;
  const uInt unused = stream.avail_in;
  const std::string zlibMessage = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  // The causes are tried in a fixed order and only the first is reported: a stream that ends after
  // 10 of 20 listed compressed bytes passes the earlier tests and is reported as ending before its
  // listed compressed size.
  if (!complete) {
    check.problem = "its data runs past the end of the file";
  } else if (check.size > entry.UncompressedSize) {
    check.problem =
        "it inflates to more than its listed size " + std::to_string(entry.UncompressedSize);
  } else if (status == Z_DATA_ERROR) {
    check.problem = "zlib cannot inflate its data (" + zlibMessage + ")";
  } else if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
    check.problem = "zlib failed with code " + std::to_string(status);
  } else if (!ended) {
    check.problem = "its deflate data is cut short";
  } else if (unused != 0 || inputLeft != 0) {
    check.problem = "its deflate data ends before its listed compressed size";
  }
  return check;
}

// The local header of `entry`; returns why it does not match the directory,
// leaving the file positioned at the entry's data otherwise.
std::string CheckLocalHeader(platform::File& file, const TZipHeaderInfo& entry,
                             std::int64_t fileSize) {
  std::array<std::uint8_t, kLocalHeaderFixedSize> fixed{};
  // An offset past the end, a failed seek, a short read or a wrong signature all give the same
  // message.
  if (entry.LocalHeaderOffset >= static_cast<std::uint64_t>(fileSize) ||
      file.Seek(static_cast<std::int64_t>(entry.LocalHeaderOffset), 0) !=
          static_cast<std::int64_t>(entry.LocalHeaderOffset) ||
      file.Read(fixed.data(), kLocalHeaderFixedSize) != kLocalHeaderFixedSize ||
      !std::equal(kLocalHeaderSignatureBytes.begin(), kLocalHeaderSignatureBytes.end(),
                  fixed.begin())) {
    return "no local header at offset " + std::to_string(entry.LocalHeaderOffset);
  }
  // Offsets 26 and 28 of the fixed local header hold the lengths of the name and of the extra
  // field.
  const std::uint16_t nameLength = Load16(&fixed[26]);
  const std::uint16_t extraLength = Load16(&fixed[28]);
  std::string name(nameLength, '\0');
  std::string extra(extraLength, '\0');
  if (file.Read(name.data(), nameLength) != nameLength ||
      file.Read(extra.data(), extraLength) != extraLength) {
    return "its local header runs past the end of the file";
  }
  if (std::string problem = LocalHeaderDisagreement(fixed.data(), name, extra, entry);
      !problem.empty()) {
    return problem;
  }
  // For a header at offset 100 with an 8-byte name and no extra field, the data starts at 100 + 30
  // + 8 = 138.
  const auto dataStart = static_cast<std::int64_t>(entry.LocalHeaderOffset) +
                         kLocalHeaderFixedSize + nameLength + extraLength;
  // The reads above reached dataStart, so the subtraction cannot go below zero.
  if (entry.CompressedSize > static_cast<std::uint64_t>(fileSize - dataStart)) {
    return "its data runs past the end of the file";
  }
  // CheckStored and CheckDeflated read from the current position, so the file must stand at the
  // data.
  file.Seek(dataStart, 0);
  return {};
}

std::string CheckEntry(platform::File& file, const TZipHeaderInfo& entry, std::int64_t fileSize,
                       std::vector<std::uint8_t>& buffer) {
  // Encryption and the method are judged from the directory alone, before any byte of the file is
  // read.
  if ((entry.GeneralPurposeFlags & kEncryptedFlag) != 0) return "it is encrypted; not tested";
  if (entry.CompressionMethod != kMethodStored && entry.CompressionMethod != kMethodDeflated) {
    return "compression method " + std::to_string(entry.CompressionMethod) + " is not supported";
  }
  if (std::string problem = CheckLocalHeader(file, entry, fileSize); !problem.empty()) {
    return problem;
  }
  // Checked after the local header, so a disagreeing header is what gets reported.
  if (entry.CompressionMethod == kMethodStored && entry.CompressedSize != entry.UncompressedSize) {
    return "it is stored, yet its two sizes differ";
  }
  const DataCheck data = entry.CompressionMethod == kMethodStored
                             ? CheckStored(file, entry, buffer)
                             : CheckDeflated(file, entry, buffer);
  if (!data.problem.empty()) return data.problem;
  // CheckDeflated already catches output that is too large; this catches output that is too small,
  // and stored data as well.
  if (data.size != entry.UncompressedSize) {
    return "it holds " + std::to_string(data.size) + " bytes, the directory says " +
           std::to_string(entry.UncompressedSize);
  }
  if (data.crc != entry.Crc32) {
    return "its CRC-32 is " + Hex(data.crc) + ", the directory says " + Hex(entry.Crc32);
  }
  return {};
}

// The order in which entries are taken for checking. Largest first when
// several threads share the work, so that the biggest entry does not start
// last and leave the others idle; alone, the archive's own order reads the
// file front to back.
std::vector<std::int32_t> CheckingOrder(const TZipReader& reader, bool shared) {
  std::vector<std::int32_t> order(static_cast<std::size_t>(reader.EntryCount()));
  std::iota(order.begin(), order.end(), 0);
  if (shared) {
    // Stable, so entries of equal size keep the archive's order and are taken the same way on
    // every run.
    std::stable_sort(order.begin(), order.end(), [&reader](std::int32_t a, std::int32_t b) {
      return reader.Entry(a).UncompressedSize > reader.Entry(b).UncompressedSize;
    });
  }
  return order;
}

}  // namespace

std::string LocalHeaderDisagreement(const std::uint8_t* fixed, const std::string& name,
                                    std::string_view extra, const TZipHeaderInfo& entry) {
  // In the fixed local header, the version is at offset 4, the flags at 6, the method at 8, the
  // date and time at 10 and the CRC-32 at 14.
  const std::uint16_t flags = Load16(&fixed[6]);
  // 7-Zip raises the local version to 45 for the Zip64 field it puts there
  // and leaves the central one as it was; both are right.
  const std::uint16_t version = Load16(&fixed[4]);
  const bool versionAgrees =
      version == entry.VersionNeeded || (version == kZip64VersionNeeded && HasZip64Field(extra));
  if (!versionAgrees || flags != entry.GeneralPurposeFlags) {
    return "its local header disagrees with the directory on version or flags";
  }
  if (Load16(&fixed[8]) != entry.CompressionMethod) {
    return "its local header names another compression method";
  }
  if (Load32(&fixed[10]) != entry.LastModDateTime) {
    return "its local header disagrees with the directory on its date";
  }
  const LocalHeaderSizes sizes = SizesOfLocalHeader(fixed, extra);
  if ((flags & kDataDescriptorFlag) == 0 &&
      (Load32(&fixed[14]) != entry.Crc32 || sizes.compressed != entry.CompressedSize ||
       sizes.uncompressed != entry.UncompressedSize)) {
    return "its local header disagrees with the directory on CRC-32 or sizes";
  }
  if (name != entry.StoredName()) return "its local header holds another name";
  return {};
}

std::string DirectoryDamage(const TZipReader& reader) {
  // A rebuilt directory comes from the same local headers it would be checked against, so it
  // proves nothing.
  if (reader.Rebuilt()) return "its directory had to be rebuilt from the local headers";
  const TEndCentral& end = reader.EndRecord();
  if (end.EntriesThisDisk != end.TotalEntries ||
      end.TotalEntries != static_cast<std::uint64_t>(reader.EntryCount())) {
    return "its end record counts " + std::to_string(end.TotalEntries) + " entries, " +
           std::to_string(reader.EntryCount()) + " were found";
  }
  // A single-file archive has everything on disk 0; other readers take any
  // other disk number at its word and find no data.
  if (end.CentralDirDisk != 0) return "its end record places the directory on another disk";
  for (std::int32_t i = 0; i < reader.EntryCount(); ++i) {
    if (reader.Entry(i).DiskNumberStart != 0) {
      return "its entry " + reader.Entry(i).Path() + " is said to start on disk " +
             std::to_string(reader.Entry(i).DiskNumberStart);
    }
  }
  // An empty archive with no directory bytes has nothing more to compare.
  if (end.TotalEntries == 0 && end.CentralDirSize == 0) return {};
  // With the directory at offset 1000 and its last entry ending at 1460, this gives 460, which
  // must equal CentralDirSize.
  const std::int64_t directorySize =
      reader.DirectoryEnd() - static_cast<std::int64_t>(end.CentralDirOffset);
  if (directorySize != static_cast<std::int64_t>(end.CentralDirSize)) {
    return "its directory holds " + std::to_string(directorySize) + " bytes of entries, " +
           "the end record says " + std::to_string(end.CentralDirSize);
  }
  // The Zip64 end record, when there is one, follows the directory.
  const std::int64_t endRecordPos = end.Zip64EndRecordPos >= 0
                                        ? end.Zip64EndRecordPos
                                        : end.ArchiveCommentPos - kEndRecordFixedSize;
  if (reader.DirectoryEnd() != endRecordPos) {
    return "its directory does not end where its end record starts";
  }
  return {};
}

std::vector<EntryFinding> VerifyEntries(const std::string& archivePath, const TZipReader& reader,
                                        int threads) {
  const std::int32_t count = reader.EntryCount();
  std::vector<EntryFinding> findings(static_cast<std::size_t>(count));
  // The calling thread counts as one checker: 8 threads for 3 entries give 2 helpers, and 0
  // threads or 0 entries give none.
  const int helpers = std::clamp(threads, 1, std::max(count, 1)) - 1;
  const std::vector<std::int32_t> order = CheckingOrder(reader, helpers > 0);
  // fetch_add gives each position in order to exactly one checker.
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  // Each checker has its own handle and buffer and writes only the findings
  // of the entries it takes, so the findings do not depend on the count.
  auto checkEntries = [&] {
    try {
      std::string error;
      const auto file = platform::OpenFile(archivePath, platform::File::Access::kRead,
                                           platform::File::Share::kDenyNone, &error);
      // -1 when the open failed; each entry then gets the open error instead of a check.
      const std::int64_t fileSize = file ? file->Size() : -1;
      std::vector<std::uint8_t> buffer(kChunk);
      for (std::size_t taken; (taken = next.fetch_add(1)) < order.size();) {
        const std::int32_t i = order[taken];
        const TZipHeaderInfo& entry = reader.Entry(i);
        EntryFinding& finding = findings[static_cast<std::size_t>(i)];
        // Index and name are set before the check runs, so they are in place even if CheckEntry
        // throws.
        finding = {i, entry.Path(), {}};
        finding.problem = file ? CheckEntry(*file, entry, fileSize, buffer)
                               : "the archive cannot be opened (" + error + ")";
      }
    } catch (...) {
      // Moving the counter to the end makes the other checkers stop after their current entry;
      // only the first exception stored is kept.
      next = order.size();
      const std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (int k = 0; k < helpers; ++k) {
      pool.emplace_back([&checkEntries] {
        platform::LowerThreadPriority();
        checkEntries();
      });
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked: those started and this one share the work.
  }
  // The calling thread joins the work, and every helper is joined before any rethrow, because the
  // helpers use this function's locals by reference.
  checkEntries();
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
  return findings;
}

bool ArchiveTestResult::Ok() const {
  // Both the directory and every entry must be free of problems.
  return archiveProblem.empty() &&
         std::all_of(entries.begin(), entries.end(), [](const EntryFinding& f) { return f.Ok(); });
}

ArchiveTestResult TestArchive(const std::string& archivePath, int threads) {
  ArchiveTestResult result;
  TZipReader reader;
  reader.SetZipName(archivePath);
  try {
    reader.OpenArchive();
  } catch (const std::exception& error) {
    // The entries are then left empty, since no directory was read.
    result.archiveProblem = error.what();
    return result;
  }
  // From here the reader is used only for the entries it lists; VerifyEntries opens its own
  // handles on the file.
  reader.CloseArchive();
  result.archiveProblem = DirectoryDamage(reader);
  result.entries = VerifyEntries(archivePath, reader, threads);
  return result;
}

}  // namespace quillo::archive
