#pragma once

// Reading an archive back before it is trusted: every entry through its
// local header, its data inflated by zlib (a decoder independent of this
// engine's compressor) or read as stored, and its CRC-32 and sizes compared
// with the central directory. Used by the zip run before an archive takes
// its name, by `quillo-zip -t`, and by tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_reader.h"

namespace quillo::archive {

// What the check found for one entry of the directory.
struct EntryFinding {
  std::int32_t index = 0;  // position in the reader's order
  std::string name;        // the entry's path
  std::string problem;     // empty when the entry reads back as listed
  bool Ok() const { return problem.empty(); }
};

// Why a directory just read cannot be trusted to describe the archive: it
// had to be rebuilt from local headers, or the end record's counts or sizes
// disagree with the central headers found. Empty when none of these.
std::string DirectoryDamage(const TZipReader& reader);

// Why an entry's local header (its 30 fixed bytes, its name and its extra
// field, which may hold Zip64 sizes) disagrees with its central header;
// empty when they agree. CRC-32 and sizes are compared only when no data
// descriptor carries them.
std::string LocalHeaderDisagreement(const std::uint8_t* fixed, const std::string& name,
                                    std::string_view extra, const TZipHeaderInfo& entry);

// Checks every entry the reader lists against the bytes of `archivePath`,
// with up to `threads` threads (each with its own handle on the file). One
// finding per entry, in the reader's order, the same whatever the count. A
// file that cannot be opened gives a finding for every entry.
std::vector<EntryFinding> VerifyEntries(const std::string& archivePath, const TZipReader& reader,
                                        int threads = 1);

// Tests an existing archive as a whole, as `unzip -t` does: its directory
// (read with no rebuild), then every entry, with up to `threads` threads.
struct ArchiveTestResult {
  std::string archiveProblem;  // the directory cannot be read or trusted
  std::vector<EntryFinding> entries;
  bool Ok() const;
};
ArchiveTestResult TestArchive(const std::string& archivePath, int threads = 1);

}  // namespace quillo::archive
