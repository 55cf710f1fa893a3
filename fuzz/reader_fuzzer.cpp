// The directory reader on arbitrary bytes: an archive file of any content,
// read with a lost end record taken as a damaged archive whose directory is
// rebuilt from its local headers, and every entry, comment and sort order
// asked for afterwards. The engine may refuse the file with one of its own
// errors; anything else (a crash, a sanitizer report, a foreign exception, an
// entry list that contradicts itself) is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/errors.h"
#include "archive/zip_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace quillo::archive;

void ReadEverything(TZipReader& reader) {
  const std::int32_t count = reader.EntryCount();
  if (count < 0) quillo::fuzz::Fail("negative entry count");
  for (std::int32_t i = 0; i < count; ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    (void)entry.Path();
    (void)reader.EntryDateTime(i);
    (void)reader.EntryComment(i);
  }
  (void)reader.ArchiveCommentText();
  // The sorted views must hold the same entries as the physical order.
  for (TZipSortMode mode : {ByName, ByFileName, ByDirectoryName, ByDate, ByCompressedSize,
                            ByUnCompressedSize, ByRate, ByNone}) {
    reader.ApplySortMode(mode);
    if (reader.EntryCount() != count) quillo::fuzz::Fail("a sort changed the entry count");
    for (std::int32_t i = 0; i < count; ++i) (void)reader.Entry(i).FileName();
  }
}

void Read(const std::string& path, TIncompleteZipMode mode) {
  TZipReader reader;
  reader.IncompleteZipMode = mode;
  reader.SetZipName(path);
  try {
    reader.OpenArchive();
    ReadEverything(reader);
    // A second open of the unchanged file keeps the directory it holds.
    const std::int32_t count = reader.EntryCount();
    reader.OpenArchive();
    if (reader.EntryCount() != count) quillo::fuzz::Fail("reopening changed the entry count");
    reader.CloseArchive();
  } catch (const EBadZipFile&) {
    // The archive refused as damaged, incomplete or not an archive.
  } catch (const EStreamError&) {
    // A record that points beyond the end of the file.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = quillo::fuzz::ScratchPath("reader.zip");
  quillo::fuzz::WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  // Read as a damaged archive: a lost end record sends the reader to its
  // local headers. The other modes differ only in refusing such a file at
  // once, so reading it once more in them would test nothing new.
  Read(path, izAssumeBad);
  return 0;
}
